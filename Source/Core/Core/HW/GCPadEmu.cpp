/*
 * Builds an emulated GameCube pad from control groups and turns their state into a GCPadStatus.
 * The constructor fills the groups in a fixed order that the mask tables rely on, since a control
 * finds its bit by position. GetInput reads the groups into the status, and SetOutput drives the
 * motor the other way. These methods and LoadDefaults hold the state lock while they work.
 */
#include "Core/HW/GCPadEmu.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string_view>

#include "Core/HW/GCPad.h"
#include "InputCommon/EmulatedControllers/AnalogStick.h"
#include "InputCommon/EmulatedControllers/Buttons.h"
#include "InputCommon/EmulatedControllers/ControlGroup.h"
#include "InputCommon/EmulatedControllers/MixedTriggers.h"
#include "InputCommon/GCPadStatus.h"

namespace
{
using ControllerEmu::DoNotTranslate;
using ControllerEmu::Translate;

// The serial interface's bits, in each group's control order.
constexpr std::array<u16, 6> kButtonMasks{0x0100, 0x0200, 0x0400, 0x0800, 0x0010, 0x1000};
// Up, Down, Left, Right, as the constructor adds them; the bits themselves do not run in that
// order.
constexpr std::array<u16, 4> kDPadMasks{0x0008, 0x0004, 0x0001, 0x0002};
// For L and R only. The two analog inputs of the group have no button bit and come back as values.
constexpr std::array<u16, 2> kTriggerMasks{0x0040, 0x0020};
constexpr std::array<u8, 3> kTriforceMasks{0x01, 0x02, 0x04};
constexpr u16 kButtonA = 0x0100;
constexpr u16 kButtonB = 0x0200;

// As a deflection along one axis this gives byte 229 in StickByte (128 + 127 * 0.7937125 =
// 228.80), and the C-Stick's radius gives 220.
constexpr double kMainStickGateRadius = 0.7937125;
constexpr double kCStickGateRadius = 0.7221375;

// Names one control by its group and its own name, with the expression LoadDefaults binds to it.
struct DefaultBinding
{
  std::string_view group;
  std::string_view control;
  const char* expression;
};

// Key names of the keyboard-and-mouse device, the default device of a keyboard user.
constexpr std::array<DefaultBinding, 25> kDefaultBindings{{
    {"Buttons", "A", "`X`"},
    {"Buttons", "B", "`Z`"},
    {"Buttons", "X", "`C`"},
    {"Buttons", "Y", "`S`"},
    {"Buttons", "Z", "`D`"},
    {"Buttons", "Start", "`RETURN`"},
    {"D-Pad", "Up", "`T`"},
    {"D-Pad", "Down", "`G`"},
    {"D-Pad", "Left", "`F`"},
    {"D-Pad", "Right", "`H`"},
    {"Triforce", "Test", "`1`"},
    {"Triforce", "Service", "`2`"},
    {"Triforce", "Coin", "`3`"},
    {"C-Stick", "Up", "`I`"},
    {"C-Stick", "Down", "`K`"},
    {"C-Stick", "Left", "`J`"},
    {"C-Stick", "Right", "`L`"},
    {"C-Stick", "Modifier", "`Ctrl`"},
    {"Main Stick", "Up", "`UP`"},
    {"Main Stick", "Down", "`DOWN`"},
    {"Main Stick", "Left", "`LEFT`"},
    {"Main Stick", "Right", "`RIGHT`"},
    {"Main Stick", "Modifier", "`Shift`"},
    {"Triggers", "L", "`Q`"},
    {"Triggers", "R", "`W`"},
}};

// -1..1 around the centre; an override's value past the ends stays at the end.
u8 StickByte(double value)
{
  // 0 gives 128, 1 gives 255 and -1 gives 1, so byte 0 is reached only by values below -1: -1.5
  // gives -62.5, which is rounded and then clamped to 0.
  return static_cast<u8>(std::clamp<long>(std::lround(128 + 127 * value), 0, 255));
}

u8 TriggerByte(double value)
{
  // 0.5 gives 127.5, which rounds to 128. Negative values and NaN fail the comparison and give 0.
  return value > 0 ? static_cast<u8>(std::clamp<long>(std::lround(255 * value), 0, 255)) : 0;
}

// Hands the new group to the vector, which owns it, and returns a plain pointer for the member.
// The pointer survives a growing vector because only the unique_ptr moves, not the group.
template <typename T, typename... Args>
T* AddGroup(std::vector<std::unique_ptr<ControllerEmu::ControlGroup>>& groups, Args&&... args)
{
  auto group = std::make_unique<T>(std::forward<Args>(args)...);
  T* const raw = group.get();
  groups.emplace_back(std::move(group));
  return raw;
}
} // namespace

