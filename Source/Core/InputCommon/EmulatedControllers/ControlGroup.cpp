#include "InputCommon/EmulatedControllers/ControlGroup.h"

#include <utility>

#include "Common/StringUtil.h"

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

ControlGroup::ControlGroup(std::string name_, std::string ui_name_, GroupType type_)
    : name(std::move(name_)), ui_name(std::move(ui_name_)), type(type_)
{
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
  controls.emplace_back(
      std::make_unique<Input>(translate, std::move(control_name), std::move(control_ui_name)));
}

void ControlGroup::SetControlExpression(std::size_t index, std::string expression)
{
  controls.at(index)->control_ref->SetExpression(std::move(expression));
}

void ControlGroup::LoadConfig(const Common::IniFile::Section& section, const std::string& base)
{
  const std::string group = base + name + "/";
  for (const auto& control : controls)
  {
    std::string expression;
    section.Get(group + control->name, &expression, "");
    control->control_ref->SetExpression(std::move(expression));

    // A missing or unreadable range is the full range.
    std::string range_text;
    double range = 100;
    if (section.Get(group + control->name + "/Range", &range_text))
    {
      if (!Common::TryParse(range_text, &range))
        range = 100;
    }
    control->control_ref->range = range / 100;
  }
}

void ControlGroup::SaveConfig(Common::IniFile::Section* section, const std::string& base)
{
  const std::string group = base + name + "/";
  for (const auto& control : controls)
  {
    std::string expression = control->control_ref->GetExpression();
    Common::ReplaceLineBreaksWithSpaces(&expression);
    if (expression.empty())
      section->Delete(group + control->name);
    else
      section->Set(group + control->name, std::move(expression));
  }
  for (const auto& control : controls)
  {
    const double percent = control->control_ref->range * 100;
    if (percent != 100)
      section->Set(group + control->name + "/Range", Common::DoubleToString(percent));
    else
      section->Delete(group + control->name + "/Range");
  }
}
} // namespace ControllerEmu
