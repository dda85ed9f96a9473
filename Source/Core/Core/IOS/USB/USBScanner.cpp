/*
 * Polls for USB devices on a thread that lives from the first registered host to the last, and
 * passes the hosts a new device map when the set of ids changes. Each pass builds a map from the
 * enabled emulated peripherals and the whitelisted host devices and compares it with the previous
 * one. m_thread_start_stop_mutex serialises starting and stopping the thread; a pass takes
 * m_devices_mutex before m_hosts_mutex, and that order must be kept.
 */
#include "Core/IOS/USB/USBScanner.h"

#include <array>
#include <chrono>
#include <utility>

#include <libusb.h>

#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Common/Thread/Thread.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/IOS/USB/Emulated/Infinity.h"
#include "Core/IOS/USB/Emulated/LogitechMic.h"
#include "Core/IOS/USB/Emulated/Skylander.h"
#include "Core/IOS/USB/Emulated/WiiSpeak.h"
#include "Core/IOS/USB/Host.h"
#include "Core/IOS/USB/LibusbDevice.h"
#include "Core/NetPlayEntryPoints.h"

namespace IOS::HLE
{
namespace
{
constexpr auto kScanPeriod = std::chrono::milliseconds(50);

// A listed 1209:2882 is woken with one class request before it is used.
constexpr u16 kWakeVendor = 0x1209;
constexpr u16 kWakeProduct = 0x2882;

// Results are ignored, so a device that cannot be opened or does not answer is still listed. The
// request can hold up the scan thread for as long as its timeout of 5000 ms.
void WakeDevice(libusb_device* device)
{
  libusb_device_handle* handle = nullptr;
  if (libusb_open(device, &handle) != LIBUSB_SUCCESS)
    return;
  std::array<u8, 17> scratch{};
  libusb_control_transfer(handle, 0xA1, 1, 0x03F2, 2, scratch.data(), scratch.size(), 5000);
  libusb_close(handle);
}
} // namespace

USBScanner::USBScanner(Core::System& system) : m_system(system) {}

USBScanner::~USBScanner()
{
  StopScanThread();
}

// The context is created on first use, and call_once makes that happen once even if several
// threads ask together. A pass with an empty whitelist never asks for it.
const LibusbUtils::Context& USBScanner::GetContext() const
{
  std::call_once(m_context_once, [this] { m_context.emplace(LibusbUtils::CreateContext()); });
  return *m_context;
}

// Returns false for a host already registered. The start/stop mutex is held throughout, so a last
// host leaving cannot stop the thread between the insertion and the start.
bool USBScanner::RegisterHost(USBHostDevice* host)
{
  std::lock_guard start_stop(m_thread_start_stop_mutex);
  bool first = false;
  {
    std::lock_guard lock(m_hosts_mutex);
    if (!m_hosts.insert(host).second)
      return false;
    first = m_hosts.size() == 1;
  }
  if (first)
    StartScanThread();
  return true;
}

bool USBScanner::UnregisterHost(USBHostDevice* host)
{
  std::lock_guard start_stop(m_thread_start_stop_mutex);
  bool last = false;
  {
    std::lock_guard lock(m_hosts_mutex);
    if (m_hosts.erase(host) == 0)
      return false;
    last = m_hosts.empty();
  }
  // The hosts mutex is free again: a pass notifying the hosts can finish before the join.
  if (last)
    StopScanThread();
  return true;
}

USBScanner::DeviceMap USBScanner::GetDevices() const
{
  std::lock_guard lock(m_devices_mutex);
  return m_devices;
}

void USBScanner::WaitForFirstScan()
{
  std::unique_lock lock(m_first_scan_mutex);
  // Without a running thread the wait ends at once, so a caller does not hang when no host is
  // registered or when the scanner is stopping.
  m_first_scan_event.wait(lock, [this] { return !m_thread_running || m_first_scan_done; });
}

void USBScanner::StartScanThread()
{
  if (m_thread_running.exchange(true))
    return;
  m_thread = std::thread(&USBScanner::ScanThread, this);
}

// The exchange lets one caller alone join the thread; further calls do nothing. The join waits for
// the current pass and its sleep to end.
void USBScanner::StopScanThread()
{
  if (m_thread_running.exchange(false))
    m_thread.join();
}

void USBScanner::SetFirstScanDone(bool done)
{
  // Only a change of the flag wakes the waiters, so later passes return here.
  if (m_first_scan_done.exchange(done) == done)
    return;
  // Taking the mutex before notifying closes the gap in which a waiter has tested the flag but is
  // not yet asleep and would miss the wake-up.
  std::lock_guard lock(m_first_scan_mutex);
  m_first_scan_event.notify_all();
}

void USBScanner::ScanThread()
{
  Common::SetCurrentThreadName("USB Scan Thread");
  while (m_thread_running)
  {
    if (AddNewDevices())
      SetFirstScanDone(true);
    std::this_thread::sleep_for(kScanPeriod);
  }
  {
    // Emptying the map makes the first pass after a restart report the devices it finds as a
    // change.
    std::lock_guard lock(m_devices_mutex);
    m_devices.clear();
  }
  // Waiters wake whether or not a pass completed.
  m_first_scan_done = false;
  std::lock_guard lock(m_first_scan_mutex);
  m_first_scan_event.notify_all();
}

bool USBScanner::AddNewDevices()
{
  DeviceMap new_devices;
  AddEmulatedDevices(new_devices);
  // Host hardware is left out when determinism is wanted, as its behaviour cannot be reproduced;
  // emulated devices were already added above.
  if (!Core::WantsDeterminism())
  {
    const std::set<std::pair<u16, u16>> whitelist = Config::GetUSBDeviceWhitelist();
    if (!whitelist.empty() && GetContext().IsValid())
    {
      const int ret = GetContext().GetDeviceList(
          [&](libusb_device* device) { return CheckHostDevice(device, whitelist, new_devices); });
      if (ret != LIBUSB_SUCCESS)
        WARN_LOG_FMT(IOS_USB, "GetDeviceList failed: {}", LibusbUtils::ErrorWrap{ret});
    }
  }

  std::lock_guard devices_lock(m_devices_mutex);
  // Both maps are sorted by id, so comparing them pairwise is enough. When the ids agree, the old
  // objects stay, along with any state they hold.
  const auto same_id = [](const auto& a, const auto& b) { return a.first == b.first; };
  if (new_devices.size() == m_devices.size() &&
      std::equal(new_devices.begin(), new_devices.end(), m_devices.begin(), same_id))
  {
    return true;
  }
  // A change replaces the whole map, so even a device that stayed plugged in gets a new object
  // here.
  m_devices = std::move(new_devices);
  std::lock_guard hosts_lock(m_hosts_mutex);
  for (USBHostDevice* host : m_hosts)
    host->OnScannerUpdate(m_devices);
  return true;
}

void USBScanner::AddEmulatedDevices(DeviceMap& new_devices)
{
  // Each emulated peripheral joins while its setting is on and netplay is not running. The
  // devices are light until the guest attaches them: a pass that finds no change drops them.
  if (Config::Get(Config::MAIN_EMULATE_SKYLANDER_PORTAL) && !NetPlay::IsNetPlayRunning())
    InsertDevice(new_devices, std::make_shared<USB::SkylanderUSB>());
  if (Config::Get(Config::MAIN_EMULATE_INFINITY_BASE) && !NetPlay::IsNetPlayRunning())
    InsertDevice(new_devices, std::make_shared<USB::InfinityUSB>());
  if (Config::Get(Config::MAIN_EMULATE_WII_SPEAK) && !NetPlay::IsNetPlayRunning())
    InsertDevice(new_devices, std::make_shared<USB::WiiSpeak>(m_system));
  for (u8 index = 0; index < USB::LogitechMic::kMaxMicrophones; ++index)
  {
    if (Config::Get(Config::MAIN_EMULATE_LOGITECH_MIC[index]) && !NetPlay::IsNetPlayRunning())
      InsertDevice(new_devices, std::make_shared<USB::LogitechMic>(m_system, index));
  }
}

bool USBScanner::CheckHostDevice(libusb_device* device,
                                 const std::set<std::pair<u16, u16>>& whitelist,
                                 DeviceMap& new_devices)
{
  libusb_device_descriptor descriptor{};
  // An unreadable descriptor skips this device alone; it does not end the pass.
  if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS)
    return true;
  if (!whitelist.contains({descriptor.idVendor, descriptor.idProduct}))
    return true;
  // Only a device the user passed through is opened and talked to.
  if (descriptor.idVendor == kWakeVendor && descriptor.idProduct == kWakeProduct)
    WakeDevice(device);
  InsertDevice(new_devices, std::make_shared<USB::LibusbDevice>(device, descriptor));
  return true;
}

void USBScanner::InsertDevice(DeviceMap& new_devices, std::shared_ptr<USB::Device> device)
{
  // The id is read before the pointer is moved away. If two devices share an id, the later one
  // replaces the earlier.
  const u64 id = device->GetId();
  new_devices.insert_or_assign(id, std::move(device));
}
} // namespace IOS::HLE
