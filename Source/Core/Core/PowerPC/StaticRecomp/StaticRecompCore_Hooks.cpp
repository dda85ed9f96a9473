// The module's callbacks: accesses off its fast path, special registers it does not carry,
// cache operations and single instructions it hands back.

#include <cstdio>

#include "Common/Logging/Log.h"
#include "Core/HW/GPFifo.h"
#include "Core/HW/Memmap.h"
#include "Core/HW/SystemTimers.h"
#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompCore.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompLockstep.h"
#include "Core/System.h"

namespace
{
constexpr u32 kGatherPipePage = 0xCC008000;
constexpr u32 kLockedCacheBase = 0xE0000000;
constexpr u32 kProgramIllegal = 0x80000;
constexpr u32 kMsrPR = 0x4000;
constexpr u32 kMsrIP = 0x40;
} // namespace

void PowerPC::GenerateProgramExceptionInline(CPUState* ctx, u32 reason, u32 pc)
{
  const u32 msr = ctx->msr;
  ctx->program_reason |= reason;
  ctx->raised_exceptions |= STATICRECOMP_RAISED_PROGRAM;
  ctx->srr1 = (msr & 0x87C0FFFF) | reason;
  ctx->srr0 = pc;
  ctx->msr = (msr & 0xFFFB10C8) | ((msr >> 16) & 1);
  ctx->pc = (msr & kMsrIP) != 0 ? 0xFFF00700 : 0x00000700;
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
  return m_lockstep != nullptr && m_lockstep->IsRecording();
}

void StaticRecompCore::RecordAccess(bool write, u32 address, u32 value, u32 size, bool classify)
{
  if (!IsRecording())
    return;
  if (classify && !m_mmu.ClassifyPhysicalPage(address))
    return;
  m_lockstep->RecordNativeAccess(write, address, value, size);
}

u64 StaticRecompCore::ExternalRead(CPUState* ctx, u32 ea, u8 size)
{
  StaticRecompCore& core = FromContext(ctx);
  ea = core.MapModuleAddress(ea);
  if (ea == 0)
  {
    std::fprintf(stderr, "[zero-access] read size=%u guest_pc=%08x ppc_pc=%08x lr=%08x\n", size,
                 ctx->pc, core.m_ppc_state.pc, ctx->lr);
  }
  core.SyncMSRFromContext();
  PowerPC::MMU& mmu = core.m_mmu;
  u64 value;
  switch (size)
  {
  case 1:
    value = mmu.Read_U8(ea);
    break;
  case 2:
    value = mmu.Read_U16(ea);
    break;
  case 4:
    value = mmu.Read_U32(ea);
    break;
  case 8:
    value = mmu.Read_U64(ea);
    break;
  default:
    ERROR_LOG_FMT(POWERPC, "StaticRecomp: external read of bad size {} at 0x{:08X}", size, ea);
    return 0;
  }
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
  else if ((ea & 0xFFFFF000) == kGatherPipePage)
  {
    core.RecordAccess(true, ea, static_cast<u32>(value), size, false);
    GPFifo::GPFifoManager& pipe = core.m_system.GetGPFifo();
    switch (size)
    {
    case 1:
      pipe.Write8(static_cast<u8>(value));
      break;
    case 2:
      pipe.Write16(static_cast<u16>(value));
      break;
    case 4:
      pipe.Write32(static_cast<u32>(value));
      break;
    default:
      for (u32 k = 0; k < size; ++k)
        pipe.Write8(static_cast<u8>(value >> (8 * (size - 1 - k))));
      break;
    }
    return;
  }

  core.SyncMSRFromContext();
  PowerPC::MMU& mmu = core.m_mmu;
  switch (size)
  {
  case 1:
  case 2:
  case 4:
  case 8:
    core.RecordAccess(true, ea, static_cast<u32>(value), size, true);
    break;
  default:
    break;
  }
  switch (size)
  {
  case 1:
    mmu.Write_U8(static_cast<u8>(value), ea);
    break;
  case 2:
    mmu.Write_U16(static_cast<u16>(value), ea);
    break;
  case 4:
    mmu.Write_U32(static_cast<u32>(value), ea);
    break;
  case 8:
    mmu.Write_U64(value, ea);
    break;
  default:
    ERROR_LOG_FMT(POWERPC, "StaticRecomp: external write of bad size {} at 0x{:08X}", size, ea);
    break;
  }
}

