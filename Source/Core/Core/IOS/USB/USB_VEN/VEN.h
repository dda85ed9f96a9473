#pragma once

// "/dev/usb/ven" on the IOS versions with the USBv5 interfaces: every device, one table entry per
// interface, with control, interrupt, bulk and isochronous transfers.

#include <optional>
#include <string>

#include "Common/CommonTypes.h"
#include "Core/IOS/USB/USBV5.h"

namespace IOS::HLE
{
class USB_VEN final : public USBV5HostDevice
{
public:
  USB_VEN(EmulationKernel& ios, const std::string& device_name);
  ~USB_VEN() override;

  std::optional<IPCReply> IOCtl(const IOCtlRequest& request) override;
  std::optional<IPCReply> IOCtlV(const IOCtlVRequest& request) override;

  static constexpr u32 kDeviceInfoSize = 192;

private:
  IPCReply GetDeviceInfo(USBV5DeviceEntry& entry, const IOCtlRequest& request);
  IPCReply CancelEndpoint(USBV5DeviceEntry& entry, const IOCtlRequest& request);
  s32 SubmitVENTransfer(USB::Device& device, USBV5DeviceEntry& entry, const IOCtlVRequest& request);
  bool PutsInterfaceInDeviceId() const override { return false; }
};
} // namespace IOS::HLE
