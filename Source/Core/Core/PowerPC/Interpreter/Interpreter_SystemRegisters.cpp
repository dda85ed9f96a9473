#include "Common/Assert.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Core/HW/GPFifo.h"
#include "Core/HW/SystemTimers.h"
#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "Core/PowerPC/Interpreter/Interpreter_FPUtils.h"
#include "Core/PowerPC/Interpreter/Interpreter_Util.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"

using namespace InterpreterUtil;

namespace
{
constexpr u32 kGatherPipePhysicalAddress = 0x0C008000;
constexpr u32 kJunctionTemperature = 42;

bool IsUserReadableSPR(u32 spr)
{
  return spr == SPR_XER || spr == SPR_LR || spr == SPR_CTR || spr == SPR_TL || spr == SPR_TU;
}

bool IsUserWritableSPR(u32 spr)
{
  return spr == SPR_XER || spr == SPR_LR || spr == SPR_CTR;
}

bool IsBAT(u32 spr, u32 first)
{
  return (spr >= first && spr < first + 8) || (spr >= first + 32 && spr < first + 40);
}

// The thermal sensors compare their threshold with a fixed junction temperature.
void UpdateThermalSensors(PowerPC::PowerPCState& state)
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
    if (!enabled || (thrm & kV) == 0)
    {
      thrm &= ~kTIV;
      continue;
    }
    const u32 threshold = (thrm >> 23) & 0x7F;
    const bool tin =
        (thrm & kTID) ? threshold > kJunctionTemperature : threshold < kJunctionTemperature;
    thrm = (thrm | kTIV) & ~kTIN;
    if (tin)
      thrm |= kTIN;
  }
}

void LockedCacheDMA(Interpreter& interpreter)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const u32 dma_u = state.spr[SPR_DMAU];
  const u32 dma_l = state.spr[SPR_DMAL];
  if (dma_l & 2)
  {
    const u32 memory_address = dma_u & ~0x1Fu;
    const u32 cache_address = dma_l & ~0x1Fu;
    u32 lines = ((dma_u & 0x1F) << 2) | ((dma_l >> 2) & 3);
    if (lines == 0)
      lines = 128;
    if (dma_l & 0x10)
      interpreter.GetMMU().DMA_MemoryToLC(cache_address, memory_address, lines);
    else
      interpreter.GetMMU().DMA_LCToMemory(memory_address, cache_address, lines);
  }
  state.spr[SPR_DMAL] &= ~2u;
}

void UpdateCR1(PowerPC::PowerPCState& state, UGeckoInstruction inst)
{
  if (inst.Rc)
    state.cr_fields.SetField(1, state.fpscr >> 28);
}

// Bookkeeping after every FPSCR write.
void FPSCRUpdated(PowerPC::PowerPCState& state, UGeckoInstruction inst)
{
  UpdateFPSummary(state);
  PowerPC::RoundingModeUpdated(state);
  UpdateCR1(state, inst);
}
} // namespace

void Interpreter::mfspr(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const u32 spr = inst.GetSPR();
  if ((state.msr & MSR::PR) != 0 && !IsUserReadableSPR(spr))
  {
    RaiseProgram(state, kProgramPrivileged);
    return;
  }

  switch (spr)
  {
  case SPR_XER:
    state.spr[SPR_XER] = state.GetXER();
    break;
  case SPR_DEC:
    // A negative decrementer has expired and reads as stored.
    if ((state.spr[SPR_DEC] & 0x80000000) == 0)
      state.spr[SPR_DEC] = interpreter.GetSystem().GetSystemTimers().GetFakeDecrementer();
    break;
  case SPR_TL:
  case SPR_TU:
  {
    const PowerPC::MemoryHooks& hooks = interpreter.GetMMU().GetMemoryHooks();
    state.WriteFullTimeBase(hooks.replay
                                ? hooks.replay_time_base
                                : interpreter.GetSystem().GetSystemTimers().GetFakeTimeBase());
    break;
  }
  case SPR_WPAR:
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
    state.gpr[inst.RD] = state.spr[SPR_IABR] & ~1u;
    return;
  default:
    break;
  }
  state.gpr[inst.RD] = state.spr[spr];
}

