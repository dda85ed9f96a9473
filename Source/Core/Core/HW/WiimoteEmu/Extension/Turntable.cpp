/*
 * Packs two table speeds, the effect dial, the cross-fader, a stick and nine buttons into a
 * six-byte report. Several values are split across bytes, so BuildExtensionSnapshot first turns
 * each control into a small integer and then scatters the bits. Update passes the result on
 * unchanged under the Turntable tag.
 */
#include "Core/HW/WiimoteEmu/Extension/Turntable.h"

#include <array>
#include <cmath>

#include "Core/HW/WiimoteEmu/Extension/AttachmentHelpers.h"
#include "InputCommon/EmulatedControllers/AnalogStick.h"
#include "InputCommon/EmulatedControllers/Buttons.h"
#include "InputCommon/EmulatedControllers/Slider.h"

namespace WiimoteEmu
{
namespace
{
constexpr double kGateRadius = 22.0 / 31;
// Green, red, blue left; green, red, blue right; -, +, Euphoria.
constexpr std::array<u16, 9> kButtonMasks{0x0800, 0x0020, 0x8000, 0x2000, 0x0002,
                                          0x0400, 0x0010, 0x0004, 0x1000};
// The bits the accessory reports set while nothing is pressed.
constexpr u16 kButtonsIdle = 0xBC36;
} // namespace

Turntable::Turntable() : EncryptedExtension("Turntable", "DJ Turntable", KeyVariant::Variant1)
{
  m_buttons =
      AddButtons(*this, "Buttons", ControllerEmu::Translate,
                 {"Green Left", "Red Left", "Blue Left", "Green Right", "Red Right", "Blue Right"});
  // These and "Euphoria" continue the list above; the nine inputs must stay in the order of
  // kButtonMasks.
  for (const char* name : {"-", "+"})
    m_buttons->AddInput(ControllerEmu::DoNotTranslate, name);
  m_buttons->AddInput(ControllerEmu::Translate, "Euphoria");
  m_left_table =
      AddGroup(*this, std::make_unique<ControllerEmu::Slider>("Table Left", "Left Table"));
  m_right_table =
      AddGroup(*this, std::make_unique<ControllerEmu::Slider>("Table Right", "Right Table"));
  m_stick = AddGroup(
      *this, std::make_unique<ControllerEmu::OctagonAnalogStick>("Stick", "Stick", kGateRadius));
  m_effect_dial = AddGroup(*this, std::make_unique<ControllerEmu::Slider>("Effect"));
  m_crossfade = AddGroup(*this, std::make_unique<ControllerEmu::Slider>("Crossfade"));
}

void Turntable::Reset()
{
  EncryptedExtension::Reset();
  SetIdentifier({0x03, 0x00, 0xA4, 0x20, 0x01, 0x03});
}

void Turntable::BuildExtensionSnapshot(InputSnapshot& snapshot)
{
  const auto& override = GetOverrideCallback();
  const auto stick = m_stick->GetState(override);
  const auto sx = ScaleControl(stick.x, 31, 32, 32);
  const auto sy = ScaleControl(stick.y, 31, 32, 32);
  // The table speeds are 6-bit two's complement, bit 5 the sign.
  const auto lt = std::llround(m_left_table->GetState(override) * 31);
  const auto rt = std::llround(m_right_table->GetState(override) * 31);
  const auto ef = ScaleControl(m_effect_dial->GetState(override), 15, 16, 16);
  const auto cf = ScaleControl(m_crossfade->GetState(override), 7, 8, 8);

  u16 buttons = 0;
  m_buttons->GetState(&buttons, kButtonMasks.data(), override);
  // The left table's sign travels in bit 0 of the button word, which no button mask uses.
  // kButtonsIdle has that bit clear, so the XOR below leaves the sign as it is.
  buttons |= static_cast<u16>(lt >> 5 & 0x01);

  auto& data = snapshot.extension_data;
  // The right table's speed is spread over three bytes: bits 4-3 here, bits 2-1 in the next, and
  // bit 0 and the sign at the two ends of byte 2. A speed of 31 gives 0xC0, 0xC0 and 0x80 before
  // the other fields are added.
  data[0] = static_cast<u8>((rt >> 3 & 0x03) << 6 | (sx & 0x3F));
  data[1] = static_cast<u8>((rt >> 1 & 0x03) << 6 | (sy & 0x3F));
  data[2] = static_cast<u8>((rt & 0x01) << 7 | (ef >> 3 & 0x03) << 5 | (cf & 0x0F) << 1 |
                            (rt >> 5 & 0x01));
  // Low three bits of the effect dial, whose top two are in byte 2: a dial value of 20 puts 0x40
  // there and 0x80 here.
  data[3] = static_cast<u8>((ef & 0x07) << 5 | (lt & 0x1F));
  // kButtonsIdle is the union of the nine masks, so the XOR makes exactly those bits active-low.
  // Green Left alone gives 0x0800 ^ 0xBC36 = 0xB436, sent as 0x36 then 0xB4.
  data[4] = static_cast<u8>(buttons ^ kButtonsIdle);
  data[5] = static_cast<u8>((buttons ^ kButtonsIdle) >> 8);
  snapshot.extension = InputSnapshot::Extension::Turntable;
}

void Turntable::Update(const InputSnapshot& snapshot)
{
  TakeSnapshotData(InputSnapshot::Extension::Turntable, snapshot);
}
} // namespace WiimoteEmu
