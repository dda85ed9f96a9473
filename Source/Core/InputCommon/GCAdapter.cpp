/*
 * Finds a USB controller adapter, claims it through libusb and turns its input reports into one
 * pad status per port. Init and later configuration changes go through RefreshConfig, which runs
 * the scanning thread while at least one port is set to the adapter. That thread calls Setup until
 * a device is claimed; AddGCAdapter then starts the read thread, which starts and stops the write
 * thread itself. Statuses travel from ReadThread through ProcessReport to GetPadStatus, and motor
 * values from SetRumble through the queued report to WriteThread. All of this shares s_state, and
 * Reset closes the device only after both transfer threads have ended.
 */
#include "InputCommon/GCAdapter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

#include <libusb.h>

#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Common/Thread/Event.h"
#include "Common/Thread/Thread.h"
#include "Core/Config/MainSettings.h"
#include "Core/USB/LibusbUtils.h"

namespace GCAdapter
{
namespace
{
using LibusbUtils::ErrorWrap;

// Detected is set only once the interface is claimed. Error lasts until the next Setup pass tries
// again or a matching device leaves.
enum class AdapterState : s32
{
  NotDetected = 0,
  Detected = 1,
  Error = 2,
};

enum class PortDeviceType : u8
{
  None = 0,
  Wired = 1,
  Wireless = 2,
};

// Guarded by port_mutex. The origin status is handed out once, while origin_pending is set; after
// that GetPadStatus returns the current status.
struct AdapterPort
{
  GCPadStatus origin_status;
  GCPadStatus current_status;
  PortDeviceType device_type = PortDeviceType::None;
  bool origin_pending = false;
};

constexpr int kPortCount = 4;
constexpr u16 kVendorId = 0x057E;
constexpr u16 kProductId = 0x0337;
constexpr int kInterface = 0;
// The serial-interface device type of a port that reads the adapter.
constexpr int kAdapterDeviceType = 12;

// Also bounds how long a transfer thread can take to notice that it should stop, and so how long
// Reset waits in its join.
constexpr unsigned int kTransferTimeoutMs = 100;
constexpr unsigned int kControlTimeoutMs = 1000;
constexpr u8 kStartCommand = 0x13;
constexpr u8 kRumbleCommand = 0x11;
constexpr std::size_t kRumbleReportSize = 1 + kPortCount;
constexpr u8 kInputReportKind = 0x21;
constexpr std::size_t kPortBlockSize = 9;
// One kind byte and four blocks of nine bytes make 37; a report of any other length is not parsed.
constexpr std::size_t kInputReportSize = 1 + kPortCount * kPortBlockSize;
constexpr u8 kStatusWired = 0x10;
constexpr u8 kStatusWireless = 0x20;
constexpr u16 kOriginRequest = 0x2000;
constexpr u16 kNoController = 0x8000;
// Longer than several transfer timeouts, so a few missed reports in a row do not release the
// adapter.
constexpr auto kFailingTransfersReset = std::chrono::milliseconds(500);

// Bits of the two button bytes of a port block, in the pad status's bits.
struct ButtonBit
{
  u8 byte;
  u8 mask;
  u16 button;
};
constexpr std::array<ButtonBit, 12> kButtonBits{{
    {1, 0x01, 0x0100}, // A
    {1, 0x02, 0x0200}, // B
    {1, 0x04, 0x0400}, // X
    {1, 0x08, 0x0800}, // Y
    {1, 0x10, 0x0001}, // D-pad left
    {1, 0x20, 0x0002}, // D-pad right
    {1, 0x40, 0x0004}, // D-pad down
    {1, 0x80, 0x0008}, // D-pad up
    {2, 0x01, 0x1000}, // Start
    {2, 0x02, 0x0010}, // Z
    {2, 0x04, 0x0020}, // R
    {2, 0x08, 0x0040}, // L
}};

// Three locks divide this state: init_mutex covers set-up, release and the direct motor reset,
// port_mutex covers ports, and write_mutex covers rumble and the queued report. The atomics are
// read without a lock.
struct State
{
  std::unique_ptr<LibusbUtils::Context> context;
  // Read by the CPU thread's callers while the scanning thread or a hot-plug departure sets it.
  std::atomic<libusb_device_handle*> handle = nullptr;
  // Plain fields, because AddGCAdapter fills them before it starts the thread that uses them.
  u8 endpoint_in = 0;
  u8 endpoint_out = 0;
  std::atomic<AdapterState> state = AdapterState::NotDetected;
  std::atomic<int> last_error = 0;

