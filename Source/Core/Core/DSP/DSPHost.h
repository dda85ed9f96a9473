#pragma once

#include <cstddef>

#include "Common/CommonTypes.h"

namespace DSP
{
class DSPCore;
}

// What the low-level DSP takes from the rest of the console: audio RAM, guest memory for its
// DMA, the CPU-side DSP interrupt, the console's time base and scheduler, the DSP-thread
// setting, and the handling that follows every load of new code into a core's IRAM. The DSP
// reaches the console only through these.
namespace DSP::Host
{
u8 ReadARAM(u32 address);
void WriteARAM(u8 value, u32 address);
// Guest memory of that range, or null when the memory manager refuses it (it shows its own
// alert then).
u8* GetGuestMemory(u32 guest_address, u64 length);
void RaiseInterrupt();
u64 GetFakeTimeBase();
// Ends the CPU's slice within this many cycles, so that the scheduler looks again.
void ForceExceptionCheck(s64 cycles);
bool IsOnThread();
// The code as the guest holds it, big-endian words at that guest address. A range the memory
// manager refuses leaves nothing to hash: iram_crc becomes 0.
void OnCodeLoaded(DSPCore& core, u32 guest_address, std::size_t length);
void OnCodeLoaded(DSPCore& core, const u8* code, std::size_t length);
} // namespace DSP::Host
