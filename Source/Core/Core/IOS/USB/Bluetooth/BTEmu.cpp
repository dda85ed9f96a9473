#include "Core/IOS/USB/Bluetooth/BTEmu.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Core/Config/SysConf.h"
#include "Core/CoreTiming.h"
#include "Core/HW/SystemTimers.h"
#include "Core/HW/WiimoteEmu/InputSnapshot.h"
#include "Core/IOS/USB/Bluetooth/BTInfoBackup.h"
#include "Core/Movie.h"
#include "Core/MovieFile.h"
#include "Core/NetPlayEntryPoints.h"
#include "Core/System.h"
#include "InputCommon/ControllerInterface/ControllerInterface.h"

namespace IOS::HLE
{
QueuedHCIEvent::QueuedHCIEvent(u32 event_size, u16 handle) : connection_handle(handle)
{
  if (event_size > kMaxSize)
    PanicAlertFmt("SQueuedEvent: The size is too large.");
  size = std::min(event_size, kMaxSize);
}

void BluetoothEmuDevice::WriteDeviceList(SysConf& sysconf, bool deterministic)
{
  if (!deterministic)
    BackUpBTInfoSection(sysconf);
  // A count byte, 10 registered then 6 active records of a reversed address and a 64-byte name.
  constexpr size_t kRecordSize = 6 + 64;
  constexpr size_t kActiveAt = 1 + 10 * kRecordSize;
  std::vector<u8> list(kDeviceListSize, 0);
  list[0] = kWiimoteCount;
  for (u8 i = 0; i < kWiimoteCount; ++i)
  {
    const char* const name = i == 4 ? "Nintendo RVL-WBC-01" : "Nintendo RVL-CNT-01";
    for (const size_t at : {1 + i * kRecordSize, kActiveAt + i * kRecordSize})
    {
      const u8 address[6] = {i, 0x00, 0x79, 0x19, 0x02, 0x11};
      std::memcpy(&list[at], address, sizeof(address));
      std::memcpy(&list[at + 6], name, std::strlen(name) + 1);
    }
  }
  sysconf.GetOrAddEntry("BT.DINF", SysConf::Entry::BigArray).bytes = std::move(list);
  if (!sysconf.Save())
    PanicAlertFmt("Failed to write BT.DINF to SYSCONF");
}

BluetoothEmuDevice::BluetoothEmuDevice()
{
  for (u8 i = 0; i < kWiimoteCount; ++i)
    m_wiimotes[i] = std::make_unique<WiimoteDevice>(this, i, i);
}

BluetoothEmuDevice::~BluetoothEmuDevice() = default;

WiimoteDevice* BluetoothEmuDevice::AccessWiimoteByIndex(unsigned int index)
{
  return index < kWiimoteCount ? m_wiimotes[index].get() : nullptr;
}

WiimoteDevice* BluetoothEmuDevice::AccessWiimoteByAddress(const WiimoteDevice::Address& address)
{
  WiimoteDevice* const device = AccessWiimoteByIndex(address[5]);
  return device && device->GetAddress() == address ? device : nullptr;
}

WiimoteDevice* BluetoothEmuDevice::AccessWiimoteByHandle(u16 handle)
{
  if (WiimoteDevice* const device = AccessWiimoteByIndex(handle & 0xFF))
    return device;
  ERROR_LOG_FMT(IOS_WIIMOTE, "Can't find Wiimote by connection handle {:02x}", handle);
  return nullptr;
}

void BluetoothEmuDevice::SendACLPacket(const WiimoteDevice::Address& address, const u8* data,
                                       u32 size)
{
  if (size > QueuedACLPacket::kMaxPayload)
  {
    ERROR_LOG_FMT(IOS_WIIMOTE, "ACL packet of {} bytes for the guest is too large; dropped", size);
    return;
  }
  // Delivery to a held ACL endpoint happens in the device's update; until then every packet
  // waits in the pool.
  if (m_acl_pool.size() >= kMaxACLPool)
  {
    ERROR_LOG_FMT(IOS_WIIMOTE, "ACL queue size reached 100 - current packet will be dropped!");
    return;
  }
  QueuedACLPacket& packet = m_acl_pool.emplace_back();
  std::memcpy(packet.data.data(), data, size);
  packet.size = static_cast<u16>(size);
  packet.connection_handle = ConnectionHandleForAddress(address);
}

void BluetoothEmuDevice::QueueHCIEvent(const QueuedHCIEvent& event)
{
  m_event_queue.push_back(event);
}

bool BluetoothEmuDevice::RequestConnection(WiimoteDevice& connection)
{
  if ((m_scan_enable & 0x02) == 0)
    return false;
  SendEventRequestConnection(connection);
  return true;
}

void BluetoothEmuDevice::DisconnectRemote(const WiimoteDevice::Address& address)
{
  SendEventDisconnect(ConnectionHandleForAddress(address), 0x13);
}

void BluetoothEmuDevice::ReceiveACLData(const u8* data, u32 size)
{
  if (size < 4)
  {
    WARN_LOG_FMT(IOS_WIIMOTE, "ACL: {}-byte packet without a header dropped", size);
    return;
  }
  const u16 handle = static_cast<u16>((data[0] | (data[1] << 8)) & 0x0FFF);
  const u32 length = data[2] | (data[3] << 8);
  if (length > size - 4)
  {
    WARN_LOG_FMT(IOS_WIIMOTE, "ACL: header claims {} bytes, the message holds {}; dropped", length,
                 size - 4);
    return;
  }
  WiimoteDevice* const device = AccessWiimoteByIndex(handle & 0xFF);
  if (!device)
  {
    // Guest data, so no alert; one line per handle and second is enough.
    const auto now = std::chrono::steady_clock::now();
    const auto found = m_unknown_handle_logged.find(handle);
    if (found == m_unknown_handle_logged.end() || now - found->second >= std::chrono::seconds(1))
    {
      ERROR_LOG_FMT(IOS_WIIMOTE, "Can't find Wiimote by connection handle {:02x}", handle);
      m_unknown_handle_logged[handle] = now;
    }
    return;
  }
  ++m_packet_count[handle & 0xFF];
  device->ReceiveL2CAPPacket(data + 4, length);
}

void BluetoothEmuDevice::UpdateConnections()
{
  for (const auto& wiimote : m_wiimotes)
    wiimote->Update();
  SendEventNumberOfCompletedPackets();
}

void BluetoothEmuDevice::PollInputIfDue()
{
  Core::System& system = Core::System::GetInstance();
  const u32 interval = system.GetSystemTimers().GetTicksPerSecond() / 200;
  const u64 now = static_cast<u64>(system.GetCoreTiming().GetTicks());
  if (now - m_last_poll_tick <= interval)
    return;
  system.GetCoreTiming().Throttle(static_cast<s64>(now));
  ControllerInterface::SetCurrentInputChannel(ciface::InputChannel::Bluetooth);
  g_controller_interface.UpdateInput();

  std::array<WiimoteEmu::InputSnapshot, kWiimoteCount> snapshots{};
  std::array<int, kWiimoteCount> results{};
  for (unsigned int i = 0; i < kWiimoteCount; ++i)
    results[i] = m_wiimotes[i]->PrepareInput(snapshots[i]);

  constexpr unsigned int kRemoteSlots = 4;
  if (NetPlay::IsNetPlayRunning())
  {
    std::vector<NetPlay::WiimoteExchange> entries;
    for (unsigned int i = 0; i < kRemoteSlots; ++i)
    {
      if (results[i] == 0)
        continue;
      const WiimoteEmu::SerializedDesiredState serialized =
          WiimoteEmu::SerializeDesiredState(snapshots[i]);
      NetPlay::WiimoteExchange& entry = entries.emplace_back();
      entry.slot = static_cast<int>(i);
      entry.input.size = serialized.length;
      std::memcpy(entry.input.data.data(), serialized.data.data(), serialized.length);
    }
    NetPlay::GetNetWiimoteData(entries);
    for (const NetPlay::WiimoteExchange& entry : entries)
    {
      WiimoteEmu::SerializedDesiredState serialized;
      serialized.length =
          std::min(entry.input.size, WiimoteEmu::SerializedDesiredState::kMaxLength);
      std::memcpy(serialized.data.data(), entry.input.data.data(), serialized.length);
      if (!WiimoteEmu::DeserializeDesiredState(serialized, &snapshots[entry.slot]))
        PanicAlertFmt("Received invalid Wii Remote data from Netplay.");
    }
  }
  Movie::MovieManager& movie = system.GetMovie();
  for (unsigned int i = 0; i < kRemoteSlots; ++i)
  {
    if (results[i] == 0)
      continue;
    movie.PlayWiimote(static_cast<int>(i), &snapshots[i]);
    movie.UpdateWiimoteState(static_cast<int>(i), snapshots[i]);
  }
  for (unsigned int i = 0; i < kWiimoteCount; ++i)
    m_wiimotes[i]->UpdateInput(results[i], snapshots[i]);
  m_last_poll_tick = now;
}

void BluetoothEmuDevice::SendEventRequestConnection(const WiimoteDevice& connection)
{
  QueuedHCIEvent event(12, 0);
  event.buffer[0] = 0x04;
  event.buffer[1] = 10;
  std::memcpy(&event.buffer[2], connection.GetAddress().data(), 6);
  std::memcpy(&event.buffer[8], connection.GetClass().data(), 3);
  event.buffer[11] = 0x01;
  QueueHCIEvent(event);
}

bool BluetoothEmuDevice::SendEventDisconnect(u16 handle, u8 reason)
{
  if (!AccessWiimoteByHandle(handle))
    return false;
  QueuedHCIEvent event(6, handle);
  event.buffer[0] = 0x05;
  event.buffer[1] = 4;
  event.buffer[2] = 0x00;
  event.buffer[3] = static_cast<u8>(handle);
  event.buffer[4] = static_cast<u8>(handle >> 8);
  event.buffer[5] = reason;
  QueueHCIEvent(event);
  return true;
}

void BluetoothEmuDevice::SendEventNumberOfCompletedPackets()
{
  u32 total = 0;
  for (const u32 count : m_packet_count)
    total += count;
  if (total == 0)
    return;
  QueuedHCIEvent event(23, 0);
  event.buffer[0] = 0x13;
  event.buffer[1] = 21;
  event.buffer[2] = kWiimoteCount;
  for (unsigned int i = 0; i < kWiimoteCount; ++i)
  {
    const u16 handle = static_cast<u16>(0x100 + i);
    const u16 count = static_cast<u16>(m_packet_count[i]);
    event.buffer[3 + i * 4] = static_cast<u8>(handle);
    event.buffer[4 + i * 4] = static_cast<u8>(handle >> 8);
    event.buffer[5 + i * 4] = static_cast<u8>(count);
    event.buffer[6 + i * 4] = static_cast<u8>(count >> 8);
    m_packet_count[i] = 0;
  }
  QueueHCIEvent(event);
}
} // namespace IOS::HLE