void Interpreter::mtspr(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const u32 spr = inst.GetSPR();
  if ((state.msr & MSR::PR) != 0 && !IsUserWritableSPR(spr))
  {
    RaiseProgram(state, kProgramPrivileged);
    return;
  }

  Core::System& system = interpreter.GetSystem();
  PowerPC::MMU& mmu = interpreter.GetMMU();
  const u32 old_value = state.spr[spr];
  const u32 value = state.gpr[inst.RS];
  state.spr[spr] = value;

  if (IsBAT(spr, SPR_IBAT0U))
  {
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
    if ((old_value & 0x80000000) == 0 && (value & 0x80000000) != 0)
    {
      INFO_LOG_FMT(POWERPC, "Software triggered Decrementer exception");
      state.pending_exceptions |= PowerPC::ExceptionBit::Decrementer;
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
    state.spr[SPR_TL] = value;
    system.GetSystemTimers().TimeBaseSet();
    break;
  case SPR_TU_W:
    state.spr[SPR_TU] = value;
    system.GetSystemTimers().TimeBaseSet();
    break;
  case SPR_PVR:
    state.spr[SPR_PVR] = old_value;
    break;
  case SPR_HID2:
    state.spr[SPR_HID2] = (value & 0xF0FF0000) | (old_value & 0x0F000000);
    break;
  case SPR_WPAR:
    ASSERT_MSG(POWERPC, state.spr[SPR_WPAR] == kGatherPipePhysicalAddress,
               "Gather pipe changed to unexpected address {:08x} @ PC {:08x}", state.spr[SPR_WPAR],
               state.pc);
    system.GetGPFifo().ResetGatherPipe();
    break;
  case SPR_DMAL:
    LockedCacheDMA(interpreter);
    break;
  case SPR_MMCR0:
  case SPR_MMCR1:
    PowerPC::UpdatePerfMonitorFlag(state);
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
    UpdateThermalSensors(state);
    break;
  default:
    break;
  }
}

void Interpreter::mfmsr(Interpreter& interpreter, UGeckoInstruction inst)
{
  if (interpreter.IsPrivilegedFault())
    return;
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  state.gpr[inst.RD] = state.msr;
}

void Interpreter::mtmsr(Interpreter& interpreter, UGeckoInstruction inst)
{
  if (interpreter.IsPrivilegedFault())
    return;
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  PowerPC::PowerPCManager& power_pc = interpreter.GetSystem().GetPowerPC();
  state.msr = state.gpr[inst.RS];
  power_pc.MSRUpdated();
  if ((state.fpscr & FPSCR_FEX) && (state.msr & (MSR::FE0 | MSR::FE1)))
    RaiseProgram(state, kProgramFloatingPoint);
  power_pc.CheckExceptions();
  interpreter.EndBlock();
}

void Interpreter::mfsr(Interpreter& interpreter, UGeckoInstruction inst)
{
  if (interpreter.IsPrivilegedFault())
    return;
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  state.gpr[inst.RD] = state.sr[inst.SR];
}

void Interpreter::mfsrin(Interpreter& interpreter, UGeckoInstruction inst)
{
  if (interpreter.IsPrivilegedFault())
    return;
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  state.gpr[inst.RD] = state.sr[state.gpr[inst.RB] >> 28];
}

void Interpreter::mtsr(Interpreter& interpreter, UGeckoInstruction inst)
{
  if (interpreter.IsPrivilegedFault())
    return;
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  state.sr[inst.SR] = state.gpr[inst.RS];
  interpreter.GetMMU().SRUpdated();
}

void Interpreter::mtsrin(Interpreter& interpreter, UGeckoInstruction inst)
{
  if (interpreter.IsPrivilegedFault())
    return;
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  state.sr[state.gpr[inst.RB] >> 28] = state.gpr[inst.RS];
  interpreter.GetMMU().SRUpdated();
}

void Interpreter::tlbie(Interpreter& interpreter, UGeckoInstruction inst)
{
  if (interpreter.IsPrivilegedFault())
    return;
  interpreter.GetMMU().InvalidateTLBEntry(interpreter.GetPPCState().gpr[inst.RB]);
}

void Interpreter::tlbsync(Interpreter& interpreter, UGeckoInstruction)
{
  interpreter.IsPrivilegedFault();
}

void Interpreter::isync(Interpreter&, UGeckoInstruction) {}

void Interpreter::sync(Interpreter&, UGeckoInstruction) {}

void Interpreter::eieio(Interpreter&, UGeckoInstruction) {}

void Interpreter::mfcr(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  state.gpr[inst.RD] = state.cr_fields.Get();
}

void Interpreter::mtcrf(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const u32 crm = inst.CRM;
  const u32 value = state.gpr[inst.RS];
  if (crm == 0xFF)
  {
    state.cr_fields.Set(value);
    return;
  }
  const u32 mask = ExpandNibbleMask(crm);
  state.cr_fields.Set((state.cr_fields.Get() & ~mask) | (value & mask));
}

void Interpreter::mcrf(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  state.cr_fields[inst.CRFD] = state.cr_fields[inst.CRFS];
}

void Interpreter::mcrxr(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  // SO, OV, CA into bits 3, 2, 1 of the field.
  state.cr_fields.SetField(inst.CRFD, (state.GetXER_SO() << 3) | (state.GetXER_OV() << 2) |
                                          (state.GetCarry() << 1));
  state.xer_ca = 0;
  state.xer_so_ov = 0;
}

namespace
{
template <typename Op> void ConditionLogic(Interpreter& interpreter, UGeckoInstruction inst, Op op)
{
  PowerPC::ConditionRegister& cr = interpreter.GetPPCState().cr_fields;
  cr.SetBit(inst.CRBD, op(cr.GetBit(inst.CRBA), cr.GetBit(inst.CRBB)) & 1);
}
} // namespace

void Interpreter::crand(Interpreter& interpreter, UGeckoInstruction inst)
{
  ConditionLogic(interpreter, inst, [](u32 a, u32 b) { return a & b; });
}

void Interpreter::crandc(Interpreter& interpreter, UGeckoInstruction inst)
{
  ConditionLogic(interpreter, inst, [](u32 a, u32 b) { return a & ~b; });
}

void Interpreter::creqv(Interpreter& interpreter, UGeckoInstruction inst)
{
  ConditionLogic(interpreter, inst, [](u32 a, u32 b) { return ~(a ^ b); });
}

void Interpreter::crnand(Interpreter& interpreter, UGeckoInstruction inst)
{
  ConditionLogic(interpreter, inst, [](u32 a, u32 b) { return ~(a & b); });
}

void Interpreter::crnor(Interpreter& interpreter, UGeckoInstruction inst)
{
  ConditionLogic(interpreter, inst, [](u32 a, u32 b) { return ~(a | b); });
}

void Interpreter::cror(Interpreter& interpreter, UGeckoInstruction inst)
{
  ConditionLogic(interpreter, inst, [](u32 a, u32 b) { return a | b; });
}

void Interpreter::crorc(Interpreter& interpreter, UGeckoInstruction inst)
{
  ConditionLogic(interpreter, inst, [](u32 a, u32 b) { return a | ~b; });
}

void Interpreter::crxor(Interpreter& interpreter, UGeckoInstruction inst)
{
  ConditionLogic(interpreter, inst, [](u32 a, u32 b) { return a ^ b; });
}

void Interpreter::mcrfs(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const u32 shift = 4 * (7 - inst.CRFS);
  state.cr_fields.SetField(inst.CRFD, (state.fpscr >> shift) & 0xF);
  state.fpscr &= ~((0xFu << shift) & 0x9FF80700);
  UpdateFPSummary(state);
  PowerPC::RoundingModeUpdated(state);
}

void Interpreter::mffsx(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  state.ps[inst.FD].first = 0xFFF8000000000000 | state.fpscr;
  UpdateCR1(state, inst);
}

void Interpreter::mtfsb0x(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  state.fpscr &= ~(0x80000000u >> inst.CRBD);
  FPSCRUpdated(state, inst);
}

void Interpreter::mtfsb1x(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const u32 bit = (0x80000000u >> inst.CRBD) & ~FPSCR_RESERVED_BITS;
  if ((bit & FPSCR_EXCEPTION_BITS) && (state.fpscr & bit) == 0)
    state.fpscr |= FPSCR_FX;
  state.fpscr |= bit;
  FPSCRUpdated(state, inst);
}

void Interpreter::mtfsfix(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const u32 shift = 4 * (7 - inst.CRFD);
  state.fpscr = ((state.fpscr & ~(0xFu << shift)) | (inst.IMM << shift)) & ~FPSCR_RESERVED_BITS;
  FPSCRUpdated(state, inst);
}

void Interpreter::mtfsfx(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const u32 mask = ExpandNibbleMask(inst.FM);
  const u32 value = static_cast<u32>(state.ps[inst.FB].first);
  state.fpscr = ((state.fpscr & ~mask) | (value & mask)) & ~FPSCR_RESERVED_BITS;
  FPSCRUpdated(state, inst);
}
