#pragma once

// The Wii's emulated Bluetooth adapter ("/dev/usb/oh1/57e/305"): one connection for each of
// the four remotes and the balance board, the queue of HCI events waiting for the guest and the
// pool of ACL packets waiting for it.

#include <array>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Common/CommonTypes.h"
#include "Core/IOS/USB/Bluetooth/BTBase.h"
#include "Core/IOS/USB/Bluetooth/WiimoteDevice.h"

class PointerWrap;
class SysConf;

namespace IOS::HLE::USB
{
struct TransferCommand;
struct V0BulkMessage;
struct V0CtrlMessage;
struct V0IntrMessage;
} // namespace IOS::HLE::USB

namespace IOS::HLE
{
// Remote i has the address 11 02 19 79 00 i and the handle 0x100 + i.
constexpr u16 ConnectionHandleForAddress(const WiimoteDevice::Address& address)
{
  return static_cast<u16>(0x100 + address[5]);
}

// One complete HCI event (code, parameter length, parameters).
struct QueuedHCIEvent
{
  static constexpr u32 kMaxSize = 1024;
  QueuedHCIEvent() = default;
  QueuedHCIEvent(u32 size, u16 connection_handle);

  std::array<u8, kMaxSize> buffer{};
  u32 size = 0;
  u16 connection_handle = 0;
};

// One ACL payload for the guest; the ACL header is added when it is delivered.
struct QueuedACLPacket
{
  static constexpr u32 kMaxPayload = 339;
  std::array<u8, kMaxPayload> data{};
  u8 padding = 0;
  u16 size = 0;
  u16 connection_handle = 0;
};
static_assert(sizeof(QueuedACLPacket) == 344);

class BluetoothEmuDevice final : public BluetoothBaseDevice
{
public:
  static constexpr const char* kDeviceName = "/dev/usb/oh1/57e/305";
  static constexpr unsigned int kWiimoteCount = 5;
  static constexpr size_t kMaxACLPool = 100;
  static constexpr WiimoteDevice::Address kLocalAddress{0x11, 0x02, 0x19, 0x79, 0x00, 0xFF};
  // The guest's endpoints: HCI events in, ACL data out and in.
  static constexpr u8 kEventEndpoint = 0x81;
  static constexpr u8 kACLOutEndpoint = 0x02;
  static constexpr u8 kACLInEndpoint = 0x82;

  // Writes the five remotes into SYSCONF's device list and builds their connections.
  BluetoothEmuDevice(EmulationKernel& ios, const std::string& device_name);
  ~BluetoothEmuDevice() override;

  void DoState(PointerWrap& p) override;
  std::optional<IPCReply> Close(u32 fd) override;
  // USB V0 messages: 0 control (an HCI command), 1 bulk (ACL data), 2 interrupt (HCI events).
  std::optional<IPCReply> IOCtlV(const IOCtlVRequest& request) override;
  // Held endpoints first, then the connections, the input poll and the completed packets.
  void Update() override;

  // Replaces SYSCONF's "BT.DINF" with the five emulated remotes (registered and active) and
  // saves it; the user's own list is backed up first unless the run must be deterministic.
  static void WriteDeviceList(SysConf& sysconf, bool deterministic);
  static constexpr size_t kDeviceListSize = 1121;

  // Null outside 0 to 4.
  WiimoteDevice* AccessWiimoteByIndex(unsigned int index);
  WiimoteDevice* AccessWiimoteByAddress(const WiimoteDevice::Address& address);
  // Only the handle's low byte counts.
  WiimoteDevice* AccessWiimoteByHandle(u16 handle);

  // ACL data from a remote to the guest; a payload larger than a pool record is dropped.
  void SendACLPacket(const WiimoteDevice::Address& address, const u8* data, u32 size);
  void QueueHCIEvent(const QueuedHCIEvent& event);
  // Sends the connection request when the guest has page scan on.
  bool RequestConnection(WiimoteDevice& connection);
  void DisconnectRemote(const WiimoteDevice::Address& address);

  // One ACL packet from the guest (bulk endpoint 0x02): the 4-byte ACL header, then the data.
  void ReceiveACLData(const u8* data, u32 size);

  void SetScanEnable(u8 scan_enable) { m_scan_enable = scan_enable; }
  u8 GetScanEnable() const { return m_scan_enable; }

  // The input poll, when more than a two-hundredth of an emulated second has passed since the
  // last one: input is read at host speed, netplay or a movie may replace each remote's
  // snapshot, then every connection gets its input.
  void PollInputIfDue();

  // The HCI command in a control message, executed; the message is then answered.
  void ExecuteHCICommandMessage(const USB::V0CtrlMessage& message);
  // One HCI command packet from the guest: opcode, parameter length, parameters. Its events are
  // queued; a packet too short for its command's parameters is dropped with a log line.
  void ExecuteHCICommand(const u8* packet, u32 size);

  void SendEventCommandStatus(u16 opcode);
  void SendEventCommandComplete(u16 opcode);
  void SendEventConnectionComplete(const WiimoteDevice::Address& address, u8 status);
  void SendEventInquiryComplete(u8 count);
  void SendEventRequestConnection(const WiimoteDevice& connection);
  bool SendEventDisconnect(u16 handle, u8 reason);
  void SendEventNumberOfCompletedPackets();

  std::deque<QueuedHCIEvent>& EventQueue() { return m_event_queue; }
  std::deque<QueuedACLPacket>& ACLPool() { return m_acl_pool; }
  bool HoldsEventEndpoint() const { return m_hci_endpoint != nullptr; }
  bool HoldsACLEndpoint() const { return m_acl_endpoint != nullptr; }

private:
  // Writes an event into the held event endpoint and answers it.
  void DeliverEvent(const QueuedHCIEvent& event);
  // Writes an ACL packet, with its header, into the held ACL endpoint and answers it.
  void DeliverACLPacket(u16 handle, const u8* data, u32 size);
  // Copies what fits of bytes into the endpoint's buffer and answers it with the count copied.
  void CompleteEndpoint(const USB::TransferCommand& endpoint, u32 capacity, const u8* data,
                        u32 size);
  void DoEndpointState(PointerWrap& p, bool interrupt);
  void DoEventQueueState(PointerWrap& p);
  void DoACLPoolState(PointerWrap& p);

  std::array<std::unique_ptr<WiimoteDevice>, kWiimoteCount> m_wiimotes;
  WiimoteDevice::Address m_local_address = kLocalAddress;
  u8 m_scan_enable = 0;
  std::unique_ptr<USB::V0IntrMessage> m_hci_endpoint;
  std::unique_ptr<USB::V0BulkMessage> m_acl_endpoint;
  std::deque<QueuedHCIEvent> m_event_queue;
  std::deque<QueuedACLPacket> m_acl_pool;
  std::array<u32, kWiimoteCount> m_packet_count{};
  u64 m_last_poll_tick = 0;
  // When data for a handle without a connection was last logged.
  std::map<u16, std::chrono::steady_clock::time_point> m_unknown_handle_logged;
};
} // namespace IOS::HLE
