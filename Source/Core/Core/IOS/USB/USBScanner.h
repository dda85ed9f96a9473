#pragma once

// The live list of USB devices the guest may see, rebuilt every 50 ms on the "USB Scan Thread"
// while a guest USB interface is registered: the emulated peripherals the settings switch on,
// and the host devices the user listed for pass-through. Interfaces are told of each real
// change in id order. Lock order: devices, hosts, then an interface's own mutexes.

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "Common/CommonTypes.h"
#include "Core/USB/LibusbUtils.h"

struct libusb_device;

namespace Core
{
class System;
}

namespace IOS::HLE
{
class USBHostDevice;
namespace USB
{
class Device;
}

class USBScanner final
{
public:
  using DeviceMap = std::map<u64, std::shared_ptr<USB::Device>>;

  // The emulated devices it adds serve `system`.
  explicit USBScanner(Core::System& system);
  ~USBScanner();
  USBScanner(const USBScanner&) = delete;
  USBScanner& operator=(const USBScanner&) = delete;

  // The first host starts the scan thread; the last one's leaving stops it.
  bool RegisterHost(USBHostDevice* host);
  bool UnregisterHost(USBHostDevice* host);
  DeviceMap GetDevices() const;
  // Blocks while the scan thread runs and its first pass is not complete.
  void WaitForFirstScan();
  void StopScanThread();

  // libusb's context, with its event thread, is made on first use: a machine whose guest never
  // looks for host devices starts none.
  const LibusbUtils::Context& GetContext() const;

private:
  void StartScanThread();
  void ScanThread();
  bool AddNewDevices();
  void AddEmulatedDevices(DeviceMap& new_devices);
  bool CheckHostDevice(libusb_device* device, const std::set<std::pair<u16, u16>>& whitelist,
                       DeviceMap& new_devices);
  static void InsertDevice(DeviceMap& new_devices, std::shared_ptr<USB::Device> device);
  void SetFirstScanDone(bool done);

  DeviceMap m_devices;
  mutable std::mutex m_devices_mutex;
  std::set<USBHostDevice*> m_hosts;
  std::mutex m_hosts_mutex;
  std::atomic<bool> m_thread_running = false;
  std::thread m_thread;
  std::mutex m_thread_start_stop_mutex;
  std::atomic<bool> m_first_scan_done = false;
  std::mutex m_first_scan_mutex;
  std::condition_variable m_first_scan_event;
  Core::System& m_system;
  mutable std::once_flag m_context_once;
  mutable std::optional<LibusbUtils::Context> m_context;
};
} // namespace IOS::HLE
