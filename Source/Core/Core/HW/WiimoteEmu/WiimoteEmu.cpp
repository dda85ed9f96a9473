/*
 * Ties the emulated remote together: its input groups, settings, EEPROM image, I2C devices and
 * extension port. The constructor builds the groups and then calls Reset, which loads the EEPROM
 * and rebuilds the bus; linking and unlinking go through Reset as well. For each update
 * PrepareUpdate advances the motion simulations and fills an InputSnapshot with buttons,
 * acceleration, camera points, gyroscope and extension data. SwitchExtension moves the real
 * connections toward the wanted ones, one visible step per call. Input and state access shares the
 * lock from GetStateLock.
 */
#include "Core/HW/WiimoteEmu/WiimoteEmu.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <memory>
#include <numbers>
#include <utility>

#include <fmt/format.h>

#include "Common/Assert.h"
#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/Logging/Log.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/HW/Wiimote.h"
#include "Core/HW/WiimoteEmu/Extension.h"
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
// A, B, 1, 2, -, +, Home and Up, Down, Left, Right, as the groups list them; a remote held
// sideways turns the D-pad a quarter.
constexpr std::array<u16, 7> kButtonMasks{0x0800, 0x0400, 0x0200, 0x0100, 0x1000, 0x0010, 0x8000};
constexpr std::array<u16, 4> kDPadMasks{0x0008, 0x0004, 0x0001, 0x0002};
// Held sideways, the group's Up reports right, Down left, Left up and Right down. The order of
// both tables must stay that of the D-Pad inputs.
constexpr std::array<u16, 4> kDPadSidewaysMasks{0x0002, 0x0001, 0x0008, 0x0004};

template <typename T>
T* Add(std::vector<std::unique_ptr<ControllerEmu::ControlGroup>>& groups, std::unique_ptr<T> group)
{
  // The plain pointer is taken before the move empties the unique_ptr. The groups vector owns the
  // object, so the pointer stays good as long as the group remains in it.
  T* const raw = group.get();
  groups.emplace_back(std::move(group));
  return raw;
}
} // namespace

Wiimote::Wiimote(unsigned int index, SpeakerLogic::MixerSource mixer)
    : m_index(index), m_bluetooth_index(static_cast<u8>(index)),
      m_speaker_logic(static_cast<u8>(index), std::move(mixer))
{
  auto buttons = std::make_unique<ControllerEmu::Buttons>("Buttons");
  // Inputs are addressed by position later: kButtonMasks and the key list in LoadDefaults both
  // follow the order A, B, 1, 2, -, +, Home. An input added in between shifts everything after it.
  for (const char* name : {"A", "B", "1", "2"})
    buttons->AddInput(ControllerEmu::DoNotTranslate, name);
  for (const char* name : {"-", "+"})
    buttons->AddInput(ControllerEmu::DoNotTranslate, name);
  buttons->AddInput(ControllerEmu::DoNotTranslate, "Home", "HOME");
  m_buttons = Add(groups, std::move(buttons));

  auto dpad = std::make_unique<ControllerEmu::Buttons>("D-Pad");
  for (const char* name : {"Up", "Down", "Left", "Right"})
    dpad->AddInput(ControllerEmu::Translate, name);
  m_dpad = Add(groups, std::move(dpad));

  m_ir = Add(groups, std::make_unique<ControllerEmu::Cursor>("IR", "Point"));
  m_shake = Add(groups, std::make_unique<ControllerEmu::Shake>("Shake"));
  m_tilt = Add(groups, std::make_unique<ControllerEmu::Tilt>("Tilt"));
  m_swing = Add(groups, std::make_unique<ControllerEmu::Force>("Swing"));

  m_imu_ir = Add(groups, std::make_unique<ControllerEmu::IMUCursor>("IMUIR", "Point"));
  static constexpr const char* kFovText = "Camera field of view (affects sensitivity of pointing).";
  // 42 and 31.5 degrees after a trip through single-precision radians.
  m_imu_ir->AddSetting(&m_fov_x_setting, {"Horizontal FOV", "°", kFovText, "Horizontal FOV"},
                       42.00000116875648, 0.01, 180.0);
  m_imu_ir->AddSetting(&m_fov_y_setting, {"Vertical FOV", "°", kFovText, "Vertical FOV"},
                       31.499999169020068, 0.01, 180.0);
  m_ir_passthrough =
      Add(groups,
          std::make_unique<ControllerEmu::IRPassthrough>("IRPassthrough", "Point (Passthrough)"));
  m_imu_accelerometer =
      Add(groups,
          std::make_unique<ControllerEmu::IMUAccelerometer>("IMUAccelerometer", "Accelerometer"));
  m_imu_gyroscope =
      Add(groups, std::make_unique<ControllerEmu::IMUGyroscope>("IMUGyroscope", "Gyroscope"));

  auto hotkeys = std::make_unique<ControllerEmu::ModifySettingsButton>("Hotkeys");
  hotkeys->AddInput("Sideways Toggle", true);
  hotkeys->AddInput("Upright Toggle", true);
  hotkeys->AddInput("Sideways Hold", false);
  hotkeys->AddInput("Upright Hold", false);
  m_hotkeys = Add(groups, std::move(hotkeys));

  auto attachments = std::make_unique<ControllerEmu::Attachments>("Extension");
  // The position in this list is the extension's number. It is cast straight to
  // InputSnapshot::Extension and is what m_active_extension stores in saved states, so entries
  // must not be reordered, and entry 0 must stay the empty one that unplugging attaches.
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

  auto rumble = std::make_unique<ControllerEmu::ControlGroup>("Rumble");
  rumble->AddOutput(ControllerEmu::Translate, "Motor");
  m_rumble = Add(groups, std::move(rumble));

  m_options = Add(groups, std::make_unique<ControllerEmu::ControlGroup>("Options"));
  m_options->AddSetting(&m_speaker_logic.GetSpeakerPanValue(), {"Speaker Pan", "%"}, 0.0, -100.0,
                        100.0);
  m_options->AddSetting(&m_battery_setting, {"Battery", "%"}, 95.0, 0.0, 100.0);
  m_options->AddSetting(&m_upright_setting,
                        {"Upright Wiimote", nullptr, nullptr, "Upright Wii Remote"}, false, false,
                        true);
  m_options->AddSetting(&m_sideways_setting,
                        {"Sideways Wiimote", nullptr, nullptr, "Sideways Wii Remote"}, false, false,
                        true);

  // Reset uses the rumble and attachment groups and the settings added above, so it can only run
  // once they exist.
  Reset();
  // The callback captures this object, so the destructor has to remove it before the remote goes
  // away. Registering does not supply the present value, hence the direct call that follows.
  m_config_callback_id = Config::AddConfigChangedCallback([this] { RefreshConfig(); });
  m_config_callback_registered = true;
  RefreshConfig();
}

