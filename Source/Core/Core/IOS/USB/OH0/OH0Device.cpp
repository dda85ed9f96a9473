/*
 * Turns the two ids in a node's path into an opened device, then relays requests to the root with
 * that device's id. The path is parsed once at construction; Open looks up the root and asks it
 * for a device, and Close gives the device back.
 */
#include "Core/IOS/USB/OH0/OH0Device.h"

#include <charconv>
#include <string_view>
#include <vector>

#include "Common/ChunkFile.h"
#include "Core/IOS/IOS.h"
#include "Core/IOS/USB/Common.h"
#include "Core/IOS/USB/OH0/OH0.h"

namespace IOS::HLE
{
namespace
{
// Null when no device has that name or when it is not an OH0; callers must test for it.
std::shared_ptr<OH0> GetRoot(EmulationKernel& ios)
{
  return std::dynamic_pointer_cast<OH0>(ios.GetDeviceByName("/dev/usb/oh0"));
}

// The whole text must be a hexadecimal number that fits 16 bits: "12ab" gives 0x12AB, while
// "12xy", "12345", a "0x" prefix and an empty text fail.
bool ParseHex16(std::string_view text, u16& value)
{
  const char* const end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, 16);
  return ec == std::errc{} && ptr == end;
}
} // namespace

OH0DeviceNode::OH0DeviceNode(EmulationKernel& ios, const std::string& device_name)
    : Device(ios, device_name, DeviceType::OH0)
{
  ParseDevicePath();
}

void OH0DeviceNode::ParseDevicePath()
{
  // Empty parts are skipped, so "/dev/usb/oh0/12ab/34" gives five parts, with the ids at indexes 3
  // and 4.
  std::vector<std::string_view> parts;
  std::string_view rest = m_name;
  while (!rest.empty())
  {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (!part.empty())
      parts.push_back(part);
    if (slash == std::string_view::npos)
      break;
    rest.remove_prefix(slash + 1);
  }
  // Locals hold the ids until both have parsed, so a bad product id does not leave the vendor id
  // set alone.
  u16 vid = 0;
  u16 pid = 0;
  if (parts.size() != 5 || !ParseHex16(parts[3], vid) || !ParseHex16(parts[4], pid))
    return;
  m_vid = vid;
  m_pid = pid;
}

void OH0DeviceNode::DoState(PointerWrap& p)
{
  // The root pointer is looked up again and not put in the stream.
  m_oh0 = GetRoot(m_ios);
  Device::DoState(p);
  p.Do(m_vid);
  p.Do(m_pid);
  p.Do(m_device_id);
}

std::optional<IPCReply> OH0DeviceNode::Open(const OpenRequest&)
{
  if (m_vid == 0 && m_pid == 0)
    return IPCReply(USB::kUSBNoDevice);
  m_oh0 = GetRoot(m_ios);
  if (!m_oh0)
    return IPCReply(USB::kUSBNoDevice);
  const auto [result, device_id] = m_oh0->DeviceOpen(m_vid, m_pid);
  // Stored on failure as well, when it is 0.
  m_device_id = device_id;
  if (result == IPC_SUCCESS)
    m_is_active = true;
  return IPCReply(result);
}

std::optional<IPCReply> OH0DeviceNode::Close(u32 fd)
{
  if (m_oh0)
    m_oh0->DeviceClose(m_device_id);
  return Device::Close(fd);
}

std::optional<IPCReply> OH0DeviceNode::IOCtl(const IOCtlRequest& request)
{
  if (!m_oh0)
    return IPCReply(USB::kUSBNoDevice);
  return m_oh0->DeviceIOCtl(m_device_id, request);
}

std::optional<IPCReply> OH0DeviceNode::IOCtlV(const IOCtlVRequest& request)
{
  if (!m_oh0)
    return IPCReply(USB::kUSBNoDevice);
  return m_oh0->DeviceIOCtlV(m_device_id, request);
}
} // namespace IOS::HLE
