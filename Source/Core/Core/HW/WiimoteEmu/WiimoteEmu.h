#pragma once

#include <bitset>
#include <string>

#include "Common/CommonTypes.h"
#include "Common/Math/Matrix.h"
#include "Core/HW/WiimoteCommon/RemoteHidInterface.h"
#include "Core/HW/WiimoteCommon/WiimoteReport.h"
#include "Core/HW/WiimoteEmu/CameraLogic.h"
#include "Core/HW/WiimoteEmu/Dynamics.h"
#include "Core/HW/WiimoteEmu/Eeprom.h"
#include "Core/HW/WiimoteEmu/ExtensionPort.h"
#include "Core/HW/WiimoteEmu/I2CBus.h"
#include "Core/HW/WiimoteEmu/InputSnapshot.h"
#include "Core/HW/WiimoteEmu/MotionPlus.h"
#include "Core/HW/WiimoteEmu/SpeakerLogic.h"
#include "InputCommon/EmulatedControllers/EmulatedController.h"

class PointerWrap;

namespace ControllerEmu
{
class Attachments;
class Buttons;
class ControlGroup;
class Cursor;
class Force;
class IMUAccelerometer;
class IMUCursor;
class IMUGyroscope;
class IRPassthrough;
class ModifySettingsButton;
class Shake;
class Tilt;
} // namespace ControllerEmu

