/*
 * Serves the guest's V4 USB HID ioctls by giving host devices small ids that the guest uses in its
 * requests. OnDeviceChange keeps two opposite id maps in step, then answers the guest's waiting
 * device-change request or marks a change as pending until such a request arrives. The guest finds
 * the ids in that answer and passes them back in transfers and cancels, where GetDeviceByIOSId
 * turns them into host devices again. The id maps and the waiting request each have a mutex of
 * their own.
 */
#include "Core/IOS/USB/USB_HID/HIDv4.h"

#include <cstring>

#include "Common/ChunkFile.h"
#include "Common/Logging/Log.h"
#include "Common/Swap.h"
#include "Core/CoreTiming.h"
#include "Core/HW/Memmap.h"
#include "Core/IOS/IOS.h"
#include "Core/IOS/USB/USBV4.h"
#include "Core/System.h"

namespace IOS::HLE
{
namespace
{
enum : u32
{
  IOCTL_USBV4_GETDEVICECHANGE = 0,
  IOCTL_USBV4_SET_SUSPEND = 1,
  IOCTL_USBV4_CTRLMSG = 2,
  IOCTL_USBV4_INTRMSG_IN = 3,
  IOCTL_USBV4_INTRMSG_OUT = 4,
  IOCTL_USBV4_GET_US_STRING = 5,
  IOCTL_USBV4_GETVERSION = 6,
  IOCTL_USBV4_SHUTDOWN = 7,
  IOCTL_USBV4_CANCELINTERRUPT = 8,
};

constexpr u32 kVersion = 0x40001;
// Stands where the next entry's length would be, which is how a reader of the list tells its end
// from another entry.
constexpr u32 kEndOfList = 0xFFFFFFFF;

} // namespace

USB_HIDv4::USB_HIDv4(EmulationKernel& ios, const std::string& device_name)
    : USBHostDevice(ios, device_name)
{
}

USB_HIDv4::~USB_HIDv4()
{
  // Must happen in this destructor: by the time the base class is destroyed, the maps and mutexes
  // that OnDeviceChange uses are gone.
  UnregisterFromScanner();
}

std::optional<IPCReply> USB_HIDv4::IOCtl(const IOCtlRequest& request)
{
  request.Log(GetDeviceName(), Common::Log::LogType::IOS_USB, Common::Log::LogLevel::LDEBUG);
  switch (request.request)
  {
  case IOCTL_USBV4_GETDEVICECHANGE:
    return GetDeviceChange(request);
  // Accepted without effect: nothing is passed on to a device.
  case IOCTL_USBV4_SET_SUSPEND:
    return IPCReply(IPC_SUCCESS);
  case IOCTL_USBV4_CTRLMSG:
  case IOCTL_USBV4_INTRMSG_IN:
  case IOCTL_USBV4_INTRMSG_OUT:
  case IOCTL_USBV4_GET_US_STRING:
    return Transfer(request);
  case IOCTL_USBV4_GETVERSION:
    return IPCReply(static_cast<s32>(kVersion));
  case IOCTL_USBV4_SHUTDOWN:
    return Shutdown(request);
  case IOCTL_USBV4_CANCELINTERRUPT:
    return CancelInterrupt(request);
  default:
    request.DumpUnknown(m_ios.GetSystem().GetMemory(), GetDeviceName(),
                        Common::Log::LogType::IOS_USB);
    return IPCReply(IPC_SUCCESS);
  }
}

// Returns null for an id that is not in the map. The map lock covers just the id lookup and is
// released before the base class is asked for the device.
std::shared_ptr<USB::Device> USB_HIDv4::GetDeviceByIOSId(s32 ios_id) const
{
  u64 device_id = 0;
  {
    std::lock_guard lock(m_id_map_mutex);
    const auto it = m_ios_ids.find(ios_id);
    if (it == m_ios_ids.end())
      return nullptr;
    device_id = it->second;
  }
  return GetDeviceById(device_id);
}

// Returning nullopt leaves the guest's request open, and AnswerDeviceChangeHook replies to it
// later. The reply is queued at once if a change came while no request was waiting, or if Shutdown
// ended the previous request. m_has_pending_changes starts out true, so the first request gets the
// current list without waiting for a change.
std::optional<IPCReply> USB_HIDv4::GetDeviceChange(const IOCtlRequest& request)
{
  if (request.buffer_out == 0 || request.buffer_out_size != kDeviceChangeBufferSize)
    return IPCReply(USB::kUSBInvalid);
  std::lock_guard devices_lock(m_devices_mutex);
  std::lock_guard lock(m_devicechange_hook_request_mutex);
  m_devicechange_hook_request = std::make_unique<IOCtlRequest>(request);
  if (m_has_pending_changes || m_report_after_shutdown)
  {
    AnswerDeviceChangeHook();
    m_has_pending_changes = false;
    m_report_after_shutdown = false;
  }
  return std::nullopt;
}

// Ends a waiting device-change request with an empty list and kUSBRefused, so it does not stay
// open. The flag set here makes the next such request return the full list at once, even if
// nothing was plugged in or out meanwhile. Without a waiting request this does nothing and still
// succeeds.
IPCReply USB_HIDv4::Shutdown(const IOCtlRequest&)
{
  std::lock_guard lock(m_devicechange_hook_request_mutex);
  if (m_devicechange_hook_request)
  {
    Memory::MemoryManager& memory = m_ios.GetSystem().GetMemory();
    memory.Write_U32(kEndOfList, m_devicechange_hook_request->buffer_out);
    m_ios.EnqueueIPCReply(*m_devicechange_hook_request, USB::kUSBRefused);
    m_devicechange_hook_request.reset();
    m_report_after_shutdown = true;
  }
  return IPCReply(IPC_SUCCESS);
}

// Of the 8 input bytes, 0 to 3 hold the IOS id and byte 4 the endpoint; the other three are not
// read.
std::optional<IPCReply> USB_HIDv4::CancelInterrupt(const IOCtlRequest& request)
{
  if (request.buffer_in == 0 || request.buffer_in_size != 8)
    return IPCReply(USB::kUSBInvalid);
  const Memory::MemoryManager& memory = m_ios.GetSystem().GetMemory();
  const auto device = GetDeviceByIOSId(static_cast<s32>(memory.Read_U32(request.buffer_in)));
  if (!device)
    return IPCReply(USB::kUSBNoDevice);
  device->CancelTransfer(memory.Read_U8(request.buffer_in + 4));
  return IPCReply(IPC_SUCCESS);
}

// The IOS id is at byte 16 of the input here, not at byte 0 as in CancelInterrupt. The device must
// attach before a message is built for it.
std::optional<IPCReply> USB_HIDv4::Transfer(const IOCtlRequest& request)
{
  if (request.buffer_in == 0 || request.buffer_in_size != USB::kV4InputSize)
    return IPCReply(USB::kUSBInvalid);
  const Memory::MemoryManager& memory = m_ios.GetSystem().GetMemory();
  const auto device = GetDeviceByIOSId(static_cast<s32>(memory.Read_U32(request.buffer_in + 16)));
  if (!device)
    return IPCReply(USB::kUSBNoDevice);
  if (!device->Attach())
    return IPCReply(USB::kUSBInvalid);
  return SubmitTransfer(device.get(), request.request,
                        [&, this] { return SubmitHIDv4Transfer(*device, request); });
}

s32 USB_HIDv4::SubmitHIDv4Transfer(USB::Device& device, const IOCtlRequest& request)
{
  switch (request.request)
  {
  case IOCTL_USBV4_CTRLMSG:
    return SubmitMessage(device, request.request,
                         std::make_unique<USB::V4CtrlMessage>(m_ios, request));
  case IOCTL_USBV4_GET_US_STRING:
    return SubmitMessage(device, request.request,
                         std::make_unique<USB::V4StringDescriptorMessage>(m_ios, request));
  case IOCTL_USBV4_INTRMSG_IN:
  case IOCTL_USBV4_INTRMSG_OUT:
    return SubmitMessage(device, request.request,
                         std::make_unique<USB::V4IntrMessage>(m_ios, request));
  // IOCtl forwards just the four requests handled above, so this is not reached from there.
  default:
    return USB::kUSBInvalid;
  }
}

// The order of these calls is the savestate's layout. Both id maps are saved because the guest
// keeps using the ids it was given before the save.
void USB_HIDv4::DoState(PointerWrap& p)
{
  {
    std::lock_guard lock(m_devicechange_hook_request_mutex);
    p.Do(m_has_pending_changes);
    DoPendingRequestState(p, m_devicechange_hook_request, kDeviceChangeBufferSize);
  }
  {
    std::lock_guard lock(m_id_map_mutex);
    p.Do(m_ios_ids);
    p.Do(m_device_ids);
  }
  USBHostDevice::DoState(p);
}

bool USB_HIDv4::AcceptsDevice(const USB::Device& device) const
{
  return device.HasClass(3);
}

void USB_HIDv4::OnDeviceChange(DeviceChange change, std::shared_ptr<USB::Device> device)
{
  {
    std::lock_guard lock(m_id_map_mutex);
    if (change == DeviceChange::Inserted)
    {
      // Takes the lowest free id: with 0 and 2 in use, the new device gets 1. The search runs
      // before an old id of the same device is erased, so a device inserted again gets a different
      // id: one that held 0 alone moves to 1, and 0 becomes free.
      s32 new_id = 0;
      while (m_ios_ids.contains(new_id))
        ++new_id;
      const auto old = m_device_ids.find(device->GetId());
      if (old != m_device_ids.end())
        m_ios_ids.erase(old->second);
      m_ios_ids[new_id] = device->GetId();
      m_device_ids[device->GetId()] = new_id;
    }
    else if (const auto it = m_device_ids.find(device->GetId()); it != m_device_ids.end())
    {
      // Erased first, because the id is read from the entry that the next line destroys.
      m_ios_ids.erase(it->second);
      m_device_ids.erase(it);
    }
  }
  // The maps must be updated and unlocked by now: BuildDeviceEntry locks m_id_map_mutex itself to
  // look up each id, and a std::mutex cannot be locked twice by one thread.
  std::lock_guard lock(m_devicechange_hook_request_mutex);
  AnswerDeviceChangeHook();
}

// Sends the complete device list rather than the difference. Without a waiting request it just
// records that there is something to report, which GetDeviceChange checks.
void USB_HIDv4::AnswerDeviceChangeHook()
{
  if (!m_devicechange_hook_request)
  {
    m_has_pending_changes = true;
    return;
  }
  Memory::MemoryManager& memory = m_ios.GetSystem().GetMemory();
  const IOCtlRequest& request = *m_devicechange_hook_request;
  std::lock_guard lock(m_devices_mutex);
  u32 offset = 0;
  for (const auto& [id, device] : m_devices)
  {
    const std::vector<u8> entry = BuildDeviceEntry(*device);
    // The list's end marker must still fit after the entry, inside the guest's buffer.
    if (offset + entry.size() + 4 > request.buffer_out_size)
    {
      WARN_LOG_FMT(IOS_USB, "Too many devices connected, skipping");
      break;
    }
    memory.CopyToEmu(request.buffer_out + offset, entry.data(), entry.size());
    // Rounds up to a multiple of 4 so that the next length field is aligned: 60 stays 60, 61 would
    // become 64.
    offset += static_cast<u32>((entry.size() + 3) & ~std::size_t{3});
  }
  memory.Write_U32(kEndOfList, request.buffer_out + offset);
  m_ios.EnqueueIPCReply(request, IPC_SUCCESS, 0, CoreTiming::FromThread::ANY);
  // The request is referred to until the reply is queued, so it is freed last. One request gets
  // one answer; the guest has to send another to hear of later changes.
  m_devicechange_hook_request.reset();
}

// Lays out 8 header bytes, then the device, configuration, interface and endpoint records, each
// padded to a multiple of 4. A device with one configuration, one interface and one endpoint takes
// 8 + 20 + 12 + 12 + 8 = 60 bytes. The header is filled in last, when the length is known.
std::vector<u8> USB_HIDv4::BuildDeviceEntry(const USB::Device& device) const
{
  std::vector<u8> entry(8);
  // Takes the record by value, so the byte swap for the big-endian guest does not touch the
  // caller's descriptor.
  const auto append = [&entry](auto record, std::size_t size, std::size_t padding)
  {
    record.Swap();
    const auto* bytes = reinterpret_cast<const u8*>(&record);
    entry.insert(entry.end(), bytes, bytes + size);
    entry.insert(entry.end(), padding, 0);
  };
  append(device.GetDeviceDescriptor(), 18, 2);
  const std::vector<USB::ConfigDescriptor> configs = device.GetConfigurations();
  for (std::size_t c = 0; c < configs.size(); ++c)
  {
    append(configs[c], 10, 2);
    const u8 config = static_cast<u8>(c);
    const std::vector<USB::InterfaceDescriptor> interfaces = device.GetInterfaces(config);
    // Interfaces go into the entry from last to first, each followed by its own endpoints.
    for (auto it = interfaces.rbegin(); it != interfaces.rend(); ++it)
    {
      append(*it, 9, 3);
      for (const USB::EndpointDescriptor& endpoint :
           device.GetEndpoints(config, it->bInterfaceNumber, it->bAlternateSetting))
      {
        append(endpoint, 8, 0);
      }
    }
  }
  // Stays -1 if the device has no id in the map.
  s32 ios_id = -1;
  {
    std::lock_guard lock(m_id_map_mutex);
    if (const auto it = m_device_ids.find(device.GetId()); it != m_device_ids.end())
      ios_id = it->second;
  }
  const u32 length = Common::swap32(static_cast<u32>(entry.size()));
  const u32 id = Common::swap32(static_cast<u32>(ios_id));
  std::memcpy(entry.data(), &length, 4);
  std::memcpy(entry.data() + 4, &id, 4);
  return entry;
}
} // namespace IOS::HLE
