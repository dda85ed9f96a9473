#include "Core/IOS/IOSC.h"

namespace IOS::HLE
{
IOSC::IOSC(std::optional<u32> console_device_id) : m_console_device_id(console_device_id) {}

u32 IOSC::GetDeviceId() const
{
  return m_console_device_id.value_or(kDefaultDeviceId);
}

bool IOSC::IsUsingDefaultId() const
{
  return !m_console_device_id.has_value();
}
} // namespace IOS::HLE
