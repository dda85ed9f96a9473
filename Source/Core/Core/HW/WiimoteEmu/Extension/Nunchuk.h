#pragma once

#include "Core/HW/WiimoteEmu/Dynamics.h"
#include "Core/HW/WiimoteEmu/EncryptedExtension.h"

namespace ControllerEmu
{
class AnalogStick;
class Buttons;
class Force;
class IMUAccelerometer;
class Shake;
class Tilt;
} // namespace ControllerEmu

namespace WiimoteEmu
{
// The stick with C and Z and its own accelerometer, simulated like the remote's.
class Nunchuk final : public EncryptedExtension
{
public:
  static constexpr u16 kAccelZeroG = 512;
  static constexpr u16 kAccelOneG = 716;

  Nunchuk();
  void LoadDefaults() override;
  void Reset() override;
  void DoState(PointerWrap& p) override;
  void BuildExtensionSnapshot(InputSnapshot& snapshot) override;
  void Update(const InputSnapshot& snapshot) override;

  // C and Z in the accessory's bit order (C 0x02, Z 0x01, pressed bits set).
  u8 GetButtons() const;

private:
  ControllerEmu::Buttons* m_buttons;
  ControllerEmu::AnalogStick* m_stick;
  ControllerEmu::Shake* m_shake;
  ControllerEmu::Tilt* m_tilt;
  ControllerEmu::Force* m_swing;
  ControllerEmu::IMUAccelerometer* m_imu_accelerometer;

  MotionState m_swing_state{};
  RotationalState m_tilt_state{};
  PositionalState m_shake_state{};
};
} // namespace WiimoteEmu