Wiimote::~Wiimote()
{
  if (m_config_callback_registered)
    Config::RemoveConfigChangedCallback(m_config_callback_id);
}

void Wiimote::RefreshConfig()
{
  m_speaker_logic.SetEnabled(Config::Get(Config::MAIN_WIIMOTE_ENABLE_SPEAKER));
}

void Wiimote::SetMixerSource(SpeakerLogic::MixerSource mixer)
{
  const auto lock = GetStateLock();
  m_speaker_logic.SetMixerSource(std::move(mixer));
}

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
  // Assigns expressions by position from 0, so each list has to follow the input order of its
  // group. Inputs beyond the end of a list keep what the base class left in them.
  const auto bind = [](ControllerEmu::ControlGroup* group, std::initializer_list<const char*> keys)
  {
    std::size_t i = 0;
    for (const char* key : keys)
      group->SetControlExpression(i++, key);
  };
  bind(m_buttons, {"`Click 0`", "`Click 1`", "`1`", "`2`", "Q", "E", "RETURN"});
  bind(m_shake, {"`Click 2`", "`Click 2`", "`Click 2`"});
  bind(m_ir, {"`Cursor Y-`", "`Cursor Y+`", "`Cursor X-`", "`Cursor X+`"});
  bind(m_dpad, {"UP", "DOWN", "LEFT", "RIGHT"});
  bind(m_imu_accelerometer, {"`Accel Up`", "`Accel Down`", "`Accel Left`", "`Accel Right`",
                             "`Accel Forward`", "`Accel Backward`"});
  bind(m_imu_gyroscope, {"`Gyro Pitch Up`", "`Gyro Pitch Down`", "`Gyro Roll Left`",
                         "`Gyro Roll Right`", "`Gyro Yaw Left`", "`Gyro Yaw Right`"});
  for (std::size_t object = 0; object < 4; ++object)
  {
    // Every object takes three consecutive controls, X, Y and size: object index 2 fills controls
    // 6 to 8 with the expressions for `IR Object 3`.
    const std::size_t first = object * 3;
    m_ir_passthrough->SetControlExpression(first, fmt::format("`IR Object {} X`", object + 1));
    m_ir_passthrough->SetControlExpression(first + 1, fmt::format("`IR Object {} Y`", object + 1));
    m_ir_passthrough->SetControlExpression(first + 2,
                                           fmt::format("`IR Object {} Size`", object + 1));
  }
  // This changes only the selection. The port itself changes when SwitchExtension runs.
  m_attachments->SetSelectedAttachment(static_cast<u32>(ExtensionNumber::NUNCHUK));
  GetAttachment(static_cast<u8>(ExtensionNumber::NUNCHUK))->LoadDefaults();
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

