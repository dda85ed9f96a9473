#pragma once

// The USBv5 interfaces (HID and VEN): their shared base, which gives every interface of a device
// a slot in a 32-entry table, reports the table through one pending device-change request and
// routes per-device requests to the entry a 4-byte device id names; and their transfer messages,
// read from the ioctlv's command block in[0], with the data buffer in vector 1 (vector 2 for
// isochronous transfers, whose packet sizes are in vector 1).

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Common/CommonTypes.h"
#include "Core/IOS/USB/Common.h"
#include "Core/IOS/USB/Host.h"

class PointerWrap;

namespace IOS::HLE::USB
{
struct V5CtrlMessage final : CtrlMessage
{
  V5CtrlMessage(EmulationKernel& ios, const IOCtlVRequest& ioctlv);
};

struct V5BulkMessage final : BulkMessage
{
  V5BulkMessage(EmulationKernel& ios, const IOCtlVRequest& ioctlv);
};

struct V5IntrMessage final : IntrMessage
{
  V5IntrMessage(EmulationKernel& ios, const IOCtlVRequest& ioctlv);
};

// Its packet sizes must add up to its length.
struct V5IsoMessage final : IsoMessage
{
  V5IsoMessage(EmulationKernel& ios, const IOCtlVRequest& ioctlv);
};
} // namespace IOS::HLE::USB

namespace IOS::HLE
{
// One interface of a device, as the guest's device ids name it.
struct USBV5DeviceEntry
{
  // A byte rather than a bool, so that a loaded state cannot hold a value a bool may not.
  u8 in_use = 0;
  u8 interface_number = 0;
  u16 number = 0;
  u32 unused = 0;
  u64 host_id = 0;
};
static_assert(sizeof(USBV5DeviceEntry) == 16);

class USBV5HostDevice : public USBHostDevice
{
public:
  using USBHostDevice::USBHostDevice;

  void DoState(PointerWrap& p) override;

  static constexpr std::size_t kMaxEntries = 32;
  // The first device number; each batch of changes takes the next.
  static constexpr u16 kFirstDeviceNumber = 33;
  // The size of the device-change request's output: one 12-byte record per entry.
  static constexpr u32 kDeviceChangeBufferSize = 0x180;

protected:
  // The requests both interfaces answer alike, by ioctl number.
  enum : u32
  {
    IOCTL_USBV5_GETVERSION = 0,
    IOCTL_USBV5_GETDEVICECHANGE = 1,
    IOCTL_USBV5_SHUTDOWN = 2,
    IOCTL_USBV5_GETDEVPARAMS = 3,
    IOCTL_USBV5_ATTACHFINISH = 6,
    IOCTL_USBV5_SETALTERNATE = 7,
    IOCTL_USBV5_SUSPEND_RESUME = 16,
    IOCTL_USBV5_CANCELENDPOINT = 17,
    IOCTLV_USBV5_CTRLMSG = 18,
    IOCTLV_USBV5_INTRMSG = 19,
    IOCTLV_USBV5_ISOMSG = 20,
    IOCTLV_USBV5_BULKMSG = 21,
  };
  // The size of a per-device request's input buffer.
  static constexpr u32 kDeviceRequestSize = 32;

  using EntryHandler = std::function<IPCReply(USBV5DeviceEntry&)>;
  using TransferSubmitter =
      std::function<s32(USB::Device&, USBV5DeviceEntry&, const IOCtlVRequest&)>;

  // Logs the request and answers those both interfaces handle alike (0, 1, 2, 6, 16); any other
  // is dumped as unknown and answered 0.
  std::optional<IPCReply> HandleCommonIOCtl(const IOCtlRequest& request);
  IPCReply GetVersion(const IOCtlRequest& request) const;
  std::optional<IPCReply> GetDeviceChange(const IOCtlRequest& request);
  IPCReply Shutdown(const IOCtlRequest& request);
  // Runs the handler on the entry the request's input names (an input of exactly 32 bytes);
  // -4 without one.
  IPCReply WithDeviceEntry(const IOCtlRequest& request, const EntryHandler& handler);
  IPCReply SetAlternateSetting(USBV5DeviceEntry& entry, const IOCtlRequest& request);
  IPCReply SuspendResume(USBV5DeviceEntry& entry, const IOCtlRequest& request);
  // A V5 transfer on the entry in[0] names; vector checks are the caller's.
  std::optional<IPCReply> HandleTransfer(const IOCtlVRequest& request,
                                         const TransferSubmitter& submit);
  // Zeroes the device-info output and writes the device id and the descriptors every
  // interface reports at their offsets; the interface's own descriptor is returned, none when
  // the entry has no such alternate setting.
  std::optional<USB::InterfaceDescriptor>
  WriteDeviceInfo(const IOCtlRequest& request, USB::Device& device, const USBV5DeviceEntry& entry,
                  u32 descriptor_offset, u32 config_offset, u32 interface_offset) const;

  // Index of an entry, for the interfaces' own per-entry data.
  std::size_t IndexOf(const USBV5DeviceEntry& entry) const;

  void OnDeviceChange(DeviceChange change, std::shared_ptr<USB::Device> device) override;
  void OnDeviceChangesDone() override;
  // Whether a device-change record carries the interface number in its first byte (HID) or
  // 0xE7 (VEN).
  virtual bool PutsInterfaceInDeviceId() const = 0;

  // Drops the pending device-change request unanswered, as the interface goes away.
  void DropDeviceChangeRequest();

  // Guards the table; taken after the host's device mutex and the hook mutex.
  mutable std::mutex m_usbv5_devices_mutex;
  std::array<USBV5DeviceEntry, kMaxEntries> m_usbv5_devices{};

private:
  USBV5DeviceEntry* FindDeviceEntry(const IOCtlRequest& request);
  USBV5DeviceEntry* FindDeviceEntry(u32 id_address);
  // Called with the hook mutex held.
  void AnswerDeviceChangeHook();

  bool m_has_pending_changes = true;
  std::mutex m_devicechange_hook_request_mutex;
  std::unique_ptr<IOCtlRequest> m_devicechange_hook_request;
  u16 m_current_device_number = kFirstDeviceNumber;
};
} // namespace IOS::HLE
