/*
 * Serves HID devices through the V5 interface, where requests name a table entry instead of a V4
 * id. The base class resolves the entry and handles the common ioctls, while the code here fills
 * in device information, cancels endpoints and submits control and interrupt transfers.
 * GetDeviceInfo also records the entry's interrupt endpoints, which CancelEndpoint and
 * SubmitHIDv5Transfer later read. The guest therefore has to ask for the device parameters before
 * it uses interrupt transfers.
 */
#include "Core/IOS/USB/USB_HID/HIDv5.h"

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
// The two 8-byte endpoint records fill the end of the 96-byte reply: bytes 80 to 87 for IN, 88 to
// 95 for OUT.
constexpr u32 kInEndpointOffset = 80;
constexpr u32 kOutEndpointOffset = 88;
constexpr u8 kInterruptTransfer = 3;
} // namespace

USB_HIDv5::USB_HIDv5(EmulationKernel& ios, const std::string& device_name)
    : USBV5HostDevice(ios, device_name)
{
}

USB_HIDv5::~USB_HIDv5()
{
  // Leaves the scanner first, so the waiting request is dropped after this object has stopped
  // listening for device changes.
  UnregisterFromScanner();
  DropDeviceChangeRequest();
}

std::optional<IPCReply> USB_HIDv5::IOCtl(const IOCtlRequest& request)
{
  request.Log(GetDeviceName(), Common::Log::LogType::IOS_USB);
  switch (request.request)
  {
  case IOCTL_USBV5_GETDEVPARAMS:
    return WithDeviceEntry(request,
                           [&](USBV5DeviceEntry& entry) { return GetDeviceInfo(entry, request); });
  case IOCTL_USBV5_CANCELENDPOINT:
    return WithDeviceEntry(request,
                           [&](USBV5DeviceEntry& entry) { return CancelEndpoint(entry, request); });
  default:
    return HandleCommonIOCtl(request);
  }
}

std::optional<IPCReply> USB_HIDv5::IOCtlV(const IOCtlVRequest& request)
{
  INFO_LOG_FMT(IOS_USB, "{} - IOCtlV {}", GetDeviceName(), request.request);
  switch (request.request)
  {
  case IOCTLV_USBV5_CTRLMSG:
  case IOCTLV_USBV5_INTRMSG:
    // Both messages take two vectors in total, however they are split between input and in/out.
    if (request.in_vectors.size() + request.io_vectors.size() != 2)
      return IPCReply(USB::kUSBInvalid);
    return HandleTransfer(
        request, [this](USB::Device& device, USBV5DeviceEntry& entry, const IOCtlVRequest& ioctlv)
        { return SubmitHIDv5Transfer(device, entry, ioctlv); });
  default:
    request.DumpUnknown(m_ios.GetSystem().GetMemory(), GetDeviceName(),
                        Common::Log::LogType::IOS_USB);
    return IPCReply(USB::kUSBInvalid);
  }
}

// The output buffer must be exactly kDeviceInfoSize bytes. Endpoints are taken from configuration
// 0 and the interface setting that WriteDeviceInfo returned.
IPCReply USB_HIDv5::GetDeviceInfo(USBV5DeviceEntry& entry, const IOCtlRequest& request)
{
  if (request.buffer_out == 0 || request.buffer_out_size != kDeviceInfoSize)
    return IPCReply(USB::kUSBInvalid);
  const std::shared_ptr<USB::Device> device = GetDeviceById(entry.host_id);
  if (!device)
    return IPCReply(USB::kUSBInvalid);
  const std::optional<USB::InterfaceDescriptor> usb_interface =
      WriteDeviceInfo(request, *device, entry, 36, 56, 68);
  if (!usb_interface)
    return IPCReply(USB::kUSBInvalid);

  Memory::MemoryManager& memory = m_ios.GetSystem().GetMemory();
  AdditionalDeviceData& data = m_additional_device_data[IndexOf(entry)];
  for (USB::EndpointDescriptor endpoint :
       device->GetEndpoints(0, usb_interface->bInterfaceNumber, usb_interface->bAlternateSetting))
  {
    // The low two bits of bmAttributes give the transfer type, so control, bulk and isochronous
    // endpoints are passed over.
    if ((endpoint.bmAttributes & 3) != kInterruptTransfer)
      continue;
    // Bit 7 of the address is the direction: 0x81 is an IN endpoint and goes to offset 80, 0x02 is
    // an OUT endpoint and goes to offset 88. If several share a direction, the last one wins.
    const bool is_in = (endpoint.bEndpointAddress & 0x80) != 0;
    (is_in ? data.interrupt_in_endpoint : data.interrupt_out_endpoint) = endpoint.bEndpointAddress;
    endpoint.Swap();
    memory.CopyToEmu(request.buffer_out + (is_in ? kInEndpointOffset : kOutEndpointOffset),
                     &endpoint, sizeof(endpoint));
  }
  return IPCReply(IPC_SUCCESS);
}

// The guest names no endpoint address but a selector in byte 8 of its input: 1 for the recorded IN
// endpoint, 2 for the OUT one. Other values cancel on endpoint 0, the control endpoint.
IPCReply USB_HIDv5::CancelEndpoint(USBV5DeviceEntry& entry, const IOCtlRequest& request)
{
  const std::shared_ptr<USB::Device> device = GetDeviceById(entry.host_id);
  if (!device)
    return IPCReply(USB::kUSBInvalid);
  const AdditionalDeviceData& data = m_additional_device_data[IndexOf(entry)];
  u8 endpoint = 0;
  switch (m_ios.GetSystem().GetMemory().Read_U8(request.buffer_in + 8))
  {
  case 1:
    endpoint = data.interrupt_in_endpoint;
    break;
  case 2:
    endpoint = data.interrupt_out_endpoint;
    break;
  default:
    break;
  }
  device->CancelTransfer(endpoint);
  return IPCReply(IPC_SUCCESS);
}

s32 USB_HIDv5::SubmitHIDv5Transfer(USB::Device& device, USBV5DeviceEntry& entry,
                                   const IOCtlVRequest& ioctlv)
{
  switch (ioctlv.request)
  {
  case IOCTLV_USBV5_CTRLMSG:
    return SubmitMessage(device, ioctlv.request,
                         std::make_unique<USB::V5CtrlMessage>(m_ios, ioctlv));
  case IOCTLV_USBV5_INTRMSG:
  {
    auto message = std::make_unique<USB::V5IntrMessage>(m_ios, ioctlv);
    const AdditionalDeviceData& data = m_additional_device_data[IndexOf(entry)];
    // The message gives just a direction in the word at byte 8 of the first vector, nonzero
    // meaning out. The real address comes from what GetDeviceInfo recorded for this entry.
    const bool out = m_ios.GetSystem().GetMemory().Read_U32(ioctlv.in_vectors[0].address + 8) != 0;
    message->endpoint = out ? data.interrupt_out_endpoint : data.interrupt_in_endpoint;
    return SubmitMessage(device, ioctlv.request, std::move(message));
  }
  default:
    return USB::kUSBInvalid;
  }
}

bool USB_HIDv5::AcceptsDevice(const USB::Device& device) const
{
  return device.HasClass(3);
}
} // namespace IOS::HLE
