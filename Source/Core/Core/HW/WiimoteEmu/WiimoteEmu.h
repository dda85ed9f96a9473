#pragma once

#include <string>

#include "Common/CommonTypes.h"
#include "Core/HW/WiimoteCommon/WiimoteHid.h"
#include "InputCommon/EmulatedControllers/EmulatedController.h"

class PointerWrap;

namespace ControllerEmu
{
class Attachments;
class Buttons;
class ControlGroup;
class ModifySettingsButton;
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
};

// An emulated Wii Remote (indices 0 to 3) or the balance board slot (index 4): its control
// groups, and what the console's Bluetooth connection sets on it.
class Wiimote final : public ControllerEmu::EmulatedController, public WiimoteCommon::HIDWiimote
{
public:
  static constexpr unsigned int kBalanceBoardIndex = 4;

  explicit Wiimote(unsigned int index);
  ~Wiimote() override;

  std::string GetName() const override;
  InputConfig* GetConfig() const override;
  void LoadDefaults() override;

  // Null, with an assertion alert, for a kind that is not a group of the remote.
  ControllerEmu::ControlGroup* GetWiimoteGroup(WiimoteGroup group) const;

  // Back to the state it has when switched on.
  void Reset();
  void DoState(PointerWrap& p);

  void EventLinked() override;
  void EventUnlinked() override;
  void InterruptDataOutput(const u8* data, u32 size) override;

  // The core buttons as the remote reports them (A 0x0008, B 0x0004, 1 0x0002, 2 0x0001,
  // + 0x1000, - 0x0010, Home 0x0080, D-pad left 0x0100, right 0x0200, down 0x0400, up 0x0800).
  u16 GetCoreButtons() const;

  bool IsLinked() const { return m_linked; }
  bool IsRumbling() const { return m_rumble_on; }
  u8 GetLEDs() const { return m_leds; }
  u8 GetReportingMode() const { return m_reporting_mode; }

private:
  void SetRumble(bool on);

  const unsigned int m_index;

  ControllerEmu::Buttons* m_buttons;
  ControllerEmu::Buttons* m_dpad;
  ControllerEmu::ControlGroup* m_shake;
  ControllerEmu::ControlGroup* m_ir;
  ControllerEmu::ControlGroup* m_tilt;
  ControllerEmu::ControlGroup* m_swing;
  ControllerEmu::ControlGroup* m_rumble;
  ControllerEmu::Attachments* m_attachments;
  ControllerEmu::ControlGroup* m_options;
  ControllerEmu::ModifySettingsButton* m_hotkeys;
  ControllerEmu::ControlGroup* m_imu_accelerometer;
  ControllerEmu::ControlGroup* m_imu_gyroscope;
  ControllerEmu::ControlGroup* m_imu_ir;
  ControllerEmu::ControlGroup* m_ir_passthrough;

  // What the console set through its output reports; part of the savestate.
  bool m_linked = false;
  bool m_rumble_on = false;
  u8 m_leds = 0;
  u8 m_reporting_mode = 0x30;
};
} // namespace WiimoteEmu
