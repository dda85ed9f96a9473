// The module's callbacks: accesses off its fast path, special registers it does not carry,
// cache operations and single instructions it hands back.

#include <cstdio>

#include "Common/Logging/Log.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/GuestMemoryPort.h"
#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "Core/PowerPC/Interpreter/Interpreter_Util.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompContextSPRs.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompCore.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompLockstep.h"
#include "Core/PowerPC/SystemRegisters.h"
#include "Core/System.h"
#include "GuestFloat/GuestMSR.h"
#include "PPCDecode/Gekko.h"

namespace
{
namespace Port = PowerPC::GuestMemoryPort;

// The module addresses the gather pipe through the uncached segment, which maps the physical
// space from its base; its stores there go to the pipe without translation.
constexpr u32 kUncachedSegment = 0xC0000000;
// Lowest guest address GetLockedCachePointer serves; subtracting it gives the offset into the
// host's L1 buffer, so 0xE0000010 is byte 0x10.
constexpr u32 kLockedCacheBase = 0xE0000000;
using InterpreterUtil::kProgramIllegal;
using InterpreterUtil::kProgramPrivileged;

// The register rules work on the PowerPC state; the module's code sees the context, which is
// newer for the registers it carries.
void LoadSPRFromContext(CPUState& ctx, PowerPC::PowerPCState& state, u32 spr)
{
  // XER goes through SetXER because the state does not keep it as a plain spr entry. A null slot
  // means the context does not carry the register, so the state's value is already the current
  // one.
  if (spr == SPR_XER)
    state.SetXER(ctx.xer);
  else if (const u32* slot = StaticRecomp::ContextSPR(ctx, spr))
    state.spr[spr] = *slot;
}

void StoreSPRToContext(const PowerPC::PowerPCState& state, CPUState& ctx, u32 spr)
{
  // Copies back what the register rule left in the state, not the value the guest passed, so the
  // context sees the result of the rule.
  if (spr == SPR_XER)
    ctx.xer = state.GetXER();
  else if (u32* slot = StaticRecomp::ContextSPR(ctx, spr))
    *slot = state.spr[spr];
}

bool IsUncachedGatherPipeAddress(u32 ea)
{
  // The range test must come first: for a lower address the unsigned subtraction would wrap. As an
  // example, 0xCC008000 is tested as physical 0x0C008000.
  return ea >= kUncachedSegment && PowerPC::IsGatherPipePage(ea - kUncachedSegment);
}

bool IsTimeBaseSPR(u32 spr)
{
  return spr == SPR_TL || spr == SPR_TU || spr == SPR_TL_W || spr == SPR_TU_W;
}
} // namespace

// As for a handed-back mftb or mtspr: the cycles run so far are charged first, so that the
// timers' time base is current, and the context's copy follows the timers after the rule. The
// dispatch's own count restarts there, so the lockstep checker does not compare it.
void StaticRecompCore::BeginTimeBaseAccess()
{
  if (IsRecording())
    m_lockstep->MarkInterpreted();
  // The context counts down from zero, so adding the counter spends cycles: with 100 left and a
  // counter of -30, 70 remain and the counter is zero again. Callers finish with
  // SyncTimeBaseFromTimers once the register rule has run.
  ChargeContextCycles();
}

void PowerPC::GenerateProgramExceptionInline(CPUState* ctx, u32 reason, u32 pc)
{
  // The old MSR is kept because SRR1, the new MSR and the vector are all derived from it, and
  // ctx->msr is overwritten before the vector is computed.
  const u32 msr = ctx->msr;
  ctx->program_reason |= reason;
  ctx->raised_exceptions |= STATICRECOMP_RAISED_PROGRAM;
  ctx->srr1 = guest_exception_srr1(msr) | reason;
  // SRR0 names the offending instruction itself, not the one after it.
  ctx->srr0 = pc;
  ctx->msr = guest_exception_msr(msr);
  ctx->pc = guest_exception_vector(msr, EXCEPTION_PROGRAM_VECTOR);
}

StaticRecompBlockCache::StaticRecompBlockCache(StaticRecompCore& core)
    : JitBaseBlockCache(core), m_core(core)
{
}

void StaticRecompBlockCache::InvalidatePhysical(u32 physical, u32 address, u32 length, bool forced)
{
  m_core.OnInvalidateRange(physical, address, length, forced);
}

bool StaticRecompCore::IsRecording() const
{
  // Tests for null first, so callers that got true may use m_lockstep without a check of their
  // own.
  return m_lockstep != nullptr && m_lockstep->IsRecording();
}

void StaticRecompCore::RecordAccess(bool write, u32 address, u32 value, u32 size, bool classify)
{
  if (!IsRecording())
    return;
  // With classify set, an access whose page fails the classification is left out of the record.
  // Callers that already know where the address leads pass false.
  if (classify && !m_mmu.ClassifyPhysicalPage(address))
    return;
  m_lockstep->RecordNativeAccess(write, address, value, size);
}

