#pragma once

// "/dev/usb/oh0": the oldest of the guest's USB interfaces. The root lists devices by class and
// keeps hooks that are answered when a device is plugged in or pulled out; each device is
// opened through a node of its own (OH0Device.h), which hands its requests back to the root
// with the device's id.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "Common/CommonTypes.h"
#include "Core/IOS/USB/Host.h"

class PointerWrap;

namespace IOS::HLE
{
class OH0 final : public USBHostDevice
{
public:
  OH0(EmulationKernel& ios, const std::string& device_name);
  ~OH0() override;

  std::optional<IPCReply> Open(const OpenRequest& request) override;
  std::optional<IPCReply> IOCtl(const IOCtlRequest& request) override;
  std::optional<IPCReply> IOCtlV(const IOCtlVRequest& request) override;
  void DoState(PointerWrap& p) override;

  // The per-device side, called by the nodes.
  std::pair<s32, u64> DeviceOpen(u16 vid, u16 pid);
  void DeviceClose(u64 device_id);
  std::optional<IPCReply> DeviceIOCtl(u64 device_id, const IOCtlRequest& request);
  std::optional<IPCReply> DeviceIOCtlV(u64 device_id, const IOCtlVRequest& request);

private:
  // Insertion hooks are keyed by vendor id in the low 16 bits and product id in the high 16;
  // only the vendor id takes part in comparisons, so a vendor has one hook at most.
  struct VendorOrder
  {
    bool operator()(u32 a, u32 b) const { return (a & 0xFFFF) < (b & 0xFFFF); }
  };

  IPCReply GetDeviceList(const IOCtlVRequest& request) const;
  IPCReply GetRhDesca(const IOCtlRequest& request) const;
  IPCReply GetRhPortStatus(const IOCtlVRequest& request) const;
  IPCReply SetRhPortStatus(const IOCtlVRequest& request);
  std::optional<IPCReply> RegisterInsertionHook(const IOCtlVRequest& request);
  std::optional<IPCReply> RegisterInsertionHookWithID(const IOCtlVRequest& request);
  std::optional<IPCReply> RegisterClassChangeHook(const IOCtlVRequest& request);
  IPCReply CancelInsertionHook(const IOCtlRequest& request);
  bool HasDeviceWithIds(u16 vid, u16 pid) const;
  void OnDeviceChange(DeviceChange change, std::shared_ptr<USB::Device> device) override;
  void AnswerInsertionHook(u16 vid, s32 result);
  void AnswerRemovalHook(u64 device_id, s32 result);
  s32 SubmitDeviceTransfer(USB::Device& device, const IOCtlVRequest& request);

  std::map<u32, u32, VendorOrder> m_insertion_hooks;
  std::map<u64, u32> m_removal_hooks;
  // Guarded by the host's device mutex.
  std::set<u64> m_opened_devices;
  std::mutex m_hooks_mutex;
};
} // namespace IOS::HLE
