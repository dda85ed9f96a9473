#include "Core/HW/WiimoteEmu/WiimoteEmu.h"

#include <algorithm>
#include <array>
#include <memory>
#include <numbers>
#include <utility>

#include <fmt/format.h>

#include "AudioCommon/SoundStream.h"
#include "Common/Assert.h"
#include "Common/ChunkFile.h"
#include "Common/Logging/Log.h"
#include "Core/HW/Wiimote.h"
#include "Core/HW/WiimoteEmu/Extension.h"
#include "Core/System.h"
#include "InputCommon/EmulatedControllers/Attachments.h"
#include "InputCommon/EmulatedControllers/Buttons.h"
#include "InputCommon/EmulatedControllers/Cursor.h"
#include "InputCommon/EmulatedControllers/Force.h"
#include "InputCommon/EmulatedControllers/IMUAccelerometer.h"
#include "InputCommon/EmulatedControllers/IMUCursor.h"
#include "InputCommon/EmulatedControllers/IMUGyroscope.h"
#include "InputCommon/EmulatedControllers/IRPassthrough.h"
#include "InputCommon/EmulatedControllers/ModifySettingsButton.h"
#include "InputCommon/EmulatedControllers/Shake.h"
#include "InputCommon/EmulatedControllers/Tilt.h"