u32 StaticRecompCore::ReadU32(CPUState* ctx, u32 ea)
{
  StaticRecompCore& core = FromContext(ctx);
  ea = core.MapModuleAddress(ea);
  core.SyncMSRFromContext();
  const u32 value = core.m_mmu.Read_U32(ea);
  core.RecordAccess(false, ea, value, 4, true);
  return value;
}

void StaticRecompCore::WriteU32(CPUState* ctx, u32 ea, u32 value)
{
  StaticRecompCore& core = FromContext(ctx);
  ea = core.MapModuleAddress(ea);
  core.SyncMSRFromContext();
  core.RecordAccess(true, ea, value, 4, true);
  core.m_mmu.Write_U32(value, ea);
}

u8* StaticRecompCore::GetLockedCachePointer(CPUState* ctx, u32 ea, u32 size)
{
  const Memory::MemoryManager& memory = FromContext(ctx).m_system.GetMemory();
  if (ea < kLockedCacheBase || size == 0 || memory.GetL1Cache() == nullptr)
    return nullptr;
  const u32 offset = ea - kLockedCacheBase;
  if (u64{offset} + size > memory.GetL1CacheSize())
    return nullptr;
  return memory.GetL1Cache() + offset;
}

bool StaticRecompCore::CallHook(CPUState* ctx, u32 pc)
{
  const StaticRecompModuleSource& source = FromContext(ctx).m_module_source;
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
  const u32 extended = word & 0x7FE;
  const bool cache_instruction =
      (word >> 26) == 31 && (extended == 0xAC || extended == 0x6C || extended == 0x7AC ||
                             (extended == 0x3AC && (ctx->msr & kMsrPR) == 0));
  if (!state.m_enable_dcache && cache_instruction)
  {
    const u32 ra = (word >> 16) & 31;
    const u32 rb = (word >> 11) & 31;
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
    ctx->pc = pc + 4;
    return;
  }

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
  if (spr >= 1024)
  {
    PowerPC::GenerateProgramExceptionInline(ctx, kProgramIllegal, pc);
    return 0;
  }
  PowerPC::PowerPCState& state = core.m_ppc_state;
  switch (spr)
  {
  case SPR_DEC:
    if (static_cast<s32>(state.spr[SPR_DEC]) >= 0)
      state.spr[SPR_DEC] = core.m_system.GetSystemTimers().GetFakeDecrementer();
    return state.spr[SPR_DEC];
  case SPR_WPAR:
    // The pipe's query answers "empty" here, so the buffer-not-empty bit reads 0.
    state.spr[SPR_WPAR] &= ~1u;
    return state.spr[SPR_WPAR];
  case SPR_UPMC1:
    return state.spr[SPR_PMC1];
  case SPR_UPMC2:
    return state.spr[SPR_PMC2];
  case SPR_UPMC3:
    return state.spr[SPR_PMC3];
  case SPR_UPMC4:
    return state.spr[SPR_PMC4];
  case SPR_IABR:
    return state.spr[SPR_IABR] & ~1u;
  default:
    return state.spr[spr];
  }
}

namespace
{
bool IsBatSPR(u32 spr, u32 first)
{
  return (spr >= first && spr < first + 8) || (spr >= first + 32 && spr < first + 40);
}

void UpdateThermalAssist(PowerPC::PowerPCState& state)
{
  constexpr u32 kTemperature = 42;
  constexpr u32 kTIV = 0x40000000;
  constexpr u32 kTIN = 0x80000000;
  const bool enabled = (state.spr[SPR_THRM3] & 1) != 0;
  for (const u32 spr : {u32{SPR_THRM1}, u32{SPR_THRM2}})
  {
    u32& thrm = state.spr[spr];
    if (!enabled || (thrm & 1) == 0)
    {
      thrm &= ~kTIV;
      continue;
    }
    const u32 threshold = (thrm >> 23) & 0x7F;
    const bool tin = (thrm & 4) != 0 ? threshold > kTemperature : threshold < kTemperature;
    thrm = (thrm | kTIV) & ~kTIN;
    if (tin)
      thrm |= kTIN;
  }
}
} // namespace

