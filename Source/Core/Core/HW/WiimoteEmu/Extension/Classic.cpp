/*
 * Samples the controller's sticks, triggers and buttons and packs them into the six data bytes
 * that the console reads from registers 0x00-0x05. Input is read only while a snapshot is built;
 * Update later copies the finished bytes into the registers, or zeros them when the snapshot
 * belongs to another accessory. Reset prepares the identifier and calibration that go with this
 * data.
 */
#include "Core/HW/WiimoteEmu/Extension/Classic.h"

#include <array>

#include "Core/HW/WiimoteEmu/Extension/AttachmentHelpers.h"
#include "InputCommon/EmulatedControllers/AnalogStick.h"
#include "InputCommon/EmulatedControllers/Buttons.h"
#include "InputCommon/EmulatedControllers/MixedTriggers.h"

namespace WiimoteEmu
{
namespace
{
// The calibration below has the same reach: 0xE1 - 0x80 and 0x80 - 0x1F are both 97.
constexpr double kGateRadius = 97.0 / 127;
// A, B, X, Y, ZL, ZR, -, +, Home.
constexpr std::array<u16, 9> kButtonMasks{0x1000, 0x4000, 0x0800, 0x2000, 0x8000,
                                          0x0400, 0x0010, 0x0004, 0x0008};
// Up, Down, Left, Right.
constexpr std::array<u16, 4> kDPadMasks{0x0100, 0x0040, 0x0200, 0x0080};
// The mask arrays are matched to their groups by position, so they must keep the order in which
// the constructor adds the controls.
constexpr std::array<u16, 2> kTriggerMasks{Classic::kTriggerL, Classic::kTriggerR};
// Maximum, minimum and centre of left X, left Y, right X, right Y, then the two triggers.
constexpr std::array<u8, 14> kCalibrationBytes{0xE1, 0x1F, 0x80, 0xE1, 0x1F, 0x80, 0xE1,
                                               0x1F, 0x80, 0xE1, 0x1F, 0x80, 0x00, 0x00};
} // namespace

Classic::Classic() : EncryptedExtension("Classic", "Classic Controller", KeyVariant::Variant1)
{
  auto buttons = std::make_unique<ControllerEmu::Buttons>("Buttons");
  for (const char* name : {"A", "B", "X", "Y", "ZL", "ZR", "-", "+"})
    buttons->AddInput(ControllerEmu::DoNotTranslate, name);
  buttons->AddInput(ControllerEmu::DoNotTranslate, "Home", "HOME");
  m_buttons = AddGroup(*this, std::move(buttons));
  m_left_stick = AddGroup(*this, std::make_unique<ControllerEmu::OctagonAnalogStick>(
                                     "Left Stick", "Left Stick", kGateRadius));
  m_right_stick = AddGroup(*this, std::make_unique<ControllerEmu::OctagonAnalogStick>(
                                      "Right Stick", "Right Stick", kGateRadius));
  m_triggers = AddGroup(*this, std::make_unique<ControllerEmu::MixedTriggers>("Triggers"));
  for (const char* name : {"L", "R", "L-Analog", "R-Analog"})
    m_triggers->AddInput(ControllerEmu::Translate, name);
  auto dpad = std::make_unique<ControllerEmu::Buttons>("D-Pad");
  for (const char* name : {"Up", "Down", "Left", "Right"})
    dpad->AddInput(ControllerEmu::Translate, name);
  m_dpad = AddGroup(*this, std::move(dpad));
}

void Classic::Reset()
{
  EncryptedExtension::Reset();
  SetIdentifier({0x00, 0x00, 0xA4, 0x20, 0x01, 0x01});
  // Comes after the base reset, which would otherwise wipe the block.
  SetCalibration(kCalibrationBytes);
}

void Classic::BuildExtensionSnapshot(InputSnapshot& snapshot)
{
  const auto& override = GetOverrideCallback();
  const auto left = m_left_stick->GetState(override);
  const auto right = m_right_stick->GetState(override);
  // The positive factor is one smaller so that full deflection still fits the field: -1, 0 and 1
  // become 0, 32 and 63 in six bits. A factor of 32 would give 64, which the mask below turns into
  // 0. The right stick does the same in five bits, 0 to 31 around 16.
  const auto lx = ScaleControl(left.x, 31, 32, 32);
  const auto ly = ScaleControl(left.y, 31, 32, 32);
  const auto rx = ScaleControl(right.x, 15, 16, 16);
  const auto ry = ScaleControl(right.y, 15, 16, 16);

  u16 buttons = 0;
  std::array<ControlState, 2> analog{};
  // The triggers' digital halves, the buttons and the D-pad all gather their bits in this one
  // word, so it is cleared only once, above.
  m_triggers->GetState(&buttons, kTriggerMasks.data(), analog.data(), override);
  const auto lt = ScaleControl(analog[0], 31, 0, 0);
  const auto rt = ScaleControl(analog[1], 31, 0, 0);
  m_buttons->GetState(&buttons, kButtonMasks.data(), override);
  m_dpad->GetState(&buttons, kDPadMasks.data(), override);

  auto& data = snapshot.extension_data;
  // The right stick's x is spread over the top bits of three bytes: bits 4-3 here, 2-1 in the next
  // and 0 in the third. The left trigger is split likewise between bytes 2 and 3. With sticks
  // centred and nothing pressed, the six bytes are A0 20 10 00 FF FF.
  data[0] = static_cast<u8>((rx >> 3 & 0x03) << 6 | (lx & 0x3F));
  data[1] = static_cast<u8>((rx >> 1 & 0x03) << 6 | (ly & 0x3F));
  data[2] = static_cast<u8>((rx & 0x01) << 7 | (lt >> 3 & 0x03) << 5 | (ry & 0x1F));
  data[3] = static_cast<u8>((lt & 0x07) << 5 | (rt & 0x1F));
  // Buttons are active low, low byte first: A alone (0x1000) gives FF EF.
  data[4] = static_cast<u8>(~buttons);
  data[5] = static_cast<u8>(~buttons >> 8);
  snapshot.extension = InputSnapshot::Extension::Classic;
}

void Classic::Update(const InputSnapshot& snapshot)
{
  TakeSnapshotData(InputSnapshot::Extension::Classic, snapshot);
}
} // namespace WiimoteEmu
