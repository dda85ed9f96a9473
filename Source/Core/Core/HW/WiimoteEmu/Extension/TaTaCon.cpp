/*
 * Reports the four halves of the drum as one active-low byte. BuildExtensionSnapshot gathers the
 * hits with pressed bits set, and Update inverts them into their register.
 */
#include "Core/HW/WiimoteEmu/Extension/TaTaCon.h"

#include <array>

#include "Core/HW/WiimoteEmu/Extension/AttachmentHelpers.h"
#include "InputCommon/EmulatedControllers/Buttons.h"

namespace WiimoteEmu
{
namespace
{
// Left, right.
constexpr std::array<u8, 2> kCenterMasks{0x40, 0x10};
// Must not overlap kCenterMasks, as both groups write into the same byte.
constexpr std::array<u8, 2> kRimMasks{0x20, 0x08};
// The drum's hits are the one byte it reports, at this register; the others stay as reset.
constexpr u8 kHitsRegister = 0x05;
} // namespace

TaTaCon::TaTaCon() : EncryptedExtension("TaTaCon", "Taiko Drum", KeyVariant::Variant2)
{
  m_center = AddButtons(*this, "Center", ControllerEmu::Translate, {"Left", "Right"});
  m_rim = AddButtons(*this, "Rim", ControllerEmu::Translate, {"Left", "Right"});
}

void TaTaCon::Reset()
{
  EncryptedExtension::Reset();
  SetIdentifier({0x00, 0x00, 0xA4, 0x20, 0x01, 0x11});
  SetBlankCalibration();
}

void TaTaCon::BuildExtensionSnapshot(InputSnapshot& snapshot)
{
  const auto& override = GetOverrideCallback();
  u8 hits = 0;
  m_center->GetState(&hits, kCenterMasks.data(), override);
  m_rim->GetState(&hits, kRimMasks.data(), override);
  // The bytes after the first become zero.
  snapshot.extension_data = {hits};
  snapshot.extension = InputSnapshot::Extension::TaTaCon;
}

void TaTaCon::Update(const InputSnapshot& snapshot)
{
  const bool own = snapshot.extension == InputSnapshot::Extension::TaTaCon;
  // Left centre with right rim is 0x40 | 0x08 = 0x48, reported as 0xB7. A snapshot from another
  // attachment gives 0xFF, no hits.
  Registers()[kHitsRegister] = static_cast<u8>(~(own ? snapshot.extension_data[0] : 0));
}
} // namespace WiimoteEmu
