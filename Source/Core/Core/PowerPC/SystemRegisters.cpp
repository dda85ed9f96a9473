/*
 * Carries out reads and writes of the special-purpose registers on the spr array in PowerPCState.
 * ReadSPR first refreshes an entry whose real value lives elsewhere and then returns it; WriteSPR
 * stores first and then runs the side effects, which may correct the stored value. The permission
 * checks are separate, so a caller asks them before it reads or writes.
 */
#include "Core/PowerPC/SystemRegisters.h"

#include "Common/Assert.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Core/HW/GPFifo.h"
#include "Core/HW/SystemTimers.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "PPCDecode/Gekko.h"

namespace PowerPC
{
namespace
{
constexpr u32 kJunctionTemperature = 42;

// Each BAT set is two banks of eight registers, the second starting 32 after the first: with first
// = 528 this accepts 528 to 535 and 560 to 567.
bool IsBAT(u32 spr, u32 first)
{
  return (spr >= first && spr < first + 8) || (spr >= first + 32 && spr < first + 40);
}

// The thermal sensors compare their threshold with a fixed junction temperature.
void UpdateThermalSensors(PowerPCState& state)
{
  constexpr u32 kE = 1;
  constexpr u32 kV = 1;
  constexpr u32 kTID = 1u << 2;
  constexpr u32 kTIV = 1u << 30;
  constexpr u32 kTIN = 1u << 31;
  const bool enabled = (state.spr[SPR_THRM3] & kE) != 0;
  for (u32 spr : {u32{SPR_THRM1}, u32{SPR_THRM2}})
  {
    u32& thrm = state.spr[spr];
    // A sensor that is off only loses its result-valid bit; TIN keeps its last value.
    if (!enabled || (thrm & kV) == 0)
    {
      thrm &= ~kTIV;
      continue;
    }
    // With the temperature at 42, a threshold of 50 sets TIN when TID is set and clears it when
    // TID is clear. A threshold of exactly 42 gives no TIN either way.
    const u32 threshold = (thrm >> 23) & 0x7F;
    const bool tin =
        (thrm & kTID) ? threshold > kJunctionTemperature : threshold < kJunctionTemperature;
    thrm = (thrm | kTIV) & ~kTIN;
    if (tin)
      thrm |= kTIN;
  }
}

// Does the whole transfer at once when the trigger bit in DMAL is set; otherwise no data moves.
void LockedCacheDMA(MMU& mmu, PowerPCState& state)
{
  const u32 dma_u = state.spr[SPR_DMAU];
  const u32 dma_l = state.spr[SPR_DMAL];
  if (dma_l & 2)
  {
    // The low five bits of both registers carry control fields, so they are masked off and the
    // addresses become 32-byte aligned.
    const u32 memory_address = dma_u & ~0x1Fu;
    const u32 cache_address = dma_l & ~0x1Fu;
    // The line count is split: the upper five bits sit in DMAU, the lower two in DMAL. DMAU bits
    // of 1 and DMAL bits of 2 give 6 lines. Seven bits cannot hold 128, so 0 stands for it.
    u32 lines = ((dma_u & 0x1F) << 2) | ((dma_l >> 2) & 3);
    if (lines == 0)
      lines = 128;
    if (dma_l & 0x10)
      mmu.DMA_MemoryToLC(cache_address, memory_address, lines);
    else
      mmu.DMA_LCToMemory(memory_address, cache_address, lines);
  }
  // The transfer is already done, so a guest that polls the trigger bit sees it clear.
  state.spr[SPR_DMAL] &= ~2u;
}
} // namespace

bool IsSPRReadAllowed(const PowerPCState& state, u32 spr)
{
  return (state.msr & MSR::PR) == 0 || spr == SPR_XER || spr == SPR_LR || spr == SPR_CTR ||
         spr == SPR_TL || spr == SPR_TU;
}

bool IsSPRWriteAllowed(const PowerPCState& state, u32 spr)
{
  return (state.msr & MSR::PR) == 0 || spr == SPR_XER || spr == SPR_LR || spr == SPR_CTR;
}

u32 ReadSPR(Core::System& system, PowerPCState& state, u32 spr)
{
  switch (spr)
  {
  case SPR_XER:
    state.spr[SPR_XER] = state.GetXER();
    break;
  case SPR_DEC:
    // A negative decrementer has expired and reads as stored.
    if ((state.spr[SPR_DEC] & 0x80000000) == 0)
      state.spr[SPR_DEC] = system.GetSystemTimers().GetFakeDecrementer();
    break;
  case SPR_TL:
  case SPR_TU:
  {
    // Under replay the time comes from the hooks instead of the system timers, so a guest reads
    // the replayed time.
    const MemoryHooks& hooks = system.GetMMU().GetMemoryHooks();
    state.WriteFullTimeBase(hooks.replay ? hooks.replay_time_base
                                         : system.GetSystemTimers().GetFakeTimeBase());
    break;
  }
  case SPR_WPAR:
    // The gather pipe never reports data pending, so the buffer-not-empty bit reads 0.
    state.spr[SPR_WPAR] &= ~1u;
    break;
  case SPR_UPMC1:
    state.spr[SPR_UPMC1] = state.spr[SPR_PMC1];
    break;
  case SPR_UPMC2:
    state.spr[SPR_UPMC2] = state.spr[SPR_PMC2];
    break;
  case SPR_UPMC3:
    state.spr[SPR_UPMC3] = state.spr[SPR_PMC3];
    break;
  case SPR_UPMC4:
    state.spr[SPR_UPMC4] = state.spr[SPR_PMC4];
    break;
  case SPR_IABR:
    // Only the returned value loses the low bit; the stored register keeps it.
    return state.spr[SPR_IABR] & ~1u;
  default:
    break;
  }
  return state.spr[spr];
}

void WriteSPR(Core::System& system, PowerPCState& state, u32 spr, u32 value)
{
  MMU& mmu = system.GetMMU();
  // The store below comes before the side effects because helpers read the new value from state;
  // the old one is kept for the cases that compare with it or put it back.
  const u32 old_value = state.spr[spr];
  state.spr[spr] = value;

  if (IsBAT(spr, SPR_IBAT0U))
  {
    // Writing the same value again does not trigger an MMU update.
    if (old_value != value)
    {
      INFO_LOG_FMT(POWERPC, "IBAT updated {} {:x} {:x}", spr, old_value, value);
      mmu.IBATUpdated();
    }
    return;
  }
  if (IsBAT(spr, SPR_DBAT0U))
  {
    if (old_value != value)
    {
      INFO_LOG_FMT(POWERPC, "DBAT updated {} {:x} {:x}", spr, old_value, value);
      mmu.DBATUpdated();
    }
    return;
  }

  switch (spr)
  {
  case SPR_XER:
    state.SetXER(value);
    break;
  case SPR_DEC:
    // Only a change of the top bit from 0 to 1 raises the exception: 0xFFFFFFFF written over 5
    // does, over 0x80000000 it does not. The timers are told in both cases.
    if ((old_value & 0x80000000) == 0 && (value & 0x80000000) != 0)
    {
      INFO_LOG_FMT(POWERPC, "Software triggered Decrementer exception");
      state.pending_exceptions |= ExceptionBit::Decrementer;
    }
    system.GetSystemTimers().DecrementerSet();
    break;
  case SPR_SDR:
    mmu.SDRUpdated();
    break;
  case SPR_TL:
  case SPR_TU:
    PanicAlertFmt("Illegal Write to TL/TU");
    break;
  case SPR_TL_W:
    // The write form has its own register number, so the value is copied to the one that reads use
    // before the timers are told.
    state.spr[SPR_TL] = value;
    system.GetSystemTimers().TimeBaseSet();
    break;
  case SPR_TU_W:
    state.spr[SPR_TU] = value;
    system.GetSystemTimers().TimeBaseSet();
    break;
  case SPR_PVR:
    // The register is read-only, so the store made above is undone.
    state.spr[SPR_PVR] = old_value;
    break;
  case SPR_HID2:
    // Bits 24-27 are read-only, bits 0-15 always zero.
    state.spr[SPR_HID2] = (value & 0xF0FF0000) | (old_value & 0x0F000000);
    break;
  case SPR_WPAR:
    ASSERT_MSG(POWERPC, state.spr[SPR_WPAR] == GATHER_PIPE_PHYSICAL_ADDRESS,
               "Gather pipe changed to unexpected address {:08x} @ PC {:08x}", state.spr[SPR_WPAR],
               state.pc);
    system.GetGPFifo().ResetGatherPipe();
    break;
  case SPR_DMAL:
    // This write starts the transfer, so DMAU must already hold its half of the request.
    LockedCacheDMA(mmu, state);
    break;
  case SPR_MMCR0:
  case SPR_MMCR1:
    UpdatePerfMonitorFlag(state);
    break;
  case SPR_HID0:
  {
    constexpr u32 kICFI = 0x800;
    if ((old_value ^ value) & HID0::ICE)
      INFO_LOG_FMT(POWERPC, "Instruction Cache Enable (HID0.ICE) = {}", (value & HID0::ICE) != 0);
    if ((old_value ^ value) & HID0::ILOCK)
    {
      INFO_LOG_FMT(POWERPC, "Instruction Cache Lock (HID0.ILOCK) = {}", (value & HID0::ILOCK) != 0);
    }
    if (value & kICFI)
    {
      // The flush bit clears itself: the guest reads it back as 0, and a later write of the value
      // it read does not flush again.
      state.spr[SPR_HID0] &= ~kICFI;
      INFO_LOG_FMT(POWERPC, "Flush Instruction Cache! ICE={}", (value & HID0::ICE) != 0);
      state.instruction_cache.Reset(system.GetJitInterface());
    }
    break;
  }
  case SPR_HID1:
    state.spr[SPR_HID1] = value & 0xF8000000;
    break;
  case SPR_HID4:
    if (old_value != value)
    {
      INFO_LOG_FMT(POWERPC, "HID4 updated {:x} {:x}", old_value, value);
      mmu.IBATUpdated();
      mmu.DBATUpdated();
    }
    break;
  case SPR_THRM1:
  case SPR_THRM2:
  case SPR_THRM3:
    // The enable bit is in THRM3 and the thresholds are in the other two, so a write to one of the
    // three recomputes both sensors.
    UpdateThermalSensors(state);
    break;
  default:
    break;
  }
}
} // namespace PowerPC
