/*
 * Passes HCI events and ACL data between the guest and five emulated remotes. Data for the guest
 * goes out through two requests it leaves pending, one for events and one for ACL packets; each
 * carries a single item and must then be posted again. What cannot go out yet waits in a queue or
 * a pool that Update drains, events ahead of ACL data. The remote's index ties the parts together:
 * it is the last byte of its address and the low byte of its handle.
 */
#include "Core/IOS/USB/Bluetooth/BTEmu.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Common/ChunkFile.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Core/Config/SysConf.h"
#include "Core/Core.h"
#include "Core/CoreTiming.h"
#include "Core/HW/Memmap.h"
#include "Core/HW/SystemTimers.h"
#include "Core/HW/WII_IPC.h"
#include "Core/HW/WiimoteEmu/InputSnapshot.h"
#include "Core/IOS/FS/FileSystem.h"
#include "Core/IOS/IOS.h"
#include "Core/IOS/USB/Bluetooth/BTInfoBackup.h"
#include "Core/IOS/USB/USBV0.h"
#include "Core/Movie.h"
#include "Core/MovieFile.h"
#include "Core/NetPlayEntryPoints.h"
#include "Core/System.h"
#include "InputCommon/ControllerInterface/ControllerInterface.h"

namespace IOS::HLE
{
// An oversized event raises an alert and is then cut, so `size` stays within the buffer: 1500
// becomes 1024. Delivery relies on that.
QueuedHCIEvent::QueuedHCIEvent(u32 event_size, u16 handle) : connection_handle(handle)
{
  if (event_size > kMaxSize)
    PanicAlertFmt("SQueuedEvent: The size is too large.");
  size = std::min(event_size, kMaxSize);
}

// Builds the whole list in memory and replaces the entry in one go, so remotes from an earlier
// list do not survive. The backup must come first, while the section still holds the user's list.
void BluetoothEmuDevice::WriteDeviceList(SysConf& sysconf, bool deterministic)
{
  if (!deterministic)
    BackUpBTInfoSection(sysconf);
  // A count byte, 10 registered then 6 active records of a reversed address and a 64-byte name.
  constexpr size_t kRecordSize = 6 + 64;
  // 1 + 10 * 70 = 701; with six active records the list ends at 701 + 6 * 70 = 1121, which is
  // kDeviceListSize. Slots past the five remotes stay zero.
  constexpr size_t kActiveAt = 1 + 10 * kRecordSize;
  std::vector<u8> list(kDeviceListSize, 0);
  list[0] = kWiimoteCount;
  for (u8 i = 0; i < kWiimoteCount; ++i)
  {
    const char* const name = i == 4 ? "Nintendo RVL-WBC-01" : "Nintendo RVL-CNT-01";
    for (const size_t at : {1 + i * kRecordSize, kActiveAt + i * kRecordSize})
    {
      // Reversed, so the index that ends the address comes first here: remote 2 is stored as 02 00
      // 79 19 02 11.
      const u8 address[6] = {i, 0x00, 0x79, 0x19, 0x02, 0x11};
      std::memcpy(&list[at], address, sizeof(address));
      std::memcpy(&list[at + 6], name, std::strlen(name) + 1);
    }
  }
  sysconf.GetOrAddEntry("BT.DINF", SysConf::Entry::BigArray).bytes = std::move(list);
  if (!sysconf.Save())
    PanicAlertFmt("Failed to write BT.DINF to SYSCONF");
}

BluetoothEmuDevice::BluetoothEmuDevice(EmulationKernel& ios, const std::string& device_name)
    : BluetoothBaseDevice(ios, device_name)
{
  SysConf sysconf(ios.GetFS());
  for (u8 i = 0; i < kWiimoteCount; ++i)
  {
    // In a netplay session each local index drives the slot the session gave it.
    const int number = NetPlay::IsNetPlayRunning() ? NetPlay::GetWiimoteSlotForIndex(i) : i;
    m_wiimotes[i] = std::make_unique<WiimoteDevice>(this, i, static_cast<unsigned int>(number));
  }
  WriteDeviceList(sysconf, Core::WantsDeterminism());
}

// The held endpoints go unanswered: the guest that posted them goes with the kernel.
BluetoothEmuDevice::~BluetoothEmuDevice() = default;

std::optional<IPCReply> BluetoothEmuDevice::Close(u32 fd)
{
  // The connections and both queues stay as they are.
  m_scan_enable = 0;
  m_last_poll_tick = 0;
  m_packet_count.fill(0);
  m_hci_endpoint.reset();
  m_acl_endpoint.reset();
  return Device::Close(fd);
}

std::optional<IPCReply> BluetoothEmuDevice::IOCtlV(const IOCtlVRequest& request)
{
  enum : u32
  {
    kControlMessage = 0,
    kBulkMessage = 1,
    kInterruptMessage = 2,
  };
  // Answers a malformed transfer at once. The check comes before any assignment to a held
  // endpoint, so the one already waiting is kept.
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
    ExecuteHCICommandMessage(message);
    return std::nullopt;
  }
  case kBulkMessage:
  {
    auto message = std::make_unique<USB::V0BulkMessage>(m_ios, request);
    if (!message->IsValid())
      return refused(*message);
    if (message->endpoint == kACLOutEndpoint)
    {
      const std::unique_ptr<u8[]> data = message->MakeBuffer(message->length);
      ReceiveACLData(data.get(), message->length);
      return IPCReply{IPC_SUCCESS};
    }
    if (message->endpoint != kACLInEndpoint)
      return IPCReply{IPC_SUCCESS};
    // A new one replaces the one held, which is not answered.
    m_acl_endpoint = std::move(message);
    return std::nullopt;
  }
  case kInterruptMessage:
  {
    auto message = std::make_unique<USB::V0IntrMessage>(m_ios, request);
    if (!message->IsValid())
      return refused(*message);
    if (message->endpoint != kEventEndpoint)
      return IPCReply{IPC_SUCCESS};
    // Held without an answer until an event is ready; QueueHCIEvent or a later Update then
    // completes it.
    m_hci_endpoint = std::move(message);
    return std::nullopt;
  }
  default:
    request.DumpUnknown(m_ios.GetSystem().GetMemory(), GetDeviceName(),
                        Common::Log::LogType::IOS_WIIMOTE, Common::Log::LogLevel::LERROR);
    return IPCReply{IPC_SUCCESS};
  }
}

