#include "Core/HW/WiimoteEmu/WiimoteEmu.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "AudioCommon/SoundStream.h"
#include "Common/Assert.h"
#include "Common/ChunkFile.h"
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
  m_extension_port.AttachExtension(nullptr);
  m_active_extension = 0;
  SwitchExtension(static_cast<u8>(m_attachments->GetSelectedAttachment()));

  m_speaker_logic.Reset();
  m_camera_logic.Reset();
  SetRumble(false);
}

void Wiimote::SwitchExtension(u8 wanted)
{
  if (m_index == kBalanceBoardIndex)
    return;
  const auto& list = m_attachments->GetAttachmentList();
  if (wanted >= list.size())
    wanted = 0;
  // Changing from one extension to another unplugs first, so the game sees the change.
  if (m_active_extension != 0 && wanted != m_active_extension)
    wanted = 0;
  if (m_extension_port.GetAttachedExtension() && wanted == m_active_extension)
    return;
  m_active_extension = wanted;
  auto* const extension = static_cast<Extension*>(list[wanted].get());
  m_extension_port.AttachExtension(extension);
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
  u8 active_extension = m_active_extension;
  p.Do(active_extension);
  if (p.IsReadMode())
  {
    SetRumble(rumble_on);
    m_status.flags = static_cast<u8>((m_status.flags & 0x0F) | (leds & 0xF0));
    m_camera_logic.SetEnabled((m_status.flags & WiimoteCommon::kStatusIR) != 0);
    m_extension_port.AttachExtension(nullptr);
    m_active_extension = 0;
    SwitchExtension(active_extension);
  }
  if (Extension* const extension = m_extension_port.GetAttachedExtension())
    extension->DoState(p);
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

void Wiimote::PrepareUpdate(InputSnapshot& snapshot, u8)
{
  snapshot = InputSnapshot{};
  snapshot.buttons = GetPressedButtons();
  const auto lock = GetStateLock();
  // The selected attachment fills it, even while the remote still switches to it.
  const auto& list = m_attachments->GetAttachmentList();
  const std::size_t selected = m_attachments->GetSelectedAttachment();
  snapshot.extension = static_cast<InputSnapshot::Extension>(selected);
  if (selected < list.size())
    static_cast<Extension*>(list[selected].get())->BuildExtensionSnapshot(snapshot);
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