GCPad::GCPad(unsigned int index) : m_index(index)
{
  m_buttons = AddGroup<ControllerEmu::Buttons>(groups, "Buttons");
  // With Start added last, this order has to match kButtonMasks: Z is fifth and gets 0x0010, Start
  // is sixth and gets 0x1000.
  for (const char* name : {"A", "B", "X", "Y", "Z"})
    m_buttons->AddInput(DoNotTranslate, name);
  m_buttons->AddInput(Translate, "Start", "START");

  m_main_stick = AddGroup<ControllerEmu::OctagonAnalogStick>(groups, "Main Stick", "Control Stick",
                                                             kMainStickGateRadius);
  m_c_stick =
      AddGroup<ControllerEmu::OctagonAnalogStick>(groups, "C-Stick", "C Stick", kCStickGateRadius);

  m_triggers = AddGroup<ControllerEmu::MixedTriggers>(groups, "Triggers");
  // The digital pair comes first, to line up with kTriggerMasks.
  for (const char* name : {"L", "R", "L-Analog", "R-Analog"})
    m_triggers->AddInput(Translate, name);

  m_dpad = AddGroup<ControllerEmu::Buttons>(groups, "D-Pad");
  for (const char* name : {"Up", "Down", "Left", "Right"})
    m_dpad->AddInput(Translate, name);

  m_triforce = AddGroup<ControllerEmu::Buttons>(groups, "Triforce");
  for (const char* name : {"Test", "Service", "Coin"})
    m_triforce->AddInput(Translate, name);

  m_mic = AddGroup<ControllerEmu::Buttons>(groups, "Microphone");
  m_mic->AddInput(Translate, "Button");

  // SetOutput reaches the motor as controls[0], so it has to stay the first control here.
  m_rumble = AddGroup<ControllerEmu::ControlGroup>(groups, "Rumble");
  m_rumble->AddOutput(Translate, "Motor");

  m_options = AddGroup<ControllerEmu::ControlGroup>(groups, "Options");
  m_options->AddSetting(&m_always_connected_setting,
                        {"Always Connected", nullptr,
                         "If checked, the emulated controller is always connected.\n"
                         "If unchecked, the connection state of the emulated controller is linked\n"
                         "to the connection state of the real default device (if there is one).",
                         "Always Connected"},
                        false, false, true);
}

std::string GCPad::GetName() const
{
  // Index 0 gives "GCPad1". The number is a single character, so this works for indexes 0 to 8.
  return "GCPad" + std::string(1, static_cast<char>('1' + m_index));
}

InputConfig* GCPad::GetConfig() const
{
  return Pad::GetConfig();
}

GCPadStatus GCPad::GetInput() const
{
  const auto lock = GetStateLock();
  GCPadStatus status;
  const InputOverrideFunction& override = GetOverrideCallback();
  // An active override counts as a connection, so automation can drive a pad whose device is
  // absent.
  if (!m_always_connected_setting.GetValue() && !IsDefaultDeviceConnected() && !override)
  {
    status.is_connected = false;
    return status;
  }

  // Buttons, D-pad and triggers all report into status.button; their masks share no bit, so the
  // groups do not disturb each other.
  m_buttons->GetState(&status.button, kButtonMasks.data(), override);
  // A and B also have a pressure byte. The bindings are digital, so a press reports full pressure.
  if (status.button & kButtonA)
    status.analog_a = 0xFF;
  if (status.button & kButtonB)
    status.analog_b = 0xFF;
  m_dpad->GetState(&status.button, kDPadMasks.data(), override);
  m_triforce->GetState(&status.switches, kTriforceMasks.data(), override);

  const auto main_stick = m_main_stick->GetState(override);
  status.stick_x = StickByte(main_stick.x);
  status.stick_y = StickByte(main_stick.y);
  const auto c_stick = m_c_stick->GetState(override);
  status.substick_x = StickByte(c_stick.x);
  status.substick_y = StickByte(c_stick.y);

  // Left then right, each a fraction that TriggerByte scales to 0..255.
  std::array<ControlState, 2> analog{};
  m_triggers->GetState(&status.button, kTriggerMasks.data(), analog.data(), override, true);
  status.trigger_left = TriggerByte(analog[0]);
  status.trigger_right = TriggerByte(analog[1]);
  return status;
}

void GCPad::SetOutput(ControlState strength)
{
  const auto lock = GetStateLock();
  // Kept because GetOutput reports the strength from here and does not ask the device.
  m_rumble_strength = strength;
  m_rumble->controls[0]->control_ref->State(strength);
}

ControlState GCPad::GetOutput() const
{
  const auto lock = GetStateLock();
  return m_rumble_strength;
}

bool GCPad::GetMicButton() const
{
  const auto lock = GetStateLock();
  // Rounding puts the threshold at one half: 0.5 counts as pressed, 0.49 does not.
  return std::lround(m_mic->controls.back()->control_ref->State()) > 0;
}

void GCPad::LoadDefaults()
{
  const auto lock = GetStateLock();
  // The base class goes first, so that the bindings and calibration below have the last word.
  EmulatedController::LoadDefaults();
  for (const DefaultBinding& binding : kDefaultBindings)
  {
    // Both search results are dereferenced directly, so each name in kDefaultBindings must exist
    // on the pad. Renaming a group or control means changing the table with it.
    const auto group = std::find_if(groups.begin(), groups.end(),
                                    [&](const auto& g) { return g->name == binding.group; });
    const auto& controls = (*group)->controls;
    const auto control = std::find_if(controls.begin(), controls.end(),
                                      [&](const auto& c) { return c->name == binding.control; });
    (*control)->control_ref->SetExpression(binding.expression);
  }
  // A keyboard's diagonals reach the gate's corners.
  const ControllerEmu::SquareStickGate square_gate(1.0);
  m_c_stick->SetCalibrationFromGate(square_gate);
  m_main_stick->SetCalibrationFromGate(square_gate);
}
