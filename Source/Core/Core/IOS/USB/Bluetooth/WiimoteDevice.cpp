#include "Core/IOS/USB/Bluetooth/WiimoteDevice.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "Common/ChunkFile.h"
#include "Common/Logging/Log.h"
#include "Common/Swap.h"
#include "Core/Core.h"
#include "Core/HW/Wiimote.h"
#include "Core/HW/WiimoteEmu/InputSnapshot.h"
#include "Core/IOS/USB/Bluetooth/BTEmu.h"

namespace
{
// Each answer as it goes on the wire: big-endian parameter length, big-endian attribute-list
// byte count, the attributes, then the continuation state (02 and the next offset, or 00).
constexpr std::array<u8, 125> kHidRecordPart1{
    0x00, 0x7B, 0x00, 0x76, 0x36, 0x01, 0xCC, 0x09, 0x00, 0x00, 0x0A, 0x00, 0x01, 0x00, 0x00, 0x09,
    0x00, 0x01, 0x35, 0x03, 0x19, 0x11, 0x24, 0x09, 0x00, 0x04, 0x35, 0x0D, 0x35, 0x06, 0x19, 0x01,
    0x00, 0x09, 0x00, 0x11, 0x35, 0x03, 0x19, 0x00, 0x11, 0x09, 0x00, 0x05, 0x35, 0x03, 0x19, 0x10,
    0x02, 0x09, 0x00, 0x06, 0x35, 0x09, 0x09, 0x65, 0x6E, 0x09, 0x00, 0x6A, 0x09, 0x01, 0x00, 0x09,
    0x00, 0x09, 0x35, 0x08, 0x35, 0x06, 0x19, 0x11, 0x24, 0x09, 0x01, 0x00, 0x09, 0x00, 0x0D, 0x35,
    0x0F, 0x35, 0x0D, 0x35, 0x06, 0x19, 0x01, 0x00, 0x09, 0x00, 0x13, 0x35, 0x03, 0x19, 0x00, 0x11,
    0x09, 0x01, 0x00, 0x25, 0x13, 0x4E, 0x69, 0x6E, 0x74, 0x65, 0x6E, 0x64, 0x6F, 0x20, 0x52, 0x56,
    0x4C, 0x2D, 0x43, 0x4E, 0x54, 0x2D, 0x30, 0x31, 0x09, 0x01, 0x02, 0x00, 0x76,
};
constexpr std::array<u8, 125> kHidRecordPart2{
    0x00, 0x7B, 0x00, 0x76, 0x01, 0x25, 0x13, 0x4E, 0x69, 0x6E, 0x74, 0x65, 0x6E, 0x64, 0x6F, 0x20,
    0x52, 0x56, 0x4C, 0x2D, 0x43, 0x4E, 0x54, 0x2D, 0x30, 0x31, 0x09, 0x01, 0x02, 0x25, 0x08, 0x4E,
    0x69, 0x6E, 0x74, 0x65, 0x6E, 0x64, 0x6F, 0x09, 0x02, 0x00, 0x09, 0x01, 0x00, 0x09, 0x02, 0x01,
    0x09, 0x01, 0x11, 0x09, 0x02, 0x02, 0x08, 0x04, 0x09, 0x02, 0x03, 0x08, 0x33, 0x09, 0x02, 0x04,
    0x28, 0x00, 0x09, 0x02, 0x05, 0x28, 0x01, 0x09, 0x02, 0x06, 0x35, 0xDF, 0x35, 0xDD, 0x08, 0x22,
    0x25, 0xD9, 0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, 0x85, 0x10, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75,
    0x08, 0x95, 0x01, 0x06, 0x00, 0xFF, 0x09, 0x01, 0x91, 0x00, 0x85, 0x11, 0x95, 0x01, 0x09, 0x01,
    0x91, 0x00, 0x85, 0x12, 0x95, 0x02, 0x09, 0x01, 0x91, 0x00, 0x02, 0x00, 0xEC,
};
constexpr std::array<u8, 125> kHidRecordPart3{
    0x00, 0x7B, 0x00, 0x76, 0x85, 0x13, 0x95, 0x01, 0x09, 0x01, 0x91, 0x00, 0x85, 0x14, 0x95, 0x01,
    0x09, 0x01, 0x91, 0x00, 0x85, 0x15, 0x95, 0x01, 0x09, 0x01, 0x91, 0x00, 0x85, 0x16, 0x95, 0x15,
    0x09, 0x01, 0x91, 0x00, 0x85, 0x17, 0x95, 0x06, 0x09, 0x01, 0x91, 0x00, 0x85, 0x18, 0x95, 0x15,
    0x09, 0x01, 0x91, 0x00, 0x85, 0x19, 0x95, 0x01, 0x09, 0x01, 0x91, 0x00, 0x85, 0x1A, 0x95, 0x01,
    0x09, 0x01, 0x91, 0x00, 0x85, 0x20, 0x95, 0x06, 0x09, 0x01, 0x81, 0x00, 0x85, 0x21, 0x95, 0x15,
    0x09, 0x01, 0x81, 0x00, 0x85, 0x22, 0x95, 0x04, 0x09, 0x01, 0x81, 0x00, 0x85, 0x30, 0x95, 0x02,
    0x09, 0x01, 0x81, 0x00, 0x85, 0x31, 0x95, 0x05, 0x09, 0x01, 0x81, 0x00, 0x85, 0x32, 0x95, 0x0A,
    0x09, 0x01, 0x81, 0x00, 0x85, 0x33, 0x95, 0x11, 0x09, 0x01, 0x02, 0x01, 0x62,
};
constexpr std::array<u8, 114> kHidRecordPart4{
    0x00, 0x70, 0x00, 0x6D, 0x81, 0x00, 0x85, 0x34, 0x95, 0x15, 0x09, 0x01, 0x81, 0x00, 0x85,
    0x35, 0x95, 0x15, 0x09, 0x01, 0x81, 0x00, 0x85, 0x36, 0x95, 0x15, 0x09, 0x01, 0x81, 0x00,
    0x85, 0x37, 0x95, 0x15, 0x09, 0x01, 0x81, 0x00, 0x85, 0x3D, 0x95, 0x15, 0x09, 0x01, 0x81,
    0x00, 0x85, 0x3E, 0x95, 0x15, 0x09, 0x01, 0x81, 0x00, 0x85, 0x3F, 0x95, 0x15, 0x09, 0x01,
    0x81, 0x00, 0xC0, 0x09, 0x02, 0x07, 0x35, 0x08, 0x35, 0x06, 0x09, 0x04, 0x09, 0x09, 0x01,
    0x00, 0x09, 0x02, 0x08, 0x28, 0x00, 0x09, 0x02, 0x09, 0x28, 0x01, 0x09, 0x02, 0x0A, 0x28,
    0x01, 0x09, 0x02, 0x0B, 0x09, 0x01, 0x00, 0x09, 0x02, 0x0C, 0x09, 0x0C, 0x80, 0x09, 0x02,
    0x0D, 0x28, 0x00, 0x09, 0x02, 0x0E, 0x28, 0x00, 0x00,
};
constexpr std::array<u8, 98> kDeviceIdAnswer{
    0x00, 0x60, 0x00, 0x5D, 0x36, 0x00, 0x5A, 0x09, 0x00, 0x00, 0x0A, 0x00, 0x01, 0x00,
    0x01, 0x09, 0x00, 0x01, 0x35, 0x03, 0x19, 0x12, 0x00, 0x09, 0x00, 0x04, 0x35, 0x0D,
    0x35, 0x06, 0x19, 0x01, 0x00, 0x09, 0x00, 0x01, 0x35, 0x03, 0x19, 0x00, 0x01, 0x09,
    0x00, 0x05, 0x35, 0x03, 0x19, 0x10, 0x02, 0x09, 0x00, 0x09, 0x35, 0x08, 0x35, 0x06,
    0x19, 0x12, 0x00, 0x09, 0x01, 0x00, 0x09, 0x02, 0x00, 0x09, 0x01, 0x00, 0x09, 0x02,
    0x01, 0x09, 0x05, 0x7E, 0x09, 0x02, 0x02, 0x09, 0x03, 0x06, 0x09, 0x02, 0x03, 0x09,
    0x06, 0x00, 0x09, 0x02, 0x04, 0x28, 0x01, 0x09, 0x02, 0x05, 0x09, 0x00, 0x02, 0x00,
};

constexpr u32 kHidServiceRecord = 0x10000;
constexpr u32 kDeviceIdRecord = 0x10001;

struct HidRecordPart
{
  u32 continuation_offset;
  std::span<const u8> answer;
};
constexpr std::array<HidRecordPart, 4> kHidRecordParts{{{0x0000, kHidRecordPart1},
                                                        {0x0076, kHidRecordPart2},
                                                        {0x00EC, kHidRecordPart3},
                                                        {0x0162, kHidRecordPart4}}};
} // namespace

