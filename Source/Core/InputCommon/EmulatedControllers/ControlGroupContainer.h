#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Common/Formats/IniFile.h"
#include "InputCommon/EmulatedControllers/ControlGroup.h"

namespace ciface::ExpressionParser
{
class ExpressionEnvironment;
}

namespace ControllerEmu
{
// Whatever owns control groups: an emulated controller, or one extension that plugs into one.
class ControlGroupContainer
{
public:
  virtual ~ControlGroupContainer();

  // The keys of the section of each group in `groups`, under `base`.
  virtual void LoadGroupsConfig(const Common::IniFile::Section& section, const std::string& base);
  virtual void SaveGroupsConfig(Common::IniFile::Section* section, const std::string& base);

  // The section name of this controller in its configuration file, or the extension's name.
  virtual std::string GetName() const = 0;
  virtual std::string GetDisplayName() const;

  // Binds every group's controls in `env`, under the controller-state lock.
  void UpdateReferences(ciface::ExpressionParser::ExpressionEnvironment& env);

  // Asked for each control the container reads, with its group and control names and its
  // physical value; a returned value is used instead.
  using InputOverrideFunction = std::function<std::optional<double>(
      std::string_view group, std::string_view control, double current_value)>;
  void SetOverrideCallback(InputOverrideFunction callback);
  void ClearOverrideCallback();
  // The value the container uses for one control: the override's, else the physical one.
  double ApplyOverride(std::string_view group, std::string_view control, double value) const;
  // Empty when no override is installed; the groups take it for their GetState.
  const InputOverrideFunction& GetOverrideCallback() const { return m_override_callback; }

  // The one lock of every controller's state, held by readers and loaders alike.
  static std::unique_lock<std::recursive_mutex> GetStateLock();
  static std::recursive_mutex& GetStateMutex();

  // In the order of loading, saving and binding.
  std::vector<std::unique_ptr<ControlGroup>> groups;

private:
  InputOverrideFunction m_override_callback;
};
} // namespace ControllerEmu
