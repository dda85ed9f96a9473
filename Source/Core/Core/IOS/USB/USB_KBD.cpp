/*
 * Turns host key states into 16-byte keyboard events for the guest. Update compares the keys now
 * down with those of the previous poll, translates new presses to HID usages through the layout
 * read at Open, and appends an event to a queue. IOCtl removes one event per call from the front
 * of that queue. Both stop while the keyboard is disabled or the core wants determinism.
 */
#include "Core/IOS/USB/USB_KBD.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "Common/BigEndian.h"
#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Formats/IniFile.h"
#include "Common/Logging/Log.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/HW/Memmap.h"
#include "Core/IOS/IOS.h"
#include "Core/IOS/Request.h"
#include "Core/System.h"
#include "InputCommon/HostKeyState.h"

namespace IOS::HLE
{
namespace
{
constexpr u32 kMessageKeyEvent = 2;

// Layout 0: virtual-key code, HID usage.
constexpr std::array<std::pair<u8, u8>, 94> kLayout0{{
    {0x08, 0x2A}, {0x09, 0x2B}, {0x0D, 0x28}, {0x13, 0x48}, {0x14, 0x39}, {0x1B, 0x29},
    {0x20, 0x2C}, {0x21, 0x4B}, {0x22, 0x4E}, {0x23, 0x4D}, {0x24, 0x4A}, {0x25, 0x50},
    {0x26, 0x52}, {0x27, 0x4F}, {0x28, 0x51}, {0x2C, 0x46}, {0x2D, 0x49}, {0x2E, 0x4C},
    {0x30, 0x27}, {0x31, 0x1E}, {0x32, 0x1F}, {0x33, 0x20}, {0x34, 0x21}, {0x35, 0x22},
    {0x36, 0x23}, {0x37, 0x24}, {0x38, 0x25}, {0x39, 0x26}, {0x41, 0x04}, {0x42, 0x05},
    {0x43, 0x06}, {0x44, 0x07}, {0x45, 0x08}, {0x46, 0x09}, {0x47, 0x0A}, {0x48, 0x0B},
    {0x49, 0x0C}, {0x4A, 0x0D}, {0x4B, 0x0E}, {0x4C, 0x0F}, {0x4D, 0x10}, {0x4E, 0x11},
    {0x4F, 0x12}, {0x50, 0x13}, {0x51, 0x14}, {0x52, 0x15}, {0x53, 0x16}, {0x54, 0x17},
    {0x55, 0x18}, {0x56, 0x19}, {0x57, 0x1A}, {0x58, 0x1B}, {0x59, 0x1C}, {0x5A, 0x1D},
    {0x60, 0x62}, {0x61, 0x59}, {0x62, 0x5A}, {0x63, 0x5B}, {0x64, 0x5C}, {0x65, 0x5D},
    {0x66, 0x5E}, {0x67, 0x5F}, {0x68, 0x60}, {0x69, 0x61}, {0x6A, 0x55}, {0x6B, 0x57},
    {0x6D, 0x56}, {0x6E, 0x63}, {0x6F, 0x54}, {0x70, 0x3A}, {0x71, 0x3B}, {0x72, 0x3C},
    {0x73, 0x3D}, {0x74, 0x3E}, {0x75, 0x3F}, {0x76, 0x40}, {0x77, 0x41}, {0x78, 0x42},
    {0x79, 0x43}, {0x7A, 0x44}, {0x7B, 0x45}, {0x90, 0x53}, {0x91, 0x47}, {0xBA, 0x33},
    {0xBB, 0x2E}, {0xBC, 0x36}, {0xBD, 0x2D}, {0xBE, 0x37}, {0xBF, 0x38}, {0xC0, 0x35},
    {0xDB, 0x2F}, {0xDC, 0x32}, {0xDD, 0x30}, {0xDE, 0x34},
}};
// Layout 1: the codes it maps otherwise than layout 0.
constexpr std::array<std::pair<u8, u8>, 15> kLayout1Changes{{
    {0x41, 0x14},
    {0x4D, 0x33},
    {0x51, 0x04},
    {0x57, 0x1D},
    {0x5A, 0x1A},
    {0xBA, 0x30},
    {0xBC, 0x10},
    {0xBD, 0x00},
    {0xBE, 0x36},
    {0xBF, 0x37},
    {0xC0, 0x34},
    {0xDB, 0x2D},
    {0xDD, 0x2F},
    {0xDE, 0x00},
    {0xDF, 0x38},
}};

using Table = std::array<u8, 256>;

// Codes that no list names stay 0, which Update takes as a key to ignore. The changes go in second
// so that they override layout 0: code 0x41 gives 0x04 in layout 0 and 0x14 in layout 1, while
// 0xBD gives 0x2D and then 0, so layout 1 ignores it.
constexpr Table MakeTable(bool layout1)
{
  Table table{};
  for (const auto& [code, usage] : kLayout0)
    table[code] = usage;
  if (layout1)
  {
    for (const auto& [code, usage] : kLayout1Changes)
      table[code] = usage;
  }
  return table;
}
constexpr Table kTables[2] = {MakeTable(false), MakeTable(true)};

// Virtual-key codes of the modifier bits, from bit 0: left Ctrl, Shift, Alt, Windows, then the
// right ones.
constexpr std::array<u8, 8> kModifierKeys{0xA2, 0xA0, 0xA4, 0x5B, 0xA3, 0xA1, 0xA5, 0x5C};
} // namespace

USB_KBD::USB_KBD(EmulationKernel& ios, const std::string& device_name, KeyStateReader reader)
    : Device(ios, device_name), m_reader(std::move(reader))
{
  // Tests the member, since the parameter has been moved from. The lambda holds a plain pointer to
  // the key state, which m_host_keys owns for as long as this object lives.
  if (!m_reader)
  {
    m_host_keys = std::make_unique<ciface::HostKeyState>();
    m_reader = [keys = m_host_keys.get()] { return keys->Read(); };
  }
}

// Defined here because the header only declares HostKeyState, and unique_ptr needs the complete
// type to delete it.
USB_KBD::~USB_KBD() = default;

// Base 0 accepts decimal, 0x hexadecimal and octal with a leading 0, so "0x1" gives 1 and "010"
// gives 8. A missing or empty setting quietly means layout 0.
s32 USB_KBD::ReadLayoutSetting()
{
  Common::IniFile ini;
  ini.Load(File::GetUserPath(File::F_MAINCONFIG_IDX));
  std::string text;
  ini.GetOrCreateSection("USB Keyboard")->Get("Layout", &text);
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would look
  // like a failure.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 0);
  if (text.empty())
    return 0;
  // Rejects trailing text such as "1x" and numbers that fit a long long but not the s32 returned
  // below.
  if (*end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX)
  {
    WARN_LOG_FMT(IOS, "USB_KBD: keyboard layout \"{}\" is no number, layout 0 it is", text);
    return 0;
  }
  return static_cast<s32>(value);
}

// The check also guards the array index, as kTables has just two layouts.
u8 USB_KBD::UsageOf(s32 layout, u8 virtual_key)
{
  if (layout != 0 && layout != 1)
    return 0;
  return kTables[layout][virtual_key];
}

std::optional<IPCReply> USB_KBD::Open(const OpenRequest& request)
{
  INFO_LOG_FMT(IOS, "USB_KBD: Open");
  m_layout = ReadLayoutSetting();
  if (m_layout != 0 && m_layout != 1)
    WARN_LOG_FMT(IOS, "USB_KBD: keyboard layout {} is unknown: only modifiers and releases",
                 m_layout);
  // A new session starts without old events. Since no key counts as held, keys already down at
  // this point are reported as fresh presses by the next poll.
  m_queue.clear();
  m_previous_keys.reset();
  m_previous_modifiers = 0;
  return Device::Open(request);
}

// Output from the guest is ignored, and the reply is 0 bytes written.
std::optional<IPCReply> USB_KBD::Write(const ReadWriteRequest&)
{
  return IPCReply(0);
}

// Live host key presses cannot be reproduced, so they are kept out when the core needs
// deterministic input.
bool USB_KBD::IsProducing() const
{
  return Config::Get(Config::MAIN_WII_KEYBOARD) && !Core::WantsDeterminism();
}

// The request number is not looked at, and the reply is 0 whether or not an event was copied;
// without one, the output buffer is left untouched. While the input gate is closed, events stay
// queued.
std::optional<IPCReply> USB_KBD::IOCtl(const IOCtlRequest& request)
{
  if (!IsProducing() || !Core::GetInputGate() || m_queue.empty())
    return IPCReply(0);
  // A buffer too small for the event would be overrun: the event waits for a bigger one.
  if (request.buffer_out_size < sizeof(Message))
  {
    if (!m_short_buffer_logged)
    {
      WARN_LOG_FMT(IOS, "USB_KBD: an output buffer of {} bytes cannot take a key event",
                   request.buffer_out_size);
      m_short_buffer_logged = true;
    }
    return IPCReply(0);
  }
  const Message& message = m_queue.front();
  m_ios.GetSystem().GetMemory().CopyToEmu(request.buffer_out, message.data(), message.size());
  m_queue.pop_front();
  return IPCReply(0);
}

void USB_KBD::Update()
{
  // Typing in another program is not the guest's: only the focused game window feeds it.
  if (!IsProducing() || !m_is_active || !Core::HostHasFocus())
    return;
  // Returning before this point leaves the previous state alone, so a key released while the
  // window lacked focus is noticed at the first poll after focus returns.
  const std::bitset<256> down = m_reader();
  std::array<u8, 6> keys{};
  std::size_t count = 0;
  bool changed = false;
  for (unsigned code = 0; code < 256; ++code)
  {
    const bool pressed = down[code];
    if (pressed == m_previous_keys[code])
      continue;
    if (!pressed)
    {
      // A release queues an event too, but the event does not name the key: its key bytes hold new
      // presses, not keys still held.
      changed = true;
      m_previous_keys[code] = false;
      continue;
    }
    const u8 usage = UsageOf(m_layout, static_cast<u8>(code));
    // An ignored key is not recorded as down, so its release causes no event either.
    if (usage == 0)
      continue;
    keys[count] = usage;
    if (count == keys.size() - 1)
      break;
    ++count;
    changed = true;
    m_previous_keys[code] = true;
  }
  // Unlike the keys, modifiers are sent as their full current state: left Shift (bit 1) with right
  // Ctrl (bit 4) gives 0x12.
  u8 modifiers = 0;
  for (std::size_t bit = 0; bit < kModifierKeys.size(); ++bit)
  {
    if (down[kModifierKeys[bit]])
      modifiers |= static_cast<u8>(1u << bit);
  }
  if (modifiers != m_previous_modifiers)
    m_previous_modifiers = modifiers;
  else if (!changed)
    return;

  // Bytes 0 to 3 hold the event type in big-endian order, byte 8 the modifiers and bytes 10 to 15
  // the usages; the rest stay 0. Left Shift with a new press of code 0x41 in layout 0 gives 2 in
  // byte 3, 0x02 in byte 8 and 0x04 in byte 10.
  Message message{};
  Common::PutBE32(message.data(), kMessageKeyEvent);
  message[8] = modifiers;
  std::copy(keys.begin(), keys.end(), message.begin() + 10);
  // Making room before the push keeps the queue at kMaxQueuedMessages or below.
  if (m_queue.size() == kMaxQueuedMessages)
  {
    if (!m_dropped_logged)
    {
      WARN_LOG_FMT(IOS, "USB_KBD: the guest reads no key events: the oldest are dropped");
      m_dropped_logged = true;
    }
    m_queue.pop_front();
  }
  m_queue.push_back(message);
}
} // namespace IOS::HLE
