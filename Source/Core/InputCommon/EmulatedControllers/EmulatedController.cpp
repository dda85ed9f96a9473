#include "InputCommon/EmulatedControllers/EmulatedController.h"

#include <utility>

#include "InputCommon/EmulatedControllers/ControlGroup.h"

namespace ControllerEmu
{
namespace
{
constexpr const char* kDeviceKey = "Device";

std::recursive_mutex s_state_mutex;
} // namespace

EmulatedController::~EmulatedController() = default;

void EmulatedController::SetOverrideCallback(InputOverrideFunction callback)
{
  const auto lock = GetStateLock();
  m_override_callback = std::move(callback);
}

void EmulatedController::ClearOverrideCallback()
{
  const auto lock = GetStateLock();
  m_override_callback = nullptr;
}

double EmulatedController::ApplyOverride(std::string_view group, std::string_view control,
                                         double value) const
{
  if (!m_override_callback)
    return value;
  return m_override_callback(group, control, value).value_or(value);
}

std::string EmulatedController::GetDisplayName() const
{
  return GetName();
}

void EmulatedController::LoadDefaults()
{
  const auto lock = GetStateLock();
  LoadConfig(Common::IniFile::Section());
}

void EmulatedController::LoadGroupsConfig(const Common::IniFile::Section& section,
                                          const std::string& base)
{
  for (const auto& group : groups)
    group->LoadConfig(section, base);
}

void EmulatedController::SaveGroupsConfig(Common::IniFile::Section* section,
                                          const std::string& base)
{
  for (const auto& group : groups)
    group->SaveConfig(section, base);
}

void EmulatedController::LoadConfig(const Common::IniFile::Section& section)
{
  const auto lock = GetStateLock();
  std::string device;
  if (section.Get(kDeviceKey, &device) && !device.empty())
    SetDefaultDevice(device);
  LoadGroupsConfig(section, "");
}

void EmulatedController::SaveConfig(Common::IniFile::Section* section)
{
  const auto lock = GetStateLock();
  const std::string device = m_default_device.ToString();
  if (device.empty())
    section->Delete(kDeviceKey);
  else
    section->Set(kDeviceKey, device);
  SaveGroupsConfig(section, "");
}

void EmulatedController::SetDefaultDevice(const std::string& device)
{
  m_default_device.FromString(device);
}

const ciface::Core::DeviceQualifier& EmulatedController::GetDefaultDevice() const
{
  return m_default_device;
}

std::unique_lock<std::recursive_mutex> EmulatedController::GetStateLock()
{
  return std::unique_lock(s_state_mutex);
}
} // namespace ControllerEmu