// Sends at most one queued event, then one pooled ACL packet if no event is left. With two events
// waiting and one event endpoint held, the first goes out and the ACL packet waits for a later
// call.
void BluetoothEmuDevice::Update()
{
  if (!m_event_queue.empty() && m_hci_endpoint)
  {
    DeliverEvent(m_event_queue.front());
    m_event_queue.pop_front();
  }
  if (!m_acl_pool.empty() && m_acl_endpoint && m_event_queue.empty())
  {
    const QueuedACLPacket& packet = m_acl_pool.front();
    DeliverACLPacket(packet.connection_handle, packet.data.data(), packet.size);
    m_acl_pool.pop_front();
  }
  for (const auto& wiimote : m_wiimotes)
    wiimote->Update();
  PollInputIfDue();
  SendEventNumberOfCompletedPackets();
}

// Answers the request with the number of bytes written, which may be less than `size`: 343 bytes
// for a 100-byte buffer give a reply of 100.
void BluetoothEmuDevice::CompleteEndpoint(const USB::TransferCommand& endpoint, u32 capacity,
                                          const u8* data, u32 size)
{
  // The guest's buffer is all that may be written.
  u32 written = size;
  if (size > capacity)
  {
    ERROR_LOG_FMT(IOS_WIIMOTE, "{} bytes for the guest's {}-byte buffer; the rest is dropped", size,
                  capacity);
    written = capacity;
  }
  endpoint.FillBuffer(data, written);
  m_ios.EnqueueIPCReply(endpoint.ios_request, static_cast<s32>(written), 0);
}

void BluetoothEmuDevice::DeliverEvent(const QueuedHCIEvent& event)
{
  // Moving the endpoint out empties the member before the reply is queued, so the request cannot
  // be used for a second event. The caller must have checked that an endpoint is held.
  const std::unique_ptr<USB::V0IntrMessage> endpoint = std::move(m_hci_endpoint);
  CompleteEndpoint(*endpoint, endpoint->length, event.buffer.data(), event.size);
}