namespace WiimoteEmu
{
namespace
{
// A, B, 1, 2, +, -, Home and Up, Down, Left, Right, as the groups list them.
constexpr std::array<u16, 7> kButtonMasks{0x0800, 0x0400, 0x0200, 0x0100, 0x0010, 0x1000, 0x8000};
constexpr std::array<u16, 4> kDPadMasks{0x0008, 0x0004, 0x0001, 0x0002};

template <typename T>
T* Add(std::vector<std::unique_ptr<ControllerEmu::ControlGroup>>& groups, std::unique_ptr<T> group)
{
  T* const raw = group.get();
  groups.emplace_back(std::move(group));
  return raw;
}
} // namespace

namespace
{
Mixer* RunningSystemMixer()
{
  SoundStream* const stream = Core::System::GetInstance().GetSoundStream();
  return stream ? stream->GetMixer() : nullptr;
}
} // namespace

Wiimote::Wiimote(unsigned int index, SpeakerLogic::MixerSource mixer)
    : m_index(index),
      m_speaker_logic(static_cast<u8>(index), mixer ? std::move(mixer) : RunningSystemMixer)
{
  auto buttons = std::make_unique<ControllerEmu::Buttons>("Buttons");
  for (const char* name : {"A", "B", "1", "2"})
    buttons->AddInput(ControllerEmu::DoNotTranslate, name);
  for (const char* name : {"+", "-"})
    buttons->AddInput(ControllerEmu::DoNotTranslate, name);
  buttons->AddInput(ControllerEmu::DoNotTranslate, "Home");
  m_buttons = Add(groups, std::move(buttons));

  auto dpad = std::make_unique<ControllerEmu::Buttons>("D-Pad");
  for (const char* name : {"Up", "Down", "Left", "Right"})
    dpad->AddInput(ControllerEmu::Translate, name);
  m_dpad = Add(groups, std::move(dpad));

  m_shake = Add(groups, std::make_unique<ControllerEmu::Shake>("Shake"));
  m_ir = Add(groups, std::make_unique<ControllerEmu::Cursor>("IR", "Point"));
  m_tilt = Add(groups, std::make_unique<ControllerEmu::Tilt>("Tilt"));
  m_swing = Add(groups, std::make_unique<ControllerEmu::Force>("Swing"));

  auto rumble = std::make_unique<ControllerEmu::ControlGroup>("Rumble");
  rumble->AddOutput(ControllerEmu::Translate, "Motor");
  m_rumble = Add(groups, std::move(rumble));

  auto attachments = std::make_unique<ControllerEmu::Attachments>("Extension");
  attachments->AddAttachment(std::make_unique<NoExtension>());
  attachments->AddAttachment(std::make_unique<Nunchuk>());
  attachments->AddAttachment(std::make_unique<Classic>());
  attachments->AddAttachment(std::make_unique<Guitar>());
  attachments->AddAttachment(std::make_unique<Drums>());
  attachments->AddAttachment(std::make_unique<Turntable>());
  attachments->AddAttachment(std::make_unique<UDraw>());
  attachments->AddAttachment(std::make_unique<Drawsome>());
  attachments->AddAttachment(std::make_unique<TaTaCon>());
  attachments->AddAttachment(std::make_unique<Shinkansen>());
  m_attachments = Add(groups, std::move(attachments));
  m_attachments->AddSetting(&m_motion_plus_setting, {"Attach MotionPlus"}, true, false, true);

  m_options = Add(groups, std::make_unique<ControllerEmu::ControlGroup>("Options"));

  auto hotkeys = std::make_unique<ControllerEmu::ModifySettingsButton>("Hotkeys");
  hotkeys->AddInput("Sideways Toggle", true);
  hotkeys->AddInput("Upright Toggle", true);
  hotkeys->AddInput("Sideways Hold", false);
  hotkeys->AddInput("Upright Hold", false);
  m_hotkeys = Add(groups, std::move(hotkeys));

  m_imu_accelerometer =
      Add(groups,
          std::make_unique<ControllerEmu::IMUAccelerometer>("IMUAccelerometer", "Accelerometer"));
  m_imu_gyroscope =
      Add(groups, std::make_unique<ControllerEmu::IMUGyroscope>("IMUGyroscope", "Gyroscope"));
  m_imu_ir = Add(groups, std::make_unique<ControllerEmu::IMUCursor>("IMUIR", "Point"));
  m_ir_passthrough = Add(
      groups, std::make_unique<ControllerEmu::IRPassthrough>("IRPassthrough", "Point Passthrough"));
  static constexpr const char* kFovText = "Camera field of view (affects sensitivity of pointing).";
  m_imu_ir->AddSetting(&m_fov_x_setting, {"Horizontal FOV", "°", kFovText, "Horizontal FOV"},
                       42.00000116875648, 0.01, 180.0);
  m_imu_ir->AddSetting(&m_fov_y_setting, {"Vertical FOV", "°", kFovText, "Vertical FOV"},
                       31.499999169020068, 0.01, 180.0);
  Reset();
}

Wiimote::~Wiimote() = default;

std::string Wiimote::GetName() const
{
  if (m_index == kBalanceBoardIndex)
    return "BalanceBoard";
  return fmt::format("Wiimote{}", m_index + 1);
}

InputConfig* Wiimote::GetConfig() const
{
  return ::Wiimote::GetConfig();
}

void Wiimote::LoadDefaults()
{
  EmulatedController::LoadDefaults();
  const auto lock = GetStateLock();
  // The keyboard's keys for the buttons and the D-pad; the rest stays unbound.
  static constexpr std::array<const char*, 7> kButtonDefaults{
      "`Click 0`", "`Click 1`", "`1`", "`2`", "`Q`", "`E`", "`RETURN`"};
  static constexpr std::array<const char*, 4> kDPadDefaults{"`UP`", "`DOWN`", "`LEFT`", "`RIGHT`"};
  for (std::size_t i = 0; i < kButtonDefaults.size(); ++i)
    m_buttons->SetControlExpression(i, kButtonDefaults[i]);
  for (std::size_t i = 0; i < kDPadDefaults.size(); ++i)
    m_dpad->SetControlExpression(i, kDPadDefaults[i]);
  for (const auto& attachment : m_attachments->GetAttachmentList())
    static_cast<Extension*>(attachment.get())->LoadDefaults();
}

ControllerEmu::ControlGroup* Wiimote::GetWiimoteGroup(WiimoteGroup group) const
{
  switch (group)
  {
  case WiimoteGroup::Buttons:
    return m_buttons;
  case WiimoteGroup::DPad:
    return m_dpad;
  case WiimoteGroup::Shake:
    return m_shake;
  case WiimoteGroup::Point:
    return m_ir;
  case WiimoteGroup::Tilt:
    return m_tilt;
  case WiimoteGroup::Swing:
    return m_swing;
  case WiimoteGroup::Rumble:
    return m_rumble;
  case WiimoteGroup::Attachments:
    return m_attachments;
  case WiimoteGroup::Options:
    return m_options;
  case WiimoteGroup::Hotkeys:
    return m_hotkeys;
  case WiimoteGroup::IMUAccelerometer:
    return m_imu_accelerometer;
  case WiimoteGroup::IMUGyroscope:
    return m_imu_gyroscope;
  case WiimoteGroup::IMUPoint:
    return m_imu_ir;
  case WiimoteGroup::IRPassthrough:
    return m_ir_passthrough;
  }
  ASSERT(false);
  return nullptr;
}

void Wiimote::Reset()
{
  const auto lock = GetStateLock();
  m_linked = false;
  m_reporting_mode = static_cast<u8>(WiimoteCommon::InputReportID::ReportCore);
  m_reporting_continuous = false;
  m_speaker_mute = false;
  m_status = {};
  m_read_request = {};
  // The EEPROM file of a remote is read and written by its configuration; a fresh remote starts
  // from the defaults.
  SetEepromDefaults(m_eeprom, {});
  m_eeprom_dirty = false;

  m_i2c_bus.Reset();
  m_i2c_bus.AddSlave(&m_speaker_logic);
  m_i2c_bus.AddSlave(&m_camera_logic);
  m_active_extension = 0;
  m_is_motion_plus_attached = false;
  m_extension_port.AttachExtension(GetAttachment(0));
  m_motion_plus.GetExtPort().AttachExtension(GetAttachment(0));
  SwitchExtension(static_cast<u8>(m_attachments->GetSelectedAttachment()),
                  m_motion_plus_setting.GetValue());

  m_speaker_logic.Reset();
  m_camera_logic.Reset();
  SetRumble(false);
  m_swing_state = {};
  m_tilt_state = {};
  m_point_state = {};
  m_shake_state = {};
  m_imu_cursor_state = {};
}

Extension* Wiimote::GetAttachment(u8 number) const
{
  const auto& list = m_attachments->GetAttachmentList();
  return static_cast<Extension*>(list[number < list.size() ? number : 0].get());
}

void Wiimote::SwitchExtension(u8 wanted, bool wanted_motion_plus)
{
  if (m_index == kBalanceBoardIndex)
    return;
  if (wanted >= m_attachments->GetAttachmentList().size())
    wanted = 0;
  if (m_is_motion_plus_attached && !wanted_motion_plus)
  {
    INFO_LOG_FMT(WIIMOTE, "Detaching Motion Plus (Wiimote {} in slot {})", m_index,
                 m_bluetooth_index);
    m_extension_port.AttachExtension(GetAttachment(0));
    m_active_extension = 0;
    m_is_motion_plus_attached = false;
    m_motion_plus.GetExtPort().AttachExtension(GetAttachment(0));
    return;
  }
  if (!m_is_motion_plus_attached && wanted_motion_plus)
  {
    // An extension plugged in directly is unplugged first; MotionPlus follows on a later update.
    if (m_active_extension != 0)
    {
      wanted = 0;
    }
    else
    {
      INFO_LOG_FMT(WIIMOTE, "Attaching Motion Plus (Wiimote {} in slot {})", m_index,
                   m_bluetooth_index);
      m_is_motion_plus_attached = true;
      m_extension_port.AttachExtension(&m_motion_plus);
      m_motion_plus.Reset();
    }
  }
  if (wanted == m_active_extension)
    return;
  // Changing from one extension to another unplugs first, so the game sees the change.
  if (m_active_extension != 0)
  {
    INFO_LOG_FMT(WIIMOTE, "Detaching Extension (Wiimote {} in slot {})", m_index,
                 m_bluetooth_index);
    wanted = 0;
  }
  else
  {
    INFO_LOG_FMT(WIIMOTE, "Switching to Extension {} (Wiimote {} in slot {})", wanted, m_index,
                 m_bluetooth_index);
  }
  m_active_extension = wanted;
  ExtensionPort& port = m_is_motion_plus_attached ? m_motion_plus.GetExtPort() : m_extension_port;
  Extension* const extension = GetAttachment(wanted);
  port.AttachExtension(extension);
  extension->Reset();
}

void Wiimote::DoState(PointerWrap& p)
{
  const auto lock = GetStateLock();
  p.Do(m_linked);
  bool rumble_on = m_rumble_on;
  p.Do(rumble_on);
  u8 leds = GetLEDs();
  p.Do(leds);
  p.Do(m_reporting_mode);
  p.Do(m_reporting_continuous);
  p.Do(m_speaker_mute);
  p.Do(m_status);
  p.Do(m_read_request);
  p.Do(m_eeprom);
  m_speaker_logic.DoState(p);
  m_camera_logic.DoState(p);
  p.Do(m_is_motion_plus_attached);
  p.Do(m_active_extension);
  if (p.IsReadMode())
  {
    SetRumble(rumble_on);
    m_status.flags = static_cast<u8>((m_status.flags & 0x0F) | (leds & 0xF0));
    m_camera_logic.SetEnabled((m_status.flags & WiimoteCommon::kStatusIR) != 0);
    if (m_active_extension >= m_attachments->GetAttachmentList().size())
    {
      m_active_extension = 0;
      p.SetMeasureMode();
      return;
    }
    m_extension_port.AttachExtension(m_is_motion_plus_attached ? &m_motion_plus : GetAttachment(0));
    m_motion_plus.GetExtPort().AttachExtension(GetAttachment(0));
    (m_is_motion_plus_attached ? m_motion_plus.GetExtPort() : m_extension_port)
        .AttachExtension(GetAttachment(m_active_extension));
  }
  if (m_is_motion_plus_attached)
    m_motion_plus.DoState(p);
  if (m_active_extension != 0)
    GetAttachment(m_active_extension)->DoState(p);
  p.Do(m_swing_state);
  p.Do(m_tilt_state);
  p.Do(m_point_state);
  p.Do(m_shake_state);
}

void Wiimote::OnLinked()
{
  Reset();
  const auto lock = GetStateLock();
  m_linked = true;
}

void Wiimote::OnUnlinked()
{
  // The remote is switched off when its connection goes.
  Reset();
}

void Wiimote::PrepareUpdate(InputSnapshot& snapshot, u8 sensor_bar_state)
{
  const auto lock = GetStateLock();
  BuildInputSnapshot(snapshot, sensor_bar_state);
}

void Wiimote::BuildInputSnapshot(InputSnapshot& snapshot, u8 sensor_bar_state)
{
  snapshot = InputSnapshot{};
  m_hotkeys->GetState();

  SimulateSwing(m_swing_state, *m_swing, kUpdateInterval);
  SimulateTilt(m_tilt_state, *m_tilt, kUpdateInterval);
  SimulatePointer(m_point_state, *m_ir, GetOverrideCallback(), kUpdateInterval);
  SimulateShake(m_shake_state, *m_shake, kUpdateInterval);
  SimulateImuCursor(m_imu_cursor_state, *m_imu_ir, *m_imu_accelerometer, *m_imu_gyroscope,
                    kUpdateInterval);

  snapshot.buttons = GetPressedButtons();

  // Gravity (or the accelerometer's own value) and the swing's push, seen from the remote's pose,
  // then the shake's.
  Common::Vec3 accel = m_imu_accelerometer->GetState().value_or(Common::Vec3{0, 0, kGravity});
  const Common::Vec3& swing = m_swing_state.positional.acceleration;
  accel = {accel.x + swing.x, accel.y + swing.y, accel.z + swing.z};
  accel = Common::Matrix44::Transform(GetTransformation(Common::Matrix33::Identity()), accel, 0);
  accel = GetOrientation().Rotate(accel);
  const Common::Vec3& shake = m_shake_state.acceleration;
  accel = {accel.x + shake.x, accel.y + shake.y, accel.z + shake.z};
  ApplyVectorOverride(m_imu_accelerometer->name, accel, GetOverrideCallback());
  snapshot.acceleration = AccelToRaw(accel, 512, 616);

  if (m_ir_passthrough->enabled.GetValue() && m_ir_passthrough->AreInputsBound())
  {
    snapshot.ir = CameraPointsFromPassthrough(*m_ir_passthrough);
  }
  else if (sensor_bar_state == 1)
  {
    constexpr float kRadiansPerDegree = 6.2831855f / 360;
    const float fov_x = static_cast<float>(m_fov_x_setting.GetValue()) * kRadiansPerDegree;
    const float fov_y = static_cast<float>(m_fov_y_setting.GetValue()) * kRadiansPerDegree;
    const Common::Matrix33 rotation = Common::Matrix33::FromQuaternion(Common::Quaternion::Multiply(
        m_imu_cursor_state.orientation,
        Common::Quaternion::RotateX(m_imu_cursor_state.recentering_pitch)));
    snapshot.ir = CameraLogic::GetCameraPoints(GetTransformation(rotation), fov_x, fov_y);
  }

  if (m_motion_plus_setting.GetValue())
  {
    const Common::Vec3 gyro = m_imu_gyroscope->GetState().value_or(Common::Vec3{});
    Common::Vec3 rate = gyro;
    for (const Common::Vec3* turn :
         {&m_tilt_state.angular_velocity, &m_swing_state.rotational.angular_velocity,
          &m_point_state.rotational.angular_velocity})
    {
      rate = {rate.x + turn->x, rate.y + turn->y, rate.z + turn->z};
    }
    rate = GetOrientation().Rotate(rate);
    ApplyVectorOverride(m_imu_gyroscope->name, rate, GetOverrideCallback());
    snapshot.motion_plus = GyroToRaw(rate);
  }

  // The selected attachment fills its part, even while the remote still switches to it.
  const auto& list = m_attachments->GetAttachmentList();
  const std::size_t selected = m_attachments->GetSelectedAttachment();
  snapshot.extension = static_cast<InputSnapshot::Extension>(selected);
  if (selected < list.size())
    static_cast<Extension*>(list[selected].get())->BuildExtensionSnapshot(snapshot);
}

Common::Matrix44 Wiimote::GetTransformation(const Common::Matrix33& rotation) const
{
  const auto negated = [](const Common::Vec3& v) { return Common::Vec3{-v.x, -v.y, -v.z}; };
  const Common::Matrix33 turned = Common::Matrix33::Multiply(
      Common::Matrix33::Multiply(rotation, EulerToMatrix(negated(m_tilt_state.angle))),
      Common::Matrix33::Multiply(EulerToMatrix(negated(m_point_state.rotational.angle)),
                                 EulerToMatrix(negated(m_swing_state.rotational.angle))));
  const Common::Vec3& swing = m_swing_state.positional.position;
  const Common::Vec3& point = m_point_state.positional.position;
  return Common::Matrix44::Multiply(
      Common::Matrix44::Translate(negated(m_shake_state.position)),
      Common::Matrix44::Multiply(Common::Matrix44::FromMatrix33(turned),
                                 Common::Matrix44::Translate(negated(
                                     {swing.x + point.x, swing.y + point.y, swing.z + point.z}))));
}

Common::Quaternion Wiimote::GetOrientation() const
{
  // Bits of the hotkeys: sideways toggle, upright toggle, sideways hold, upright hold.
  const std::vector<bool>& modifier = m_hotkeys->GetSettingsModifier();
  const auto bit = [&](std::size_t i) { return i < modifier.size() && modifier[i]; };
  const bool sideways = bit(0) != bit(2);
  const bool upright = bit(1) != bit(3);
  constexpr float kQuarterTurn = std::numbers::pi_v<float> / 2;
  return Common::Quaternion::Multiply(
      sideways ? Common::Quaternion::RotateZ(-kQuarterTurn) : Common::Quaternion::Identity(),
      upright ? Common::Quaternion::RotateX(kQuarterTurn) : Common::Quaternion::Identity());
}

u16 Wiimote::GetPressedButtons() const
{
  const auto lock = GetStateLock();
  u16 buttons = 0;
  m_buttons->GetState(&buttons, kButtonMasks.data(), GetOverrideCallback());
  m_dpad->GetState(&buttons, kDPadMasks.data(), GetOverrideCallback());
  return buttons;
}

void Wiimote::SetRumble(bool on)
{
  m_rumble_on = on;
  m_rumble->controls[0]->control_ref->State(on ? 1.0 : 0.0);
}
} // namespace WiimoteEmu
