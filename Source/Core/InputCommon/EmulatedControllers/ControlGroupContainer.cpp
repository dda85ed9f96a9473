/*
 * Passes loading, saving and binding on to each group in list order, and keeps the callback that
 * can replace input values. One process-wide lock guards binding and callback changes; loading and
 * saving take no lock here and leave that to the caller.
 */
#include "InputCommon/EmulatedControllers/ControlGroupContainer.h"

#include <utility>

#include "InputCommon/Expressions/Expression.h"

namespace ControllerEmu
{
ControlGroupContainer::~ControlGroupContainer() = default;

void ControlGroupContainer::LoadGroupsConfig(const Common::IniFile::Section& section,
                                             const std::string& base)
{
  for (const auto& group : groups)
    group->LoadConfig(section, base);
}

void ControlGroupContainer::SaveGroupsConfig(Common::IniFile::Section* section,
                                             const std::string& base)
{
  for (const auto& group : groups)
    group->SaveConfig(section, base);
}

std::string ControlGroupContainer::GetDisplayName() const
{
  return GetName();
}

void ControlGroupContainer::UpdateReferences(ciface::ExpressionParser::ExpressionEnvironment& env)
{
  const auto lock = GetStateLock();
  for (const auto& group : groups)
    group->UpdateReferences(env);
}

void ControlGroupContainer::SetOverrideCallback(InputOverrideFunction callback)
{
  const auto lock = GetStateLock();
  m_override_callback = std::move(callback);
}

void ControlGroupContainer::ClearOverrideCallback()
{
  const auto lock = GetStateLock();
  m_override_callback = nullptr;
}

double ControlGroupContainer::ApplyOverride(std::string_view group, std::string_view control,
                                            double value) const
{
  // Takes no lock itself, so a caller on another thread than the one changing the callback must
  // hold the state lock.
  if (!m_override_callback)
    return value;
  return m_override_callback(group, control, value).value_or(value);
}

std::recursive_mutex& ControlGroupContainer::GetStateMutex()
{
  // Recursive because locked calls nest: an emulated controller holds it while calling
  // UpdateReferences here, and an Attachments group then calls the same method on each attachment.
  static std::recursive_mutex s_state_mutex;
  return s_state_mutex;
}

std::unique_lock<std::recursive_mutex> ControlGroupContainer::GetStateLock()
{
  return std::unique_lock(GetStateMutex());
}
} // namespace ControllerEmu
