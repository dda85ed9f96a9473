#pragma once

// "/dev/usb/hid" on the IOS versions before the USBv5 interfaces: shows the guest the HID-class
// devices under small IOS ids, reports the attached set through one long-pending device-change
// request and carries control and interrupt transfers as V4 messages.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "Core/IOS/USB/Host.h"

class PointerWrap;

namespace IOS::HLE
{
class USB_HIDv4 final : public USBHostDevice
{
public:
  USB_HIDv4(EmulationKernel& ios, const std::string& device_name);
  ~USB_HIDv4() override;

  std::optional<IPCReply> IOCtl(const IOCtlRequest& request) override;
  void DoState(PointerWrap& p) override;

  // The size of the device-change request's output buffer.
  static constexpr u32 kDeviceChangeBufferSize = 0x600;

private:
  std::shared_ptr<USB::Device> GetDeviceByIOSId(s32 ios_id) const;
  std::optional<IPCReply> GetDeviceChange(const IOCtlRequest& request);
  IPCReply Shutdown(const IOCtlRequest& request);
  std::optional<IPCReply> CancelInterrupt(const IOCtlRequest& request);
  std::optional<IPCReply> Transfer(const IOCtlRequest& request);
  s32 SubmitHIDv4Transfer(USB::Device& device, const IOCtlRequest& request);

  void OnDeviceChange(DeviceChange change, std::shared_ptr<USB::Device> device) override;
  bool AcceptsDevice(const USB::Device& device) const override;
  // Called with the hook mutex held.
  void AnswerDeviceChangeHook();
  std::vector<u8> BuildDeviceEntry(const USB::Device& device) const;

  bool m_has_pending_changes = true;
  bool m_report_after_shutdown = false;
  std::mutex m_devicechange_hook_request_mutex;
  std::unique_ptr<IOCtlRequest> m_devicechange_hook_request;

  mutable std::mutex m_id_map_mutex;
  std::map<s32, u64> m_ios_ids;
  std::map<u64, s32> m_device_ids;
};
} // namespace IOS::HLE
