#pragma once

#include <cstddef>

#include "Common/CommonTypes.h"

namespace CoreTiming
{
class CoreTimingManager;
}
namespace Memory
{
class MemoryManager;
}
namespace SystemTimers
{
class SystemTimersManager;
}

namespace DSP
{
class DSPCore;
class DSPManager;

// What the low-level DSP takes from the rest of the console: audio RAM, guest memory for its
// DMA, the CPU-side DSP interrupt, the console's time base and scheduler, the DSP-thread
// setting, and the handling that follows every load of new code into a core's IRAM. The DSP
// reaches the console only through its host. A host made without the console (a core run on
// its own) has no audio RAM and no guest memory, raises no interrupt and keeps a time base of 0.
class Host
{
public:
  Host() = default;
  Host(DSPManager& dsp, Memory::MemoryManager& memory, SystemTimers::SystemTimersManager& timers,
       CoreTiming::CoreTimingManager& core_timing);

  u8 ReadARAM(u32 address) const;
  void WriteARAM(u8 value, u32 address) const;
  // Guest memory of that range, or null when the memory manager refuses it (it shows its own
  // alert then).
  u8* GetGuestMemory(u32 guest_address, u64 length) const;
  void RaiseInterrupt() const;
  u64 GetFakeTimeBase() const;
  // Ends the CPU's slice within this many cycles, so that the scheduler looks again.
  void ForceExceptionCheck(s64 cycles) const;
  bool IsOnThread() const;
  // The code as the guest holds it, big-endian words at that guest address. A range the memory
  // manager refuses leaves nothing to hash: iram_crc becomes 0.
  void OnCodeLoaded(DSPCore& core, u32 guest_address, std::size_t length) const;
  void OnCodeLoaded(DSPCore& core, const u8* code, std::size_t length) const;

private:
  DSPManager* m_dsp = nullptr;
  Memory::MemoryManager* m_memory = nullptr;
  SystemTimers::SystemTimersManager* m_timers = nullptr;
  CoreTiming::CoreTimingManager* m_core_timing = nullptr;
};
} // namespace DSP
