#pragma once

#include "Core/HW/SI/SI_DeviceGCController.h"

namespace SerialInterface
{
// A controller kind with buttons only: its own identifier, no sticks, X and Y swapped.
class CSIDevice_DigitalPad : public CSIDevice_GCController
{
public:
  static constexpr u32 kDigitalPadID = 0x09000300;

  using CSIDevice_GCController::CSIDevice_GCController;

  int RunBuffer(u8* buffer, int request_length) override;
  PollResult GetData(u32& hi, u32& low) override;
  u32 BuildHighWord(const GCPadStatus& pad) override;
};
} // namespace SerialInterface