u64 StaticRecompCore::ExternalRead(CPUState* ctx, u32 ea, u8 size)
{
  StaticRecompCore& core = FromContext(ctx);
  // Code in a REL section uses the addresses it was translated at; they become the section's
  // present guest addresses before any test or access.
  ea = core.MapModuleAddress(ea);
  if (ea == 0)
  {
    std::fprintf(stderr, "[zero-access] read size=%u guest_pc=%08x ppc_pc=%08x lr=%08x\n", size,
                 ctx->pc, core.m_ppc_state.pc, ctx->lr);
  }
  // The port goes by the state's MSR, while the module may have changed only the context's copy.
  core.SyncMSRFromContext();
  if (!Port::IsAccessSize(size))
  {
    ERROR_LOG_FMT(POWERPC, "StaticRecomp: external read of bad size {} at 0x{:08X}", size, ea);
    return 0;
  }
  const u64 value = Port::Read(core.m_mmu, ea, size);
  // A read is recorded after it is made, since the record carries the loaded value.
  core.RecordAccess(false, ea, static_cast<u32>(value), size, true);
  return value;
}

void StaticRecompCore::ExternalWrite(CPUState* ctx, u32 ea, u64 value, u8 size)
{
  StaticRecompCore& core = FromContext(ctx);
  ea = core.MapModuleAddress(ea);
  if (ea == 0)
  {
    std::fprintf(stderr, "[zero-access] write size=%u guest_pc=%08x ppc_pc=%08x lr=%08x\n", size,
                 ctx->pc, core.m_ppc_state.pc, ctx->lr);
  }
  else if (IsUncachedGatherPipeAddress(ea))
  {
    // This path returns before the MSR copy and the size test, as the pipe needs no translation.
    core.RecordAccess(true, ea, static_cast<u32>(value), size, false);
    core.m_mmu.WriteToGatherPipe(value, size);
    return;
  }

  core.SyncMSRFromContext();
  // Tested before recording, so a store that is dropped leaves no record.
  if (!Port::IsAccessSize(size))
  {
    ERROR_LOG_FMT(POWERPC, "StaticRecomp: external write of bad size {} at 0x{:08X}", size, ea);
    return;
  }
  core.RecordAccess(true, ea, static_cast<u32>(value), size, true);
  Port::Write(core.m_mmu, value, ea, size);
}

u32 StaticRecompCore::ReadU32(CPUState* ctx, u32 ea)
{
  // The width is fixed at four bytes, so unlike ExternalRead there is no size to reject.
  StaticRecompCore& core = FromContext(ctx);
  ea = core.MapModuleAddress(ea);
  core.SyncMSRFromContext();
  const u32 value = Port::ReadU32(core.m_mmu, ea);
  core.RecordAccess(false, ea, value, 4, true);
  return value;
}

void StaticRecompCore::WriteU32(CPUState* ctx, u32 ea, u32 value)
{
  StaticRecompCore& core = FromContext(ctx);
  ea = core.MapModuleAddress(ea);
  core.SyncMSRFromContext();
  core.RecordAccess(true, ea, value, 4, true);
  Port::WriteU32(core.m_mmu, value, ea);
}

u8* StaticRecompCore::GetLockedCachePointer(CPUState* ctx, u32 ea, u32 size)
{
  const Memory::MemoryManager& memory = FromContext(ctx).m_system.GetMemory();
  if (ea < kLockedCacheBase || size == 0 || memory.GetL1Cache() == nullptr)
    return nullptr;
  const u32 offset = ea - kLockedCacheBase;
  // The sum is taken in 64 bits: in 32 bits, offset 0x10 plus size 0xFFFFFFF8 would wrap to 8 and
  // pass.
  if (u64{offset} + size > memory.GetL1CacheSize())
    return nullptr;
  return memory.GetL1Cache() + offset;
}

bool StaticRecompCore::CallHook(CPUState* ctx, u32 pc)
{
  const StaticRecompModuleSource& source = FromContext(ctx).m_module_source;
  // Without a handler the answer is false, and the module goes on with its own code.
  return source.hook_handler != nullptr && source.hook_handler(ctx, pc, source.user);
}

