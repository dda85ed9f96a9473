/*
 * Ties a set of groups to a default device and to its section of the configuration. Loading and
 * SetDefaultDevice only store values; UpdateReferences must run afterwards to bind the expressions
 * to the devices. Each step except the plain device accessors holds the state lock, so readers
 * that take it do not see a half-loaded controller.
 */
#include "InputCommon/EmulatedControllers/EmulatedController.h"

#include <mutex>
#include <utility>

#include "InputCommon/ControllerInterface/ControllerInterface.h"
#include "InputCommon/EmulatedControllers/ControlGroup.h"

namespace ControllerEmu
{
namespace
{
constexpr const char* kDeviceKey = "Device";
} // namespace

EmulatedController::~EmulatedController() = default;

void EmulatedController::LoadDefaults()
{
  const auto lock = GetStateLock();
  // An empty section has no keys, so the groups fall back to their defaults. The device is left as
  // it was, and stays so if there is no default device to set.
  LoadConfig(Common::IniFile::Section());
  const std::string device = g_controller_interface.GetDefaultDeviceString();
  if (!device.empty())
    SetDefaultDevice(device);
}

void EmulatedController::UpdateReferences(const ControllerInterface& devices)
{
  // Together, so a thread that holds either one and waits for the other cannot deadlock us.
  std::unique_lock state_lock(GetStateMutex(), std::defer_lock);
  std::unique_lock devices_lock(devices.GetDevicesMutex(), std::defer_lock);
  std::lock(state_lock, devices_lock);

  m_default_device_is_connected = devices.HasConnectedDevice(m_default_device);
  ciface::ExpressionParser::ExpressionEnvironment env(m_expression_vars, devices, m_default_device);
  // Locks the state mutex a second time on this thread, which works only because it is recursive.
  ControlGroupContainer::UpdateReferences(env);
  ciface::ExpressionParser::ExpressionEnvironment::PruneUnusedVariables(m_expression_vars);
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
  // Does not refresh m_default_device_is_connected; that waits for the next UpdateReferences.
  m_default_device.FromString(device);
}

const ciface::Core::DeviceQualifier& EmulatedController::GetDefaultDevice() const
{
  return m_default_device;
}

} // namespace ControllerEmu
