#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Common/IniFile.h"
#include "InputCommon/ControllerInterface/CoreDevice.h"
#include "InputCommon/EmulatedControllers/ControlGroup.h"

class InputConfig;

namespace ControllerEmu
{
// One emulated controller: its section of the configuration file and its default device.
class EmulatedController
{
public:
  virtual ~EmulatedController();

  // The section name of this controller in its configuration file.
  virtual std::string GetName() const = 0;
  virtual std::string GetDisplayName() const;
  virtual InputConfig* GetConfig() const = 0;

  // Every setting back to its default; concrete controllers add their default bindings.
  virtual void LoadDefaults();

  // The keys of the section of each group in `groups`, under `base`.
  virtual void LoadGroupsConfig(const Common::IniFile::Section& section, const std::string& base);
  virtual void SaveGroupsConfig(Common::IniFile::Section* section, const std::string& base);

  void LoadConfig(const Common::IniFile::Section& section);
  void SaveConfig(Common::IniFile::Section* section);

  void SetDefaultDevice(const std::string& device);
  const ciface::Core::DeviceQualifier& GetDefaultDevice() const;

  // Asked for each control the controller reads, with its group and control names and its
  // physical value; a returned value is used instead.
  using InputOverrideFunction = std::function<std::optional<double>(
      std::string_view group, std::string_view control, double current_value)>;
  void SetOverrideCallback(InputOverrideFunction callback);
  void ClearOverrideCallback();
  // The value the controller uses for one control: the override's, else the physical one.
  double ApplyOverride(std::string_view group, std::string_view control, double value) const;

  // The one lock of every controller's state, held by readers and loaders alike.
  static std::unique_lock<std::recursive_mutex> GetStateLock();

  // In the order of the controller's layout.
  std::vector<std::unique_ptr<ControlGroup>> groups;

private:
  ciface::Core::DeviceQualifier m_default_device;
  InputOverrideFunction m_override_callback;
};
} // namespace ControllerEmu