void StaticRecompCore::InterpretInstruction(CPUState* ctx, u32 word, u32 pc)
{
  StaticRecompCore& core = FromContext(ctx);
  pc = core.MapModuleAddress(pc);
  ++core.m_hook_fallback_instructions;
  if (core.IsRecording())
    core.m_lockstep->MarkInterpreted();

  PowerPC::PowerPCState& state = core.m_ppc_state;
  // Keeps the ten-bit extended opcode in place, one bit up and without the lowest bit: 0x7AC is
  // 982, icbi. The privileged 0x3AC (dcbi) takes the short path below only in supervisor mode; in
  // user mode it is left to the interpreter.
  const u32 extended = word & 0x7FE;
  const bool cache_instruction =
      (word >> 26) == 31 && (extended == 0xAC || extended == 0x6C || extended == 0x7AC ||
                             (extended == 0x3AC && (ctx->msr & MSR::PR) == 0));
  if (!state.m_enable_dcache && cache_instruction)
  {
    const u32 ra = (word >> 16) & 31;
    const u32 rb = (word >> 11) & 31;
    // An ra field of 0 means the constant zero, not the contents of r0.
    const u32 ea = (ra != 0 ? ctx->gpr[ra] : 0) + ctx->gpr[rb];
    if (extended == 0x7AC)
    {
      state.instruction_cache.Invalidate(core.m_system.GetMemory(), core.m_system.GetJitInterface(),
                                         ea);
      state.cycles_left -= 4;
    }
    else
    {
      core.m_system.GetJitInterface().InvalidateICacheLine(ea);
      state.cycles_left -= 5;
    }
    // The interpreter does not run on this path, so the pc is advanced and the cycles are charged
    // by hand.
    ctx->pc = pc + 4;
    return;
  }

  // The interpreter works on the PowerPC state and fetches the instruction at state.pc itself, not
  // from word. The context is therefore copied in before the step and its results copied out
  // afterwards.
  core.SyncStateFromContext();
  state.pc = pc;
  state.npc = pc + 4;
  state.cycles_left -= static_cast<s32>(core.m_system.GetInterpreter().SingleStepInner());
  core.SyncContextFromState();
}

u32 StaticRecompCore::ReadSPR(CPUState* ctx, u16 spr, u32 pc)
{
  StaticRecompCore& core = FromContext(ctx);
  pc = core.MapModuleAddress(pc);
  // Also keeps spr within the ten-bit register number before it is used as an index.
  if (spr >= 1024)
  {
    PowerPC::GenerateProgramExceptionInline(ctx, kProgramIllegal, pc);
    return 0;
  }
  core.SyncMSRFromContext();
  PowerPC::PowerPCState& state = core.m_ppc_state;
  // Permission depends on the MSR, so this must follow the MSR copy above.
  if (!PowerPC::IsSPRReadAllowed(state, spr))
  {
    PowerPC::GenerateProgramExceptionInline(ctx, kProgramPrivileged, pc);
    return 0;
  }
  LoadSPRFromContext(*ctx, state, spr);
  if (!IsTimeBaseSPR(spr))
    return PowerPC::ReadSPR(core.m_system, state, spr);
  // The order matters: charge the cycles, apply the rule, then take the timers' result into the
  // context.
  core.BeginTimeBaseAccess();
  const u32 value = PowerPC::ReadSPR(core.m_system, state, spr);
  core.SyncTimeBaseFromTimers();
  return value;
}

void StaticRecompCore::WriteSPR(CPUState* ctx, u16 spr, u32 value, u32 pc)
{
  StaticRecompCore& core = FromContext(ctx);
  pc = core.MapModuleAddress(pc);
  if (spr >= 1024)
  {
    PowerPC::GenerateProgramExceptionInline(ctx, kProgramIllegal, pc);
    return;
  }
  core.SyncMSRFromContext();
  PowerPC::PowerPCState& state = core.m_ppc_state;
  if (!PowerPC::IsSPRWriteAllowed(state, spr))
  {
    PowerPC::GenerateProgramExceptionInline(ctx, kProgramPrivileged, pc);
    return;
  }
  // The write's rules see the old value the module's code last saw.
  LoadSPRFromContext(*ctx, state, spr);
  const bool time_base = IsTimeBaseSPR(spr);
  if (time_base)
    core.BeginTimeBaseAccess();
  PowerPC::WriteSPR(core.m_system, state, spr, value);
  if (time_base)
    core.SyncTimeBaseFromTimers();
  // Comes last, because the rule may store something other than value.
  StoreSPRToContext(state, *ctx, spr);
}

void StaticRecompCore::CacheOp(CPUState* ctx, u8 kind, u32 ea, u32 pc)
{
  StaticRecompCore& core = FromContext(ctx);
  ea = core.MapModuleAddress(ea);
  pc = core.MapModuleAddress(pc);
  core.SyncMSRFromContext();
  PowerPC::PowerPCState& state = core.m_ppc_state;
  // Handled before the data cache test, since it acts on the instruction cache whether or not the
  // data cache is emulated.
  if (kind == STATICRECOMP_CACHE_ICBI)
  {
    state.instruction_cache.Invalidate(core.m_system.GetMemory(), core.m_system.GetJitInterface(),
                                       ea);
    return;
  }
  // Without an emulated data cache there is no line to write back or drop; only code cached for
  // the address has to be invalidated.
  if (!state.m_enable_dcache)
  {
    core.m_system.GetJitInterface().InvalidateICacheLine(ea);
    return;
  }
  switch (kind)
  {
  case STATICRECOMP_CACHE_DCBST:
    core.m_mmu.StoreDCacheLine(ea);
    break;
  case STATICRECOMP_CACHE_DCBF:
    core.m_mmu.FlushDCacheLine(ea);
    break;
  case STATICRECOMP_CACHE_DCBI:
    core.m_mmu.InvalidateDCacheLine(ea);
    break;
  default:
    // An unknown kind raises an illegal-instruction program exception at the mapped pc.
    PowerPC::GenerateProgramExceptionInline(ctx, kProgramIllegal, pc);
    break;
  }
}