// `size` may be at most 339, or the copy would overrun the local packet; SendACLPacket and the
// savestate check both hold to that limit.
void BluetoothEmuDevice::DeliverACLPacket(u16 handle, const u8* data, u32 size)
{
  const std::unique_ptr<USB::V0BulkMessage> endpoint = std::move(m_acl_endpoint);
  // The header: handle with the packet-boundary flag of a first packet, then the length.
  std::array<u8, 4 + QueuedACLPacket::kMaxPayload> packet{};
  // Twelve bits of handle under the flag, low byte first: handle 0x102 gives 0x2102, sent as 02
  // 21.
  const u16 word = static_cast<u16>((handle & 0x0FFF) | 0x2000);
  packet[0] = static_cast<u8>(word);
  packet[1] = static_cast<u8>(word >> 8);
  packet[2] = static_cast<u8>(size);
  packet[3] = static_cast<u8>(size >> 8);
  std::memcpy(&packet[4], data, size);
  CompleteEndpoint(*endpoint, endpoint->length, packet.data(), size + 4);
}

WiimoteDevice* BluetoothEmuDevice::AccessWiimoteByIndex(unsigned int index)
{
  return index < kWiimoteCount ? m_wiimotes[index].get() : nullptr;
}

// The last byte picks the candidate, and comparing the whole address then rejects a foreign one
// that happens to end in 0 to 4. kLocalAddress ends in 0xFF and finds nothing.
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
  const u16 handle = ConnectionHandleForAddress(address);
  // Events go first: while one waits, or the guest waits for one, the packet is pooled.
  if (m_acl_endpoint && !m_hci_endpoint && m_event_queue.empty())
  {
    DeliverACLPacket(handle, data, size);
    return;
  }
  if (m_acl_pool.size() >= kMaxACLPool)
  {
    ERROR_LOG_FMT(IOS_WIIMOTE, "ACL queue size reached 100 - current packet will be dropped!");
    return;
  }
  QueuedACLPacket& packet = m_acl_pool.emplace_back();
  std::memcpy(packet.data.data(), data, size);
  packet.size = static_cast<u16>(size);
  packet.connection_handle = handle;
}

// Keeps events in order. With an endpoint held and the queue empty, the event bypasses the queue;
// otherwise it joins the back and, if an endpoint is held, the oldest goes out in its place.
void BluetoothEmuDevice::QueueHCIEvent(const QueuedHCIEvent& event)
{
  if (!m_hci_endpoint)
  {
    m_event_queue.push_back(event);
    return;
  }
  if (m_event_queue.empty())
  {
    DeliverEvent(event);
    return;
  }
  m_event_queue.push_back(event);
  DeliverEvent(m_event_queue.front());
  m_event_queue.pop_front();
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

// Checks the header against the message before a remote sees the data. The bytes 02 21 08 00 give
// handle 0x102 and length 8, so the message must hold at least 12 bytes; bytes beyond the stated
// length are ignored.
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
  // Looked up by index because AccessWiimoteByHandle would log an error for every such packet.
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
  // A non-null device proves the low byte is below 5, so it can index the counters. Packets
  // dropped above are not counted.
  ++m_packet_count[handle & 0xFF];
  device->ReceiveL2CAPPacket(data + 4, length);
}

