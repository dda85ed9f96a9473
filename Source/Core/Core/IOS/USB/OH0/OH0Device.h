#pragma once

// A device node "/dev/usb/oh0/<vid>/<pid>" (both hexadecimal), made by the kernel when the guest
// opens such a path; it forwards every request to the OH0 root with the id of the device it
// opened.

#include <memory>
#include <optional>
#include <string>

#include "Common/CommonTypes.h"
#include "Core/IOS/Device.h"

class PointerWrap;

namespace IOS::HLE
{
class OH0;

class OH0DeviceNode final : public Device
{
public:
  OH0DeviceNode(EmulationKernel& ios, const std::string& device_name);

  void DoState(PointerWrap& p) override;
  std::optional<IPCReply> Open(const OpenRequest& request) override;
  std::optional<IPCReply> Close(u32 fd) override;
  std::optional<IPCReply> IOCtl(const IOCtlRequest& request) override;
  std::optional<IPCReply> IOCtlV(const IOCtlVRequest& request) override;

private:
  // "/dev/usb/oh0/<vid>/<pid>" gives the ids; any other shape (more parts, ids that are not
  // hexadecimal numbers of 16 bits) leaves both 0, and the open is refused.
  void ParseDevicePath();

  std::shared_ptr<OH0> m_oh0;
  u16 m_vid = 0;
  u16 m_pid = 0;
  u64 m_device_id = 0;
};
} // namespace IOS::HLE
