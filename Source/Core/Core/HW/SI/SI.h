/*
 * Keeps the registers of four controller ports and owns the device plugged into each one. A
 * channel groups its output and input words with its device, while the poll, control and status
 * words and the transfer buffer are shared by the four. The wanted device type is stored apart
 * from the installed device, so asking for a change and making the swap are separate steps.
 * Scheduler events and their callbacks carry the delayed work, such as device changes and
 * transfers.
 */
#pragma once

#include <array>
#include <atomic>
#include <memory>

#include "Common/CommonTypes.h"
#include "Core/HW/ProcessorInterface.h"
#include "Core/HW/SI/SI_Device.h"

class PointerWrap;

namespace Core
{
class System;
}
namespace CoreTiming
{
class CoreTimingManager;
struct EventType;
} // namespace CoreTiming
namespace SystemTimers
{
class SystemTimersManager;
}
namespace MMIO
{
class Mapping;
}

namespace SerialInterface
{
constexpr int kMaxSIChannels = 4;

// The four controller ports: polling, the command buffer and the device slots.
class SerialInterfaceManager
{
public:
  // Communication control bits.
  static constexpr u32 kTStart = 1u << 0;
  static constexpr u32 kRdstIntMask = 1u << 27;
  static constexpr u32 kRdstInt = 1u << 28;
  static constexpr u32 kComErr = 1u << 29;
  static constexpr u32 kTcIntMask = 1u << 30;
  // The unsigned 1u matters here, since bit 31 is the sign bit of a 32-bit int.
  static constexpr u32 kTcInt = 1u << 31;

  // `system` is the console the devices it makes are plugged into.
  SerialInterfaceManager(Core::System& system, CoreTiming::CoreTimingManager& core_timing,
                         SystemTimers::SystemTimersManager& system_timers,
                         ProcessorInterface::InterruptLine interrupt);
  SerialInterfaceManager(const SerialInterfaceManager&) = delete;
  SerialInterfaceManager& operator=(const SerialInterfaceManager&) = delete;
  ~SerialInterfaceManager();

  void Init();
  void Shutdown();
  void DoState(PointerWrap& p);
  void RegisterMMIO(MMIO::Mapping& mmio, u32 base);

  // Any thread: the type the next poll installs.
  void ChangeDevice(SIDeviceType device, int channel);
  SIDeviceType GetDeviceType(int channel) const;
  void SetDevice(int channel, std::unique_ptr<ISIDevice> device);
  ISIDevice* GetDevice(int channel) const;

  // The poll, once per poll half-line of the video interface.
  void UpdateDevices();
  // Bits 16 to 25 of the poll register, so 0 to 1023: a register value of 0x00F60200 gives 0xF6,
  // or 246.
  u32 GetPollXLines() const { return (m_poll >> 16) & 0x3FF; }

  void RunSIBuffer(u64 userdata, s64 cycles_late);
  void UpdateInterrupts();

  // The index is not checked, so channel must be 0 to 3; an entry is null until its event has been
  // registered.
  CoreTiming::EventType* GetChannelEvent(int channel) const
  {
    return m_event_type_channel[channel];
  }

  u32 GetStatus() const { return m_status; }
  u32 GetComCSR() const { return m_com_csr; }

private:
  struct Channel
  {
    u32 out = 0;
    u32 in_hi = 0;
    u32 in_lo = 0;
    std::unique_ptr<ISIDevice> device;
    bool has_recent_device_change = false;
  };

  void AddDevice(std::unique_ptr<ISIDevice> device);
  void AddDevice(SIDeviceType device, int channel);
  void SetNoResponse(int channel);
  void ChangeDeviceDeterministic(SIDeviceType device, int channel);
  void WriteComCSR(u32 value);
  void WriteStatus(u32 value);

  void ChangeDeviceCallback(u64 userdata, s64 cycles_late);
  void RunSIBufferCallback(u64 userdata, s64 cycles_late);

  CoreTiming::EventType* m_event_type_change_device = nullptr;
  CoreTiming::EventType* m_event_type_tranfer_pending = nullptr;
  std::array<CoreTiming::EventType*, kMaxSIChannels> m_event_type_channel{};

  // Atomic because ChangeDevice may be called from a thread other than the one that polls; the
  // zero start value equals SIDEVICE_NONE.
  std::array<std::atomic<SIDeviceType>, kMaxSIChannels> m_desired_device_types{};

  std::array<Channel, kMaxSIChannels> m_channel;
  u32 m_poll = 0;
  u32 m_com_csr = 0;
  u32 m_status = 0;
  u32 m_exi_clock_count = 0;
  std::array<u8, 128> m_si_buffer{};

  Core::System& m_system;
  CoreTiming::CoreTimingManager& m_core_timing;
  SystemTimers::SystemTimersManager& m_system_timers;
  ProcessorInterface::InterruptLine m_interrupt;
};
} // namespace SerialInterface
