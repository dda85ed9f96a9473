/*
 * Sets up the controls and reset state of two accessories, Nunchuk and Classic. Their constructors
 * build control groups and hand them to the container's list, which owns them, while the members
 * keep borrowed pointers for reading input later. Their resets clear the registers through the
 * base class and then write the identifier that tells the console which accessory is attached.
 */
#include "Core/HW/WiimoteEmu/Extension.h"

#include <memory>

#include "InputCommon/EmulatedControllers/AnalogStick.h"
#include "InputCommon/EmulatedControllers/Buttons.h"
#include "InputCommon/EmulatedControllers/Force.h"
#include "InputCommon/EmulatedControllers/MixedTriggers.h"
#include "InputCommon/EmulatedControllers/Shake.h"
#include "InputCommon/EmulatedControllers/Tilt.h"

namespace WiimoteEmu
{
namespace
{
// The gate radius of the accessories' sticks.
constexpr double kNunchukGateRadius = 1.0;
constexpr double kClassicGateRadius = 1.0;

template <typename T> T* Add(ControllerEmu::ControlGroupContainer* owner, std::unique_ptr<T> group)
{
  // The raw pointer has to be taken before the move empties the unique_ptr. It stays valid when
  // the list grows, since only the owning pointers move, not the groups.
  T* const raw = group.get();
  owner->groups.emplace_back(std::move(group));
  return raw;
}
} // namespace

Nunchuk::Nunchuk() : EncryptedExtension("Nunchuk", KeyVariant::Variant1)
{
  auto buttons = std::make_unique<ControllerEmu::Buttons>("Buttons");
  // The order matters: GetButtons pairs its masks with these controls by position.
  for (const char* name : {"C", "Z"})
    buttons->AddInput(ControllerEmu::DoNotTranslate, name);
  m_buttons = Add(this, std::move(buttons));
  m_stick = Add(this, std::make_unique<ControllerEmu::OctagonAnalogStick>("Stick", "Stick",
                                                                          kNunchukGateRadius));
  // No member keeps the pointers of these three groups; they are reached through the list.
  Add(this, std::make_unique<ControllerEmu::Tilt>("Tilt"));
  Add(this, std::make_unique<ControllerEmu::Force>("Swing"));
  Add(this, std::make_unique<ControllerEmu::Shake>("Shake"));
}

void Nunchuk::Reset()
{
  EncryptedExtension::Reset();
  // This must follow the base reset, which zeroes the identifier's registers 0xFA-0xFF as well.
  SetIdentifier({0x00, 0x00, 0xA4, 0x20, 0x00, 0x00});
}

u8 Nunchuk::GetButtons() const
{
  static constexpr u8 kMasks[] = {0x02, 0x01};
  // Starts from zero because GetState adds the bits of pressed controls: C alone gives 0x02, C and
  // Z together 0x03. A set bit means pressed here.
  u8 buttons = 0;
  m_buttons->GetState(&buttons, kMasks, GetOverrideCallback());
  return buttons;
}

Classic::Classic() : EncryptedExtension("Classic", KeyVariant::Variant1)
{
  auto buttons = std::make_unique<ControllerEmu::Buttons>("Buttons");
  for (const char* name : {"A", "B", "X", "Y", "ZL", "ZR"})
    buttons->AddInput(ControllerEmu::DoNotTranslate, name);
  for (const char* name : {"+", "-"})
    buttons->AddInput(ControllerEmu::DoNotTranslate, name);
  buttons->AddInput(ControllerEmu::DoNotTranslate, "Home");
  m_buttons = Add(this, std::move(buttons));

  auto dpad = std::make_unique<ControllerEmu::Buttons>("D-Pad");
  for (const char* name : {"Up", "Down", "Left", "Right"})
    dpad->AddInput(ControllerEmu::Translate, name);
  m_dpad = Add(this, std::move(dpad));

  m_triggers = Add(this, std::make_unique<ControllerEmu::MixedTriggers>("Triggers"));
  // The group already belongs to the list, so its inputs are added through the borrowed pointer.
  // The two digital halves come first, then the two analog ones.
  for (const char* name : {"L", "R", "L-Analog", "R-Analog"})
    m_triggers->AddInput(ControllerEmu::Translate, name);
  m_left_stick = Add(this, std::make_unique<ControllerEmu::OctagonAnalogStick>(
                               "Left Stick", "Left Stick", kClassicGateRadius));
  m_right_stick = Add(this, std::make_unique<ControllerEmu::OctagonAnalogStick>(
                                "Right Stick", "Right Stick", kClassicGateRadius));
}

void Classic::Reset()
{
  EncryptedExtension::Reset();
  // Only the last two bytes differ from the Nunchuk's identifier.
  SetIdentifier({0x00, 0x00, 0xA4, 0x20, 0x01, 0x01});
}
} // namespace WiimoteEmu
