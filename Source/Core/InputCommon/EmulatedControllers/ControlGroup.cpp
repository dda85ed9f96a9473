/*
 * Implements the named group that holds controls and settings, and moves them between memory and
 * an ini section. The constructor decides whether the group can be switched off, the Add methods
 * append in call order, and that order gives each control the index by which it is later read.
 * LoadConfig only stores expressions and ranges; UpdateReferences passes an environment to them
 * afterwards. Saving deletes a control's key when its value is the default, and loading turns a
 * missing key back into that default.
 */
#include "InputCommon/EmulatedControllers/ControlGroup.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Common/Text/StringUtil.h"
#include "InputCommon/Expressions/Expression.h"

namespace ControllerEmu
{
Control::Control(std::unique_ptr<ControlReference> ref, Translatability translate_,
                 std::string name_, std::string ui_name_)
    : control_ref(std::move(ref)), translate(translate_), name(std::move(name_)),
      ui_name(std::move(ui_name_))
{
}

Input::Input(Translatability translate_, std::string name_, std::string ui_name_)
    : Control(std::make_unique<InputReference>(), translate_, std::move(name_), std::move(ui_name_))
{
}

Output::Output(Translatability translate_, std::string name_)
    : Control(std::make_unique<OutputReference>(), translate_, name_, name_)
{
}

ControlGroup::ControlGroup(std::string name_, GroupType type_, DefaultValue default_value_)
    : ControlGroup(name_, name_, type_, default_value_)
{
}

ControlGroup::ControlGroup(std::string name_, std::string ui_name_, GroupType type_,
                           DefaultValue default_value_)
    : name(std::move(name_)), ui_name(std::move(ui_name_)), type(type_),
      default_value(default_value_)
{
  // An always-enabled group has no such setting: enabled_setting stays null, which is why loading,
  // saving and binding test it first.
  if (default_value == DefaultValue::AlwaysEnabled)
    return;
  const bool on = default_value == DefaultValue::Enabled;
  enabled_setting = std::make_unique<NumericSetting<bool>>(
      &enabled, NumericSettingDetails("Enabled", nullptr, nullptr, "Enabled"), on, false, true);
  // Set here as AddSetting does for other settings, so the group holds its default before any
  // configuration is loaded.
  enabled.SetValue(on);
}

ControlGroup::~ControlGroup() = default;

void ControlGroup::AddInput(Translatability translate, std::string control_name)
{
  std::string ui = control_name;
  AddInput(translate, std::move(control_name), std::move(ui));
}

void ControlGroup::AddInput(Translatability translate, std::string control_name,
                            std::string control_ui_name)
{
  // Appended at the end, so the index of a control is the number of controls added before it.
  // Inserting one earlier shifts the indices that derived groups use.
  controls.emplace_back(
      std::make_unique<Input>(translate, std::move(control_name), std::move(control_ui_name)));
}

void ControlGroup::AddOutput(Translatability translate, std::string control_name)
{
  controls.emplace_back(std::make_unique<Output>(translate, std::move(control_name)));
}

void ControlGroup::AddDeadzoneSetting(SettingValue<double>* value, double maximum_deadzone)
{
  AddSetting(
      value,
      NumericSettingDetails("Dead Zone", "%", "Input strength to ignore and remap.", "Dead Zone"),
      0.0, 0.0, maximum_deadzone);
}

void ControlGroup::AddVirtualNotchSetting(SettingValue<double>* value, double max_virtual_notch_deg)
{
  AddSetting(value,
             NumericSettingDetails("Virtual Notches", "°",
                                   "Snap the thumbstick position to the nearest octagonal axis.",
                                   "Virtual Notches", SettingVisibility::Advanced),
             0.0, 0.0, max_virtual_notch_deg);
}

bool ControlGroup::AreInputsBound() const
{
  // False for a group without controls. Outputs share this list with inputs, so a bound output
  // counts as well.
  return std::any_of(controls.begin(), controls.end(),
                     [](const auto& control) { return control->control_ref->BoundCount() > 0; });
}

ControlState ControlGroup::GetControlState(std::size_t index,
                                           const InputOverrideFunction* override) const
{
  // The index is not checked here, unlike in SetControlExpression; the caller must keep it below
  // controls.size().
  const Control& control = *controls[index];
  const ControlState state = control.control_ref->State();
  // Two cases mean "no override": a null pointer, and a pointer to an empty function, which would
  // throw if called.
  if (!override || !*override)
    return state;
  return (*override)(name, control.name, state).value_or(state);
}

void ControlGroup::UpdateReferences(ciface::ExpressionParser::ExpressionEnvironment& env)
{
  // Held apart from numeric_settings, so the loop over those would miss it.
  if (enabled_setting)
    enabled_setting->GetInputReference().UpdateReference(env);
  for (const auto& control : controls)
    control->control_ref->UpdateReference(env);
  for (const auto& setting : numeric_settings)
    setting->GetInputReference().UpdateReference(env);
}

void ControlGroup::SetControlExpression(std::size_t index, std::string expression)
{
  // at() throws std::out_of_range for an index past the last control.
  controls.at(index)->control_ref->SetExpression(std::move(expression));
}

void ControlGroup::LoadConfig(const Common::IniFile::Section& section, const std::string& base)
{
  // With an empty base, a group "Stick" and a control "Up", the keys are "Stick/Up" and
  // "Stick/Up/Range".
  const std::string group = base + name + "/";
  if (enabled_setting)
    enabled_setting->LoadFromIni(section, group);
  for (const auto& setting : numeric_settings)
    setting->LoadFromIni(section, group);
  for (const auto& control : controls)
  {
    std::string expression;
    // A missing key gives an empty expression, which replaces the old one. Loading an empty
    // section therefore clears every control of the group.
    section.Get(group + control->name, &expression, "");
    control->control_ref->SetExpression(std::move(expression));

    LoadRange(section, group, *control, 100);
  }
}

void ControlGroup::LoadRange(const Common::IniFile::Section& section, const std::string& group,
                             const Control& control, double default_percent)
{
  // A missing or unreadable range is the default; one that is not finite would reach the pad's
  // bytes.
  std::string text;
  double percent = default_percent;
  if (section.Get(group + control.name + "/Range", &text))
  {
    // The default is assigned again because a failed parse or a text such as "nan" may have
    // changed `percent`.
    if (!Common::TryParse(text, &percent) || !std::isfinite(percent))
      percent = default_percent;
  }
  // The key is in percent, the range a factor: "50" becomes 0.5 and the default of 100 becomes 1.
  control.control_ref->range = percent / 100;
}

void ControlGroup::SaveRange(Common::IniFile::Section* section, const std::string& group,
                             const Control& control, double default_percent)
{
  const double percent = control.control_ref->range * 100;
  // The default must be the one passed to LoadRange, since a deleted key is read back as that
  // value. A range of 1 gives exactly 100 and drops the key; 0.5 gives 50 and is written.
  if (percent != default_percent)
    section->Set(group + control.name + "/Range", Common::DoubleToString(percent));
  else
    section->Delete(group + control.name + "/Range");
}

void ControlGroup::SaveConfig(Common::IniFile::Section* section, const std::string& base)
{
  const std::string group = base + name + "/";
  if (enabled_setting)
    enabled_setting->SaveToIni(section, group);
  for (const auto& setting : numeric_settings)
    setting->SaveToIni(section, group);
  for (const auto& control : controls)
  {
    std::string expression = control->control_ref->GetExpression();
    // An ini value ends with its line, so line breaks become spaces. This changes a local copy,
    // not the expression in use.
    Common::ReplaceLineBreaksWithSpaces(&expression);
    if (expression.empty())
      section->Delete(group + control->name);
    else
      section->Set(group + control->name, std::move(expression));
  }
  for (const auto& control : controls)
    SaveRange(section, group, *control, 100);
}
} // namespace ControllerEmu
