/*
 * Offers X, Y and size inputs for four objects and returns their states unprocessed. Three
 * consecutive controls belong to one object, so the getters compute the position in controls from
 * the object index.
 */
#include "InputCommon/EmulatedControllers/IRPassthrough.h"

#include <fmt/format.h>
#include <utility>

namespace ControllerEmu
{
IRPassthrough::IRPassthrough(std::string name_, std::string ui_name_)
    : ControlGroup(std::move(name_), std::move(ui_name_), GroupType::IRPassthrough,
                   DefaultValue::Disabled)
{
  for (int i = 1; i <= 4; ++i)
  {
    for (const char* part : {"X", "Y", "Size"})
      AddInput(Translate, fmt::format("Object {} {}", i, part));
  }
}

// Indices start at 0 while the names start at 1: index 2 reads control 6, "Object 3 X". An index
// above 3 makes at() throw.
ControlState IRPassthrough::GetObjectPositionX(std::size_t object_index) const
{
  return controls.at(object_index * 3)->control_ref->State();
}

ControlState IRPassthrough::GetObjectPositionY(std::size_t object_index) const
{
  return controls.at(object_index * 3 + 1)->control_ref->State();
}

ControlState IRPassthrough::GetObjectSize(std::size_t object_index) const
{
  return controls.at(object_index * 3 + 2)->control_ref->State();
}
} // namespace ControllerEmu