  std::array<AdapterPort, kPortCount> ports;
  std::array<u8, kPortCount> rumble{};
  // The rumble report waiting to be sent, published whole under its lock.
  std::mutex write_mutex;
  std::array<u8, kRumbleReportSize> write_payload{};
  std::size_t write_payload_size = 0;

  std::atomic<bool> read_running = false;
  std::atomic<bool> write_running = false;
  std::atomic<bool> scan_running = false;
  std::atomic<bool> reset_requested = false;
  // Set by the read thread after it has cleared reset_requested, so a request left over from the
  // previous device cannot release the new one.
  std::atomic<bool> read_started = false;
  std::atomic<bool> hotplug_enabled = false;
  libusb_hotplug_callback_handle hotplug_handle = 0;
  std::atomic<bool> adapter_wanted = false;
  std::array<std::atomic<bool>, kPortCount> rumble_enabled{};
  u64 last_init_ticks = 0;
  std::optional<u64> config_callback_id;
  EmulationHooks hooks;

  std::mutex init_mutex;
  std::mutex port_mutex;
  Common::Event hotplug_event;
  Common::Event write_event;
  std::thread scan_thread;
  std::thread read_thread;
  std::thread write_thread;
};

State s_state;

// False when no hook was given; calling an empty std::function would throw.
bool WantsDeterminism()
{
  return s_state.hooks.wants_determinism && s_state.hooks.wants_determinism();
}

// With determinism wanted the button field stays 0, so an empty port looks the same as an
// untouched pad. Otherwise it is 0x8000.
GCPadStatus NoControllerStatus()
{
  GCPadStatus status;
  status.button = WantsDeterminism() ? 0 : kNoController;
  return status;
}

// Both statuses neutral and no controller, as before any report. Under the port lock.
void ResetPortsLocked()
{
  for (AdapterPort& port : s_state.ports)
    port = AdapterPort{};
}

void ResetPorts()
{
  std::lock_guard lock(s_state.port_mutex);
  ResetPortsLocked();
}

// The wired bit is tested first, so a status byte of 0x30, with both bits set, counts as wired.
PortDeviceType DeviceTypeOf(u8 status)
{
  if (status & kStatusWired)
    return PortDeviceType::Wired;
  if (status & kStatusWireless)
    return PortDeviceType::Wireless;
  return PortDeviceType::None;
}

// Byte 0 of the block is left to DeviceTypeOf. Button bytes are mapped bit by bit: with byte 1 at
// 0x11, A and D-pad left are down and the result is 0x0100 | 0x0001 = 0x0101. The caller passes at
// least nine bytes.
GCPadStatus ConvertBlock(const u8* block)
{
  GCPadStatus status;
  for (const ButtonBit& bit : kButtonBits)
  {
    if (block[bit.byte] & bit.mask)
      status.button |= bit.button;
  }
  status.stick_x = block[3];
  status.stick_y = block[4];
  status.substick_x = block[5];
  status.substick_y = block[6];
  status.trigger_left = block[7];
  status.trigger_right = block[8];
  return status;
}

void ProcessReport(const std::array<u8, kInputReportSize>& report)
{
  std::lock_guard lock(s_state.port_mutex);
  for (int i = 0; i < kPortCount; ++i)
  {
    // Skips the kind byte: the block of index 2 starts at 1 + 2 * 9 = 19.
    const u8* const block = report.data() + 1 + i * kPortBlockSize;
    AdapterPort& port = s_state.ports[i];
    const PortDeviceType type = DeviceTypeOf(block[0]);
    if (type == PortDeviceType::None)
    {
      port.current_status = NoControllerStatus();
      port.device_type = PortDeviceType::None;
      continue;
    }
    const GCPadStatus status = ConvertBlock(block);
    // A port that had no device until this report is a new connection, which is also how
    // ResetDeviceType makes the origin be sent again. The first status becomes the origin, so with
    // A held its buttons read 0x0100 | 0x2000 = 0x2100.
    if (port.device_type == PortDeviceType::None)
    {
      NOTICE_LOG_FMT(CI, "New device connected to Port {} of Type: {:02x}", i + 1, block[0]);
      port.origin_status = status;
      port.origin_status.button |= kOriginRequest;
      port.origin_pending = true;
    }
    port.current_status = status;
    port.device_type = type;
  }
}

// The caller holds init_mutex, which keeps Reset from closing the handle during the transfer. The
// report goes out on the calling thread rather than through the write queue, so the call can block
// for up to the transfer timeout.
void ResetRumbleLockNeeded()
{
  libusb_device_handle* const handle = s_state.handle;
  if (handle == nullptr || s_state.state != AdapterState::Detected || !s_state.adapter_wanted)
    return;
  {
    std::lock_guard lock(s_state.write_mutex);
    // The remembered values must match the motors, or SetRumble would drop the next identical
    // value as a duplicate.
    s_state.rumble.fill(0);
  }
  // The four bytes after the command are zero-initialised, which turns each motor off.
  std::array<u8, kRumbleReportSize> report{kRumbleCommand};
  int transferred = 0;
  const int result =
      libusb_interrupt_transfer(handle, s_state.endpoint_out, report.data(), int{report.size()},
                                &transferred, kTransferTimeoutMs);
  if (result != LIBUSB_SUCCESS)
  {
    WARN_LOG_FMT(CI, "ResetRumbleLockNeeded: libusb_interrupt_transfer failed: {}",
                 ErrorWrap{result});
  }
  INFO_LOG_FMT(CI, "Rumble state reset");
}

// Sleeps until SetRumble queues a report or ReadThread asks it to stop. The lock is released
// before the transfer, so a caller of SetRumble does not wait for USB.
void WriteThread()
{
  Common::SetCurrentThreadName("GCAdapter Write Thread");
  NOTICE_LOG_FMT(CI, "GCAdapter write thread started");
  while (s_state.write_running)
  {
    s_state.write_event.Wait();
    std::array<u8, kRumbleReportSize> payload;
    std::size_t size;
    {
      // Taken, so a report goes out once for each change queued.
      std::lock_guard lock(s_state.write_mutex);
      payload = s_state.write_payload;
      size = std::exchange(s_state.write_payload_size, 0);
    }
    if (size != 0)
    {
      int transferred = 0;
      const int result =
          libusb_interrupt_transfer(s_state.handle, s_state.endpoint_out, payload.data(),
                                    static_cast<int>(size), &transferred, kTransferTimeoutMs);
      if (result != LIBUSB_SUCCESS)
        ERROR_LOG_FMT(CI, "Write: libusb_interrupt_transfer failed: {}", ErrorWrap{result});
    }
    std::this_thread::yield();
  }
  NOTICE_LOG_FMT(CI, "GCAdapter write thread stopped");
}

void ReadThread()
{
  Common::SetCurrentThreadName("GCAdapter Read Thread");
  NOTICE_LOG_FMT(CI, "GCAdapter read thread started");
  // Must be true before the thread starts, since WriteThread ends as soon as it finds it false.
  s_state.write_running = true;
  s_state.write_thread = std::thread(WriteThread);
  auto last_good = std::chrono::steady_clock::now();
  s_state.reset_requested = false;
  s_state.read_started = true;
  {
    // Only tried: Reset holds this lock while it joins this thread, so a blocking lock here could
    // deadlock. When AddGCAdapter still holds it through Setup, that path resets the motors
    // itself.
    std::unique_lock lock(s_state.init_mutex, std::try_to_lock);
    if (lock.owns_lock())
      ResetRumbleLockNeeded();
  }

  bool previous_failed = false;
  while (s_state.read_running && !s_state.reset_requested)
  {
    std::array<u8, kInputReportSize> report{};
    int length = 0;
    const int result = libusb_interrupt_transfer(s_state.handle, s_state.endpoint_in, report.data(),
                                                 int{report.size()}, &length, kTransferTimeoutMs);
    if (result != LIBUSB_SUCCESS)
    {
      // The first failure of a run is logged as an error and the repeats as information. The short
      // sleep keeps the loop from spinning when transfers fail at once instead of timing out.
      if (previous_failed)
      {
        INFO_LOG_FMT(CI, "Read: libusb_interrupt_transfer failed: {}", ErrorWrap{result});
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      else
      {
        ERROR_LOG_FMT(CI, "Read: libusb_interrupt_transfer newly failed: {}", ErrorWrap{result});
      }
      // Measured from the last successful transfer: with reads timing out after 100 ms each, the
      // limit of 500 ms is passed after about five or six failures. The request also ends this
      // loop.
      if (std::chrono::steady_clock::now() - last_good > kFailingTransfersReset)
      {
        ERROR_LOG_FMT(CI, "Read: continuously failing transfers, resetting.");
        s_state.reset_requested = true;
        // The scanning thread performs the reset.
        s_state.hotplug_event.Set();
      }
      previous_failed = true;
      continue;
    }
    if (length == int{kInputReportSize} && report[0] == kInputReportKind)
      ProcessReport(report);
    else
      ERROR_LOG_FMT(CI, "error reading payload (size: {}, type: {:02x})", length, report[0]);
    // A report that arrived but could not be parsed still counts here, since the transfer itself
    // worked.
    last_good = std::chrono::steady_clock::now();
    previous_failed = false;
  }

  if (s_state.write_running.exchange(false))
  {
    {
      // Dropping the queued report first means that the write thread wakes to a size of 0 and
      // leaves without another transfer. It has to be joined here, because Reset closes the handle
      // once this thread ends.
      std::lock_guard lock(s_state.write_mutex);
      s_state.write_payload_size = 0;
    }
    s_state.write_event.Set();
    s_state.write_thread.join();
  }
  NOTICE_LOG_FMT(CI, "GCAdapter read thread stopped");
}

enum class ResetWait
{
  // Skipped while the adapter is being set up or its motors reset: the scanning thread comes
  // back to it on its next pass.
  IfFree,
  // At shutdown, where a skipped release would leave the read thread using a freed context.
  Always,
};

// Releases a claimed adapter.
void Reset(ResetWait wait = ResetWait::IfFree)
{
  // The lock is held to the end of the release, so Setup and ResetRumble cannot work on the handle
  // while it is being closed. A skipped release leaves reset_requested set, which is what brings
  // the scanning thread back.
  std::unique_lock lock(s_state.init_mutex, std::defer_lock);
  if (wait == ResetWait::Always)
    lock.lock();
  else if (!lock.try_lock())
    return;
  if (s_state.state != AdapterState::Detected)
    return;
  // The flag stays true when the read thread ends by itself on a reset request, so that thread is
  // still joined here. After the join neither transfer thread uses the handle.
  if (s_state.read_running.exchange(false))
    s_state.read_thread.join();
  s_state.read_started = false;
  // Comes after the join, or a last report could fill the ports again.
  ResetPorts();
  s_state.state = AdapterState::NotDetected;
  // Clearing the handle is what makes the scanning thread call Setup again.
  if (libusb_device_handle* const handle = s_state.handle.exchange(nullptr))
  {
    const int result = libusb_release_interface(handle, kInterface);
    if (result != LIBUSB_SUCCESS)
      WARN_LOG_FMT(CI, "libusb_release_interface failed: {}", ErrorWrap{result});
    libusb_close(handle);
  }
  NOTICE_LOG_FMT(CI, "GC Adapter detached");
}

// Failure after opening began: the code is what IsDetected reports.
bool FailAccess(int error)
{
  // Stored before the state, so that a reader who sees Error finds the matching code.
  s_state.last_error = error;
  s_state.state = AdapterState::Error;
  return false;
}

// True only when the device is the adapter and its interface is claimed, with the handle then
// owned by s_state. A device with other ids, or one whose descriptor cannot be read, gives false
// without touching the state; later failures go through FailAccess.
bool CheckDeviceAccess(libusb_device* device)
{
  libusb_device_descriptor descriptor{};
  const int got = libusb_get_device_descriptor(device, &descriptor);
  if (got != LIBUSB_SUCCESS)
  {
    ERROR_LOG_FMT(CI, "libusb_get_device_descriptor failed: {}", ErrorWrap{got});
    return false;
  }
  if (descriptor.idVendor != kVendorId || descriptor.idProduct != kProductId)
    return false;
  const u8 bus = libusb_get_bus_number(device);
  const u8 address = libusb_get_device_address(device);
  NOTICE_LOG_FMT(CI, "Found GC Adapter [Bus:{:03d}, Address:{:03d}, VID:{:04X}, PID:{:04X}]", bus,
                 address, descriptor.idVendor, descriptor.idProduct);

  libusb_device_handle* handle = nullptr;
  const int opened = libusb_open(device, &handle);
  if (opened != LIBUSB_SUCCESS)
  {
    ERROR_LOG_FMT(CI,
                  "libusb_open failed to open GC Adapter [Bus:{:03d}, Address:{:03d}, VID:{:04X}, "
                  "PID:{:04X}] with error {}",
                  bus, address, descriptor.idVendor, descriptor.idProduct, ErrorWrap{opened});
    return FailAccess(opened);
  }

  // A failed detach is remembered rather than returned at once, so the control transfer below is
  // still sent before the handle is closed.
  int detach_error = LIBUSB_SUCCESS;
  const int active = libusb_kernel_driver_active(handle, kInterface);
  // 1 means that a kernel driver holds the interface, 0 that none does, and a negative value is an
  // error. A driver that has already gone, or a platform that cannot detach one, does not stop the
  // claim from being tried.
  if (active == 1)
  {
    const int detached = libusb_detach_kernel_driver(handle, kInterface);
    if (detached != LIBUSB_SUCCESS && detached != LIBUSB_ERROR_NOT_FOUND &&
        detached != LIBUSB_ERROR_NOT_SUPPORTED)
    {
      ERROR_LOG_FMT(CI, "libusb_detach_kernel_driver failed: {}", ErrorWrap{detached});
      detach_error = detached;
    }
  }
  else if (active < 0)
  {
    if (active == LIBUSB_ERROR_NOT_SUPPORTED)
      INFO_LOG_FMT(CI, "libusb_kernel_driver_active failed: {}", ErrorWrap{active});
    else
      ERROR_LOG_FMT(CI, "libusb_kernel_driver_active failed: {}", ErrorWrap{active});
  }

  // Switches the adapter to the protocol its reports use.
  const int control =
      libusb_control_transfer(handle, 0x21, 0x0B, 0x0001, 0, nullptr, 0, kControlTimeoutMs);
  if (control < 0)
    WARN_LOG_FMT(CI, "libusb_control_transfer failed: {}", ErrorWrap{control});

  if (detach_error != LIBUSB_SUCCESS)
  {
    libusb_close(handle);
    return FailAccess(detach_error);
  }
  const int claimed = libusb_claim_interface(handle, kInterface);
  if (claimed != LIBUSB_SUCCESS)
  {
    ERROR_LOG_FMT(CI, "libusb_claim_interface failed: {}", ErrorWrap{claimed});
    libusb_close(handle);
    return FailAccess(claimed);
  }
  // Published last, so a handle that is not null stands for a claimed interface.
  s_state.handle = handle;
  return true;
}

// Runs under init_mutex with the handle already claimed. It picks the endpoints, sends the start
// command and only then starts the read thread.
void AddGCAdapter(libusb_device* device)
{
  const LibusbUtils::ConfigDescriptor config = LibusbUtils::MakeConfigDescriptor(device, 0);
  if (config.error != LIBUSB_SUCCESS)
  {
    WARN_LOG_FMT(CI, "libusb_get_config_descriptor failed: {}", ErrorWrap{config.error});
  }
  else
  {
    const libusb_config_descriptor& descriptor = *config.descriptor;
    for (const libusb_interface& interface :
         std::span(descriptor.interface, descriptor.bNumInterfaces))
    {
      for (const libusb_interface_descriptor& setting :
           std::span(interface.altsetting, interface.num_altsetting))
      {
        for (const libusb_endpoint_descriptor& endpoint :
             std::span(setting.endpoint, setting.bNumEndpoints))
        {
          // The direction bit of the address tells the two endpoints apart; when several share a
          // direction, the last one walked is kept.
          if (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN)
            s_state.endpoint_in = endpoint.bEndpointAddress;
          else
            s_state.endpoint_out = endpoint.bEndpointAddress;
        }
      }
    }
  }

  u8 start = kStartCommand;
  int transferred = 0;
  const int result = libusb_interrupt_transfer(s_state.handle, s_state.endpoint_out, &start, 1,
                                               &transferred, kTransferTimeoutMs);
  if (result != LIBUSB_SUCCESS)
    WARN_LOG_FMT(CI, "AddGCAdapter: libusb_interrupt_transfer failed: {}", ErrorWrap{result});

  // Detected before the reader starts: a port it reports connected is then readable at once.
  s_state.state = AdapterState::Detected;
  // Has to be set before the thread starts, or its loop would end at once. The state above matters
  // to the last call too, as ResetRumbleLockNeeded does nothing unless it is Detected.
  s_state.read_running = true;
  s_state.read_thread = std::thread(ReadThread);
  ResetRumbleLockNeeded();
}

// Under the init lock.
void Setup()
{
  // Each pass forgets the last failure and tries again; if opening still fails, FailAccess sets
  // Error anew.
  if (s_state.state == AdapterState::Error)
    s_state.state = AdapterState::NotDetected;
  ResetPorts();
  {
    std::lock_guard lock(s_state.write_mutex);
    s_state.rumble.fill(0);
  }
  const int result = s_state.context->GetDeviceList(
      [](libusb_device* device)
      {
        // False is returned only after an adapter was claimed; for other devices and for failed
        // ones the answer is true.
        if (!CheckDeviceAccess(device))
          return true;
        AddGCAdapter(device);
        return false;
      });
  if (result < 0)
    WARN_LOG_FMT(CI, "Failed to get device list: {}", ErrorWrap{result});
}

// Only sets flags and wakes the scanning thread, which does the opening and closing. Returning 0
// keeps the callback registered.
int LIBUSB_CALL HotplugCallback(libusb_context*, libusb_device* device, libusb_hotplug_event event,
                                void*)
{
  if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED)
  {
    if (s_state.handle == nullptr)
      s_state.hotplug_event.Set();
  }
  else if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT)
  {
    libusb_device_handle* const handle = s_state.handle;
    // Another adapter of the same kind may be the one that left, so the device is compared with
    // the claimed one.
    if (handle != nullptr && libusb_get_device(handle) == device)
    {
      // The release joins the read thread, whose transfers complete on this very thread, so it
      // runs on the scanning thread instead.
      s_state.reset_requested = true;
      s_state.hotplug_event.Set();
    }
    AdapterState error = AdapterState::Error;
    // Replaces Error alone: a claimed adapter stays Detected until Reset has released it.
    s_state.state.compare_exchange_strong(error, AdapterState::NotDetected);
  }
  return 0;
}

void ScanThreadFunc()
{
  Common::SetCurrentThreadName("GC Adapter Scanning Thread");
  NOTICE_LOG_FMT(CI, "GC Adapter scanning thread started");
  libusb_context* const context = s_state.context->GetLibusbContext();
  s_state.hotplug_enabled = libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0;
  if (s_state.hotplug_enabled)
  {
    // The enumerate flag also reports devices that are already plugged in. If registration fails,
    // the loop below falls back to polling.
    const int result = libusb_hotplug_register_callback(
        context,
        static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                          LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
        LIBUSB_HOTPLUG_ENUMERATE, kVendorId, kProductId, LIBUSB_HOTPLUG_MATCH_ANY, HotplugCallback,
        nullptr, &s_state.hotplug_handle);
    if (result != LIBUSB_SUCCESS)
    {
      s_state.hotplug_enabled = false;
      ERROR_LOG_FMT(CI, "Failed to add libUSB hotplug detection callback: {}", ErrorWrap{result});
    }
    else
    {
      NOTICE_LOG_FMT(CI, "Using libUSB hotplug detection");
    }
  }

  while (s_state.scan_running)
  {
    // Without a claimed device each pass searches again, after at most a second with hotplug
    // events and after half a second without them. A reset at the end of a pass leaves the handle
    // null, so the next search follows at once.
    if (s_state.handle == nullptr)
    {
      std::lock_guard lock(s_state.init_mutex);
      Setup();
    }
    if (s_state.hotplug_enabled)
      s_state.hotplug_event.WaitFor(std::chrono::seconds(1));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (s_state.read_started && s_state.reset_requested)
      Reset();
  }
  NOTICE_LOG_FMT(CI, "GC Adapter scanning thread stopped");
}

// The exchange lets one caller alone do the join, and makes the call harmless when no scan runs.
// Without hotplug support the join may have to wait out the polling sleep.
void StopScanThread()
{
  if (s_state.scan_running.exchange(false))
  {
    s_state.hotplug_event.Set();
    s_state.scan_thread.join();
  }
}

// Runs from Init and on configuration changes. One port set to the adapter is enough to keep the
// scan going, and each port's rumble setting is refreshed either way.
void RefreshConfig()
{
  bool wanted = false;
  for (int i = 0; i < kPortCount; ++i)
  {
    wanted |= Config::Get(Config::GetInfoForSIDevice(i)) == kAdapterDeviceType;
    s_state.rumble_enabled[i] = Config::Get(Config::GetInfoForAdapterRumble(i));
  }
  s_state.adapter_wanted = wanted;
  if (!wanted)
  {
    // Ends only the search: an adapter already claimed keeps its read thread until a later Reset,
    // while GetPadStatus and SetRumble ignore it.
    StopScanThread();
    return;
  }
  if (!s_state.scan_running && s_state.context && s_state.context->IsValid())
  {
    s_state.scan_running = true;
    s_state.scan_thread = std::thread(ScanThreadFunc);
  }
}

bool ValidPort(int port)
{
  return port >= 0 && port < kPortCount;
}
} // namespace

