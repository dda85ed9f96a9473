#pragma once

// The base of the guest's USB interfaces (OH0, HIDv4, USBv5): each keeps its own view of the
// scanner's device list, learns of insertions and removals by comparing the two, looks devices
// up by id and submits transfers for the interface.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Common/CommonTypes.h"
#include "Core/IOS/Device.h"
#include "Core/IOS/USB/Common.h"

class PointerWrap;

namespace IOS::HLE
{
class USBHostDevice : public Device
{
public:
  enum class DeviceChange
  {
    Inserted = 0,
    Removed = 1,
  };

  USBHostDevice(EmulationKernel& ios, const std::string& device_name);
  // Leaves the scanner, if the final class has not.
  ~USBHostDevice() override;

  std::optional<IPCReply> Open(const OpenRequest& request) override;
  void Update() override;
  void DoState(PointerWrap& p) override;

  // The scanner's notification, on its thread.
  void OnScannerUpdate(const std::map<u64, std::shared_ptr<USB::Device>>& devices);

protected:
  // Leaves the scanner: no notification runs once it returns. The final class calls it first
  // thing in its destructor, since the scan thread may otherwise notify a half-destroyed
  // interface.
  void UnregisterFromScanner();

  std::shared_ptr<USB::Device> GetDeviceById(u64 device_id) const;
  // Announces the devices absent from the new list as removed, then the new ones this interface
  // accepts as inserted, each in id order.
  void UpdateDevices(const std::map<u64, std::shared_ptr<USB::Device>>& new_devices);

  // The reply to a transfer request: none while the device carries it out, -6 without a device,
  // else the refusal (-4 for a positive one).
  std::optional<IPCReply> SubmitTransfer(USB::Device* device, u32 request,
                                         const std::function<s32()>& submit);
  // The same for a message a reader built: a malformed one is refused with -4 before the device
  // sees it.
  template <typename Message>
  std::optional<IPCReply> SubmitTransfer(USB::Device* device, u32 request,
                                         std::unique_ptr<Message> message)
  {
    if (!message->IsValid())
      return RefuseMessage(request, *message);
    return SubmitTransfer(
        device, request, [device, &message] { return device->SubmitTransfer(std::move(message)); });
  }

  // Hands the device a message a reader built, inside an interface's submit function: a
  // malformed one is logged and refused with -4 before the device sees it.
  template <typename Message>
  s32 SubmitMessage(USB::Device& device, u32 request, std::unique_ptr<Message> message) const
  {
    if (!message->IsValid())
      return RefuseMessage(request, *message).return_value;
    return device.SubmitTransfer(std::move(message));
  }

  // A device-change request kept for a later answer, in a savestate as its guest address (0 for
  // none). A loaded address is read back as a new request, kept only when it is an ioctl with
  // an output of out_size bytes, so that a damaged state cannot name some other block.
  void DoPendingRequestState(PointerWrap& p, std::unique_ptr<IOCtlRequest>& request,
                             u32 out_size) const;

  virtual void OnDeviceChange(DeviceChange, std::shared_ptr<USB::Device>) {}
  virtual void OnDeviceChangesDone() {}
  virtual bool AcceptsDevice(const USB::Device&) const { return true; }

  std::map<u64, std::shared_ptr<USB::Device>> m_devices;
  mutable std::recursive_mutex m_devices_mutex;

private:
  IPCReply RefuseMessage(u32 request, const USB::TransferCommand& message) const;

  bool m_has_initialised = false;
};
} // namespace IOS::HLE
