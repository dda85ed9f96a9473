/*
 * Packs the stylus position, pressure, lift and rocker into the tablet's six-byte report.
 * BuildExtensionSnapshot does the work, and Update passes the bytes on under the UDraw tag.
 */
#include "Core/HW/WiimoteEmu/Extension/UDraw.h"

#include <array>
#include <cmath>

#include "Core/HW/WiimoteEmu/Extension/AttachmentHelpers.h"
#include "Core/HW/WiimoteEmu/Extension/TabletGroups.h"
#include "InputCommon/EmulatedControllers/AnalogStick.h"
#include "InputCommon/EmulatedControllers/Buttons.h"
#include "InputCommon/EmulatedControllers/Triggers.h"

namespace WiimoteEmu
{
namespace
{
// Rocker up, rocker down.
constexpr std::array<u8, 2> kButtonMasks{0x01, 0x02};
// A lifted stylus reports both coordinates at their 12-bit maximum.
constexpr int kLifted = 0xFFF;
} // namespace

UDraw::UDraw() : EncryptedExtension("uDraw", "uDraw GameTablet", KeyVariant::Variant2)
{
  m_buttons = AddButtons(*this, "Buttons", ControllerEmu::Translate, {"Rocker Up", "Rocker Down"});
  m_tablet = AddTabletGroups(*this);
}

void UDraw::Reset()
{
  EncryptedExtension::Reset();
  SetIdentifier({0xFF, 0x00, 0xA4, 0x20, 0x01, 0x12});
  SetBlankCalibration();
}

void UDraw::BuildExtensionSnapshot(InputSnapshot& snapshot)
{
  const auto touch = m_tablet.touch->GetState();
  const double pressure = touch[0];
  // Lift is an analog input, so it counts from half way up.
  const bool lifted = std::lround(touch[1]) != 0;
  const auto stylus = m_tablet.stylus->GetState();
  // A centred stylus sits at (1003, 773), or 0x3EB and 0x305. The low bytes 0xEB and 0x05 go
  // first, and the two top nibbles share byte 2 as 0x33, with Y in the upper half.
  const int x = lifted ? kLifted : static_cast<int>(stylus.x * 917 + 1003);
  const int y = lifted ? kLifted : static_cast<int>(stylus.y * 672 + 773);

  u8 buttons = 0;
  m_buttons->GetState(&buttons, kButtonMasks.data());

  auto& data = snapshot.extension_data;
  data[0] = static_cast<u8>(x);
  data[1] = static_cast<u8>(y);
  data[2] = static_cast<u8>((y >> 8 & 0x0F) << 4 | (x >> 8 & 0x0F));
  data[3] = static_cast<u8>(pressure * 255);
  data[4] = 0xFF;
  // Inverts the rocker bits: idle is 0xFB, up 0xFA and down 0xF9. Bit 2 stays clear throughout.
  data[5] = static_cast<u8>(buttons ^ 0xFB);
  snapshot.extension = InputSnapshot::Extension::UDraw;
}

void UDraw::Update(const InputSnapshot& snapshot)
{
  TakeSnapshotData(InputSnapshot::Extension::UDraw, snapshot);
}
} // namespace WiimoteEmu