void Init(EmulationHooks hooks)
{
  if (s_state.handle != nullptr)
    return;
  // A scan still running would go on with the context replaced here.
  StopScanThread();
  // Stored while no scan runs, because the read thread calls these hooks when it finds an empty
  // port.
  s_state.hooks = std::move(hooks);
  s_state.context = std::make_unique<LibusbUtils::Context>(LibusbUtils::CreateContext());
  if (s_state.hooks.game_time)
  {
    // A game that re-creates its controllers over and over must not make the adapter start
    // again each time.
    if (const std::optional<EmulationHooks::GameTime> time = s_state.hooks.game_time())
    {
      if (time->ticks - s_state.last_init_ticks < time->ticks_per_second)
        return;
      s_state.last_init_ticks = time->ticks;
    }
  }
  s_state.state = AdapterState::NotDetected;
  s_state.last_error = 0;
  // Registered once, however often Init runs before Shutdown.
  if (!s_state.config_callback_id)
    s_state.config_callback_id = Config::AddConfigChangedCallback(RefreshConfig);
  RefreshConfig();
}

// The order matters: the scanning thread ends first so that it cannot claim a device again, and
// the context is destroyed last, after Reset has closed the handle that belongs to it.
void Shutdown()
{
  StopScanThread();
  if (s_state.context && s_state.context->IsValid() && s_state.hotplug_enabled)
    libusb_hotplug_deregister_callback(s_state.context->GetLibusbContext(), s_state.hotplug_handle);
  Reset(ResetWait::Always);
  s_state.context.reset();
  s_state.state = AdapterState::NotDetected;
  if (s_state.config_callback_id)
  {
    Config::RemoveConfigChangedCallback(*s_state.config_callback_id);
    s_state.config_callback_id.reset();
  }
}

