/*
 * Packs the guitar's controls into a six-byte report with active-low buttons.
 * BuildExtensionSnapshot does the sampling, scaling and packing, and Update hands the finished
 * bytes on under the Guitar tag. The name lists in the constructor and the mask tables above it
 * must stay in the same order, since a mask is matched to its input by position.
 */
#include "Core/HW/WiimoteEmu/Extension/Guitar.h"

#include <algorithm>
#include <array>
#include <utility>

#include "Core/HW/WiimoteEmu/Extension/AttachmentHelpers.h"
#include "InputCommon/EmulatedControllers/AnalogStick.h"
#include "InputCommon/EmulatedControllers/Buttons.h"
#include "InputCommon/EmulatedControllers/Slider.h"
#include "InputCommon/EmulatedControllers/Triggers.h"

namespace WiimoteEmu
{
namespace
{
constexpr double kGateRadius = 22.0 / 31;
// Green, Red, Yellow, Blue, Orange.
constexpr std::array<u16, 5> kFretMasks{0x1000, 0x4000, 0x0800, 0x2000, 0x8000};
// Up, Down.
constexpr std::array<u16, 2> kStrumMasks{0x0100, 0x0040};
// -, +.
constexpr std::array<u16, 2> kButtonMasks{0x0010, 0x0004};
// The touch bar reports one of a few codes: the first whose position is not below the touch.
constexpr std::array<std::pair<double, u8>, 6> kSliderCodes{{{-0.4375, 0x04},
                                                             {-0.097656, 0x0A},
                                                             {0.0, 0x0F},
                                                             {0.203125, 0x12},
                                                             {0.578125, 0x17},
                                                             {1.0, 0x1F}}};
constexpr u8 kSliderUntouched = 0x0F;

u8 SliderCode(double value)
{
  const auto* const entry = std::find_if(kSliderCodes.begin(), kSliderCodes.end(),
                                         [value](const auto& code) { return code.first >= value; });
  return entry == kSliderCodes.end() ? kSliderUntouched : entry->second;
}
} // namespace

Guitar::Guitar() : EncryptedExtension("Guitar", KeyVariant::Variant1)
{
  m_frets = AddButtons(*this, "Frets", ControllerEmu::Translate,
                       {"Green", "Red", "Yellow", "Blue", "Orange"});
  m_strum = AddButtons(*this, "Strum", ControllerEmu::Translate, {"Up", "Down"});
  m_buttons = AddButtons(*this, "Buttons", ControllerEmu::DoNotTranslate, {"-", "+"});
  m_stick = AddGroup(
      *this, std::make_unique<ControllerEmu::OctagonAnalogStick>("Stick", "Stick", kGateRadius));
  m_whammy = AddGroup(*this, std::make_unique<ControllerEmu::Triggers>("Whammy"));
  m_whammy->AddInput(ControllerEmu::Translate, "Bar");
  m_slider_bar = AddGroup(*this, std::make_unique<ControllerEmu::Slider>("Slider Bar"));
}

void Guitar::Reset()
{
  // The identifier is written after the base reset so that the base class cannot replace it. It
  // differs from the drum kit's and the turntable's in its first byte alone.
  EncryptedExtension::Reset();
  SetIdentifier({0x00, 0x00, 0xA4, 0x20, 0x01, 0x03});
}

void Guitar::BuildExtensionSnapshot(InputSnapshot& snapshot)
{
  const auto& override = GetOverrideCallback();
  const auto stick = m_stick->GetState(override);

  // Without a binding for each end the bar cannot be touched, whatever an override says.
  const bool slider_bound =
      std::all_of(m_slider_bar->controls.begin(), m_slider_bar->controls.end(),
                  [](const auto& control) { return control->control_ref->BoundCount() > 0; });
  const u8 slider = slider_bound ? SliderCode(m_slider_bar->GetState(override)) : kSliderUntouched;

  // Index 0 is "Bar", the one input the constructor adds to this group.
  const double whammy = m_whammy->GetState(override)[0];

  // Three groups gather their bits in one word, so their masks must not overlap. Pressed bits are
  // set here and inverted on packing: Green alone is 0x1000, which becomes 0xEFFF, so byte 4 is
  // 0xFF and byte 5 is 0xEF.
  u16 buttons = 0;
  m_buttons->GetState(&buttons, kButtonMasks.data(), override);
  m_frets->GetState(&buttons, kFretMasks.data(), override);
  m_strum->GetState(&buttons, kStrumMasks.data(), override);

  auto& data = snapshot.extension_data;
  data[0] = static_cast<u8>(ScaleControl(stick.x, 31, 32, 32) & 0x3F);
  data[1] = static_cast<u8>(ScaleControl(stick.y, 31, 32, 32) & 0x3F);
  data[2] = static_cast<u8>(slider & 0x1F);
  data[3] = static_cast<u8>(ScaleControl(whammy, 31, 0, 0) & 0x1F);
  data[4] = static_cast<u8>(~buttons);
  data[5] = static_cast<u8>(~buttons >> 8);
  snapshot.extension = InputSnapshot::Extension::Guitar;
}

void Guitar::Update(const InputSnapshot& snapshot)
{
  // Nothing is rearranged here, so the snapshot must already be in report layout.
  TakeSnapshotData(InputSnapshot::Extension::Guitar, snapshot);
}
} // namespace WiimoteEmu
