#include "Core/IOS/USB/Bluetooth/BTReal.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <fmt/format.h>

#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Common/Network/Network.h"
#include "Common/Text/StringUtil.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/CoreTiming.h"
#include "Core/IOS/IOS.h"
#include "Core/IOS/USB/Bluetooth/LibUSBBluetoothAdapter.h"
#include "Core/IOS/USB/USBV0.h"
#include "Core/System.h"
#include "VideoCommon/Presentation/OnScreenDisplay.h"

namespace IOS::HLE
{
namespace
{
enum : u32
{
  kControlMessage = 0,
  kBulkMessage = 1,
  kInterruptMessage = 2,
};

constexpr u16 kVendorCommandFC4C = 0xFC4C;
constexpr u16 kVendorCommandFC4F = 0xFC4F;
constexpr u16 kReset = 0x0C03;
constexpr u16 kDeleteStoredLinkKey = 0x0C12;
constexpr u16 kReadBufferSize = 0x1005;
constexpr u8 kEventConnectionComplete = 0x03;
constexpr u8 kEventQoSSetupComplete = 0x0D;
constexpr u8 kEventCommandComplete = 0x0E;
constexpr u8 kEventLinkKeyNotification = 0x18;
constexpr u16 kACLPacketCount = 10;
constexpr u8 kServiceTypeGuaranteed = 2;

std::atomic<bool> s_warned_about_savestates = false;
} // namespace

BluetoothRealDevice::BluetoothRealDevice(EmulationKernel& ios, const std::string& device_name)
    : BluetoothBaseDevice(ios, device_name)
{
  LoadLinkKeys();
}

BluetoothRealDevice::~BluetoothRealDevice()
{
  SaveLinkKeys();
}

std::optional<IPCReply> BluetoothRealDevice::Open(const OpenRequest& request)
{
  // Drop the old adapter first: only one handle may claim the device.
  m_adapter.reset();
  m_adapter = std::make_unique<LibUSBBluetoothAdapter>();
  return Device::Open(request);
}

std::optional<IPCReply> BluetoothRealDevice::Close(u32 fd)
{
  m_hci_endpoint.reset();
  m_acl_endpoint.reset();
  m_fake_vendor_replies.clear();
  if (m_adapter)
  {
    INFO_LOG_FMT(IOS_WIIMOTE, "SendHCIResetCommand");
    m_adapter->SendCommand(std::array<u8, 3>{0x03, 0x0C, 0x00});
    m_adapter.reset();
  }
  return Device::Close(fd);
}

std::chrono::steady_clock::time_point BluetoothRealDevice::CurrentTargetTime() const
{
  auto& core_timing = m_ios.GetSystem().GetCoreTiming();
  return core_timing.GetTargetHostTime(core_timing.GetTicks());
}

std::optional<IPCReply> BluetoothRealDevice::IOCtlV(const IOCtlVRequest& request)
{
  const auto refused = [this](const USB::TransferCommand& message)
  {
    ERROR_LOG_FMT(IOS_WIIMOTE, "{}: malformed transfer refused: {}", GetDeviceName(),
                  message.GetRefusal());
    return IPCReply{USB::kUSBInvalid};
  };

  switch (request.request)
  {
  case kControlMessage:
  {
    const USB::V0CtrlMessage message(m_ios, request);
    if (!message.IsValid())
      return refused(message);
    const std::unique_ptr<u8[]> data = message.MakeBuffer(message.length);
    const std::span<const u8> command(data.get(), message.length);
    const u16 opcode =
        command.size() >= 2 ? static_cast<u16>(command[0] | (command[1] << 8)) : u16{0};
    const bool foreign = m_adapter && !m_adapter->IsWiiBTModule();
    if (foreign && (opcode == kVendorCommandFC4C || opcode == kVendorCommandFC4F))
    {
      // The console's module knows these vendor commands; another adapter is spared them and
      // the guest gets the answer it expects.
      m_fake_vendor_replies.push_back(
          [this, opcode](USB::V0IntrMessage& endpoint)
          {
            const std::array<u8, 5> reply{kEventCommandComplete, 0x03, 0x01,
                                          static_cast<u8>(opcode), static_cast<u8>(opcode >> 8)};
            CompleteEndpoint(endpoint, endpoint.length, reply);
          });
      return IPCReply{message.length};
    }

    if (opcode == kDeleteStoredLinkKey)
    {
      INFO_LOG_FMT(IOS_WIIMOTE, "HCI_CMD_DELETE_STORED_LINK_KEY");
      if (command.size() < 3 + 7)
      {
        ERROR_LOG_FMT(IOS_WIIMOTE,
                      "HCI_CMD_DELETE_STORED_LINK_KEY of {} bytes is shorter than its 7 "
                      "parameters; no stored key is touched",
                      command.size());
      }
      else if (command[9] != 0)
      {
        m_link_keys.clear();
      }
      else
      {
        Address address;
        std::copy_n(command.begin() + 3, address.size(), address.begin());
        m_link_keys.erase(address);
      }
    }
    if (m_adapter)
    {
      m_adapter->ScheduleControlTransfer(message.request_type, message.request, message.value,
                                         message.index, command, CurrentTargetTime());
      if (opcode == kReset)
      {
        INFO_LOG_FMT(IOS_WIIMOTE, "SendHCIDeleteLinkKeyCommand");
        m_adapter->SendCommand(
            std::array<u8, 10>{0x12, 0x0C, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01});
        SendHCIStoreLinkKeyCommand();
      }
    }
    return IPCReply{message.length};
  }
  case kBulkMessage:
  {
    auto message = std::make_unique<USB::V0BulkMessage>(m_ios, request);
    if (!message->IsValid())
      return refused(*message);
    if (message->endpoint == kACLInEndpoint)
    {
      m_acl_endpoint = std::move(message);
      DeliverACLData();
      return std::nullopt;
    }
    if (m_adapter)
    {
      const std::unique_ptr<u8[]> data = message->MakeBuffer(message->length);
      m_adapter->ScheduleBulkTransfer(
          message->endpoint, std::span<const u8>(data.get(), message->length), CurrentTargetTime());
    }
    return IPCReply{IPC_SUCCESS};
  }
  case kInterruptMessage:
  {
    auto message = std::make_unique<USB::V0IntrMessage>(m_ios, request);
    if (!message->IsValid())
      return refused(*message);
    if (message->endpoint != kEventEndpoint)
    {
      ERROR_LOG_FMT(IOS_WIIMOTE, "IOCTLV_USBV0_INTRMSG: Unknown endpoint: 0x{:02x}",
                    message->endpoint);
      return IPCReply{IPC_SUCCESS};
    }
    m_hci_endpoint = std::move(message);
    DeliverHCIEvent();
    return std::nullopt;
  }
  default:
    ERROR_LOG_FMT(IOS_WIIMOTE, "IOCtlV: Unknown request: 0x{:08x}", request.request);
    return IPCReply{IPC_SUCCESS};
  }
}

void BluetoothRealDevice::Update()
{
  DeliverHCIEvent();
  DeliverACLData();
}

void BluetoothRealDevice::CompleteEndpoint(const USB::TransferCommand& endpoint, u32 capacity,
                                           std::span<const u8> data)
{
  // The guest's buffer is all that may be written.
  u32 written = static_cast<u32>(data.size());
  if (written > capacity)
  {
    ERROR_LOG_FMT(IOS_WIIMOTE,
                  "{} bytes from the adapter for the guest's {}-byte buffer; the "
                  "rest is dropped",
                  data.size(), capacity);
    written = capacity;
  }
  if (written != 0)
    endpoint.FillBuffer(data.data(), written);
  m_ios.EnqueueIPCReply(endpoint.ios_request, static_cast<s32>(written), 0);
}

void BluetoothRealDevice::FakeSyncButtonEvent(u8 code, const char* message, const char* log)
{
  Core::DisplayMessage(message, 2000);
  NOTICE_LOG_FMT(IOS_WIIMOTE, "{}", log);
  const std::array<u8, 3> event{0xFF, 0x01, code};
  CompleteEndpoint(*m_hci_endpoint, m_hci_endpoint->length, event);
  m_sync_button_state = SyncButtonState::Ignored;
  m_hci_endpoint.reset();
}

void BluetoothRealDevice::DeliverHCIEvent()
{
  if (!m_hci_endpoint)
    return;
  const SyncButtonState state = m_sync_button_state.load();
  if (state == SyncButtonState::Pressed)
  {
    FakeSyncButtonEvent(0x08, "Scanning for Wii Remotes",
                        "Faking 'sync button pressed' (0x08) event packet");
    return;
  }
  if (state == SyncButtonState::LongPressed)
  {
    FakeSyncButtonEvent(0x09, "Reset saved Wii Remote pairings",
                        "Faking 'sync button held' (0x09) event packet");
    return;
  }
  if (!m_fake_vendor_replies.empty())
  {
    const FakeReply reply = std::move(m_fake_vendor_replies.front());
    m_fake_vendor_replies.pop_front();
    reply(*m_hci_endpoint);
    m_hci_endpoint.reset();
    return;
  }
  if (!m_adapter)
    return;
  const std::vector<u8> event = ProcessHCIEvent(m_adapter->ReceiveHCIEvent());
  if (event.empty())
    return;
  CompleteEndpoint(*m_hci_endpoint, m_hci_endpoint->length, event);
  m_hci_endpoint.reset();
}

void BluetoothRealDevice::DeliverACLData()
{
  if (!m_acl_endpoint || !m_adapter)
    return;
  auto& core_timing = m_ios.GetSystem().GetCoreTiming();
  core_timing.Throttle(core_timing.GetTicks());
  const std::vector<u8> packet = m_adapter->ReceiveACLData();
  if (packet.empty())
    return;
  CompleteEndpoint(*m_acl_endpoint, m_acl_endpoint->length, packet);
  m_acl_endpoint.reset();
}

std::vector<u8> BluetoothRealDevice::ProcessHCIEvent(std::vector<u8> event)
{
  if (event.empty())
    return event;
  const u8 code = event[0];
  if (code == kEventLinkKeyNotification && event.size() >= 2 + 6 + 16)
  {
    INFO_LOG_FMT(IOS_WIIMOTE, "HCI_EVENT_LINK_KEY_NOTIFICATION");
    Address address;
    LinkKey key;
    std::copy_n(event.begin() + 2, address.size(), address.begin());
    std::copy_n(event.begin() + 8, key.size(), key.begin());
    m_link_keys[address] = key;
  }
  if (!m_adapter || m_adapter->IsWiiBTModule())
    return event;

  if (code == kEventCommandComplete && event.size() >= 6 &&
      static_cast<u16>(event[3] | (event[4] << 8)) == kReadBufferSize)
  {
    u8 status = event[5];
    u16 packets = kACLPacketCount;
    if (status != 0)
    {
      ERROR_LOG_FMT(IOS_WIIMOTE, "HCI_CMD_READ_BUFFER_SIZE status: 0x{:02x}.", status);
      status = 0;
    }
    else
    {
      // ACL packet count of the return parameters: status, ACL size (2), SCO size, ACL count.
      const u16 adapter_packets =
          event.size() >= 11 ? static_cast<u16>(event[9] | (event[10] << 8)) : u16{0};
      if (adapter_packets < kACLPacketCount)
      {
        WARN_LOG_FMT(IOS_WIIMOTE, "HCI_CMD_READ_BUFFER_SIZE num_acl_pkts({}) < ACL_PKT_NUM({})",
                     adapter_packets, kACLPacketCount);
      }
      packets = std::min(adapter_packets, kACLPacketCount);
    }
    // Event header, count, opcode, then the rewritten return parameters.
    event.resize(std::max<std::size_t>(event.size(), 13));
    event[1] = static_cast<u8>(event.size() - 2);
    event[5] = status;
    event[6] = 339 & 0xFF;
    event[7] = 339 >> 8;
    event[8] = 64;
    event[9] = static_cast<u8>(packets);
    event[10] = static_cast<u8>(packets >> 8);
    event[11] = 0;
    event[12] = 0;
  }
  else if (code == kEventConnectionComplete && event.size() >= 5)
  {
    INFO_LOG_FMT(IOS_WIIMOTE, "Sending HCI_CMD_QOS_SETUP");
    std::array<u8, 23> qos{0x07, 0x08, 0x14, event[3], event[4], 0x00, kServiceTypeGuaranteed};
    std::fill(qos.begin() + 7, qos.begin() + 15, 0xFF);
    // Latency 10000 microseconds, then the delay variation.
    qos[15] = 10000 & 0xFF;
    qos[16] = (10000 >> 8) & 0xFF;
    qos[17] = 0;
    qos[18] = 0;
    std::fill(qos.begin() + 19, qos.end(), 0xFF);
    m_adapter->SendCommand(qos);
  }
  else if (code == kEventQoSSetupComplete && event.size() >= 7)
  {
    if (event[6] == kServiceTypeGuaranteed)
      INFO_LOG_FMT(IOS_WIIMOTE, "Got HCI_EVENT_QOS_SETUP_COMPL HCI_SERVICE_TYPE_GUARANTEED");
    else
      WARN_LOG_FMT(IOS_WIIMOTE, "Got HCI_EVENT_QOS_SETUP_COMPL service_type: {}", event[6]);
  }
  return event;
}

bool BluetoothRealDevice::SendHCIStoreLinkKeyCommand()
{
  if (m_link_keys.empty())
    return false;
  const std::size_t count = std::min(m_link_keys.size(), kMaxStoredLinkKeys);
  INFO_LOG_FMT(IOS_WIIMOTE, "SendHCIStoreLinkKeyCommand num_link_keys: {}", count);
  std::vector<u8> command{0x11, 0x0C, static_cast<u8>(22 * count + 1), static_cast<u8>(count)};
  std::size_t written = 0;
  for (const auto& [address, key] : m_link_keys)
  {
    if (written++ == count)
      break;
    command.insert(command.end(), address.begin(), address.end());
    command.insert(command.end(), key.begin(), key.end());
  }
  if (m_adapter)
    m_adapter->SendCommand(command);
  return true;
}

std::map<BluetoothRealDevice::Address, BluetoothRealDevice::LinkKey>
BluetoothRealDevice::ParseLinkKeys(const std::string& text)
{
  std::map<Address, LinkKey> keys;
  if (text.empty())
    return keys;
  for (const std::string& entry : Common::SplitString(text, ','))
  {
    const std::size_t equals = entry.find('=');
    if (entry.empty() || equals == std::string::npos)
      continue;
    const std::optional<Common::MACAddress> mac =
        Common::StringToMacAddress(std::string_view(entry).substr(0, equals));
    if (!mac)
    {
      ERROR_LOG_FMT(IOS_WIIMOTE,
                    "Malformed MAC address ({}). Skipping loading of current link key.",
                    entry.substr(0, equals));
      continue;
    }
    Address address;
    std::reverse_copy(mac->begin(), mac->end(), address.begin());

    LinkKey key{};
    const std::string_view key_text = std::string_view(entry).substr(equals + 1);
    for (std::size_t piece = 0; piece < key.size() && piece * 2 < key_text.size(); ++piece)
    {
      const std::string_view digits = key_text.substr(piece * 2, 2);
      unsigned value = 0;
      bool valid = !digits.empty();
      for (const char c : digits)
      {
        const int digit = std::isxdigit(static_cast<unsigned char>(c))
                              ? (std::isdigit(static_cast<unsigned char>(c))
                                     ? c - '0'
                                     : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10)
                              : -1;
        if (digit < 0)
          valid = false;
        else
          value = value * 16 + static_cast<unsigned>(digit);
      }
      key[piece] = valid ? static_cast<u8>(value) : u8{0};
    }
    keys[address] = key;
  }
  return keys;
}

std::string BluetoothRealDevice::FormatLinkKeys(const std::map<Address, LinkKey>& keys)
{
  std::string text;
  for (const auto& [address, key] : keys)
  {
    Common::MACAddress mac;
    std::reverse_copy(address.begin(), address.end(), mac.begin());
    if (!text.empty())
      text += ',';
    text += Common::MacAddressToString(mac);
    text += '=';
    for (const u8 byte : key)
      text += fmt::format("{:02x}", byte);
  }
  return text;
}

void BluetoothRealDevice::LoadLinkKeys()
{
  m_link_keys = ParseLinkKeys(Config::Get(Config::MAIN_BLUETOOTH_PASSTHROUGH_LINK_KEYS));
}

void BluetoothRealDevice::SaveLinkKeys()
{
  Config::SetBase(Config::MAIN_BLUETOOTH_PASSTHROUGH_LINK_KEYS, FormatLinkKeys(m_link_keys));
}

void BluetoothRealDevice::FeedSyncButton(bool held)
{
  SyncButtonState state = m_sync_button_state.load();
  if (state == SyncButtonState::Unpressed && held)
  {
    m_sync_button_timer.Start();
    state = SyncButtonState::Held;
    m_sync_button_state = state;
  }
  if (state == SyncButtonState::Held && held && m_sync_button_timer.ElapsedMs() > 10000)
    m_sync_button_state = SyncButtonState::LongPressed;
  else if (state == SyncButtonState::Held && !held)
    m_sync_button_state = SyncButtonState::Pressed;
  if (state == SyncButtonState::Ignored && !held)
    m_sync_button_state = SyncButtonState::Unpressed;
}

void BluetoothRealDevice::PressSyncButton()
{
  m_sync_button_state = SyncButtonState::Pressed;
}

void BluetoothRealDevice::HoldSyncButton()
{
  m_sync_button_state = SyncButtonState::LongPressed;
}

void BluetoothRealDevice::DoState(PointerWrap& p)
{
  bool passthrough = true;
  p.Do(passthrough);
  if (p.IsReadMode() && !passthrough)
  {
    Core::DisplayMessage("State needs Bluetooth passthrough to be disabled. Aborting load.", 4000);
    p.SetMeasureMode();
    return;
  }
  Device::DoState(p);
  DoEndpointState(p, true);
  DoEndpointState(p, false);
  if (p.IsReadMode())
  {
    OSD::AddMessage("If the savestate does not load correctly, disconnect all Wii Remotes and "
                    "reload it.",
                    5000, OSD::Color::YELLOW);
  }
  else if (p.IsWriteMode() && !s_warned_about_savestates.exchange(true))
  {
    OSD::AddMessage("Savestates may not work with Bluetooth passthrough in all cases.\nThey will "
                    "only work if no remote is connected when restoring the state,\nor no remote "
                    "is disconnected after saving.",
                    10000, OSD::Color::YELLOW);
  }
}

void BluetoothRealDevice::DoEndpointState(PointerWrap& p, bool interrupt)
{
  BluetoothBaseDevice::DoEndpointState(p, interrupt, m_hci_endpoint, m_acl_endpoint);
}
} // namespace IOS::HLE