// Without a usable adapter this is the untouched pad, with sticks at 0x80 and no buttons. An empty
// port on a working adapter instead gives what NoControllerStatus returned.
GCPadStatus GetPadStatus(int port)
{
  if (!ValidPort(port) || !s_state.adapter_wanted || s_state.handle == nullptr ||
      s_state.state != AdapterState::Detected)
  {
    return GCPadStatus{};
  }
  std::lock_guard lock(s_state.port_mutex);
  AdapterPort& entry = s_state.ports[port];
  // Reading the origin clears the flag, so the following call already returns the current status.
  if (std::exchange(entry.origin_pending, false))
    return entry.origin_status;
  return entry.current_status;
}

bool IsPortConnected(int port)
{
  if (!ValidPort(port))
    return false;
  std::lock_guard lock(s_state.port_mutex);
  return s_state.ports[port].device_type != PortDeviceType::None;
}

void ResetDeviceType(int port)
{
  if (!ValidPort(port))
    return;
  std::lock_guard lock(s_state.port_mutex);
  s_state.ports[port].device_type = PortDeviceType::None;
}

void SetRumble(int port, u8 value)
{
  if (!ValidPort(port) || !s_state.adapter_wanted || !s_state.rumble_enabled[port] ||
      s_state.handle == nullptr)
  {
    return;
  }
  {
    // A wireless receiver has no motor line to drive.
    std::lock_guard lock(s_state.port_mutex);
    if (s_state.ports[port].device_type == PortDeviceType::Wireless)
      return;
  }
  {
    std::lock_guard lock(s_state.write_mutex);
    // A repeated value queues nothing, so a game may call this constantly without filling the bus.
    if (s_state.rumble[port] == value)
      return;
    s_state.rumble[port] = value;
    s_state.write_payload[0] = kRumbleCommand;
    // The report carries all four ports, so a newer one may replace one not yet sent without
    // losing a change. Setting port 1 to 1 with the others off gives 0x11, 0, 1, 0, 0.
    std::copy(s_state.rumble.begin(), s_state.rumble.end(), s_state.write_payload.begin() + 1);
    s_state.write_payload_size = kRumbleReportSize;
  }
  s_state.write_event.Set();
}

void ResetRumble()
{
  std::unique_lock lock(s_state.init_mutex, std::try_to_lock);
  if (lock.owns_lock())
    ResetRumbleLockNeeded();
}

bool IsDetected(const char** error_message)
{
  if (s_state.state == AdapterState::Error)
  {
    // The text is a static string of libusb, so the caller must not free it.
    if (error_message != nullptr)
      *error_message = libusb_strerror(s_state.last_error);
    return false;
  }
  if (error_message != nullptr)
    *error_message = nullptr;
  return s_state.state == AdapterState::Detected;
}
} // namespace GCAdapter