namespace IOS::HLE
{
namespace
{
u16 ReadLE16(const u8* at)
{
  return static_cast<u16>(at[0] | (at[1] << 8));
}
void PutLE16(std::vector<u8>& out, u16 value)
{
  out.push_back(static_cast<u8>(value));
  out.push_back(static_cast<u8>(value >> 8));
}
} // namespace

WiimoteDevice::WiimoteDevice(BluetoothEmuDevice* host, u8 index, unsigned int wiimote_number)
    : m_host(host)
{
  m_address[5] = index;
  m_name = index == 4 ? "Nintendo RVL-WBC-01" : "Nintendo RVL-CNT-01";
  m_link_key.fill(static_cast<u8>(kLinkKeyBase + index));
  INFO_LOG_FMT(IOS_WIIMOTE, "Wiimote: #{} Constructed", index);
  if (!host)
    return;
  WiimoteCommon::RemoteHidInterface* const source = Wiimote::GetHIDWiimoteSource(wiimote_number);
  if (source)
  {
    source->SetBluetoothIndex(index);
    SetBasebandState(WiimoteBasebandState::RequestConnection);
  }
  SetSource(source);
}

WiimoteDevice::~WiimoteDevice()
{
  if (m_source)
  {
    if (m_baseband_state == WiimoteBasebandState::Complete)
      m_source->OnUnlinked();
    m_source->m_input_callback = nullptr;
  }
}

void WiimoteDevice::Display(const char* format) const
{
  Core::DisplayMessage(fmt::format(fmt::runtime(format), Index() + 1), 3000);
}

void WiimoteDevice::SetBasebandState(WiimoteBasebandState state)
{
  const bool was_complete = m_baseband_state == WiimoteBasebandState::Complete;
  const bool is_complete = state == WiimoteBasebandState::Complete;
  m_connection_request_counter = kConnectionRequestGuard;
  m_baseband_state = state;
  if (m_source && was_complete && !is_complete)
    m_source->OnUnlinked();
  if (m_source && !was_complete && is_complete)
    m_source->OnLinked();
}

void WiimoteDevice::Disconnect()
{
  SetBasebandState(WiimoteBasebandState::Inactive);
  m_hid_state = WiimoteHIDState::Inactive;
  m_channels.clear();
}

void WiimoteDevice::DisconnectWithEvent()
{
  Disconnect();
  if (m_host)
    m_host->DisconnectRemote(m_address);
  Display("Wii Remote {} disconnected");
}

void WiimoteDevice::SetSource(WiimoteCommon::RemoteHidInterface* source)
{
  if (source == m_source)
    return;
  if (m_source)
  {
    if (m_baseband_state == WiimoteBasebandState::Complete)
      DisconnectWithEvent();
    m_source->m_input_callback = nullptr;
  }
  m_source = source;
  if (!m_source)
    return;
  m_source->m_input_callback = [this](u8 hid_type, const u8* data, u32 size)
  { OnHIDInput(hid_type, data, size); };
  if (m_baseband_state == WiimoteBasebandState::Inactive)
  {
    SetBasebandState(WiimoteBasebandState::RequestConnection);
    Display("Wii Remote {} connected");
  }
}

void WiimoteDevice::SetActive(bool connect)
{
  if (connect && m_baseband_state == WiimoteBasebandState::Inactive)
  {
    SetBasebandState(WiimoteBasebandState::RequestConnection);
    Display("Wii Remote {} connected");
  }
  else if (!connect && m_baseband_state == WiimoteBasebandState::Complete)
  {
    DisconnectWithEvent();
  }
}

bool WiimoteDevice::OnConnectionAccepted()
{
  if (m_baseband_state == WiimoteBasebandState::Complete || !m_source)
    return false;
  SetBasebandState(WiimoteBasebandState::Complete);
  m_hid_state = WiimoteHIDState::Linking;
  return true;
}

bool WiimoteDevice::ConnectFromHost()
{
  if (m_baseband_state == WiimoteBasebandState::Complete || !m_source)
    return false;
  Display("Wii Remote {} connected from emulated software");
  SetBasebandState(WiimoteBasebandState::Complete);
  return true;
}

void WiimoteDevice::DisconnectFromHost(u8 reason)
{
  INFO_LOG_FMT(IOS_WIIMOTE, "Wiimote {} disconnected by the guest, reason {:#04x}", Index(),
               reason);
  Display("Wii Remote {} disconnected by emulated software");
  Reset();
}

void WiimoteDevice::Reset()
{
  Disconnect();
}

bool WiimoteDevice::IsDiscoverable() const
{
  return m_source && m_baseband_state != WiimoteBasebandState::Complete;
}

const WiimoteChannel* WiimoteDevice::FindChannelWithPSM(u16 psm) const
{
  for (const auto& [cid, channel] : m_channels)
  {
    if (channel.psm == psm)
      return &channel;
  }
  return nullptr;
}

u16 WiimoteDevice::FreeCid() const
{
  u16 cid = 0x0040;
  while (m_channels.contains(cid))
    ++cid;
  return cid;
}

bool WiimoteDevice::IsChannelOpen(const WiimoteChannel* channel) const
{
  return channel && channel->remote_cid != 0 && channel->remote_mtu != 0 && channel->state == 2;
}

void WiimoteDevice::SendL2CAP(u16 cid, const u8* payload, u32 size)
{
  if (!m_host)
    return;
  std::vector<u8> packet;
  packet.reserve(size + 4);
  PutLE16(packet, static_cast<u16>(size));
  PutLE16(packet, cid);
  packet.insert(packet.end(), payload, payload + size);
  m_host->SendACLPacket(m_address, packet.data(), static_cast<u32>(packet.size()));
}

void WiimoteDevice::SendCommand(u8 code, u8 identifier, const u8* data, u16 size)
{
  std::vector<u8> command{code, identifier};
  PutLE16(command, size);
  command.insert(command.end(), data, data + size);
  SendL2CAP(kSignallingCid, command.data(), static_cast<u32>(command.size()));
}

void WiimoteDevice::Update()
{
  if (m_baseband_state == WiimoteBasebandState::RequestConnection && m_host &&
      m_host->RequestConnection(*this))
  {
    SetBasebandState(WiimoteBasebandState::Inactive);
  }
  if (m_baseband_state != WiimoteBasebandState::Complete)
    return;
  for (auto& [cid, channel] : m_channels)
  {
    if (channel.remote_cid == 0 || channel.state != 0)
      continue;
    std::vector<u8> request;
    PutLE16(request, channel.remote_cid);
    PutLE16(request, 0x0000);
    request.insert(request.end(), {0x01, 0x02});
    PutLE16(request, 185);
    SendCommand(0x04, 0x04, request.data(), static_cast<u16>(request.size()));
    channel.state = 1;
  }
  if (m_hid_state == WiimoteHIDState::Linking && OpenChannel(kPsmHidControl) &&
      OpenChannel(kPsmHidInterrupt))
  {
    m_hid_state = WiimoteHIDState::Inactive;
  }
}

bool WiimoteDevice::OpenChannel(u16 psm)
{
  if (const WiimoteChannel* const channel = FindChannelWithPSM(psm))
    return IsChannelOpen(channel);
  const u16 cid = FreeCid();
  m_channels[cid].psm = psm;
  std::vector<u8> request;
  PutLE16(request, psm);
  PutLE16(request, cid);
  SendCommand(0x02, 0x02, request.data(), static_cast<u16>(request.size()));
  return false;
}

void WiimoteDevice::ReceiveL2CAPPacket(const u8* data, u32 size)
{
  if (size < 4 || size != ReadLE16(data) + 4u)
  {
    INFO_LOG_FMT(IOS_WIIMOTE, "Faulty packet. It is dropped.");
    return;
  }
  const u16 cid = ReadLE16(data + 2);
  const u8* const payload = data + 4;
  const u32 payload_size = size - 4;
  if (cid == kSignallingCid)
  {
    ReceiveSignallingCommands(payload, payload_size);
    return;
  }
  const auto found = m_channels.find(cid);
  if (found == m_channels.end())
  {
    ERROR_LOG_FMT(IOS_WIIMOTE, "L2CAP: SendACLPacket to unknown channel {}", cid);
    return;
  }
  const WiimoteChannel& channel = found->second;
  switch (channel.psm)
  {
  case kPsmSdp:
    HandleSDP(channel.remote_cid, payload, payload_size);
    break;
  case kPsmHidControl:
  case kPsmHidInterrupt:
  {
    const bool control = channel.psm == kPsmHidControl;
    const u8 header = payload_size ? payload[0] : 0;
    if (header != (control ? 0x52 : 0xA2))
    {
      ERROR_LOG_FMT(IOS_WIIMOTE, "Unknown HID-type ({:#x}) on {}", header,
                    control ? "L2CAP_PSM_HID_CNTL" : "L2CAP_PSM_HID_INTR");
      break;
    }
    if (control)
    {
      const u8 handshake = 0x00;
      SendL2CAP(channel.remote_cid, &handshake, 1);
    }
    if (m_source && payload_size > 1)
      m_source->OutputData(payload + 1, payload_size - 1);
    break;
  }
  default:
    ERROR_LOG_FMT(IOS_WIIMOTE, "Channel {:#x} has unknown PSM {:x}", cid, channel.psm);
    break;
  }
}

void WiimoteDevice::ReceiveSignallingCommands(const u8* data, u32 size)
{
  u32 offset = 0;
  while (size - offset >= 4)
  {
    const u8 code = data[offset];
    const u8 identifier = data[offset + 1];
    const u16 length = ReadLE16(data + offset + 2);
    // A command that claims more bytes than the packet has ends the packet.
    if (length > size - offset - 4)
    {
      WARN_LOG_FMT(IOS_WIIMOTE,
                   "L2CAP: signalling command {:#04x} claims {} bytes, {} left; the rest of the "
                   "packet is dropped",
                   code, length, size - offset - 4);
      return;
    }
    const u8* const command = data + offset + 4;
    switch (code)
    {
    case 0x01:
      ERROR_LOG_FMT(IOS_WIIMOTE, "SignalChannel - L2CAP_COMMAND_REJ (something went wrong).Try to "
                                 "replace your SYSCONF file with a new copy.");
      break;
    case 0x02:
      ReceiveConnectionRequest(identifier, command, length);
      break;
    case 0x03:
      if (length >= 4)
        m_channels[ReadLE16(command + 2)].remote_cid = ReadLE16(command);
      break;
    case 0x04:
      ReceiveConfigurationRequest(identifier, command, length);
      break;
    case 0x05:
      if (length >= 2)
        m_channels[ReadLE16(command)].state = 2;
      break;
    case 0x06:
      if (length >= 4)
      {
        m_channels.erase(ReadLE16(command));
        SendCommand(0x07, identifier, command, 4);
      }
      break;
    default:
      ERROR_LOG_FMT(IOS_WIIMOTE, "  Unknown Command-Code ({:#04x})", code);
      return;
    }
    offset += length + 4u;
  }
}

void WiimoteDevice::ReceiveConnectionRequest(u8 identifier, const u8* data, u32 size)
{
  if (size < 4)
    return;
  const u16 psm = ReadLE16(data);
  const u16 source_cid = ReadLE16(data + 2);
  u16 destination_cid = 0;
  u16 result = 0x0004;
  if (FindChannelWithPSM(psm))
  {
    ERROR_LOG_FMT(IOS_WIIMOTE, "Multiple channels with same PSM ({}) are not allowed.", psm);
  }
  else
  {
    destination_cid = FreeCid();
    WiimoteChannel& channel = m_channels[destination_cid];
    channel.psm = psm;
    channel.remote_cid = source_cid;
    if (psm != kPsmSdp && psm != kPsmHidControl && psm != kPsmHidInterrupt)
      WARN_LOG_FMT(IOS_WIIMOTE, "L2CAP connection with unknown psm ({:#x})", psm);
    result = 0x0000;
  }
  std::vector<u8> response;
  PutLE16(response, destination_cid);
  PutLE16(response, source_cid);
  PutLE16(response, result);
  PutLE16(response, 0);
  SendCommand(0x03, identifier, response.data(), static_cast<u16>(response.size()));
}

void WiimoteDevice::ReceiveConfigurationRequest(u8 identifier, const u8* data, u32 size)
{
  if (size < 4)
    return;
  WiimoteChannel& channel = m_channels[ReadLE16(data)];
  u16 mtu = 0;
  u32 offset = 4;
  // Each option: type, length, value; one that runs past the command ends the walk.
  while (offset + 2 <= size && offset + 2 + data[offset + 1] <= size)
  {
    const u8 type = data[offset];
    const u8 length = data[offset + 1];
    if (type == 0x01 && length >= 2)
      mtu = ReadLE16(data + offset + 2);
    offset += 2 + length;
  }
  std::vector<u8> response;
  PutLE16(response, channel.remote_cid);
  PutLE16(response, 0x0000);
  PutLE16(response, 0x0000);
  response.insert(response.end(), data + 4, data + offset);
  SendCommand(0x05, identifier, response.data(), static_cast<u16>(response.size()));
  channel.remote_mtu = mtu ? mtu : 672;
}

bool WiimoteDevice::FirstOddity(Oddity kind)
{
  const u8 bit = static_cast<u8>(1u << static_cast<u8>(kind));
  const bool first = (m_oddities_noted & bit) == 0;
  m_oddities_noted |= bit;
  return first;
}

void WiimoteDevice::HandleSDP(u16 cid, const u8* data, u32 size)
{
  if (size < 3)
  {
    WARN_LOG_FMT(IOS_WIIMOTE, "SDP: {}-byte request dropped", size);
    return;
  }
  std::vector<u8> response{0, data[1], data[2]};
  switch (data[0])
  {
  case 0x02:
    WARN_LOG_FMT(IOS_WIIMOTE, "!!! SDP_ServiceSearchRequest !!!");
    response[0] = 0x03;
    response.insert(response.end(),
                    {0x00, 0x09, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00});
    break;
  case 0x04:
  {
    WARN_LOG_FMT(IOS_WIIMOTE, "!!! SDP_ServiceAttributeRequest !!!");
    if (size < 9)
    {
      WARN_LOG_FMT(IOS_WIIMOTE, "SDP: attribute request of {} bytes dropped", size);
      return;
    }
    const u32 handle = Common::swap32(data + 5);
    u32 continuation_at = 18;
    if (size <= 13 || data[13] != 0x0A)
    {
      continuation_at = 16;
      if (FirstOddity(Oddity::SingleAttribute))
        WARN_LOG_FMT(IOS_WIIMOTE, "Read just a single attrib - not tested");
    }
    if (handle != 0x00010000 && FirstOddity(Oddity::UnknownServiceHandle))
      ERROR_LOG_FMT(IOS_WIIMOTE, "Unknown service handle {:x}", handle);
    u32 offset = 0;
    const u8 continuation = continuation_at < size ? data[continuation_at] : 0;
    if (continuation == 2 && continuation_at + 3 <= size)
      offset = Common::swap16(data + continuation_at + 1);
    else if (continuation != 0 && FirstOddity(Oddity::WrongContinuation))
      ERROR_LOG_FMT(IOS_WIIMOTE, "ParseCont: wrong cont: {}", continuation);
    response[0] = 0x05;
    u32 answer_size = 0;
    if (const u8* const answer = GetSdpAnswer(handle, offset, answer_size))
      response.insert(response.end(), answer, answer + answer_size);
    break;
  }
  default:
    if (FirstOddity(Oddity::UnknownSdpCommand))
      ERROR_LOG_FMT(IOS_WIIMOTE, "WIIMOTE: Unknown SDP command {:x}", data[0]);
    return;
  }
  // Answers go to the guest's end of the channel the request came in on: data sent to this
  // device's own CID would land on whichever of the guest's channels has that number.
  SendL2CAP(cid, response.data(), static_cast<u32>(response.size()));
}

void WiimoteDevice::OnHIDInput(u8 hid_type, const u8* data, u32 size)
{
  const WiimoteChannel* const channel = FindChannelWithPSM(kPsmHidInterrupt);
  if (!channel)
  {
    WARN_LOG_FMT(IOS_WIIMOTE, "Data callback with invalid L2CAP_PSM_HID_INTR channel.");
    return;
  }
  std::vector<u8> payload{hid_type};
  payload.insert(payload.end(), data, data + size);
  SendL2CAP(channel->remote_cid, payload.data(), static_cast<u32>(payload.size()));
}

int WiimoteDevice::PrepareInput(WiimoteEmu::InputSnapshot& snapshot, u32 gpio_output)
{
  if (m_connection_request_counter != 0)
    --m_connection_request_counter;
  if (!m_source)
    return 0;
  if (m_baseband_state != WiimoteBasebandState::Inactive)
  {
    if (!IsChannelOpen(FindChannelWithPSM(kPsmHidInterrupt)))
      return 0;
    m_source->PrepareUpdate(snapshot, (gpio_output & 0x100) ? 1 : 0);
    return 2;
  }
  if (m_connection_request_counter != 0)
    return 0;
  snapshot.buttons = m_source->GetPressedButtons();
  return 1;
}

void WiimoteDevice::UpdateInput(int result, const WiimoteEmu::InputSnapshot& snapshot)
{
  if (result == 1 && (snapshot.buttons & WiimoteEmu::InputSnapshot::kButtonMask) != 0)
    SetActive(true);
  else if (result == 2 && m_source)
    m_source->Update(snapshot);
}

void WiimoteDevice::DoState(PointerWrap& p)
{
  p.Do(m_baseband_state);
  p.Do(m_hid_state);
  p.Do(m_address);
  p.Do(m_class);
  p.Do(m_features);
  p.Do(m_lmp_version);
  p.Do(m_lmp_subversion);
  p.Do(m_link_key);
  p.Do(m_name);
  u32 count = static_cast<u32>(m_channels.size());
  p.Do(count);
  if (p.IsReadMode())
  {
    // A damaged count could not come from a real channel table.
    if (count > 0x10000)
    {
      p.SetMeasureMode();
      return;
    }
    m_channels.clear();
    for (u32 i = 0; i < count && p.IsReadMode(); ++i)
    {
      u16 cid = 0;
      WiimoteChannel channel;
      p.Do(cid);
      p.Do(channel);
      m_channels[cid] = channel;
    }
  }
  else
  {
    for (auto& [cid, channel] : m_channels)
    {
      u16 key = cid;
      p.Do(key);
      p.Do(channel);
    }
  }
  p.Do(m_connection_request_counter);
}

const u8* WiimoteDevice::GetSdpAnswer(u32 record_handle, u32 continuation_offset, u32& size)
{
  std::span<const u8> answer;
  if (record_handle == kDeviceIdRecord)
  {
    answer = kDeviceIdAnswer;
  }
  else if (record_handle == kHidServiceRecord)
  {
    for (const HidRecordPart& part : kHidRecordParts)
    {
      if (part.continuation_offset == continuation_offset)
        answer = part.answer;
    }
  }
  if (answer.empty())
    return nullptr;
  size = static_cast<u32>(answer.size());
  return answer.data();
}
} // namespace IOS::HLE
