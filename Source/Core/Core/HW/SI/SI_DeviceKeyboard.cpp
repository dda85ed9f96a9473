/*
 * Turns the held keys into an eight-byte keyboard report. MakeReport reads the port's keyboard and
 * has MapKeys choose the key codes; RunBuffer's direct command and GetData both send the result
 * behind the message counter. SendCommand advances that counter, which also enters the check byte.
 */
#include "Core/HW/SI/SI_DeviceKeyboard.h"

#include "Common/ChunkFile.h"
#include "Common/Logging/Log.h"
#include "Core/HW/GCKeyboard.h"
#include "InputCommon/KeyboardStatus.h"

namespace SerialInterface
{
namespace
{
// The key code of each bit of the six key words; 0 where a bit gives no key.
constexpr std::array<std::array<u8, 16>, 6> kKeyCodes{{
    {6, 7, 8, 9, 10, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26},
    {27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42},
    {43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58},
    {59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74},
    {75, 76, 77, 78, 79, 80, 81, 83, 84, 85, 86, 87, 88, 89, 90, 91},
    {92, 93, 94, 95, 97, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
}};
} // namespace

CSIDevice_Keyboard::CSIDevice_Keyboard(Core::System& system, SIDeviceType device, int device_number)
    : ISIDevice(system, device, device_number)
{
}

KeyboardStatus CSIDevice_Keyboard::ReadKeyboardStatus() const
{
  return Keyboard::GetStatus(m_device_number);
}

// Scans from bit 0 of key0x upward, so with more than three keys held the lowest positions win,
// whatever the order of pressing. A key0x of 0x0021 has bits 0 and 5 set and gives {6, 16, 0} when
// the other words are zero.
std::array<u8, 3> CSIDevice_Keyboard::MapKeys(const KeyboardStatus& status)
{
  const std::array<u16, 6> words{status.key0x, status.key1x, status.key2x,
                                 status.key3x, status.key4x, status.key5x};
  std::array<u8, 3> keys{};
  std::size_t count = 0;
  for (std::size_t word = 0; word < words.size() && count < keys.size(); ++word)
  {
    for (std::size_t bit = 0; bit < 16 && count < keys.size(); ++bit)
    {
      // A set bit without a key code takes no slot; otherwise it would use up one of the three and
      // could push out a real key.
      if ((words[word] & (1u << bit)) != 0 && kKeyCodes[word][bit] != 0)
        keys[count++] = kKeyCodes[word][bit];
    }
  }
  return keys;
}

std::array<u8, 4> CSIDevice_Keyboard::MakeReport() const
{
  const std::array<u8, 3> keys = MapKeys(ReadKeyboardStatus());
  // The check byte is the XOR of the counter and the keys: counter 5 with keys 6, 16 and 0 gives
  // 19.
  return {keys[0], keys[1], keys[2], static_cast<u8>(m_counter ^ keys[0] ^ keys[1] ^ keys[2])};
}

int CSIDevice_Keyboard::RunBuffer(u8* buffer, int request_length)
{
  const u8 command = buffer[0];
  switch (static_cast<EBufferCommands>(command))
  {
  case EBufferCommands::CMD_STATUS:
  case EBufferCommands::CMD_RESET:
    return WriteIdResponse(kKeyboardID, buffer);
  case EBufferCommands::CMD_DIRECT_KB:
  {
    INFO_LOG_FMT(SI, "Keyboard - Direct (Request Length: {})", request_length);
    const std::array<u8, 4> report = MakeReport();
    // These bytes match GetData's hi and low, top byte first, so a change to one layout needs the
    // same change in the other.
    buffer[0] = m_counter;
    buffer[1] = 0;
    buffer[2] = 0;
    buffer[3] = 0;
    for (std::size_t i = 0; i < report.size(); ++i)
      buffer[4 + i] = report[i];
    return 8;
  }
  default:
    ERROR_LOG_FMT(SI, "Unknown SI command     ({:#x})", command);
    return 0;
  }
}

PollResult CSIDevice_Keyboard::GetData(u32& hi, u32& low)
{
  const std::array<u8, 4> report = MakeReport();
  // A counter of 5 gives 0x05000000; the other three bytes stay zero.
  hi = u32{m_counter} << 24;
  low = (u32{report[0]} << 24) | (u32{report[1]} << 16) | (u32{report[2]} << 8) | report[3];
  return PollResult::NewData;
}

// The counter moves once per keyboard command and wraps from 15 to 0, not once per report, so
// reports between two commands carry the same value.
void CSIDevice_Keyboard::SendCommand(u32 command, u8)
{
  const u8 command_byte = static_cast<u8>(command >> 16);
  if (command_byte == static_cast<u8>(EBufferCommands::CMD_DIRECT_KB))
    m_counter = (m_counter + 1) & 0x0F;
  else if (command_byte != 0)
    ERROR_LOG_FMT(SI, "Unknown direct command     ({:#x})", command);
}

void CSIDevice_Keyboard::DoState(PointerWrap& p)
{
  // The keys are read afresh for each report, so the counter is the one value here that must
  // survive a saved state.
  p.Do(m_counter);
}
} // namespace SerialInterface
