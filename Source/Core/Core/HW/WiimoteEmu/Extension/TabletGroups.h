#pragma once

namespace ControllerEmu
{
class AnalogStick;
class ControlGroupContainer;
class Triggers;
} // namespace ControllerEmu

namespace WiimoteEmu
{
// The groups both drawing tablets share: the stylus position on a square gate, and its pressure
// and lift.
struct TabletGroups
{
  ControllerEmu::AnalogStick* stylus;
  ControllerEmu::Triggers* touch;
};

// Appended to the tablet's list in that order: "Stylus", then "Touch".
TabletGroups AddTabletGroups(ControllerEmu::ControlGroupContainer& tablet);
} // namespace WiimoteEmu