// Gathers all snapshots before handing any out, so that one netplay exchange covers the remotes
// together. The order matters: netplay's result is what a movie sees, and the connections get
// whatever the movie leaves.
void BluetoothEmuDevice::PollInputIfDue()
{
  Core::System& system = m_ios.GetSystem();
  // The elapsed ticks must exceed this: at 1000 ticks per second the interval would be 5, and a
  // poll is due after 6 ticks, not 5.
  const u32 interval = system.GetSystemTimers().GetTicksPerSecond() / 200;
  const u64 now = static_cast<u64>(system.GetCoreTiming().GetTicks());
  if (now - m_last_poll_tick <= interval)
    return;
  system.GetCoreTiming().Throttle(static_cast<s64>(now));
  ControllerInterface::SetCurrentInputChannel(ciface::InputChannel::Bluetooth);
  g_controller_interface.UpdateInput();

  std::array<WiimoteEmu::InputSnapshot, kWiimoteCount> snapshots{};
  std::array<int, kWiimoteCount> results{};
  const u32 gpio_output = system.GetWiiIPC().GetGPIOOutput();
  for (unsigned int i = 0; i < kWiimoteCount; ++i)
    results[i] = m_wiimotes[i]->PrepareInput(snapshots[i], gpio_output);

  // The balance board, index 4, stays out of the netplay and movie steps and keeps its local
  // snapshot.
  constexpr unsigned int kRemoteSlots = 4;
  if (NetPlay::IsNetPlayRunning())
  {
    std::vector<NetPlay::WiimoteExchange> entries;
    for (unsigned int i = 0; i < kRemoteSlots; ++i)
    {
      // A result of 0 leaves the remote out of the exchange, and of the movie step below, but
      // UpdateInput still runs for it.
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
    // Playback may rewrite the snapshot, so UpdateWiimoteState has to come second to see the final
    // one.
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

// Queues nothing and returns false when the handle's low byte matches no connection. The handle
// goes out low byte first, exactly as passed.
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

// Reports all five connections, even those with a count of 0, and clears each counter as it is
// written so that a packet is not reported twice. The size is 2 + 1 + 5 * 4 = 23 bytes.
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

// The fields carry no tags, so saving and loading depend on this exact order; a field added or
// moved changes the format.
void BluetoothEmuDevice::DoState(PointerWrap& p)
{
  // States of a pass-through adapter carry the real adapter's, which this device cannot take.
  bool passthrough = false;
  p.Do(passthrough);
  if (p.IsReadMode() && passthrough)
  {
    Core::DisplayMessage("State needs Bluetooth passthrough to be enabled. Aborting load.", 4000);
    // Leaves read mode, so the load is abandoned before any member is touched.
    p.SetMeasureMode();
    return;
  }
  Device::DoState(p);
  p.Do(m_local_address);
  DoEndpointState(p, true);
  DoEndpointState(p, false);
  p.Do(m_last_poll_tick);
  p.Do(m_packet_count);
  p.Do(m_scan_enable);
  DoEventQueueState(p);
  DoACLPoolState(p);
  for (const auto& wiimote : m_wiimotes)
    wiimote->DoState(p);
}

void BluetoothEmuDevice::DoEndpointState(PointerWrap& p, bool interrupt)
{
  BluetoothBaseDevice::DoEndpointState(p, interrupt, m_hci_endpoint, m_acl_endpoint);
}

namespace
{
// A queue as its count and its records; on load a count above the limit or a record that fails
// the check fails the load.
template <typename Record, typename Transfer, typename Check>
void DoRecords(PointerWrap& p, std::deque<Record>& records, size_t limit, Transfer transfer,
               Check check)
{
  u32 count = static_cast<u32>(records.size());
  p.Do(count);
  if (!p.IsReadMode())
  {
    for (Record& record : records)
      transfer(record);
    return;
  }
  records.clear();
  if (count > limit)
  {
    ERROR_LOG_FMT(IOS_WIIMOTE, "The savestate's Bluetooth queue holds {} records", count);
    p.SetMeasureMode();
    return;
  }
  for (u32 i = 0; i < count && p.IsReadMode(); ++i)
  {
    Record record;
    transfer(record);
    // Without this check a stored size beyond the buffer would make delivery read past it.
    if (!check(record))
    {
      ERROR_LOG_FMT(IOS_WIIMOTE, "The savestate holds a Bluetooth record of {} bytes", record.size);
      p.SetMeasureMode();
      return;
    }
    records.push_back(record);
  }
}
} // namespace

void BluetoothEmuDevice::DoEventQueueState(PointerWrap& p)
{
  // Each event as its record: the 1024-byte buffer, u32 size, u16 handle, two zero bytes.
  constexpr size_t kRecordSize = QueuedHCIEvent::kMaxSize + 8;
  // The pool has a fixed limit but the event queue has none, so its bound is what the rest of the
  // state could hold at 1032 bytes a record. An impossible count then fails before the loop
  // starts.
  DoRecords(
      p, m_event_queue, p.BytesLeft() / kRecordSize,
      [&p](QueuedHCIEvent& event)
      {
        u16 padding = 0;
        p.Do(event.buffer);
        p.Do(event.size);
        p.Do(event.connection_handle);
        p.Do(padding);
      },
      [](const QueuedHCIEvent& event) { return event.size <= QueuedHCIEvent::kMaxSize; });
}

void BluetoothEmuDevice::DoACLPoolState(PointerWrap& p)
{
  // Each packet as its 344-byte record: payload, padding byte, u16 size, u16 handle.
  DoRecords(
      p, m_acl_pool, kMaxACLPool,
      [&p](QueuedACLPacket& packet)
      {
        p.Do(packet.data);
        p.Do(packet.padding);
        p.Do(packet.size);
        p.Do(packet.connection_handle);
      },
      [](const QueuedACLPacket& packet) { return packet.size <= QueuedACLPacket::kMaxPayload; });
}
} // namespace IOS::HLE
