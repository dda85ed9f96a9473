// The HCI command layer of the emulated host: each command packet from the guest is answered
// with the events the console's own Bluetooth module sends.

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "Common/Logging/Log.h"
#include "Core/IOS/IOS.h"
#include "Core/IOS/USB/Bluetooth/BTEmu.h"
#include "Core/IOS/USB/USBV0.h"

namespace IOS::HLE
{
namespace
{
constexpr u16 kClockOffset = 0x3818;

// Builds one event: code, parameter length, parameters.
class EventBuilder
{
public:
  explicit EventBuilder(u8 code) : m_bytes{code, 0} {}
  EventBuilder& U8(u8 value)
  {
    m_bytes.push_back(value);
    return *this;
  }
  EventBuilder& U16(u16 value)
  {
    m_bytes.push_back(static_cast<u8>(value));
    m_bytes.push_back(static_cast<u8>(value >> 8));
    return *this;
  }
  EventBuilder& Bytes(const u8* data, size_t size)
  {
    m_bytes.insert(m_bytes.end(), data, data + size);
    return *this;
  }
  template <size_t N> EventBuilder& Bytes(const std::array<u8, N>& data)
  {
    return Bytes(data.data(), N);
  }
  QueuedHCIEvent Build(u16 handle = 0)
  {
    m_bytes[1] = static_cast<u8>(m_bytes.size() - 2);
    QueuedHCIEvent event(static_cast<u32>(m_bytes.size()), handle);
    std::memcpy(event.buffer.data(), m_bytes.data(), event.size);
    return event;
  }

private:
  std::vector<u8> m_bytes;
};

struct CommandInfo
{
  u16 opcode;
  const char* log;
  u32 parameter_size;
};
// Commands with a fixed parameter block; the rest are handled by their opcode alone.
constexpr CommandInfo kCommands[] = {
    {0x0401, "Command: HCI_CMD_INQUIRY:", 5},
    {0x0402, "Command: HCI_CMD_INQUIRY_CANCEL", 0},
    {0x0405, "Command: HCI_CMD_CREATE_CON", 13},
    {0x0406, "Command: HCI_CMD_DISCONNECT", 3},
    {0x0409, "Command: HCI_CMD_ACCEPT_CON", 7},
    {0x040B, "Command: HCI_CMD_LINK_KEY_REP", 22},
    {0x040C, "Command: HCI_CMD_LINK_KEY_NEG_REP", 6},
    {0x040F, "Command: HCI_CMD_CHANGE_CON_PACKET_TYPE", 4},
    {0x0411, "Command: HCI_CMD_AUTH_REQ", 2},
    {0x0419, "Command: HCI_CMD_REMOTE_NAME_REQ", 10},
    {0x041B, "Command: HCI_CMD_READ_REMOTE_FEATURES", 2},
    {0x041D, "Command: HCI_CMD_READ_REMOTE_VER_INFO", 2},
    {0x041F, "Command: HCI_CMD_READ_CLOCK_OFFSET", 2},
    {0x0803, "Command: HCI_CMD_SNIFF_MODE", 10},
    {0x080D, "Command: HCI_CMD_WRITE_LINK_POLICY_SETTINGS", 4},
    {0x0C03, "Command: HCI_CMD_RESET", 0},
    {0x0C05, "Command: HCI_CMD_SET_EVENT_FILTER:", 2},
    {0x0C0A, "Command: HCI_CMD_WRITE_PIN_TYPE:", 1},
    {0x0C0D, "Command: HCI_CMD_READ_STORED_LINK_KEY:", 7},
    {0x0C12, "Command: HCI_OCF_DELETE_STORED_LINK_KEY", 7},
    {0x0C13, "Command: HCI_CMD_WRITE_LOCAL_NAME:", 248},
    {0x0C18, "Command: HCI_CMD_WRITE_PAGE_TIMEOUT:", 2},
    {0x0C1A, nullptr, 1},
    {0x0C24, "Command: HCI_CMD_WRITE_UNIT_CLASS:", 3},
    {0x0C33, "Command: HCI_CMD_HOST_BUFFER_SIZE:", 7},
    {0x0C37, "Command: HCI_CMD_WRITE_LINK_SUPERVISION_TIMEOUT", 4},
    {0x0C43, "Command: HCI_CMD_WRITE_INQUIRY_SCAN_TYPE:", 1},
    {0x0C45, "Command: HCI_CMD_WRITE_INQUIRY_MODE:", 1},
    {0x0C47, "Command: HCI_CMD_WRITE_PAGE_SCAN_TYPE:", 1},
    {0x1001, "Command: HCI_CMD_READ_LOCAL_VER:", 0},
    {0x1003, "Command: HCI_CMD_READ_LOCAL_FEATURES:", 0},
    {0x1005, "Command: HCI_CMD_READ_BUFFER_SIZE:", 0},
    {0x1009, "Command: HCI_CMD_READ_BDADDR:", 0},
    {0xFC4C, nullptr, 0},
    {0xFC4F, "Command: CommandVendorSpecific_FC4F: (callstack WUDiRemovePatch)", 0},
};

u16 LE16(const u8* at)
{
  return static_cast<u16>(at[0] | (at[1] << 8));
}
WiimoteDevice::Address AddressAt(const u8* at)
{
  WiimoteDevice::Address address;
  std::memcpy(address.data(), at, address.size());
  return address;
}
} // namespace

void BluetoothEmuDevice::SendEventCommandStatus(u16 opcode)
{
  INFO_LOG_FMT(IOS_WIIMOTE, "Event: Command Status (Opcode: {:#06x})", opcode);
  QueueHCIEvent(EventBuilder(0x0F).U8(0x00).U8(0x01).U16(opcode).Build());
}

void BluetoothEmuDevice::SendEventCommandComplete(u16 opcode)
{
  QueueHCIEvent(EventBuilder(0x0E).U8(0x01).U16(opcode).U8(0x00).Build());
}

void BluetoothEmuDevice::SendEventConnectionComplete(const WiimoteDevice::Address& address,
                                                     u8 status)
{
  QueueHCIEvent(EventBuilder(0x03)
                    .U8(status)
                    .U16(ConnectionHandleForAddress(address))
                    .Bytes(address)
                    .U8(0x01)
                    .U8(0x00)
                    .Build());
}

void BluetoothEmuDevice::SendEventInquiryComplete(u8 count)
{
  QueueHCIEvent(EventBuilder(0x01).U8(0x00).U8(count).Build());
}

void BluetoothEmuDevice::ExecuteHCICommandMessage(const USB::V0CtrlMessage& message)
{
  // Every command, known or not, is answered with the message's length once its events are
  // queued.
  const std::unique_ptr<u8[]> packet = message.MakeBuffer(message.length);
  ExecuteHCICommand(packet.get(), message.length);
  m_ios.EnqueueIPCReply(message.ios_request, message.length, 0);
}

void BluetoothEmuDevice::ExecuteHCICommand(const u8* packet, u32 size)
{
  if (size < 3)
  {
    WARN_LOG_FMT(IOS_WIIMOTE, "HCI: {}-byte command without a header dropped", size);
    return;
  }
  const u16 opcode = LE16(packet);
  const u8 parameter_length = packet[2];
  const u8* const p = packet + 3;
  const u32 available = size - 3;

  const CommandInfo* info = nullptr;
  for (const CommandInfo& command : kCommands)
  {
    if (command.opcode == opcode)
      info = &command;
  }
  if (!info)
  {
    QueueHCIEvent(EventBuilder(0x0E).U8(0x01).U16(opcode).Build());
    if ((opcode >> 10) == 0x3F)
    {
      ERROR_LOG_FMT(IOS_WIIMOTE, "Command: vendor specific: {:#06x} (ocf: {:#x})", opcode,
                    opcode & 0x3FF);
      for (u32 i = 0; i < parameter_length && i < available; ++i)
        ERROR_LOG_FMT(IOS_WIIMOTE, "  0x{:02x}", p[i]);
    }
    return;
  }
  // A command's fixed parameter block must be in the message.
  if (info->parameter_size > available)
  {
    WARN_LOG_FMT(IOS_WIIMOTE,
                 "HCI: command {:#06x} needs {} parameter bytes, the message has {}; "
                 "dropped",
                 opcode, info->parameter_size, available);
    return;
  }
  if (info->log && opcode != 0x0C0D && opcode != 0x0C12)
    INFO_LOG_FMT(IOS_WIIMOTE, "{}", info->log);

  // The connection named by the first parameter, a handle (nullptr when it names none).
  const auto by_handle = [&] { return AccessWiimoteByHandle(LE16(p)); };
  switch (opcode)
  {
  case 0x0401:
  {
    SendEventCommandStatus(opcode);
    for (const auto& wiimote : m_wiimotes)
    {
      if (!wiimote->IsDiscoverable())
        continue;
      QueueHCIEvent(EventBuilder(0x02)
                        .U8(0x01)
                        .Bytes(wiimote->GetAddress())
                        .U8(0x01)
                        .U8(0x00)
                        .U8(0x00)
                        .Bytes(wiimote->GetClass())
                        .U16(kClockOffset)
                        .Build());
      SendEventInquiryComplete(1);
      return;
    }
    SendEventInquiryComplete(0);
    break;
  }
  case 0x0405:
  {
    SendEventCommandStatus(opcode);
    const WiimoteDevice::Address address = AddressAt(p);
    WiimoteDevice* const wiimote = AccessWiimoteByAddress(address);
    const bool accepted = wiimote && wiimote->ConnectFromHost();
    SendEventConnectionComplete(address, accepted ? 0x00 : 0x08);
    break;
  }
  case 0x0406:
  {
    SendEventCommandStatus(opcode);
    const u16 handle = LE16(p);
    const u8 reason = p[2];
    if (SendEventDisconnect(handle, reason))
    {
      if (WiimoteDevice* const wiimote = by_handle())
        wiimote->DisconnectFromHost(reason);
    }
    break;
  }
  case 0x0409:
  {
    SendEventCommandStatus(opcode);
    const WiimoteDevice::Address address = AddressAt(p);
    const u8 role = p[6];
    u8 status = 0x08;
    WiimoteDevice* const wiimote = AccessWiimoteByAddress(address);
    if (wiimote && wiimote->OnConnectionAccepted())
    {
      if (role == 0x00 && AccessWiimoteByAddress(address))
        QueueHCIEvent(EventBuilder(0x12).U8(0x00).Bytes(address).U8(0x00).Build());
      status = 0x00;
    }
    SendEventConnectionComplete(address, status);
    break;
  }
  case 0x040B:
  case 0x040C:
    QueueHCIEvent(EventBuilder(0x0E).U8(0x01).U16(opcode).U8(0x00).Bytes(p, 6).Build());
    break;
  case 0x040F:
    SendEventCommandStatus(opcode);
    if (by_handle())
      QueueHCIEvent(EventBuilder(0x1D).U8(0x00).U16(LE16(p)).U16(LE16(p + 2)).Build(LE16(p)));
    break;
  case 0x0411:
    SendEventCommandStatus(opcode);
    if (by_handle())
      QueueHCIEvent(EventBuilder(0x06).U8(0x00).U16(LE16(p)).Build(LE16(p)));
    break;
  case 0x0419:
  {
    SendEventCommandStatus(opcode);
    const WiimoteDevice::Address address = AddressAt(p);
    if (const WiimoteDevice* const wiimote = AccessWiimoteByAddress(address))
    {
      std::array<u8, 248> name{};
      std::memcpy(name.data(), wiimote->GetName().data(),
                  std::min(wiimote->GetName().size(), name.size() - 1));
      QueueHCIEvent(EventBuilder(0x07).U8(0x00).Bytes(address).Bytes(name).Build());
    }
    break;
  }
  case 0x041B:
    SendEventCommandStatus(opcode);
    if (const WiimoteDevice* const wiimote = by_handle())
    {
      QueueHCIEvent(
          EventBuilder(0x0B).U8(0x00).U16(LE16(p)).Bytes(wiimote->GetFeatures()).Build(LE16(p)));
    }
    break;
  case 0x041D:
    SendEventCommandStatus(opcode);
    if (const WiimoteDevice* const wiimote = by_handle())
    {
      QueueHCIEvent(EventBuilder(0x0C)
                        .U8(0x00)
                        .U16(LE16(p))
                        .U8(wiimote->GetLMPVersion())
                        .U16(0x000F)
                        .U16(wiimote->GetLMPSubVersion())
                        .Build(LE16(p)));
    }
    break;
  case 0x041F:
    SendEventCommandStatus(opcode);
    if (by_handle())
      QueueHCIEvent(EventBuilder(0x1C).U8(0x00).U16(LE16(p)).U16(kClockOffset).Build(LE16(p)));
    break;
  case 0x0803:
    SendEventCommandStatus(opcode);
    if (by_handle())
    {
      QueueHCIEvent(
          EventBuilder(0x14).U8(0x00).U16(LE16(p)).U8(0x02).U16(LE16(p + 2)).Build(LE16(p)));
    }
    break;
  case 0x080D:
    SendEventCommandStatus(opcode);
    break;
  case 0x0C0D:
  {
    const bool all = p[6] == 1;
    if (!all)
      ERROR_LOG_FMT(IOS_WIIMOTE, "CommandReadStoredLinkKey isn't looking for all devices");
    INFO_LOG_FMT(IOS_WIIMOTE, "{}", info->log);
    const u8 count = all ? kWiimoteCount : 0;
    EventBuilder keys(0x15);
    keys.U8(count);
    for (u8 i = 0; i < count; ++i)
      keys.Bytes(m_wiimotes[i]->GetAddress()).Bytes(m_wiimotes[i]->GetLinkKey());
    QueueHCIEvent(keys.Build());
    QueueHCIEvent(EventBuilder(0x0E).U8(0x01).U16(opcode).U8(0x00).U16(0x00FF).U16(count).Build());
    break;
  }
  case 0x0C12:
    INFO_LOG_FMT(IOS_WIIMOTE, "{}", info->log);
    if (!AccessWiimoteByAddress(AddressAt(p)))
      break;
    QueueHCIEvent(EventBuilder(0x0E).U8(0x01).U16(opcode).U8(0x00).U16(0x0000).Build());
    ERROR_LOG_FMT(IOS_WIIMOTE, "HCI: CommandDeleteStoredLinkKey... Probably the security for "
                               "linking has failed. Could be a problem with loading the SCONF");
    break;
  case 0x0C1A:
    m_scan_enable = p[0];
    SendEventCommandComplete(opcode);
    break;
  case 0x0C37:
    QueueHCIEvent(EventBuilder(0x0E).U8(0x01).U16(opcode).U8(0x00).U16(LE16(p)).Build());
    break;
  case 0x1001:
    QueueHCIEvent(EventBuilder(0x0E)
                      .U8(0x01)
                      .U16(opcode)
                      .U8(0x00)
                      .U8(0x03)
                      .U16(0x40A7)
                      .U8(0x03)
                      .U16(0x000F)
                      .U16(0x430E)
                      .Build());
    break;
  case 0x1003:
  {
    constexpr std::array<u8, 8> features{0xFF, 0xFF, 0x8D, 0xFE, 0x9B, 0xF9, 0x00, 0x80};
    QueueHCIEvent(EventBuilder(0x0E).U8(0x01).U16(opcode).U8(0x00).Bytes(features).Build());
    break;
  }
  case 0x1005:
    QueueHCIEvent(
        EventBuilder(0x0E).U8(0x01).U16(opcode).U8(0x00).U16(339).U8(64).U16(10).U16(0).Build());
    break;
  case 0x1009:
    QueueHCIEvent(EventBuilder(0x0E).U8(0x01).U16(opcode).U8(0x00).Bytes(kLocalAddress).Build());
    break;
  default:
    // Reset, inquiry cancel, the write-only settings and the vendor patches.
    SendEventCommandComplete(opcode);
    break;
  }
}
} // namespace IOS::HLE
