#pragma once

#include "Core/HW/SI/SI_DeviceGCController.h"

namespace SerialInterface
{
// A real controller read through the USB controller adapter.
class CSIDevice_GCAdapter : public CSIDevice_GCController
{
public:
  CSIDevice_GCAdapter(Core::System& system, SIDeviceType device, int device_number);

  int RunBuffer(u8* buffer, int request_length) override;
  PollResult GetData(u32& hi, u32& low) override;
  GCPadStatus ReadPadStatus() override;

private:
  bool m_simulate_konga = false;
};
} // namespace SerialInterface
