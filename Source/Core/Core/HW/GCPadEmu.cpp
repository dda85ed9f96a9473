#include "Core/HW/GCPadEmu.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "Core/HW/GCPad.h"
#include "InputCommon/GCPadStatus.h"

namespace
{
struct ButtonControl
{
  std::string_view group;
  std::string_view control;
  u16 mask;
};

// The serial interface's button bits.
constexpr std::array<ButtonControl, 12> kButtons{{
    {"Buttons", "A", 0x0100},
    {"Buttons", "B", 0x0200},
    {"Buttons", "X", 0x0400},
    {"Buttons", "Y", 0x0800},
    {"Buttons", "Z", 0x0010},
    {"Buttons", "Start", 0x1000},
    {"D-Pad", "Up", 0x0008},
    {"D-Pad", "Down", 0x0004},
    {"D-Pad", "Left", 0x0001},
    {"D-Pad", "Right", 0x0002},
    {"Triggers", "L", 0x0040},
    {"Triggers", "R", 0x0020},
}};

// -1..1 around the centre.
u8 StickByte(double value, u8 center)
{
  const double clamped = std::clamp(value, -1.0, 1.0);
  return static_cast<u8>(std::lround(center + clamped * 127.0));
}

u8 TriggerByte(double value)
{
  return static_cast<u8>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
}
} // namespace

GCPad::GCPad(unsigned int index) : m_index(index) {}

std::string GCPad::GetName() const
{
  return "GCPad" + std::to_string(m_index + 1);
}

InputConfig* GCPad::GetConfig() const
{
  return Pad::GetConfig();
}

GCPadStatus GCPad::GetInput() const
{
  const auto lock = GetStateLock();
  GCPadStatus status;
  for (const ButtonControl& button : kButtons)
  {
    if (ApplyOverride(button.group, button.control, 0.0) >= 0.5)
      status.button |= button.mask;
  }
  status.stick_x = StickByte(ApplyOverride("Main Stick", "X", 0.0), GCPadStatus::kMainStickCenter);
  status.stick_y = StickByte(ApplyOverride("Main Stick", "Y", 0.0), GCPadStatus::kMainStickCenter);
  status.substick_x = StickByte(ApplyOverride("C-Stick", "X", 0.0), GCPadStatus::kCStickCenter);
  status.substick_y = StickByte(ApplyOverride("C-Stick", "Y", 0.0), GCPadStatus::kCStickCenter);
  status.trigger_left = TriggerByte(ApplyOverride("Triggers", "L-Analog", 0.0));
  status.trigger_right = TriggerByte(ApplyOverride("Triggers", "R-Analog", 0.0));
  status.analog_a = status.button & 0x0100 ? 0xFF : 0x00;
  status.analog_b = status.button & 0x0200 ? 0xFF : 0x00;
  return status;
}