std::string Wiimote::GetEepromPath() const
{
  std::string root = File::GetUserPath(File::D_SESSION_WIIROOT_IDX);
  // Without a user folder (a bare remote) there is no file, rather than one in the file system's
  // root.
  if (root.empty())
    return {};
  // Keeps the joined path from getting a double slash: a root of "/u/Wii/" gives
  // "/u/Wii/Wiimote1.bin" for index 0.
  if (root.back() == '/')
    root.pop_back();
  return fmt::format("{}/{}.bin", root, GetName());
}

void Wiimote::SaveEeprom(const std::string& path)
{
  // Written beside the file and moved over it, so a cut write never leaves a short image.
  const std::string temporary = File::GetTempFilenameForAtomicWrite(path);
  bool written = false;
  if (File::CreateFullPath(path))
  {
    // The inner scope ends the file's life before the rename, and Close is part of the success
    // test because buffered data may fail to reach the disk only then.
    File::IOFile file(temporary, "wb");
    written = file.WriteBytes(m_eeprom.data(), m_eeprom.size()) && file.Close();
  }
  if (!written || !File::RenameSync(temporary, path))
  {
    File::Delete(temporary, true);
    ERROR_LOG_FMT(WIIMOTE, "Failed to write EEPROM for {} to {}", GetName(), path);
    return;
  }
  INFO_LOG_FMT(WIIMOTE, "Wrote EEPROM for {}", GetName());
  // Cleared only after the rename has worked. On failure the flag stays set, and Reset then keeps
  // the image in memory and tries again next time.
  m_eeprom_dirty = false;
}

bool Wiimote::LoadEeprom(const std::string& path)
{
  if (!File::Exists(path))
    return false;
  File::IOFile file(path, "rb");
  // A short image would mix with the defaults; a longer one keeps its first part.
  if (!file.IsOpen() || file.GetSize() < m_eeprom.size() ||
      !file.ReadBytes(m_eeprom.data(), m_eeprom.size()))
  {
    ERROR_LOG_FMT(WIIMOTE, "EEPROM file {} is unreadable or shorter than {} bytes; using defaults",
                  path, m_eeprom.size());
    // A failed read may already have replaced part of the image, so it is wiped before the caller
    // puts the defaults in.
    m_eeprom.fill(0);
    return false;
  }
  return true;
}

namespace
{
// The optional Mii block, "mii.bin" beside the EEPROM file; empty when there is none.
std::vector<u8> ReadMiiBlock(const std::string& eeprom_path)
{
  std::string contents;
  if (!File::ReadFileToString(eeprom_path.substr(0, eeprom_path.find_last_of('/')) + "/mii.bin",
                              contents))
  {
    return {};
  }
  return {contents.begin(), contents.end()};
}
} // namespace

