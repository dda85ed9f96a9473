/*
 * Keeps one interface's map of devices in step with the scanner's. The first Open registers with
 * the scanner and fills the map; later changes arrive through OnScannerUpdate, or through Update
 * when determinism is wanted, and both end in UpdateDevices. That method compares the lists under
 * m_devices_mutex and tells the derived class through the OnDeviceChange hooks. Transfers are
 * handed on to the device, and a reply is made here just when one is refused.
 */
#include "Core/IOS/USB/Host.h"

#include "Common/ChunkFile.h"
#include "Common/Logging/Log.h"
#include "Core/Core.h"
#include "Core/IOS/IOS.h"
#include "Core/IOS/Request.h"
#include "Core/IOS/USB/USBScanner.h"
#include "Core/System.h"

namespace IOS::HLE
{
USBHostDevice::USBHostDevice(EmulationKernel& ios, const std::string& device_name)
    : Device(ios, device_name, DeviceType::Static)
{
}

USBHostDevice::~USBHostDevice()
{
  UnregisterFromScanner();
}

void USBHostDevice::UnregisterFromScanner()
{
  m_ios.GetSystem().GetUSBScanner().UnregisterHost(this);
}

std::optional<IPCReply> USBHostDevice::Open(const OpenRequest& request)
{
  // Waiting for the first scan means that the devices already plugged in are in the map when the
  // first open returns. Later opens skip this, as the interface stays registered.
  if (!m_has_initialised)
  {
    USBScanner& scanner = m_ios.GetSystem().GetUSBScanner();
    scanner.RegisterHost(this);
    scanner.WaitForFirstScan();
    UpdateDevices(scanner.GetDevices());
    m_has_initialised = true;
  }
  // Marked open like every device, so that the kernel's updates (the device list with
  // determinism wanted) and a savestate's load reach the interface.
  return Device::Open(request);
}

void USBHostDevice::Update()
{
  // With determinism wanted the list changes only here, on the CPU thread.
  if (Core::WantsDeterminism())
    UpdateDevices(m_ios.GetSystem().GetUSBScanner().GetDevices());
}

void USBHostDevice::DoState(PointerWrap& p)
{
  Device::DoState(p);
  if (IsOpened() && p.IsReadMode())
  {
    USBScanner& scanner = m_ios.GetSystem().GetUSBScanner();
    // An interface this run had not opened yet joins the scanner as its first open does, so
    // that the changes after the load reach it too.
    if (!m_has_initialised)
    {
      scanner.RegisterHost(this);
      scanner.WaitForFirstScan();
      m_has_initialised = true;
    }
    // Every present device is announced again to the loaded interface. The scanner's list is
    // taken first: its lock comes before this interface's.
    const USBScanner::DeviceMap devices =
        Core::WantsDeterminism() ? USBScanner::DeviceMap{} : scanner.GetDevices();
    // UpdateDevices below locks the same mutex again, which works because it is recursive.
    std::lock_guard lock(m_devices_mutex);
    // Clearing first makes UpdateDevices report the devices as inserted, with no removals. With
    // determinism wanted the map stays empty until the next Update fills it.
    m_devices.clear();
    if (!Core::WantsDeterminism())
      UpdateDevices(devices);
  }
}

void USBHostDevice::DoPendingRequestState(PointerWrap& p, std::unique_ptr<IOCtlRequest>& request,
                                          u32 out_size) const
{
  u32 address = request ? request->address : 0;
  p.Do(address);
  if (!p.IsReadMode())
    return;
  // A load drops the request held before it, even when the state holds none.
  request.reset();
  if (address == 0)
    return;
  auto loaded = std::make_unique<IOCtlRequest>(m_ios.GetSystem().GetMemory(), address);
  if (loaded->is_valid && loaded->buffer_out_size == out_size)
    request = std::move(loaded);
}

void USBHostDevice::OnScannerUpdate(const std::map<u64, std::shared_ptr<USB::Device>>& devices)
{
  if (!Core::WantsDeterminism())
    UpdateDevices(devices);
}

// The returned pointer shares ownership, so the device outlives its removal from the map while the
// caller holds it. An unknown id gives null.
std::shared_ptr<USB::Device> USBHostDevice::GetDeviceById(u64 device_id) const
{
  std::lock_guard lock(m_devices_mutex);
  const auto it = m_devices.find(device_id);
  return it != m_devices.end() ? it->second : nullptr;
}

void USBHostDevice::UpdateDevices(const std::map<u64, std::shared_ptr<USB::Device>>& new_devices)
{
  std::lock_guard lock(m_devices_mutex);
  bool changes = false;
  // With ids 1 and 2 in the map and 2 and 3 in the new list, 1 is removed, 2 is left alone, 3 is
  // inserted, and OnDeviceChangesDone runs once.
  for (auto it = m_devices.begin(); it != m_devices.end();)
  {
    if (new_devices.contains(it->first))
    {
      ++it;
      continue;
    }
    // Copied before the erase, which destroys the map's own pointer.
    const std::shared_ptr<USB::Device> device = it->second;
    INFO_LOG_FMT(IOS_USB, "{} - Removed device: {:04x}:{:04x}", GetDeviceName(), device->GetVid(),
                 device->GetPid());
    it = m_devices.erase(it);
    OnDeviceChange(DeviceChange::Removed, device);
    changes = true;
  }
  for (const auto& [id, device] : new_devices)
  {
    // A device that is not accepted stays out of the map, so it is asked about again at the next
    // update and no removal is announced for it.
    if (m_devices.contains(id) || !AcceptsDevice(*device))
      continue;
    INFO_LOG_FMT(IOS_USB, "{} - New device: {:04x}:{:04x}", GetDeviceName(), device->GetVid(),
                 device->GetPid());
    m_devices.emplace(id, device);
    OnDeviceChange(DeviceChange::Inserted, device);
    changes = true;
  }
  if (changes)
    OnDeviceChangesDone();
}

std::optional<IPCReply> USBHostDevice::SubmitTransfer(USB::Device* device, u32 request,
                                                      const std::function<s32()>& submit)
{
  if (device == nullptr)
    return IPCReply(USB::kUSBNoDevice);
  const s32 ret = submit();
  // No reply yet: the request is answered when the transfer completes.
  if (ret == IPC_SUCCESS)
    return std::nullopt;
  ERROR_LOG_FMT(IOS_USB, "[{:04x}:{:04x}] Failed to submit transfer (request {}): {}",
                device->GetVid(), device->GetPid(), request, device->GetErrorName(ret));
  return IPCReply(ret <= 0 ? ret : USB::kUSBInvalid);
}

IPCReply USBHostDevice::RefuseMessage(u32 request, const USB::TransferCommand& message) const
{
  ERROR_LOG_FMT(IOS_USB, "{} - Refusing transfer request {}: {}", GetDeviceName(), request,
                message.GetRefusal());
  return IPCReply(USB::kUSBInvalid);
}
} // namespace IOS::HLE
