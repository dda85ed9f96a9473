#include "Core/HW/WiimoteEmu/WiimoteEmu.h"

#include <array>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "Common/Assert.h"
#include "Common/ChunkFile.h"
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
constexpr std::array<u16, 7> kButtonMasks{0x0008, 0x0004, 0x0002, 0x0001, 0x1000, 0x0010, 0x0080};
constexpr std::array<u16, 4> kDPadMasks{0x0800, 0x0400, 0x0100, 0x0200};

template <typename T>
T* Add(std::vector<std::unique_ptr<ControllerEmu::ControlGroup>>& groups, std::unique_ptr<T> group)
{
  T* const raw = group.get();
  groups.emplace_back(std::move(group));
  return raw;
}
} // namespace

Wiimote::Wiimote(unsigned int index) : m_index(index)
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
  attachments->AddAttachment(std::make_unique<None>());
  attachments->AddAttachment(std::make_unique<Nunchuk>());
  attachments->AddAttachment(std::make_unique<Classic>());
  m_attachments = Add(groups, std::move(attachments));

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
  m_leds = 0;
  m_reporting_mode = 0x30;
  SetRumble(false);
}

void Wiimote::DoState(PointerWrap& p)
{
  const auto lock = GetStateLock();
  p.Do(m_linked);
  bool rumble_on = m_rumble_on;
  p.Do(rumble_on);
  p.Do(m_leds);
  p.Do(m_reporting_mode);
  if (p.IsReadMode())
    SetRumble(rumble_on);
}

void Wiimote::EventLinked()
{
  const auto lock = GetStateLock();
  m_linked = true;
}

void Wiimote::EventUnlinked()
{
  // The remote is switched off when its connection goes.
  Reset();
}

void Wiimote::InterruptDataOutput(const u8* data, u32 size)
{
  if (size < 2)
    return;
  const auto lock = GetStateLock();
  // Every output report carries the rumble bit in the low bit of its first payload byte.
  SetRumble((data[1] & 0x01) != 0);
  switch (static_cast<WiimoteCommon::OutputReportID>(data[0]))
  {
  case WiimoteCommon::OutputReportID::LED:
    m_leds = data[1] & 0xF0;
    break;
  case WiimoteCommon::OutputReportID::ReportMode:
    if (size >= 3)
      m_reporting_mode = data[2];
    break;
  default:
    break;
  }
}

u16 Wiimote::GetCoreButtons() const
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
