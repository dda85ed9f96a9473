/*
 * Creates the stylus and touch groups for a tablet and returns plain pointers to them; the groups
 * themselves are handed over to the tablet, which must outlive the pointers.
 */
#include "Core/HW/WiimoteEmu/Extension/TabletGroups.h"

#include "Core/HW/WiimoteEmu/Extension/AttachmentHelpers.h"
#include "InputCommon/EmulatedControllers/AnalogStick.h"
#include "InputCommon/EmulatedControllers/StickGate.h"
#include "InputCommon/EmulatedControllers/Triggers.h"

namespace WiimoteEmu
{
TabletGroups AddTabletGroups(ControllerEmu::ControlGroupContainer& tablet)
{
  TabletGroups groups;
  groups.stylus =
      AddGroup(tablet, std::make_unique<ControllerEmu::AnalogStick>(
                           "Stylus", std::make_unique<ControllerEmu::SquareStickGate>(1.0)));
  groups.touch = AddGroup(tablet, std::make_unique<ControllerEmu::Triggers>("Touch"));
  // The order fixes the indices readers use: 0 is pressure, 1 is lift.
  for (const char* name : {"Pressure", "Lift"})
    groups.touch->AddInput(ControllerEmu::Translate, name);
  return groups;
}
} // namespace WiimoteEmu
