#pragma once

#include <array>
#include <memory>

#include "Common/CommonTypes.h"
#include "Core/HW/ProcessorInterface.h"

class PointerWrap;
struct Sram;

namespace Core
{
class System;
}
namespace CoreTiming
{
class CoreTimingManager;
struct EventType;
enum class FromThread;
} // namespace CoreTiming
namespace SystemTimers
{
class SystemTimersManager;
}
namespace MMIO
{
class Mapping;
}

namespace ExpansionInterface
{
class CEXIChannel;
class IEXIDevice;
enum class EXIDeviceKind : int;

enum class Slot : int
{
  A,
  B,
  SP1,
  SP2,
};

// The channel and the device number (0-2) a slot is wired to.
struct SlotLocation
{
  u32 channel;
  u32 device;
};
SlotLocation SlotToEXIChannelDevice(Slot slot);

// The three EXI channels, their device slots, the SRAM file and the EXI interrupt.
class ExpansionInterfaceManager
{
public:
  static constexpr u32 kMaxEXIChannels = 3;

  // `system` is the console the devices it makes are plugged into; `sram` is the console's
  // battery-backed memory, which the IPL device serves.
  ExpansionInterfaceManager(Core::System& system, CoreTiming::CoreTimingManager& core_timing,
                            SystemTimers::SystemTimersManager& system_timers, Sram& sram,
                            ProcessorInterface::InterruptLine interrupt);
  ExpansionInterfaceManager(const ExpansionInterfaceManager&) = delete;
  ExpansionInterfaceManager& operator=(const ExpansionInterfaceManager&) = delete;
  ~ExpansionInterfaceManager();

  // With an SRAM image, that image is used and never written back.
  void Init(const Sram* override_sram);
  void Shutdown();
  void DoState(PointerWrap& p);
  void RegisterMMIO(MMIO::Mapping& mmio, u32 base);

  void AddMemoryCard(Slot slot);
  // Removes the device now and installs the new one an emulated second later.
  void ChangeDevice(u8 channel, u8 device_num, EXIDeviceKind device_type,
                    CoreTiming::FromThread from_thread);

  CEXIChannel* GetChannel(u32 index);
  IEXIDevice* GetDevice(Slot slot);

  void ScheduleUpdateInterrupts(CoreTiming::FromThread from, int cycles_late);
  void UpdateInterrupts();

private:
  void ChangeDeviceCallback(u64 userdata, s64 cycles_late);
  void UpdateInterruptsCallback(u64 userdata, s64 cycles_late);

  CoreTiming::EventType* m_event_type_change_device = nullptr;
  CoreTiming::EventType* m_event_type_update_interrupts = nullptr;
  std::array<std::unique_ptr<CEXIChannel>, kMaxEXIChannels> m_channels;
  bool m_is_sram_overridden = false;
  Core::System& m_system;
  CoreTiming::CoreTimingManager& m_core_timing;
  SystemTimers::SystemTimersManager& m_system_timers;
  Sram& m_sram;
  ProcessorInterface::InterruptLine m_interrupt;
};
} // namespace ExpansionInterface
