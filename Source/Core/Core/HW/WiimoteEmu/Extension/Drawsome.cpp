/*
 * Packs the tablet's stylus position, pressure and pen state into the six data bytes, which Update
 * then moves into the registers if the snapshot is this accessory's.
 */
#include "Core/HW/WiimoteEmu/Extension/Drawsome.h"

#include <cmath>

#include "Core/HW/WiimoteEmu/Extension/AttachmentHelpers.h"
#include "InputCommon/EmulatedControllers/AnalogStick.h"
#include "InputCommon/EmulatedControllers/Triggers.h"

namespace WiimoteEmu
{
namespace
{
constexpr u8 kAlwaysSet = 0x40;
constexpr u8 kLiftedBit = 0x80;
} // namespace

Drawsome::Drawsome() : EncryptedExtension("Drawsome", "Drawsome Tablet", KeyVariant::Variant2)
{
  m_tablet = AddTabletGroups(*this);
}

void Drawsome::Reset()
{
  EncryptedExtension::Reset();
  SetIdentifier({0xFF, 0x00, 0xA4, 0x20, 0x00, 0x13});
  // Has to follow the base reset, which leaves these registers at zero.
  SetBlankCalibration();
}

void Drawsome::BuildExtensionSnapshot(InputSnapshot& snapshot)
{
  const auto& override = GetOverrideCallback();
  const auto stylus = m_tablet.stylus->GetState(override);
  const auto touch = m_tablet.touch->GetState(override);
  // Gives 0 to 10239 with the centre at 5120; y runs from 0 to 5887 and pressure from 0 to 2047.
  const auto x = ScaleControl(stylus.x, 5119, 5120, 5120);
  // The tablet's y axis runs downwards.
  const auto y = ScaleControl(-stylus.y, 2943, 2944, 2944);
  const auto pressure = ScaleControl(touch[0], 2047, 0, 0);
  // Rounding puts the threshold at 0.5, which already counts as lifted.
  const bool lifted = std::lround(touch[1]) != 0;

  auto& data = snapshot.extension_data;
  // Coordinates go low byte first: a centred x of 5120 (0x1400) is stored as 00 14.
  data[0] = static_cast<u8>(x);
  data[1] = static_cast<u8>(x >> 8);
  data[2] = static_cast<u8>(y);
  data[3] = static_cast<u8>(y >> 8);
  data[4] = static_cast<u8>(pressure);
  // The pressure's top three bits share this byte with the flags: full pressure, 0x7FF, gives
  // 0x47, and a lifted pen without pressure 0xC0.
  data[5] = static_cast<u8>((pressure >> 8 & 0x07) | kAlwaysSet | (lifted ? kLiftedBit : 0));
  snapshot.extension = InputSnapshot::Extension::Drawsome;
}

void Drawsome::Update(const InputSnapshot& snapshot)
{
  TakeSnapshotData(InputSnapshot::Extension::Drawsome, snapshot);
}
} // namespace WiimoteEmu
