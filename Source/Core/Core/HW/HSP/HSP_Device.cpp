/*
 * Creates the device on the high-speed port from its type. The base class supplies empty access
 * and state methods, so the null device has only a type to set, and a type without its own case
 * gets that null device.
 */
#include "Core/HW/HSP/HSP_Device.h"

#include "Core/HW/HSP/HSP_DeviceARAMExpansion.h"
#include "Core/HW/HSP/HSP_DeviceGBPlayer.h"

namespace HSP
{
IHSPDevice::IHSPDevice(HSPDeviceType device_type) : m_device_type(device_type) {}

void IHSPDevice::Read(u32, u8*) {}

void IHSPDevice::Write(u32, const u8*) {}

void IHSPDevice::DoState(PointerWrap&) {}

CHSPDevice_Null::CHSPDevice_Null() : IHSPDevice(HSPDeviceType::None) {}

std::unique_ptr<IHSPDevice> CreateDevice(Core::System& system, HSPDeviceType device)
{
  switch (device)
  {
  case HSPDeviceType::ARAMExpansion:
    return std::make_unique<CHSPDevice_ARAMExpansion>();
  case HSPDeviceType::GBPlayer:
    return std::make_unique<CHSPDevice_GBPlayer>(system);
  default:
    return std::make_unique<CHSPDevice_Null>();
  }
}
} // namespace HSP
