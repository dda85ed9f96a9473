/*
 * Keeps the list of attachments and the choice between them, and carries both to and from the
 * configuration. The choice is one text key: an attachment's name stands for a fixed index, other
 * text for an expression. Loading, saving and binding go through every attachment, not just the
 * selected one, so the settings of the others survive a swap.
 */
#include "InputCommon/EmulatedControllers/Attachments.h"

#include <utility>

#include "Common/Text/StringUtil.h"

namespace ControllerEmu
{
namespace
{
// The name of attachment 0, "no extension": never written.
constexpr const char* kNoAttachmentName = "None";
} // namespace

Attachments::Attachments(const std::string& name)
    : ControlGroup(name, name, GroupType::Attachments),
      m_selection_setting(&m_selection_value, NumericSettingDetails(""), 0, 0, 0)
{
  m_selection_value.SetValue(0);
}

Attachments::~Attachments() = default;

void Attachments::AddAttachment(std::unique_ptr<ControlGroupContainer> attachment)
{
  m_attachments.push_back(std::move(attachment));
}

u32 Attachments::GetSelectedAttachment() const
{
  const int value = m_selection_value.GetValue();
  // The sign is tested before the cast, which would turn a negative value into a huge index. With
  // three attachments, 2 is kept while -1 and 3 both give 0.
  if (value >= 1 && static_cast<std::size_t>(value) < m_attachments.size())
    return static_cast<u32>(value);
  return 0;
}

void Attachments::SetSelectedAttachment(u32 index)
{
  m_selection_value.SetValue(static_cast<int>(index));
}

void Attachments::LoadConfig(const Common::IniFile::Section& section, const std::string& base)
{
  ControlGroup::LoadConfig(section, base);

  // Reset first, so that a missing key or a text matching no attachment does not leave the
  // previous fixed choice in place.
  m_selection_value.SetValue(0);
  std::string text;
  section.Get(base + name, &text, "");
  // Taken as an expression unless it names an attachment.
  m_selection_setting.GetInputReference().SetExpression(text);

  for (std::size_t i = 0; i < m_attachments.size(); ++i)
  {
    const auto& attachment = m_attachments[i];
    attachment->LoadGroupsConfig(section, base + attachment->GetName() + "/");
    // Compared with GetName, the same text SaveConfig writes; if two attachments share a name, the
    // later one wins.
    if (attachment->GetName() == text)
      m_selection_value.SetValue(static_cast<int>(i));
  }
}

void Attachments::SaveConfig(Common::IniFile::Section* section, const std::string& base)
{
  ControlGroup::SaveConfig(section, base);

  std::string text;
  if (m_selection_value.IsSimpleValue())
  {
    const u32 selected = GetSelectedAttachment();
    // GetSelectedAttachment returns 0 even for an empty list, so the index still needs this check.
    if (selected < m_attachments.size())
      text = m_attachments[selected]->GetName();
  }
  else
  {
    text = m_selection_setting.GetInputReference().GetExpression();
    Common::ReplaceLineBreaksWithSpaces(&text);
  }
  // With no attachments at all there is no name: nothing is plugged in, as with "None".
  if (text.empty() || text == kNoAttachmentName)
    section->Delete(base + name);
  else
    section->Set(base + name, text);

  for (const auto& attachment : m_attachments)
    attachment->SaveGroupsConfig(section, base + attachment->GetName() + "/");
}

void Attachments::UpdateReferences(ciface::ExpressionParser::ExpressionEnvironment& env)
{
  ControlGroup::UpdateReferences(env);
  // The selection setting is not in numeric_settings, so the base class call above does not reach
  // it.
  m_selection_setting.GetInputReference().UpdateReference(env);
  for (const auto& attachment : m_attachments)
    attachment->UpdateReferences(env);
}
} // namespace ControllerEmu
