/*
 * Builds one emulated pad from two button groups and turns their state into a GCPadStatus. Inputs,
 * masks and default bindings are matched by position alone, so the constructor's name lists, the
 * mask tables and the default tables have to change together.
 */
#include "Core/HW/GBAPadEmu.h"

#include <array>
#include <memory>

#include <fmt/format.h>

#include "Core/HW/GBAPad.h"
#include "InputCommon/EmulatedControllers/Buttons.h"
#include "InputCommon/GCPadStatus.h"

namespace
{
// B, A, L, R, SELECT (the Z bit), START; then the D-pad.
constexpr std::array<u16, 6> kButtonMasks{0x0200, 0x0100, 0x0040, 0x0020, 0x0010, 0x1000};
// Up, Down, Left, Right, as the constructor adds them; Up and Left held together give 0x0008 |
// 0x0001 = 0x0009.
constexpr std::array<u16, 4> kDPadMasks{0x0008, 0x0004, 0x0001, 0x0002};
constexpr std::array<const char*, 6> kButtonDefaults{"`Z`", "`X`",    "`Q`",
                                                     "`W`", "`BACK`", "`RETURN`"};
constexpr std::array<const char*, 4> kDPadDefaults{"`T`", "`G`", "`F`", "`H`"};
} // namespace

GBAPad::GBAPad(unsigned int index) : m_index(index)
{
  auto buttons = std::make_unique<ControllerEmu::Buttons>("Buttons");
  for (const char* name : {"B", "A", "L", "R"})
    buttons->AddInput(ControllerEmu::DoNotTranslate, name);
  for (const char* name : {"SELECT", "START"})
    buttons->AddInput(ControllerEmu::Translate, name);
  // The raw pointer stays usable after the move because groups then owns the object.
  m_buttons = buttons.get();
  groups.emplace_back(std::move(buttons));

  auto dpad = std::make_unique<ControllerEmu::Buttons>("D-Pad");
  for (const char* name : {"Up", "Down", "Left", "Right"})
    dpad->AddInput(ControllerEmu::Translate, name);
  m_dpad = dpad.get();
  groups.emplace_back(std::move(dpad));
}

std::string GBAPad::GetName() const
{
  return fmt::format("GBA{}", m_index + 1);
}

InputConfig* GBAPad::GetConfig() const
{
  return Pad::GetGBAConfig();
}

GCPadStatus GBAPad::GetInput() const
{
  const auto lock = GetStateLock();
  // Always connected; sticks and triggers stay at rest.
  GCPadStatus status;
  m_buttons->GetState(&status.button, kButtonMasks.data(), GetOverrideCallback());
  // Both groups share one button word, so these masks must not overlap kButtonMasks.
  m_dpad->GetState(&status.button, kDPadMasks.data(), GetOverrideCallback());
  return status;
}

void GBAPad::LoadDefaults()
{
  const auto lock = GetStateLock();
  // The base call comes first so that the bindings set below are the ones that remain.
  EmulatedController::LoadDefaults();
  for (std::size_t i = 0; i < kButtonDefaults.size(); ++i)
    m_buttons->SetControlExpression(i, kButtonDefaults[i]);
  for (std::size_t i = 0; i < kDPadDefaults.size(); ++i)
    m_dpad->SetControlExpression(i, kDPadDefaults[i]);
}
