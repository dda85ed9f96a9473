#pragma once

#include <memory>
#include <string>
#include <vector>

#include "InputCommon/EmulatedControllers/ControlGroup.h"
#include "InputCommon/EmulatedControllers/ControlGroupContainer.h"
#include "InputCommon/EmulatedControllers/NumericSetting.h"
#include "InputCommon/EmulatedControllers/SubscribableSettingValue.h"

namespace ControllerEmu
{
// Every extension that can be plugged into a controller, each a set of groups of its own, and
// which one is plugged in: a fixed choice, or an expression so that a button can swap them.
// Saved as "<base><group> = <attachment name>"; the attachments' groups under
// "<base><attachment name>/".
class Attachments final : public ControlGroup
{
public:
  explicit Attachments(const std::string& name);
  ~Attachments() override;

  void AddAttachment(std::unique_ptr<ControlGroupContainer> attachment);
  const std::vector<std::unique_ptr<ControlGroupContainer>>& GetAttachmentList() const
  {
    return m_attachments;
  }

  // Out of range (negative, too large) means attachment 0.
  u32 GetSelectedAttachment() const;
  void SetSelectedAttachment(u32 index);
  NumericSetting<int>& GetSelectionSetting() { return m_selection_setting; }
  SubscribableSettingValue<int>& GetSelectionValue() { return m_selection_value; }

  void LoadConfig(const Common::IniFile::Section& section, const std::string& base) override;
  void SaveConfig(Common::IniFile::Section* section, const std::string& base) override;
  void UpdateReferences(ciface::ExpressionParser::ExpressionEnvironment& env) override;

private:
  SubscribableSettingValue<int> m_selection_value;
  // Not among the group's numeric settings: only this group's own code loads and saves it.
  NumericSetting<int> m_selection_setting;
  std::vector<std::unique_ptr<ControlGroupContainer>> m_attachments;
};
} // namespace ControllerEmu
