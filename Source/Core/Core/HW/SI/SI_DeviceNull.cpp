/*
 * Answers for a port with nothing attached: transfers return -1, polls report no response and sent
 * commands are dropped.
 */
#include "Core/HW/SI/SI_DeviceNull.h"

namespace SerialInterface
{
CSIDevice_Null::CSIDevice_Null(Core::System& system, SIDeviceType device, int device_number)
    : ISIDevice(system, device, device_number)
{
}

int CSIDevice_Null::RunBuffer(u8*, int)
{
  return -1;
}

PollResult CSIDevice_Null::GetData(u32&, u32&)
{
  return PollResult::NoResponse;
}

void CSIDevice_Null::SendCommand(u32, u8) {}
} // namespace SerialInterface
