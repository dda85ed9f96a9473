#pragma once

#include "Core/HW/SI/SI_Device.h"

namespace SerialInterface
{
// An empty port: no answer to any command.
class CSIDevice_Null final : public ISIDevice
{
public:
  CSIDevice_Null(Core::System& system, SIDeviceType device, int device_number);

  int RunBuffer(u8* buffer, int request_length) override;
  PollResult GetData(u32& hi, u32& low) override;
  void SendCommand(u32 command, u8 poll) override;
};
} // namespace SerialInterface