void StaticRecompCore::WriteSPR(CPUState* ctx, u16 spr, u32 value, u32 pc)
{
  StaticRecompCore& core = FromContext(ctx);
  pc = core.MapModuleAddress(pc);
  if (spr >= 1024)
  {
    PowerPC::GenerateProgramExceptionInline(ctx, kProgramIllegal, pc);
    return;
  }
  Core::System& system = core.m_system;
  PowerPC::PowerPCState& state = core.m_ppc_state;
  PowerPC::MMU& mmu = core.m_mmu;
  const u32 old_value = state.spr[spr];
  state.spr[spr] = value;

  if (IsBatSPR(spr, SPR_IBAT0U))
  {
    if (old_value != value)
      mmu.IBATUpdated();
    return;
  }
  if (IsBatSPR(spr, SPR_DBAT0U))
  {
    if (old_value != value)
      mmu.DBATUpdated();
    return;
  }
  switch (spr)
  {
  case SPR_DEC:
    if (static_cast<s32>(old_value) >= 0 && static_cast<s32>(value) < 0)
      state.pending_exceptions |= PowerPC::ExceptionBit::Decrementer;
    system.GetSystemTimers().DecrementerSet();
    break;
  case SPR_SDR:
    mmu.SDRUpdated();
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
  case SPR_WPAR:
    system.GetGPFifo().ResetGatherPipe();
    break;
  case SPR_DMAL:
  {
    const u32 dma_u = state.spr[SPR_DMAU];
    const u32 dma_l = state.spr[SPR_DMAL];
    if ((dma_l & 2) != 0)
    {
      u32 lines = ((dma_u & 0x1F) << 2) | ((dma_l >> 2) & 3);
      if (lines == 0)
        lines = 128;
      if ((dma_l & 0x10) != 0)
        mmu.DMA_MemoryToLC(dma_l & ~0x1Fu, dma_u & ~0x1Fu, lines);
      else
        mmu.DMA_LCToMemory(dma_u & ~0x1Fu, dma_l & ~0x1Fu, lines);
    }
    state.spr[SPR_DMAL] &= ~2u;
    break;
  }
  case SPR_MMCR0:
  case SPR_MMCR1:
    PowerPC::UpdatePerfMonitorFlag(state);
    break;
  case SPR_HID0:
    if ((value & 0x800) != 0)
    {
      state.spr[SPR_HID0] &= ~0x800u;
      state.instruction_cache.Reset(system.GetJitInterface());
    }
    break;
  case SPR_HID1:
    state.spr[SPR_HID1] = value & 0xF8000000;
    break;
  case SPR_HID4:
    if (old_value != value)
    {
      mmu.IBATUpdated();
      mmu.DBATUpdated();
    }
    break;
  case SPR_THRM1:
  case SPR_THRM2:
  case SPR_THRM3:
    UpdateThermalAssist(state);
    break;
  default:
    break;
  }
}

void StaticRecompCore::CacheOp(CPUState* ctx, u8 kind, u32 ea, u32 pc)
{
  StaticRecompCore& core = FromContext(ctx);
  ea = core.MapModuleAddress(ea);
  pc = core.MapModuleAddress(pc);
  core.SyncMSRFromContext();
  PowerPC::PowerPCState& state = core.m_ppc_state;
  if (kind == STATICRECOMP_CACHE_ICBI)
  {
    state.instruction_cache.Invalidate(core.m_system.GetMemory(), core.m_system.GetJitInterface(),
                                       ea);
    return;
  }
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
    PowerPC::GenerateProgramExceptionInline(ctx, kProgramIllegal, pc);
    break;
  }
}
