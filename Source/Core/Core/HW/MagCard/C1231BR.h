#pragma once

#include "Common/CommonTypes.h"
#include "Core/HW/MagCard/MagneticCardReader.h"

namespace MagCard
{
// The reader with a shutter in front of its slot: status R is a set of position and shutter
// bits, and the person can only put a card in while the shutter is open.
class C1231BR final : public MagneticCardReader
{
public:
  using MagneticCardReader::MagneticCardReader;

  void DoState(PointerWrap& p) override;

  bool m_shutter_open = false;

private:
  u8 GetStatusR() const override;
  bool CanInsertCard() const override;
  void Command_10_Initialize() override;
  void Command_D0_Shutter() override;
};
} // namespace MagCard
