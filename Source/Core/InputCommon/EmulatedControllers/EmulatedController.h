#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Common/Formats/IniFile.h"
#include "InputCommon/ControllerInterface/CoreDevice.h"
#include "InputCommon/EmulatedControllers/ControlGroup.h"
#include "InputCommon/EmulatedControllers/ControlGroupContainer.h"
#include "InputCommon/Expressions/Expression.h"

class ControllerInterface;
class InputConfig;

namespace ControllerEmu
{
// One emulated controller: its section of the configuration file and its default device.
class EmulatedController : public ControlGroupContainer
{
public:
  ~EmulatedController() override;

  virtual InputConfig* GetConfig() const = 0;

  // Every setting back to its default and the controller interface's default device;
  // concrete controllers call this first and then add their default bindings.
  virtual void LoadDefaults();

  void LoadConfig(const Common::IniFile::Section& section);
  void SaveConfig(Common::IniFile::Section* section);

  void SetDefaultDevice(const std::string& device);
  const ciface::Core::DeviceQualifier& GetDefaultDevice() const;
  // Whether the default device was present at the last UpdateReferences.
  bool IsDefaultDeviceConnected() const { return m_default_device_is_connected; }

  // Binds every control to the devices the interface holds now; run after every device change.
  void UpdateReferences(const ControllerInterface& devices);
  using ControlGroupContainer::UpdateReferences;

private:
  ciface::ExpressionParser::VariableTable m_expression_vars;
  ciface::Core::DeviceQualifier m_default_device;
  bool m_default_device_is_connected = false;
};
} // namespace ControllerEmu
