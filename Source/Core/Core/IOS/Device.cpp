/*
 * Gives devices their default behaviour: opening and closing succeed and flip one active flag,
 * while other requests get IPC_EINVAL until a derived class overrides them.
 */
#include "Core/IOS/Device.h"

#include "Common/ChunkFile.h"

namespace IOS::HLE
{
Device::Device(EmulationKernel& ios, const std::string& device_name, DeviceType type)
    : m_ios(ios), m_name(device_name), m_device_type(type)
{
}

Device::~Device() = default;

// The order of these calls is the layout of the saved state, so changing it breaks states already
// written.
void Device::DoState(PointerWrap& p)
{
  p.Do(m_name);
  p.Do(m_device_type);
  p.Do(m_is_active);
}

std::optional<IPCReply> Device::Open(const OpenRequest&)
{
  // A flag, not a count: after two opens, one close clears it.
  m_is_active = true;
  return IPCReply{IPC_SUCCESS};
}

std::optional<IPCReply> Device::Close(u32)
{
  m_is_active = false;
  return IPCReply{IPC_SUCCESS};
}

std::optional<IPCReply> Device::Seek(const SeekRequest&)
{
  return IPCReply{IPC_EINVAL};
}

std::optional<IPCReply> Device::Read(const ReadWriteRequest&)
{
  return IPCReply{IPC_EINVAL};
}

std::optional<IPCReply> Device::Write(const ReadWriteRequest&)
{
  return IPCReply{IPC_EINVAL};
}

std::optional<IPCReply> Device::IOCtl(const IOCtlRequest&)
{
  return IPCReply{IPC_EINVAL};
}

std::optional<IPCReply> Device::IOCtlV(const IOCtlVRequest&)
{
  return IPCReply{IPC_EINVAL};
}
} // namespace IOS::HLE
