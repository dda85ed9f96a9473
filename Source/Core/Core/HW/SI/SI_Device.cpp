/*
 * Supplies the parts that controller port devices share: neutral defaults for the optional virtual
 * methods, helpers for identification and link timing, and the factory that turns a device type
 * into an object. The factory passes the system, type and port number on to the device, which
 * keeps them through the base constructor. A device overrides only the defaults it needs, but must
 * provide input polling and command handling itself.
 */
#include "Core/HW/SI/SI_Device.h"

#include "Common/ChunkFile.h"
#include "Common/MsgHandler.h"
#include "Core/HW/SI/SI_DeviceAMBaseboard.h"
#include "Core/HW/SI/SI_DeviceDigitalPad.h"
#include "Core/HW/SI/SI_DeviceGBA.h"
#include "Core/HW/SI/SI_DeviceGCAdapter.h"
#include "Core/HW/SI/SI_DeviceGCController.h"
#include "Core/HW/SI/SI_DeviceGCSteeringWheel.h"
#include "Core/HW/SI/SI_DeviceKeyboard.h"
#include "Core/HW/SI/SI_DeviceKonga.h"
#include "Core/HW/SI/SI_DeviceNull.h"
#include "Core/HW/SystemTimers.h"

namespace SerialInterface
{
ISIDevice::ISIDevice(Core::System& system, SIDeviceType device_type, int device_number)
    : m_system(system), m_device_number(device_number), m_device_type(device_type)
{
}

ISIDevice::~ISIDevice() = default;

// Zero means not ready rather than failed, so a device that keeps this default never completes a
// buffer transfer.
int ISIDevice::RunBuffer(u8*, int)
{
  return 0;
}

int ISIDevice::TransferDelay()
{
  return 0;
}

void ISIDevice::DoState(PointerWrap&) {}

void ISIDevice::HandleChannelEvent(u64, s64) {}

bool SIDevice_IsGCController(SIDeviceType type)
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

// Needs room for three bytes, sent highest first; the lowest byte of the id is dropped, so
// 0x09000000 is written as 09 00 00.
int WriteIdResponse(u32 id, u8* buffer)
{
  buffer[0] = static_cast<u8>(id >> 24);
  buffer[1] = static_cast<u8>(id >> 16);
  buffer[2] = static_cast<u8>(id >> 8);
  return 3;
}

// Adds the reply at 250,000 bits a second, the request at 200,000 and a fixed 20.5 microseconds.
// At 486,000,000 ticks a second, CMD_STATUS takes 46656 + 19440 + 9963 = 76059 ticks. The products
// need 64 bits, as 20500 * ticks alone overflows 32.
int GBALinkTransferCycles(const SystemTimers::SystemTimersManager& timers, u8 command)
{
  // Bits the console sends and bits the Game Boy Advance answers with.
  u64 console_bits = 8;
  u64 gba_bits = 0;
  switch (static_cast<EBufferCommands>(command))
  {
  case EBufferCommands::CMD_STATUS:
  case EBufferCommands::CMD_RESET:
    gba_bits = 24;
    break;
  case EBufferCommands::CMD_READ_GBA:
    gba_bits = 40;
    break;
  case EBufferCommands::CMD_WRITE_GBA:
    console_bits = 40;
    gba_bits = 8;
    break;
  default:
    break;
  }
  const u64 ticks = timers.GetTicksPerSecond();
  return static_cast<int>(gba_bits * ticks / 250000 + console_bits * ticks / 200000 +
                          20500 * ticks / 1000000000);
}

// Never returns null: a type without a case of its own, such as the N64 ones, gets a
// CSIDevice_Null that still carries the requested type.
std::unique_ptr<ISIDevice> CreateSIDevice(Core::System& system, SIDeviceType device,
                                          int port_number)
{
  switch (device)
  {
  case SIDEVICE_GC_GBA:
    return std::make_unique<CSIDevice_GBA>(system, device, port_number);
  case SIDEVICE_GC_CONTROLLER:
    return std::make_unique<CSIDevice_GCController>(system, device, port_number);
  case SIDEVICE_GC_KEYBOARD:
    return std::make_unique<CSIDevice_Keyboard>(system, device, port_number);
  case SIDEVICE_GC_STEERING:
    return std::make_unique<CSIDevice_GCSteeringWheel>(system, device, port_number);
  case SIDEVICE_DANCEMAT:
    return std::make_unique<CSIDevice_DigitalPad>(system, device, port_number);
  case SIDEVICE_GC_TARUKONGA:
    return std::make_unique<CSIDevice_Konga>(system, device, port_number);
  case SIDEVICE_WIIU_ADAPTER:
    return std::make_unique<CSIDevice_GCAdapter>(system, device, port_number);
  case SIDEVICE_GC_GBA_EMULATED:
    PanicAlertFmt("Error: This build does not support emulated GBA controllers");
    return std::make_unique<CSIDevice_Null>(system, device, port_number);
  case SIDEVICE_AM_BASEBOARD:
    return std::make_unique<CSIDevice_AMBaseboard>(system, device, port_number);
  default:
    return std::make_unique<CSIDevice_Null>(system, device, port_number);
  }
}
} // namespace SerialInterface
