/*
 * Maps two analog levers and ten buttons to the train controller's registers and drives its light
 * from a register. BuildExtensionSnapshot rounds the levers to fixed notches and stores the
 * buttons with pressed bits set. Update inverts the buttons, lays out the first eight registers
 * and then refreshes the light output.
 */
#include "Core/HW/WiimoteEmu/Extension/Shinkansen.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "Core/HW/WiimoteEmu/Extension/AttachmentHelpers.h"
#include "InputCommon/EmulatedControllers/Buttons.h"
#include "InputCommon/EmulatedControllers/Triggers.h"

namespace WiimoteEmu
{
namespace
{
// Up, Down, Left, Right, A, B, C, D, SELECT, START.
constexpr std::array<u16, 10> kButtonMasks{0x0100, 0x0040, 0x0200, 0x0080, 0x2000,
                                           0x4000, 0x1000, 0x0800, 0x0010, 0x0004};
// The notches of each lever, from released to fully pulled.
constexpr std::array<u8, 9> kLeftLever{0x00, 0x35, 0x4F, 0x69, 0x84, 0x9F, 0xBB, 0xD9, 0xFA};
// Runs downwards, unlike the left lever: released is 0xFF, so an idle report cannot simply be
// zeros.
constexpr std::array<u8, 14> kRightLever{0xFF, 0xE5, 0xD0, 0xBD, 0xAA, 0x99, 0x87,
                                         0x76, 0x65, 0x55, 0x44, 0x33, 0x23, 0x11};

// Rounds to the nearest notch, with zero or less giving the first and anything past full travel
// the last. At 0.5 the left lever gives 0.5 * 8 = 4, so 0x84; the right gives 6.5, rounded to 7,
// so 0x76.
template <std::size_t N> u8 Notch(const std::array<u8, N>& lever, double value)
{
  const auto notch = std::llround(value > 0 ? value * (N - 1) : 0);
  return lever[static_cast<std::size_t>(std::min<long long>(notch, N - 1))];
}
} // namespace

Shinkansen::Shinkansen()
    : EncryptedExtension("Shinkansen", "Shinkansen Controller", KeyVariant::Variant2)
{
  // The ten names, added in three steps, must follow the order of kButtonMasks.
  m_buttons =
      AddButtons(*this, "Buttons", ControllerEmu::Translate, {"Up", "Down", "Left", "Right"});
  for (const char* name : {"A", "B", "C", "D"})
    m_buttons->AddInput(ControllerEmu::DoNotTranslate, name);
  for (const char* name : {"SELECT", "START"})
    m_buttons->AddInput(ControllerEmu::Translate, name);
  m_levers = AddGroup(*this, std::make_unique<ControllerEmu::Triggers>("Levers"));
  for (const char* name : {"L", "R"})
    m_levers->AddInput(ControllerEmu::Translate, name);
  m_light = AddGroup(*this, std::make_unique<ControllerEmu::ControlGroup>("Light"));
  m_light->AddOutput(ControllerEmu::Translate, "Doors Locked");
}

void Shinkansen::Reset()
{
  EncryptedExtension::Reset();
  SetIdentifier({0x00, 0x00, 0xA4, 0x20, 0x01, 0x10});
  SetBlankCalibration();
}

void Shinkansen::BuildExtensionSnapshot(InputSnapshot& snapshot)
{
  const auto levers = m_levers->GetState();
  u16 buttons = 0;
  m_buttons->GetState(&buttons, kButtonMasks.data());

  auto& data = snapshot.extension_data;
  // Clears bytes 4 and 5, which are not used here but would otherwise keep old contents.
  data = {};
  data[0] = Notch(kLeftLever, levers[0]);
  data[1] = Notch(kRightLever, levers[1]);
  data[2] = static_cast<u8>(buttons);
  data[3] = static_cast<u8>(buttons >> 8);
  snapshot.extension = InputSnapshot::Extension::Shinkansen;
}

void Shinkansen::Update(const InputSnapshot& snapshot)
{
  const bool own = snapshot.extension == InputSnapshot::Extension::Shinkansen;
  const auto& data = snapshot.extension_data;
  const u16 buttons = own ? static_cast<u16>(data[2] | data[3] << 8) : 0;
  RegisterBank& registers = Registers();
  // A snapshot from another attachment reports both levers released and no buttons. Up alone is
  // 0x0100, inverted to 0xFEFF, so register 6 is 0xFF and register 7 is 0xFE.
  const std::array<u8, 8> reported{
      0x00, 0x00, own ? data[0] : u8{0x00},  own ? data[1] : u8{0xFF},
      0x00, 0x00, static_cast<u8>(~buttons), static_cast<u8>(~buttons >> 8)};
  std::copy(reported.begin(), reported.end(), registers.begin());

  const auto lock = GetStateLock();
  // Runs whatever attachment the snapshot belongs to, so the light keeps following the register.
  m_light->controls[0]->control_ref->State(registers[kLightRegister]);
}
} // namespace WiimoteEmu
