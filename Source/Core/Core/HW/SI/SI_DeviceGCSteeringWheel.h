#pragma once

#include "Core/HW/SI/SI_DeviceGCController.h"

namespace SerialInterface
{
// A steering wheel with pedals: its own identifier, its own poll layout in analog mode 6 and a
// force-feedback motor.
class CSIDevice_GCSteeringWheel : public CSIDevice_GCController
{
public:
  static constexpr u32 kWheelID = 0x08000000;

  using CSIDevice_GCController::CSIDevice_GCController;

  int RunBuffer(u8* buffer, int request_length) override;
  PollResult GetData(u32& hi, u32& low) override;
  void SendCommand(u32 command, u8 poll) override;
};
} // namespace SerialInterface
