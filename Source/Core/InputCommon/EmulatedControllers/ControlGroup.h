#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/Formats/IniFile.h"
#include "InputCommon/EmulatedControllers/NumericSetting.h"
#include "InputCommon/Expressions/ControlReference.h"

namespace ciface::ExpressionParser
{
class ExpressionEnvironment;
}

namespace ControllerEmu
{
// Tells consumers which group class a group is.
enum class GroupType : u32
{
  Other = 0,
  Stick = 1,
  MixedTriggers = 2,
  Buttons = 3,
  Force = 4,
  Attachments = 5,
  Tilt = 6,
  Cursor = 7,
  Triggers = 8,
  Slider = 9,
  Shake = 10,
  IMUAccelerometer = 11,
  IMUGyroscope = 12,
  IMUCursor = 13,
  IRPassthrough = 14,
};

// Carried for user interfaces only.
enum Translatability : u32
{
  DoNotTranslate = 0,
  Translate = 1,
};

class Control
{
public:
  virtual ~Control() = default;

  std::unique_ptr<ControlReference> control_ref;
  const Translatability translate;
  const std::string name;
  const std::string ui_name;

protected:
  Control(std::unique_ptr<ControlReference> ref, Translatability translate, std::string name,
          std::string ui_name);
};

class Input final : public Control
{
public:
  Input(Translatability translate, std::string name, std::string ui_name);
};

class Output final : public Control
{
public:
  Output(Translatability translate, std::string name);
};

// Asked with (group name, control or axis name, computed value); a returned value replaces it.
using InputOverrideFunction = std::function<std::optional<ControlState>(
    std::string_view group, std::string_view control, ControlState current_value)>;

// A named, ordered list of controls and numeric settings, saved as keys
// "<base><group>/<control>" and "<base><group>/<setting>" of a controller's section.
class ControlGroup
{
public:
  // Whether the group has an "Enabled" setting, and its default.
  enum class DefaultValue : u32
  {
    AlwaysEnabled = 0,
    Enabled = 1,
    Disabled = 2,
  };

  explicit ControlGroup(std::string name, GroupType type = GroupType::Other,
                        DefaultValue default_value = DefaultValue::AlwaysEnabled);
  ControlGroup(std::string name, std::string ui_name, GroupType type,
               DefaultValue default_value = DefaultValue::AlwaysEnabled);
  virtual ~ControlGroup();

  virtual void LoadConfig(const Common::IniFile::Section& section, const std::string& base);
  virtual void SaveConfig(Common::IniFile::Section* section, const std::string& base);
  virtual void UpdateReferences(ciface::ExpressionParser::ExpressionEnvironment& env);

  void AddInput(Translatability translate, std::string name);
  void AddInput(Translatability translate, std::string name, std::string ui_name);
  void AddOutput(Translatability translate, std::string name);
  // `index` is one of the group's fixed positions.
  void SetControlExpression(std::size_t index, std::string expression);
  bool AreInputsBound() const;

  template <typename T>
  void AddSetting(SettingValue<T>* value, const NumericSettingDetails& details, T default_value,
                  T min_value, T max_value)
  {
    numeric_settings.emplace_back(
        std::make_unique<NumericSetting<T>>(value, details, default_value, min_value, max_value));
    value->SetValue(default_value);
  }
  void AddDeadzoneSetting(SettingValue<double>* value, double maximum_deadzone);
  void AddVirtualNotchSetting(SettingValue<double>* value, double max_virtual_notch_deg);

  // The key group + control name + "/Range", in percent.
  static void LoadRange(const Common::IniFile::Section& section, const std::string& group,
                        const Control& control, double default_percent);
  static void SaveRange(Common::IniFile::Section* section, const std::string& group,
                        const Control& control, double default_percent);

  // The state of a control, with the override applied when there is one.
  ControlState GetControlState(std::size_t index, const InputOverrideFunction* override) const;

  const std::string name;
  const std::string ui_name;
  const GroupType type;
  const DefaultValue default_value;

  SettingValue<bool> enabled;
  std::unique_ptr<NumericSetting<bool>> enabled_setting;
  std::vector<std::unique_ptr<Control>> controls;
  std::vector<std::unique_ptr<NumericSettingBase>> numeric_settings;
};
} // namespace ControllerEmu