void Wiimote::Reset()
{
  // Read once, so that one reset treats the EEPROM and the extension by the same rule.
  const bool deterministic = Core::WantsDeterminism();
  {
    const auto lock = GetStateLock();
    SetRumble(false);
  }
  m_linked = false;
  m_reporting_mode = static_cast<u8>(WiimoteCommon::InputReportID::ReportCore);
  m_reporting_continuous = false;
  m_speaker_mute = false;

  // Netplay and movies start every participant from the same defaults and touch no file.
  const std::string path = GetEepromPath();
  // There are three outcomes. With a file path, a changed image is saved and the file is then read
  // back, or defaults are used if that fails. In a deterministic run the image becomes the plain
  // defaults without a Mii block. With no path and a changed image, the image is left as it is.
  const bool no_file = deterministic || path.empty();
  if (!no_file && m_eeprom_dirty)
    SaveEeprom(path);
  // An image that could not be saved is its only copy: it stays, still dirty, for the next reset
  // to save. A deterministic run replaces it with the defaults, and then has nothing to save
  // either, or a later reset would write those defaults over the user's file.
  if (deterministic)
    m_eeprom_dirty = false;
  if (!m_eeprom_dirty)
  {
    m_eeprom.fill(0);
    if (no_file || !LoadEeprom(path))
      SetEepromDefaults(m_eeprom, no_file ? std::vector<u8>{} : ReadMiiBlock(path));
  }

  m_read_request = {};
  // Emptied before the ports attach anything, since attaching puts the extension on this bus.
  // Speaker and camera are added first and so are asked before the extension.
  m_i2c_bus.Reset();
  m_i2c_bus.AddSlave(&m_speaker_logic);
  m_i2c_bus.AddSlave(&m_camera_logic);
  // These two fields must describe the empty ports before SwitchExtension runs. It compares
  // against them, and would otherwise take the old extension for one that is still connected.
  m_active_extension = 0;
  m_is_motion_plus_attached = false;
  m_extension_port.AttachExtension(GetAttachment(0));
  m_motion_plus.GetExtPort().AttachExtension(GetAttachment(0));
  // A configured extension is plugged in from the start; a deterministic run waits for the
  // first update, so only the recorded or agreed input decides.
  if (!deterministic)
  {
    // With nothing plugged in, one call is enough for both: the Motion Plus is attached first and
    // the selected extension goes into the port behind it.
    SwitchExtension(static_cast<u8>(m_attachments->GetSelectedAttachment()),
                    m_motion_plus_setting.GetValue());
  }

  m_speaker_logic.Reset();
  m_camera_logic.Reset();
  m_status = {};
  m_swing_state = {};
  m_tilt_state = {};
  m_point_state = {};
  m_shake_state = {};
  m_imu_cursor_state = {};
}

Extension* Wiimote::GetAttachment(u8 number) const
{
  const auto& list = m_attachments->GetAttachmentList();
  // The list owns the attachments. A number past its end falls back to entry 0, so callers get an
  // Extension in either case.
  return static_cast<Extension*>(list[number < list.size() ? number : 0].get());
}

void Wiimote::SwitchExtension(u8 wanted, bool wanted_motion_plus)
{
  if (m_index == kBalanceBoardIndex)
    return;
  if (wanted >= m_attachments->GetAttachmentList().size())
    wanted = 0;
  // Removing the Motion Plus also empties the port behind it and ends the call. With a Nunchuk
  // behind it, this call leaves the remote bare and the next one plugs the Nunchuk in directly.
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
      // Puts it back to inactive, whatever it was doing when it was last unplugged, so an
      // extension behind it is visible until the game activates it.
      m_motion_plus.Reset();
    }
  }
  // A change from Nunchuk (1) to Classic (2) takes two calls: the first finds 1 active and goes to
  // 0, the second goes from 0 to 2. Once the numbers match, further calls stop here and the
  // extension is not reset again.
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
  // Chosen only now because the block above may just have attached the Motion Plus.
  ExtensionPort& port = m_is_motion_plus_attached ? m_motion_plus.GetExtPort() : m_extension_port;
  Extension* const extension = GetAttachment(wanted);
  port.AttachExtension(extension);
  extension->Reset();
}

