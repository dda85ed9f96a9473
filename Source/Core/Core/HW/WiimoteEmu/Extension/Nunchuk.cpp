/*
 * Builds the Nunchuk's six-byte report from its stick, two buttons and a simulated accelerometer.
 * BuildExtensionSnapshot advances the swing, tilt and shake states by one update interval,
 * combines them into one acceleration, converts it to raw units and packs it; Update then passes
 * the bytes on. Because building a snapshot moves the simulation forward, it must run once per
 * update. The three motion states are part of the saved state.
 */
#include "Core/HW/WiimoteEmu/Extension/Nunchuk.h"

#include <array>

#include "Common/ChunkFile.h"
#include "Core/HW/WiimoteEmu/Extension/AttachmentHelpers.h"
#include "InputCommon/EmulatedControllers/AnalogStick.h"
#include "InputCommon/EmulatedControllers/Buttons.h"
#include "InputCommon/EmulatedControllers/Force.h"
#include "InputCommon/EmulatedControllers/IMUAccelerometer.h"
#include "InputCommon/EmulatedControllers/Shake.h"
#include "InputCommon/EmulatedControllers/StickGate.h"
#include "InputCommon/EmulatedControllers/Tilt.h"

namespace WiimoteEmu
{
namespace
{
constexpr double kGateRadius = 96.0 / 127;
constexpr std::array<u8, 2> kButtonMasks{0x02, 0x01};
// Accelerometer zero and one-g for X, Y, Z (each followed by a zero byte), then the stick's X and
// Y maximum, minimum and centre.
constexpr std::array<u8, 14> kCalibrationBytes{0x80, 0x80, 0x80, 0x00, 0xB3, 0xB3, 0xB3,
                                               0x00, 0xE0, 0x20, 0x80, 0xE0, 0x20, 0x80};
} // namespace

Nunchuk::Nunchuk() : EncryptedExtension("Nunchuk", KeyVariant::Variant1)
{
  auto buttons = std::make_unique<ControllerEmu::Buttons>("Buttons");
  // The order matches kButtonMasks, C then Z, and LoadDefaults relies on it too when it binds
  // controls 0 and 1.
  for (const char* name : {"C", "Z"})
    buttons->AddInput(ControllerEmu::DoNotTranslate, name);
  m_buttons = AddGroup(*this, std::move(buttons));
  m_stick = AddGroup(
      *this, std::make_unique<ControllerEmu::OctagonAnalogStick>("Stick", "Stick", kGateRadius));
  // A Nunchuk is shaken the other way round by default.
  m_shake = AddGroup(*this, std::make_unique<ControllerEmu::Shake>("Shake", -1));
  m_tilt = AddGroup(*this, std::make_unique<ControllerEmu::Tilt>("Tilt"));
  m_swing = AddGroup(*this, std::make_unique<ControllerEmu::Force>("Swing"));
  m_imu_accelerometer = AddGroup(*this, std::make_unique<ControllerEmu::IMUAccelerometer>(
                                            "IMUAccelerometer", "Accelerometer"));
}

void Nunchuk::LoadDefaults()
{
  static constexpr std::array<const char*, 4> kStick{"`W`", "`S`", "`A`", "`D`"};
  for (std::size_t i = 0; i < kStick.size(); ++i)
    m_stick->SetControlExpression(i, kStick[i]);
  // Keys reach the corners, so the stick is calibrated to a square.
  m_stick->SetCalibrationFromGate(ControllerEmu::SquareStickGate(1.0));
  m_buttons->SetControlExpression(0, "`LCONTROL`");
  m_buttons->SetControlExpression(1, "`LSHIFT`");
  for (std::size_t i = 0; i < 3; ++i)
    m_shake->SetControlExpression(i, "`Click 2`");
}

void Nunchuk::Reset()
{
  EncryptedExtension::Reset();
  SetIdentifier({0x00, 0x00, 0xA4, 0x20, 0x00, 0x00});
  // These bytes must agree with the scale used for the raw readings: 0x80 * 4 = 512 is kAccelZeroG
  // and 0xB3 * 4 = 716 is kAccelOneG. Change one side alone and a resting Nunchuk no longer reads
  // as one g.
  SetCalibration(kCalibrationBytes);
  // The shake keeps its phase across attaches.
  m_swing_state = {};
  m_tilt_state = {};
}

void Nunchuk::DoState(PointerWrap& p)
{
  EncryptedExtension::DoState(p);
  p.Do(m_swing_state);
  p.Do(m_tilt_state);
  // Saved although Reset leaves it alone, so a loaded state resumes the shake at the same phase.
  p.Do(m_shake_state);
}

u8 Nunchuk::GetButtons() const
{
  u8 buttons = 0;
  m_buttons->GetState(&buttons, kButtonMasks.data(), GetOverrideCallback());
  return buttons;
}

void Nunchuk::BuildExtensionSnapshot(InputSnapshot& snapshot)
{
  const auto stick = m_stick->GetState(GetOverrideCallback());
  const u8 buttons = GetButtons();

  SimulateSwing(m_swing_state, *m_swing, kUpdateInterval);
  SimulateTilt(m_tilt_state, *m_tilt, kUpdateInterval);
  SimulateShake(m_shake_state, *m_shake, kUpdateInterval);

  // Without accelerometer data the Nunchuk is taken to lie level and at rest, with one g on Z.
  Common::Vec3 accel = m_imu_accelerometer->GetState().value_or(Common::Vec3{0, 0, kGravity});
  const Common::Vec3& swing = m_swing_state.positional.acceleration;
  accel = {accel.x + swing.x, accel.y + swing.y, accel.z + swing.z};
  const Common::Vec3& tilt = m_tilt_state.angle;
  const Common::Vec3& turn = m_swing_state.rotational.angle;
  // Swing was added before this step, so it is rotated together with gravity; shake is added after
  // it and stays on the Nunchuk's own axes. The angles are negated because turning the device one
  // way turns gravity the other way as seen from inside it.
  accel = Common::Matrix33::MultiplyVec3(
      Common::Matrix33::Multiply(EulerToMatrix({-tilt.x, -tilt.y, -tilt.z}),
                                 EulerToMatrix({-turn.x, -turn.y, -turn.z})),
      accel);
  const Common::Vec3& shake = m_shake_state.acceleration;
  accel = {accel.x + shake.x, accel.y + shake.y, accel.z + shake.z};
  // Comes after the simulation and before the raw conversion, so an override acts on the final
  // vector.
  ApplyVectorOverride(m_imu_accelerometer->name, accel, GetOverrideCallback());
  const AccelData raw = AccelToRaw(accel, kAccelZeroG, kAccelOneG);

  auto& data = snapshot.extension_data;
  data[0] = static_cast<u8>(ScaleControl(stick.x, 127, 128, 128));
  data[1] = static_cast<u8>(ScaleControl(stick.y, 127, 128, 128));
  data[2] = static_cast<u8>(raw.x >> 2);
  data[3] = static_cast<u8>(raw.y >> 2);
  data[4] = static_cast<u8>(raw.z >> 2);
  // The low two bits of each 10-bit reading share this byte with the active-low buttons. With C
  // held, X and Y at 512 and Z at 718, it is 0x01 | 2 << 6 = 0x81, and byte 4 holds 718 >> 2 =
  // 0xB3.
  data[5] =
      static_cast<u8>((~buttons & 0x03) | (raw.x & 3) << 2 | (raw.y & 3) << 4 | (raw.z & 3) << 6);
  snapshot.extension = InputSnapshot::Extension::Nunchuk;
}

void Nunchuk::Update(const InputSnapshot& snapshot)
{
  TakeSnapshotData(InputSnapshot::Extension::Nunchuk, snapshot);
}
} // namespace WiimoteEmu
