#include "Core/HW/SI/SI_Device.h"

#include "Common/ChunkFile.h"
#include "Common/MsgHandler.h"
#include "Core/HW/SI/SI_DeviceGCController.h"
#include "Core/HW/SI/SI_DeviceNull.h"

namespace SerialInterface
{
ISIDevice::ISIDevice(Core::System& system, SIDevices device_type, int device_number)
    : m_system(system), m_device_number(device_number), m_device_type(device_type)
{
}

ISIDevice::~ISIDevice() = default;

int ISIDevice::RunBuffer(u8*, int)
{
  return 0;
}

int ISIDevice::TransferInterval()
{
  return 0;
}

void ISIDevice::DoState(PointerWrap&) {}

void ISIDevice::OnEvent(u64, s64) {}

bool SIDevice_IsGCController(SIDevices type)
{
  switch (type)
  {
  case SIDEVICE_GC_CONTROLLER:
  case SIDEVICE_GC_STEERING:
  case SIDEVICE_DANCEMAT:
  case SIDEVICE_GC_TARUKONGA:
  case SIDEVICE_AM_BASEBOARD:
  case SIDEVICE_WIIU_ADAPTER:
    return true;
  default:
    return false;
  }
}

std::unique_ptr<ISIDevice> SIDevice_Create(Core::System& system, SIDevices device, int port_number)
{
  switch (device)
  {
  case SIDEVICE_GC_CONTROLLER:
    return std::make_unique<CSIDevice_GCController>(system, device, port_number);
  case SIDEVICE_GC_GBA_EMULATED:
    PanicAlertFmt("Error: This build does not support emulated GBA controllers");
    return std::make_unique<CSIDevice_Null>(system, device, port_number);
  default:
    // The other kinds join as their devices are built; until then the port stays empty.
    return std::make_unique<CSIDevice_Null>(system, device, port_number);
  }
}
} // namespace SerialInterface
