#pragma once

#include "Core/HW/SI/SI_DeviceGCController.h"

namespace SerialInterface
{
// A controller kind with six buttons: the controller's poll with all but A, B, X, Y, Start and
// R masked off.
class CSIDevice_Konga : public CSIDevice_GCController
{
public:
  // The high-word bits the kind keeps.
  static constexpr u32 kHighWordMask = 0x1F200000;

  using CSIDevice_GCController::CSIDevice_GCController;

  PollResult GetData(u32& hi, u32& low) override;
};
} // namespace SerialInterface