void Wiimote::DoState(PointerWrap& p)
{
  // The order of the fields is the format of saved states. The two connection fields come before
  // the devices' own data, because they decide which devices have data in the state at all.
  const auto lock = GetStateLock();
  p.Do(m_reporting_mode);
  p.Do(m_reporting_continuous);
  p.Do(m_speaker_mute);
  p.Do(m_status);
  p.Do(m_eeprom);
  p.Do(m_read_request);
  m_speaker_logic.DoState(p);
  m_camera_logic.DoState(p);
  // Whether the camera is on is not stored separately but taken from the IR flag of the status
  // that was just loaded.
  if (p.IsReadMode())
    m_camera_logic.SetEnabled((m_status.flags & WiimoteCommon::kStatusIR) != 0);
  p.Do(m_is_motion_plus_attached);
  p.Do(m_active_extension);
  if (p.IsReadMode())
  {
    if (m_active_extension >= m_attachments->GetAttachmentList().size())
    {
      // A state from elsewhere: plugging in an attachment that does not exist fails the load.
      m_active_extension = 0;
      // Fields and ports are made to agree on an empty connector first, so the remote stays usable
      // after the failed load.
      m_is_motion_plus_attached = false;
      m_extension_port.AttachExtension(GetAttachment(0));
      m_motion_plus.GetExtPort().AttachExtension(GetAttachment(0));
      p.SetMeasureMode();
      return;
    }
    // Both ports are set before the active extension goes into one of them. That removes whatever
    // was plugged in before the load, so no extension stays behind on the other bus.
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
  p.DoMarker("Wiimote");
}

void Wiimote::OnLinked()
{
  // Reset clears m_linked, so the flag can only be set afterwards.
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
  // Starts from an untouched snapshot: parts that are not filled below keep their defaults, such
  // as camera points that see nothing and no Motion Plus data.
  snapshot = InputSnapshot{};
  // Called for its effect on the toggles. It has to precede the button, acceleration and gyroscope
  // steps, which ask IsSideways or IsUpright.
  m_hotkeys->GetState();

  // Each simulation moves on by one update interval and is read further down, so this function
  // must run exactly once per update; a second call would make the motion run at double speed.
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
  // The last argument 0 treats the vector as a direction: the pose turns it but its translation
  // does not shift it. The identity means that the IMU cursor's orientation goes into the camera
  // points only, not into the acceleration.
  accel = Common::Matrix44::Transform(GetTransformation(Common::Matrix33::Identity()), accel, 0);
  accel = GetOrientation().Rotate(accel);
  const Common::Vec3& shake = m_shake_state.acceleration;
  accel = {accel.x + shake.x, accel.y + shake.y, accel.z + shake.z};
  ApplyVectorOverride(m_imu_accelerometer->name, accel, GetOverrideCallback());
  // At rest and level, acceleration is gravity on Z alone, which gives 512, 512, 616: 512 stands
  // for zero and 616 for one g.
  snapshot.acceleration = AccelToRaw(accel, 512, 616);

  // Bound passthrough inputs win over the simulated view and do not depend on the sensor bar.
  // Without them, a sensor_bar_state other than 1 leaves all four points unseen.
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

  // Follows the setting, not the port, so the gyroscope part is already there while the Motion
  // Plus is still being attached.
  if (m_motion_plus_setting.GetValue())
  {
    const Common::Vec3 gyro = m_imu_gyroscope->GetState().value_or(Common::Vec3{});
    Common::Vec3 rate = gyro;
    // Simulated turning adds to a real gyroscope's rate, or to zero when there is none, so both
    // sources can be used together.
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
  // The angles and positions are negated because the matrix describes the world as seen from the
  // remote: when the remote turns left, the world turns right. Matrix products do not commute, so
  // changing this order changes the result as soon as two motions overlap.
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

// Bits of the hotkeys: sideways toggle, upright toggle, sideways hold, upright hold.
bool Wiimote::IsSideways() const
{
  const std::vector<bool>& modifier = m_hotkeys->GetSettingsModifier();
  // A modifier list that is too short counts as not pressed.
  const auto bit = [&](std::size_t i) { return i < modifier.size() && modifier[i]; };
  // Each of the three inputs flips the result. With the setting on, holding the hotkey gives
  // upright-held buttons again, and using toggle and hold together cancels out to sideways.
  return m_sideways_setting.GetValue() != (bit(0) != bit(2));
}

bool Wiimote::IsUpright() const
{
  const std::vector<bool>& modifier = m_hotkeys->GetSettingsModifier();
  const auto bit = [&](std::size_t i) { return i < modifier.size() && modifier[i]; };
  return m_upright_setting.GetValue() != (bit(1) != bit(3));
}

Common::Quaternion Wiimote::GetOrientation() const
{
  constexpr float kQuarterTurn = std::numbers::pi_v<float> / 2;
  // Applied to acceleration and rotation rates alike, so both agree about the pose. The sideways
  // turn is about Z and leaves gravity on Z for a level remote; the upright turn about X moves it
  // to the Y axis.
  return Common::Quaternion::Multiply(
      IsSideways() ? Common::Quaternion::RotateZ(-kQuarterTurn) : Common::Quaternion::Identity(),
      IsUpright() ? Common::Quaternion::RotateX(kQuarterTurn) : Common::Quaternion::Identity());
}

u16 Wiimote::GetPressedButtons() const
{
  // PrepareUpdate already holds this lock when it gets here, so it has to be one that the same
  // thread may take again.
  const auto lock = GetStateLock();
  u16 buttons = 0;
  m_buttons->GetState(&buttons, kButtonMasks.data(), GetOverrideCallback());
  m_dpad->GetState(&buttons, IsSideways() ? kDPadSidewaysMasks.data() : kDPadMasks.data(),
                   GetOverrideCallback());
  return buttons;
}

void Wiimote::SetRumble(bool on)
{
  m_rumble_on = on;
  // Control 0 is the "Motor" output, the only one added to this group. This function takes no lock
  // itself; Reset holds the state lock around its call.
  m_rumble->controls[0]->control_ref->State(on ? 1.0 : 0.0);
}
} // namespace WiimoteEmu
