#pragma once

#include "Common/CommonTypes.h"
#include "Core/HW/MagCard/MagneticCardReader.h"

namespace MagCard
{
// The reader of the games on the baseboard's default branch: no shutter, the position as the
// R status character.
class StandardCardReader final : public MagneticCardReader
{
public:
  using MagneticCardReader::MagneticCardReader;

private:
  u8 GetStatusR() const override;
  void Command_10_Initialize() override;
};
} // namespace MagCard
