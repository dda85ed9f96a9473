#pragma once

#include <array>

#include "Core/HW/WiimoteEmu/EncryptedExtension.h"
#include "InputCommon/EmulatedControllers/NumericSetting.h"

namespace ControllerEmu
{
class AnalogStick;
class Buttons;
} // namespace ControllerEmu

namespace WiimoteEmu
{
// Five pads and the bass pedal, struck rather than held: each new hit is reported on its own
// update and the pad then reads as pressed for a while.
class Drums final : public EncryptedExtension
{
public:
  // Red, yellow, blue, orange, green, bass: the order hits are reported in.
  static constexpr std::size_t kPadCount = 6;
  static constexpr u8 kHitDuration = 10;

  Drums();
  void Reset() override;
  void DoState(PointerWrap& p) override;
  void BuildExtensionSnapshot(InputSnapshot& snapshot) override;
  void Update(const InputSnapshot& snapshot) override;

private:
  ControllerEmu::Buttons* m_pads;
  ControllerEmu::Buttons* m_buttons;
  ControllerEmu::AnalogStick* m_stick;
  ControllerEmu::SettingValue<double> m_hit_strength;

  u8 m_prev_pads = 0;
  u8 m_pending_hits = 0;
  std::array<u8, kPadCount> m_pad_timers{};
};
} // namespace WiimoteEmu
