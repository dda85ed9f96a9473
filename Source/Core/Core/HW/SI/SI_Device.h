#pragma once

#include <memory>

#include "Common/CommonTypes.h"

class PointerWrap;

namespace Core
{
class System;
}

namespace SystemTimers
{
class SystemTimersManager;
}

namespace SerialInterface
{
// Device kinds a controller port can hold, by their stored numbers.
enum SIDeviceType : int
{
  SIDEVICE_NONE = 0,
  SIDEVICE_N64_MIC,
  SIDEVICE_N64_KEYBOARD,
  SIDEVICE_N64_MOUSE,
  SIDEVICE_N64_CONTROLLER,
  SIDEVICE_GC_GBA,
  SIDEVICE_GC_CONTROLLER,
  SIDEVICE_GC_KEYBOARD,
  SIDEVICE_GC_STEERING,
  SIDEVICE_DANCEMAT,
  SIDEVICE_GC_TARUKONGA,
  SIDEVICE_AM_BASEBOARD,
  SIDEVICE_WIIU_ADAPTER,
  SIDEVICE_GC_GBA_EMULATED,
};

// Commands a device receives in the first byte of a buffer transfer.
enum class EBufferCommands : u8
{
  CMD_STATUS = 0x00,
  CMD_READ_GBA = 0x14,
  CMD_WRITE_GBA = 0x15,
  CMD_MOTOR_OFF = 0x1D,
  CMD_FORCE = 0x30,
  CMD_DIRECT = 0x40,
  CMD_ORIGIN = 0x41,
  CMD_RECALIBRATE = 0x42,
  CMD_DIRECT_KB = 0x54,
  CMD_RESET = 0xFF,
};

enum class PollResult : u32
{
  NothingNew = 0,
  NewData = 1,
  NoResponse = 2,
};

// A device on one of the four controller ports.
class ISIDevice
{
public:
  ISIDevice(Core::System& system, SIDeviceType device_type, int device_number);
  virtual ~ISIDevice();
  ISIDevice(const ISIDevice&) = delete;
  ISIDevice& operator=(const ISIDevice&) = delete;

  // Answers a buffer command in place: > 0 bytes answered, 0 not ready yet, < 0 no response.
  virtual int RunBuffer(u8* buffer, int request_length);
  // Ticks until a transfer that was not ready is tried again.
  virtual int TransferDelay();
  // The polled input for the channel's input registers.
  virtual PollResult GetData(u32& hi, u32& low) = 0;
  // The channel's output register, copied to the device by the status register's WR bit.
  virtual void SendCommand(u32 command, u8 poll) = 0;
  virtual void DoState(PointerWrap& p);
  // The device's own scheduler event ("SIEventChannel{}").
  virtual void HandleChannelEvent(u64 userdata, s64 cycles_late);

  int GetDeviceNumber() const { return m_device_number; }
  SIDeviceType GetDeviceType() const { return m_device_type; }

protected:
  Core::System& m_system;
  int m_device_number;
  SIDeviceType m_device_type;
};

bool SIDevice_IsGCController(SIDeviceType type);

// Writes the top three bytes of a device identifier, the reply to the status and reset
// commands; returns the 3 bytes written.
int WriteIdResponse(u32 id, u8* buffer);
// CPU cycles one Game Boy Advance link exchange of this command takes.
int GBALinkTransferCycles(const SystemTimers::SystemTimersManager& timers, u8 command);

std::unique_ptr<ISIDevice> CreateSIDevice(Core::System& system, SIDeviceType device,
                                          int port_number);
} // namespace SerialInterface