namespace WiimoteEmu
{
// The remote's groups, in the order of its layout.
enum class WiimoteGroup
{
  Buttons = 0,
  DPad = 1,
  Shake = 2,
  Point = 3,
  Tilt = 4,
  Swing = 5,
  Rumble = 6,
  Attachments = 7,
  Options = 8,
  Hotkeys = 9,
  IMUAccelerometer = 10,
  IMUGyroscope = 11,
  IMUPoint = 12,
  IRPassthrough = 13,
};

// The attachments of the "Extension" group, in list order.
enum class ExtensionNumber : u8
{
  NONE = 0,
  NUNCHUK = 1,
  CLASSIC = 2,
  GUITAR = 3,
  DRUMS = 4,
  TURNTABLE = 5,
  UDRAW = 6,
  DRAWSOME = 7,
  TATACON = 8,
  SHINKANSEN = 9,
};

// An emulated Wii Remote (indices 0 to 3) or the balance board slot (index 4): its control
// groups, and what the console's Bluetooth connection sets on it.
class Wiimote final : public ControllerEmu::EmulatedController,
                      public WiimoteCommon::RemoteHidInterface
{
public:
  static constexpr unsigned int kBalanceBoardIndex = 4;

  // The mixer source feeds the speaker; with none the speaker's samples are dropped until the
  // console the remote is attached to hands over its own.
  explicit Wiimote(unsigned int index, SpeakerLogic::MixerSource mixer = {});
  ~Wiimote() override;

  std::string GetName() const override;
  InputConfig* GetConfig() const override;
  void LoadDefaults() override;

  // Null, with an assertion alert, for a kind that is not a group of the remote.
  ControllerEmu::ControlGroup* GetWiimoteGroup(WiimoteGroup group) const;

  // Back to the state it has when switched on: saves an EEPROM the console wrote to its file,
  // then loads the file (or the defaults).
  void Reset();
  void DoState(PointerWrap& p);
  // Takes the speaker setting from the configuration.
  void RefreshConfig();
  void SetMixerSource(SpeakerLogic::MixerSource mixer);
  // "<Wii root>/<name>.bin"; empty when no Wii root is set.
  std::string GetEepromPath() const;

  // The settings, flipped by the toggle and hold hotkeys.
  bool IsSideways() const;
  bool IsUpright() const;

  void OnLinked() override;
  void OnUnlinked() override;
  u8 GetBluetoothIndex() const override { return m_bluetooth_index; }
  void SetBluetoothIndex(u8 index) override { m_bluetooth_index = index; }
  void PrepareUpdate(InputSnapshot& snapshot, u8 sensor_bar_state) override;
  void Update(const InputSnapshot& snapshot) override;
  void OutputData(const u8* data, u32 size) override;
  // The core buttons word as the remote reports it (A 0x0800, B 0x0400, 1 0x0200, 2 0x0100,
  // + 0x0010, - 0x1000, Home 0x8000, D-pad left 0x0001, right 0x0002, down 0x0004, up 0x0008).
  u16 GetPressedButtons() const override;

  // One input period of the simulated body and the sensor values a game reads from it.
  void BuildInputSnapshot(InputSnapshot& snapshot, u8 sensor_bar_state);
  // The pose of the simulated remote, with the rotation applied inside it.
  Common::Matrix44 GetTransformation(const Common::Matrix33& rotation) const;
  // The base orientation the hotkeys' sideways and upright switches give.
  Common::Quaternion GetOrientation() const;

  bool IsLinked() const { return m_linked; }
  bool IsRumbling() const { return m_rumble_on; }
  u8 GetLEDs() const { return m_status.flags & 0xF0; }
  u8 GetReportingMode() const { return m_reporting_mode; }
  const Eeprom& GetEeprom() const { return m_eeprom; }
  SpeakerLogic& GetSpeakerLogic() { return m_speaker_logic; }
  CameraLogic& GetCameraLogic() { return m_camera_logic; }
  bool IsMotionPlusAttached() const { return m_is_motion_plus_attached; }

private:
  // A memory read the console asked for, served 16 bytes an input period; size 0 when none.
  struct ReadRequest
  {
    WiimoteCommon::AddressSpace space;
    u8 slave_address;
    u16 address;
    u16 size;
  };

  void SetRumble(bool on);
  // The EEPROM image of the file, false (and a cleared EEPROM) when there is none usable.
  bool LoadEeprom(const std::string& path);
  // Keeps the dirty flag when the file cannot be written.
  void SaveEeprom(const std::string& path);
  void SwitchExtension(u8 wanted, bool wanted_motion_plus);
  // The attachment of that number in the "Extension" group, "None" for an unknown number.
  Extension* GetAttachment(u8 number) const;
  bool HasEnoughPayload(u8 id, u32 payload_size) const;
  void HandleReport(WiimoteCommon::OutputReportID id, const u8* payload);
  void HandleWriteData(const WiimoteCommon::OutputReportWriteData& request);
  void HandleReadData(const WiimoteCommon::OutputReportReadData& request);
  void HandleSpeakerData(const WiimoteCommon::OutputReportSpeakerData& request);
  bool ServeReadRequest();
  void SendDataReport(const InputSnapshot& snapshot);
  void SendStatus();
  u8 BatteryLevel() const;
  void SendAck(WiimoteCommon::OutputReportID id, WiimoteCommon::ErrorCode error);
  void Send(const u8* report, u32 size);

  const unsigned int m_index;
  u8 m_bluetooth_index = 0;

  ControllerEmu::Buttons* m_buttons;
  ControllerEmu::Buttons* m_dpad;
  ControllerEmu::Shake* m_shake;
  ControllerEmu::Cursor* m_ir;
  ControllerEmu::Tilt* m_tilt;
  ControllerEmu::Force* m_swing;
  ControllerEmu::ControlGroup* m_rumble;
  ControllerEmu::Attachments* m_attachments;
  ControllerEmu::ControlGroup* m_options;
  ControllerEmu::ModifySettingsButton* m_hotkeys;
  ControllerEmu::IMUAccelerometer* m_imu_accelerometer;
  ControllerEmu::IMUGyroscope* m_imu_gyroscope;
  ControllerEmu::IMUCursor* m_imu_ir;
  ControllerEmu::IRPassthrough* m_ir_passthrough;
  ControllerEmu::SettingValue<bool> m_sideways_setting;
  ControllerEmu::SettingValue<bool> m_upright_setting;
  // Percent.
  ControllerEmu::SettingValue<double> m_battery_setting;
  ControllerEmu::SettingValue<bool> m_motion_plus_setting;
  // Degrees.
  ControllerEmu::SettingValue<double> m_fov_x_setting;
  ControllerEmu::SettingValue<double> m_fov_y_setting;

  // The simulated body; part of the savestate.
  MotionState m_swing_state{};
  RotationalState m_tilt_state{};
  MotionState m_point_state{};
  PositionalState m_shake_state{};
  ImuCursorState m_imu_cursor_state{};

  // What the console set through its output reports; part of the savestate.
  bool m_linked = false;
  bool m_rumble_on = false;
  u8 m_reporting_mode = 0x30;
  bool m_reporting_continuous = false;
  bool m_speaker_mute = false;
  WiimoteCommon::InputReportStatus m_status{};
  ReadRequest m_read_request{};
  u8 m_active_extension = 0;
  bool m_is_motion_plus_attached = false;
  Eeprom m_eeprom{};
  bool m_eeprom_dirty = false;

  I2CBus m_i2c_bus;
  SpeakerLogic m_speaker_logic;
  CameraLogic m_camera_logic;
  ExtensionPort m_extension_port{m_i2c_bus};
  MotionPlus m_motion_plus;

  // Unknown output report ids are logged once each.
  std::bitset<256> m_unknown_ids_logged;
  u64 m_config_callback_id = 0;
  bool m_config_callback_registered = false;
};
} // namespace WiimoteEmu
