/*
 * Gives the guest access to USB devices through the V5 interface, with control, interrupt, bulk
 * and isochronous transfers. IOCtl and IOCtlV sort the requests, and the base class finds the
 * table entry and device for them. GetDeviceInfo lists the endpoints of an interface, and
 * CancelEndpoint takes an endpoint address straight from the guest. Unlike the HID V5 device, this
 * class keeps no endpoint data per entry.
 */
#include "Core/IOS/USB/USB_VEN/VEN.h"

#include <memory>
#include <vector>

#include "Common/Logging/Log.h"
#include "Core/HW/Memmap.h"
#include "Core/IOS/IOS.h"
#include "Core/System.h"

namespace IOS::HLE
{
namespace
{
constexpr u32 kEndpointsOffset = 64;
} // namespace

USB_VEN::USB_VEN(EmulationKernel& ios, const std::string& device_name)
    : USBV5HostDevice(ios, device_name)
{
}

USB_VEN::~USB_VEN()
{
  // Leaves the scanner before the waiting device-change request is dropped, in the same order as
  // the HID V5 device.
  UnregisterFromScanner();
  DropDeviceChangeRequest();
}

std::optional<IPCReply> USB_VEN::IOCtl(const IOCtlRequest& request)
{
  request.Log(GetDeviceName(), Common::Log::LogType::IOS_USB);
  switch (request.request)
  {
  case IOCTL_USBV5_GETDEVPARAMS:
    return WithDeviceEntry(request,
                           [&](USBV5DeviceEntry& entry) { return GetDeviceInfo(entry, request); });
  case IOCTL_USBV5_SETALTERNATE:
    return WithDeviceEntry(request, [&](USBV5DeviceEntry& entry)
                           { return SetAlternateSetting(entry, request); });
  case IOCTL_USBV5_CANCELENDPOINT:
    return WithDeviceEntry(request,
                           [&](USBV5DeviceEntry& entry) { return CancelEndpoint(entry, request); });
  default:
    return HandleCommonIOCtl(request);
  }
}

std::optional<IPCReply> USB_VEN::IOCtlV(const IOCtlVRequest& request)
{
  INFO_LOG_FMT(IOS_USB, "{} - IOCtlV {}", GetDeviceName(), request.request);
  // The number of vectors depends on the message type: isochronous transfers need four, the others
  // two. A wrong total is refused here, before a message object is built from the vectors.
  std::size_t vectors = 0;
  switch (request.request)
  {
  case IOCTLV_USBV5_CTRLMSG:
  case IOCTLV_USBV5_INTRMSG:
  case IOCTLV_USBV5_BULKMSG:
    vectors = 2;
    break;
  case IOCTLV_USBV5_ISOMSG:
    vectors = 4;
    break;
  default:
    return IPCReply(USB::kUSBInvalid);
  }
  if (request.in_vectors.size() + request.io_vectors.size() != vectors)
    return IPCReply(USB::kUSBInvalid);
  return HandleTransfer(
      request, [this](USB::Device& device, USBV5DeviceEntry& entry, const IOCtlVRequest& ioctlv)
      { return SubmitVENTransfer(device, entry, ioctlv); });
}

// Needs an output buffer of exactly kDeviceInfoSize bytes. WriteDeviceInfo writes the descriptors
// and returns the interface whose endpoints follow from byte 64; without an interface the request
// fails.
IPCReply USB_VEN::GetDeviceInfo(USBV5DeviceEntry& entry, const IOCtlRequest& request)
{
  if (request.buffer_out == 0 || request.buffer_out_size != kDeviceInfoSize)
    return IPCReply(USB::kUSBInvalid);
  const std::shared_ptr<USB::Device> device = GetDeviceById(entry.host_id);
  if (!device)
    return IPCReply(USB::kUSBInvalid);
  const std::optional<USB::InterfaceDescriptor> usb_interface =
      WriteDeviceInfo(request, *device, entry, 20, 40, 52);
  if (!usb_interface)
    return IPCReply(USB::kUSBInvalid);

  Memory::MemoryManager& memory = m_ios.GetSystem().GetMemory();
  const std::vector<USB::EndpointDescriptor> endpoints =
      device->GetEndpoints(0, usb_interface->bInterfaceNumber, usb_interface->bAlternateSetting);
  // Endpoints beyond what the buffer holds are left out rather than written past it.
  const std::size_t fit = (kDeviceInfoSize - kEndpointsOffset) / sizeof(USB::EndpointDescriptor);
  // There is room for (192 - 64) / 8 = 16 endpoints. Endpoint 0 of the list goes to offset 64 and
  // the sixteenth to 184, ending exactly at the buffer's end. Slots without an endpoint are not
  // written by this loop.
  for (std::size_t i = 0; i < endpoints.size() && i < fit; ++i)
  {
    // Swaps a copy into the guest's byte order, as the list itself is const.
    USB::EndpointDescriptor endpoint = endpoints[i];
    endpoint.Swap();
    memory.CopyToEmu(request.buffer_out + kEndpointsOffset + static_cast<u32>(8 * i), &endpoint,
                     sizeof(endpoint));
  }
  return IPCReply(IPC_SUCCESS);
}

// Byte 8 of the input is used as the endpoint address itself, not as a selector like in the HID V5
// device. A negative result from the cancel is reported to the guest as kUSBInvalid.
IPCReply USB_VEN::CancelEndpoint(USBV5DeviceEntry& entry, const IOCtlRequest& request)
{
  const std::shared_ptr<USB::Device> device = GetDeviceById(entry.host_id);
  if (!device)
    return IPCReply(USB::kUSBInvalid);
  const u8 endpoint = m_ios.GetSystem().GetMemory().Read_U8(request.buffer_in + 8);
  return IPCReply(device->CancelTransfer(endpoint) < 0 ? USB::kUSBInvalid : USB::kUSBSuccess);
}

// Picks the message class that matches the request. The entry is not needed, because the endpoint
// is not replaced here as it is for HID interrupt transfers.
s32 USB_VEN::SubmitVENTransfer(USB::Device& device, USBV5DeviceEntry&, const IOCtlVRequest& ioctlv)
{
  switch (ioctlv.request)
  {
  case IOCTLV_USBV5_CTRLMSG:
    return SubmitMessage(device, ioctlv.request,
                         std::make_unique<USB::V5CtrlMessage>(m_ios, ioctlv));
  case IOCTLV_USBV5_INTRMSG:
    return SubmitMessage(device, ioctlv.request,
                         std::make_unique<USB::V5IntrMessage>(m_ios, ioctlv));
  case IOCTLV_USBV5_ISOMSG:
    return SubmitMessage(device, ioctlv.request,
                         std::make_unique<USB::V5IsoMessage>(m_ios, ioctlv));
  case IOCTLV_USBV5_BULKMSG:
    return SubmitMessage(device, ioctlv.request,
                         std::make_unique<USB::V5BulkMessage>(m_ios, ioctlv));
  // IOCtlV has already refused other requests, so this is not reached from there.
  default:
    return USB::kUSBInvalid;
  }
}
} // namespace IOS::HLE
