/*
 * Turns pad strikes, two buttons and a stick into the drum kit's six report registers.
 * BuildExtensionSnapshot samples the controls into plain bytes, and Update packs those into the
 * registers, spreading simultaneous hits over successive updates. Between updates the class
 * carries the last pad state, the hits not yet reported and the press timers, which Reset clears
 * and DoState saves.
 */
#include "Core/HW/WiimoteEmu/Extension/Drums.h"

#include <algorithm>
#include <cmath>

#include "Common/ChunkFile.h"
#include "Core/HW/WiimoteEmu/Extension/AttachmentHelpers.h"
#include "InputCommon/EmulatedControllers/AnalogStick.h"
#include "InputCommon/EmulatedControllers/Buttons.h"

namespace WiimoteEmu
{
namespace
{
struct Pad
{
  const char* name;
  u8 bit;
  // Reported doubled, as the hit code.
  u8 code;
};
constexpr std::array<Pad, Drums::kPadCount> kPads{{{"Red", 0x40, 0x59},
                                                   {"Yellow", 0x20, 0x51},
                                                   {"Blue", 0x08, 0x4F},
                                                   {"Orange", 0x80, 0x4E},
                                                   {"Green", 0x10, 0x52},
                                                   {"Bass", 0x04, 0x5B}}};
// Derived from kPads so that mask i belongs to the i-th input the constructor adds. Reordering
// kPads also changes which waiting hit is reported first.
constexpr std::array<u8, Drums::kPadCount> kPadMasks = []
{
  std::array<u8, Drums::kPadCount> masks{};
  for (std::size_t i = 0; i < kPads.size(); ++i)
    masks[i] = kPads[i].bit;
  return masks;
}();
// -, +.
constexpr std::array<u8, 2> kButtonMasks{0x10, 0x04};

constexpr u8 kStickCentre = 0x20;
constexpr u8 kSoftest = 0x7F;
constexpr u8 kNoHitCode = 0xFE;
constexpr u8 kHitTag = 0x0C;
constexpr u8 kNoHitTag = 0x1E;

u8 Bit(u8 value, int bit)
{
  return (value >> bit) & 1;
}
} // namespace

Drums::Drums() : EncryptedExtension("Drums", "Drum Kit", KeyVariant::Variant1)
{
  auto pads = std::make_unique<ControllerEmu::Buttons>("Pads");
  for (const Pad& pad : kPads)
    pads->AddInput(ControllerEmu::Translate, pad.name);
  pads->AddSetting(&m_hit_strength, {"Hit Strength", "%"}, 50.0, 0.0, 100.0);
  m_pads = AddGroup(*this, std::move(pads));
  m_buttons = AddButtons(*this, "Buttons", ControllerEmu::DoNotTranslate, {"-", "+"});
  m_stick =
      AddGroup(*this, std::make_unique<ControllerEmu::OctagonAnalogStick>("Stick", "Stick", 1.0));
}

void Drums::Reset()
{
  EncryptedExtension::Reset();
  SetIdentifier({0x01, 0x00, 0xA4, 0x20, 0x01, 0x03});
  SetBlankCalibration();
  m_prev_pads = 0;
  m_pending_hits = 0;
  m_pad_timers = {};
}

void Drums::DoState(PointerWrap& p)
{
  EncryptedExtension::DoState(p);
  p.Do(m_prev_pads);
  p.Do(m_pending_hits);
  p.Do(m_pad_timers);
}

void Drums::BuildExtensionSnapshot(InputSnapshot& snapshot)
{
  const auto& override = GetOverrideCallback();
  const auto stick = m_stick->GetState(override);
  u8 buttons = 0;
  m_buttons->GetState(&buttons, kButtonMasks.data(), override);
  u8 pads = 0;
  m_pads->GetState(&pads, kPadMasks.data(), override);
  // A stored strength outside its range would spill into the neighbouring bits.
  const double strength = std::clamp(m_hit_strength.GetValue(), 0.0, 100.0);

  auto& data = snapshot.extension_data;
  data[0] = static_cast<u8>(ScaleControl(stick.x, 31, 32, 32));
  data[1] = static_cast<u8>(ScaleControl(stick.y, 31, 32, 32));
  data[2] = buttons;
  data[3] = pads;
  // Strength is stored inverted, as a 7-bit softness: 0% gives 127, 50% gives 127 - 64 = 63 and
  // 100% gives 0.
  data[4] = static_cast<u8>(kSoftest - std::lround(strength * kSoftest / 100));
  data[5] = 0;
  snapshot.extension = InputSnapshot::Extension::Drums;
}

void Drums::Update(const InputSnapshot& snapshot)
{
  // A snapshot from another attachment counts as an idle kit, but hits already queued are still
  // reported, at the softest strength.
  const bool own = snapshot.extension == InputSnapshot::Extension::Drums;
  const auto& data = snapshot.extension_data;
  const u8 stick_x = own ? data[0] : kStickCentre;
  const u8 stick_y = own ? data[1] : kStickCentre;
  const u8 buttons = own ? data[2] : 0;
  const u8 pads = own ? data[3] : 0;
  u8 softness = own ? data[4] : kSoftest;

  // A hit is queued on the press edge: going from 0x40 to 0x60 adds 0x20, while a pad held down
  // adds nothing.
  m_pending_hits |= static_cast<u8>(pads & ~m_prev_pads);
  m_prev_pads = pads;

  // One hit an update: the first pending pad in pad order, the others wait their turn.
  u8 hit_code = kNoHitCode;
  u8 tag = kNoHitTag;
  const auto* const hit = std::find_if(kPads.begin(), kPads.end(),
                                       [&](const Pad& pad) { return m_pending_hits & pad.bit; });
  if (hit != kPads.end())
  {
    m_pending_hits &= static_cast<u8>(~hit->bit);
    // The loop below takes the first tick off in this same update, so the pad reads as pressed for
    // ten updates, this one included.
    m_pad_timers[hit - kPads.begin()] = kHitDuration;
    hit_code = static_cast<u8>(hit->code * 2);
    tag = kHitTag;
  }
  else
  {
    softness = kSoftest;
  }

  u8 pad_flags = 0;
  for (std::size_t i = 0; i < kPads.size(); ++i)
  {
    if (m_pad_timers[i] > 0)
    {
      --m_pad_timers[i];
      pad_flags |= kPads[i].bit;
    }
  }

  RegisterBank& registers = Registers();
  registers[0] = static_cast<u8>(stick_x | 0xC0);
  registers[1] = static_cast<u8>(stick_y | 0xC0);
  // The seven softness bits are scattered over registers 2 to 4. A red hit at softness 63 gives
  // 0x59 * 2 = 0xB2, flipped by bit 3 to 0xBA, then 0x0C | 0x01 | 3 << 5 = 0x6D.
  registers[2] = static_cast<u8>(hit_code ^ (softness & 0x08));
  registers[3] = static_cast<u8>(tag | Bit(softness, 2) | ((softness >> 4) & 0x07) << 5);
  // The XOR inverts the button bits and leaves softness bits 1 and 0 alone: "-" with both of them
  // set gives 0x91 ^ 0x7E = 0xEF.
  registers[4] =
      static_cast<u8>((Bit(softness, 1) << 7 | (buttons & 0x7E) | Bit(softness, 0)) ^ 0x7E);
  registers[5] = static_cast<u8>(~pad_flags);
}
} // namespace WiimoteEmu
