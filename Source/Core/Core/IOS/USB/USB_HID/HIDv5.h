#pragma once

// "/dev/usb/hid" on the IOS versions with the USBv5 interfaces: the HID-class devices, one table
// entry per interface, with control and interrupt transfers.

#include <array>
#include <optional>
#include <string>

#include "Common/CommonTypes.h"
#include "Core/IOS/USB/USBV5.h"

namespace IOS::HLE
{
class USB_HIDv5 final : public USBV5HostDevice
{
public:
  USB_HIDv5(EmulationKernel& ios, const std::string& device_name);
  ~USB_HIDv5() override;

  std::optional<IPCReply> IOCtl(const IOCtlRequest& request) override;
  std::optional<IPCReply> IOCtlV(const IOCtlVRequest& request) override;

  static constexpr u32 kDeviceInfoSize = 96;

private:
  struct AdditionalDeviceData
  {
    u8 interrupt_in_endpoint = 0;
    u8 interrupt_out_endpoint = 0;
  };

  IPCReply GetDeviceInfo(USBV5DeviceEntry& entry, const IOCtlRequest& request);
  IPCReply CancelEndpoint(USBV5DeviceEntry& entry, const IOCtlRequest& request);
  s32 SubmitHIDv5Transfer(USB::Device& device, USBV5DeviceEntry& entry,
                          const IOCtlVRequest& request);
  bool AcceptsDevice(const USB::Device& device) const override;
  bool PutsInterfaceInDeviceId() const override { return true; }

  std::array<AdditionalDeviceData, kMaxEntries> m_additional_device_data{};
};
} // namespace IOS::HLE
