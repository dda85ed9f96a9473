#pragma once

// A real USB Bluetooth adapter of the host, driven through libusb: HCI commands go out as
// control transfers under the controller's command flow control, ACL data as bulk transfers,
// each submitted by the output worker at the host time that matches the emulated time it was
// issued at; events (endpoint 0x81) and ACL data (endpoint 0x82) come back through two bounded
// queues.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/Thread/SPSCQueue.h"
#include "Common/Thread/Timer.h"
#include "Common/Thread/WorkQueueThread.h"
#include "Core/USB/LibusbUtils.h"

struct libusb_device;
struct libusb_device_descriptor;
struct libusb_device_handle;
struct libusb_transfer;

class LibUSBBluetoothAdapter
{
public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;
  using Buffer = std::vector<u8>;

  static constexpr u8 kEventEndpoint = 0x81;
  static constexpr u8 kACLInEndpoint = 0x82;
  static constexpr std::size_t kInputBufferSize = 1024;
  // Buffers each input queue holds before new data is dropped.
  static constexpr std::size_t kMaxQueuedPackets = 100;
  static constexpr auto kCommandTimeout = std::chrono::seconds(1);

  struct TimedTransfer
  {
    libusb_transfer* transfer = nullptr;
    TimePoint target_time;
  };

  // Finds, opens and claims the adapter; without one, raises the critical alert and stops the
  // core. The object then exists without a device.
  LibUSBBluetoothAdapter();
  ~LibUSBBluetoothAdapter();
  LibUSBBluetoothAdapter(const LibUSBBluetoothAdapter&) = delete;
  LibUSBBluetoothAdapter& operator=(const LibUSBBluetoothAdapter&) = delete;

  bool IsOpen() const { return m_handle != nullptr; }
  bool IsWiiBTModule() const;
  u16 GetVendorId() const { return m_vid; }
  u16 GetProductId() const { return m_pid; }
  const std::string& GetLastOpenError() const { return m_last_open_error; }

  // An HCI command (opcode, parameter length, parameters), sent now under flow control.
  void SendCommand(std::span<const u8> command);
  // Sends the command and waits for its Command Complete; copies `result.size()` bytes of its
  // return parameters. Consumes every other event meanwhile.
  bool SendBlockingCommand(std::span<const u8> command, std::span<u8> result);

  void ScheduleControlTransfer(u8 request_type, u8 request, u16 value, u16 index,
                               std::span<const u8> data, TimePoint target_time);
  void ScheduleBulkTransfer(u8 endpoint, std::span<const u8> data, TimePoint target_time);

  // The next event (empty when none), after the flow-control bookkeeping.
  Buffer ReceiveHCIEvent();
  // The next ACL packet, or an empty buffer.
  Buffer ReceiveACLData();

  void UpdateCommandFlow();

  // For tests and diagnostics.
  u8 GetCommandCredits() const { return m_command_credits; }
  std::size_t GetPendingCommandCount() const { return m_pending_commands.size(); }
  std::size_t GetWaitingCommandCount() const { return m_waiting_commands.size(); }

private:
  bool TestDevice(libusb_device* device);
  bool OpenDevice(const libusb_device_descriptor& descriptor, libusb_device* device);
  void StartInputTransfers();

  libusb_transfer* AllocateTransfer(std::size_t length);
  void FreeCompletedTransfers();
  void StartCommandTransfer(TimedTransfer transfer);
  void ProcessTimedTransfer(TimedTransfer transfer);
  void SubmitTimedTransfer(libusb_transfer* transfer);

  static void HandleInputTransfer(libusb_transfer* transfer);
  static void HandleOutputTransfer(libusb_transfer* transfer);
  void CheckTransferStatus(libusb_transfer* transfer);

  std::string m_last_open_error;
  LibusbUtils::Context m_context;
  libusb_device_handle* m_handle = nullptr;

  std::mutex m_transfers_mutex;
  bool m_run_input_transfers = true;
  // Kept by libusb's event thread, away from the ids the emulation thread reads (a compiler may
  // read neighbouring fields in one wide load).
  std::atomic<bool> m_showed_failed_transfer = false;
  std::atomic<bool> m_showed_long_queue = false;
  Common::SPSCQueue<libusb_transfer*> m_finished_transfers;
  Common::SPSCQueue<Buffer> m_hci_event_queue;
  Common::SPSCQueue<Buffer> m_acl_queue;
  std::map<libusb_transfer*, std::unique_ptr<u8[]>> m_transfers;

  Common::WorkQueueThread<TimedTransfer> m_output_worker;
  Common::PrecisionTimer m_timer;

  u16 m_vid = 0;
  u16 m_pid = 0;

  u8 m_command_credits = 1;
  std::deque<TimedTransfer> m_waiting_commands;
  std::deque<std::pair<u16, TimePoint>> m_pending_commands;
};
