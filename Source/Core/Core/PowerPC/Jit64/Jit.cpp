#include "Core/PowerPC/Jit64/Jit.h"

#include <algorithm>
#include <cstdlib>
#include <ostream>

#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Swap.h"
#include "Common/x64/HostCodeDumper.h"
#include "Common/x64/x64ABI.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/CoreTiming.h"
#include "Core/HLE/HLE.h"
#include "Core/HW/CPU.h"
#include "Core/HW/Memmap.h"
#include "Core/MemTools.h"
#include "Core/PowerPC/Jit64Common/Jit64PowerPCState.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/PPCSymbolDB.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompCore.h"
#include "Core/System.h"
#include "PPCDecode/PPCTables.h"

using namespace Common;

namespace
{
// Analyser options: conditional continue, branch follow, branch, carry and cror merges, and a b
// over a short loop not followed.
constexpr u32 kAnalyserOptions = 0xF3;
} // namespace

Jit64::Jit64(Core::System& system)
    : JitBase(system), m_block_cache(*this), m_asm_routines(*this),
      m_disassembler(HostCodeDumper::Create(HostCodeDumper::kX86_64))
{
}

// The children (routines, trampolines, far code) are members, destroyed before the base's
// destructor would free the region and reach them: the region is freed while they live.
Jit64::~Jit64()
{
  if (GetRegion() != nullptr)
    FreeCodeSpace();
}

void Jit64::Init()
{
  CheckFastmemArena();
  RefreshConfig();
  m_block_linking_enabled = !m_fallback_mode;
  js = {};

  const CodeSpaceLayout& layout = m_mmu_check_mode ? kLayoutMemoryChecks : kLayout;
  if (GetRegion() == nullptr)
  {
    CreateCodeSpace(layout.region);
    AttachChildCodeSpace(&m_asm_routines, layout.routines);
    AttachChildCodeSpace(&m_trampolines, layout.trampolines);
    AttachChildCodeSpace(&m_far_code, layout.far_code);
    m_constant_pool = AllocChildCodeSpace(layout.constant_pool);
    m_near_code_size = GetRegionSize();
  }
  RewindCodePtr();
  m_const_pool.Init(m_constant_pool, layout.constant_pool);

  UpdateBlrCacheOption();
  m_block_cache.Init();
  m_asm_routines.Init();
  // Left uninitialised: pages are touched only by the sites written.
  if (m_patched_sites == nullptr)
  {
    m_patched_sites = std::make_unique_for_overwrite<PatchedSite[]>(kPatchedSiteCapacity);
    m_patched_site_bytes = std::make_unique_for_overwrite<u8[]>(kPatchedSiteByteCapacity);
  }
  ForgetPatchedSites();
  m_far_code.Enable();
  ClearBackpatchRecords();
  gpr.AttachEmitter(*this);
  fpr.AttachEmitter(*this);

  code_block.m_stats = &js.st;
  code_block.m_gpa = &js.gpa;
  code_block.m_fpa = &js.fpa;
  analyzer.SetOption(kAnalyserOptions);
  ResetFreeMemoryRanges();
}

void Jit64::Shutdown()
{
  m_trampolines.RegisterPendingNames();
  m_loop_back_edges.clear();
  m_const_pool.Shutdown();
  m_asm_routines.GetConstantPool().Shutdown();
  FreeCodeSpace();
  m_system.GetMemory().ShutdownFastmemArena();
  m_fastmem_arena_available = false;
  m_block_cache.Shutdown();
  m_far_code.Disable();
}

void Jit64::ClearCache()
{
  // A settings change before Init or after Shutdown finds no code space to clear.
  if (GetRegion() == nullptr)
  {
    RefreshConfig();
    return;
  }
  m_block_cache.Clear();
  m_block_cache.ClearFreedRanges();
  m_loop_back_edges.clear();
  m_trampolines.ClearCodeSpace();
  m_trampoline_clear_pending.store(false, std::memory_order_relaxed);
  ForgetPatchedSites();
  m_far_code.WipeCodeSpace();
  WipeCodeSpace();
  m_const_pool.Clear();
  ClearBackpatchRecords();
  RefreshConfig();
  m_asm_routines.Rebuild();
  ResetFreeMemoryRanges();
}

void Jit64::ResetFreeMemoryRanges()
{
  m_free_ranges_near.clear();
  m_free_ranges_far.clear();
  if (GetRegion() == nullptr)
    return;
  m_free_ranges_near.insert(GetRegion(), GetRegion() + m_near_code_size);
  m_free_ranges_far.insert(m_far_code.GetWritableCodePtr(),
                           const_cast<u8*>(m_far_code.GetCodeEnd()));
}

void Jit64::FreeRanges()
{
  for (const auto& [begin, end] : m_block_cache.GetFreedNearRanges())
    m_free_ranges_near.insert(begin, end);
  for (const auto& [begin, end] : m_block_cache.GetFreedFarRanges())
    m_free_ranges_far.insert(begin, end);
  m_block_cache.ClearFreedRanges();
}

void Jit64::EraseBlock(CachedBlock& block)
{
  m_block_cache.EraseBlock(block);
  FreeRanges();
}

std::vector<JitBase::CodeSpaceStat> Jit64::GetCodeSpaceStats() const
{
  return {{"near", m_free_ranges_near.total_size(), m_free_ranges_near.fragmentation()},
          {"far", m_free_ranges_far.total_size(), m_free_ranges_far.fragmentation()}};
}

std::size_t Jit64::PrintMainCode(const CachedBlock& block, std::ostream& stream) const
{
  return static_cast<std::size_t>(m_disassembler->Dump(block.normalEntry, block.near_end, stream));
}

std::size_t Jit64::PrintFarCode(const CachedBlock& block, std::ostream& stream) const
{
  return static_cast<std::size_t>(m_disassembler->Dump(block.far_begin, block.far_end, stream));
}

bool Jit64::HandleFault(uintptr_t access_address, SContext* ctx)
{
  // The guard is opened so that the overflowing code runs on into the reserve below it until
  // its next block exit, where the dispatcher drops its frames.
  if (IsStackGuardAddress(access_address))
  {
    if (!HandleStackFault())
      return false;
    OpenStackGuard();
    return true;
  }

  Memory::MemoryManager& memory = m_system.GetMemory();
  if (!memory.IsAddressInFastmemArea(reinterpret_cast<const u8*>(access_address)))
    return false;

  const bool translated = (m_ppc_state.msr & MSR::DR) != 0;
  const uintptr_t base =
      reinterpret_cast<uintptr_t>(translated ? memory.GetLogicalBase() : memory.GetPhysicalBase());
  if (access_address < base || access_address - base >= 0x100000000)
  {
    WARN_LOG_FMT(JIT,
                 "Jit64 address calculation overflowed! Please report if this happens a lot. PC "
                 "{:#018x}, access address {:#018x}, memory base {:#018x}, MSR.DR {}",
                 ctx->GetIp(), access_address, base, translated ? 1 : 0);
  }
  return BackPatch(ctx);
}

// Sends a faulting direct access to a new trampoline: the access's bytes become a jump there,
// registers the interrupted sequence changed are put back, and execution resumes in it.
bool Jit64::BackPatch(SContext* ctx)
{
  u8* const ip = reinterpret_cast<u8*>(ctx->GetIp());
  if (!ContainsCode(ip))
    return false;
  const FastmemAccessRecord* record = FindBackpatchRecord(ip);
  if (record == nullptr)
  {
    PanicAlertFmt("BackPatch: no register use entry for address {}", static_cast<const void*>(ip));
    return false;
  }

  const u8* handler = m_mmu_check_mode ? FindExceptionHandler(ip) : nullptr;
  const u8* trampoline =
      m_trampolines.GenerateTrampoline(*record, handler, GetMemoryAccessOptions());
  if (trampoline == nullptr)
    trampoline = GenerateTrampolineInEmptyRegion(*record, handler);
  if (trampoline == nullptr)
    return false;

  u8* const site_end = record->start + record->length;
  const size_t length = record->length;
  const bool recorded = m_patched_site_count < kPatchedSiteCapacity &&
                        m_patched_site_bytes_used + 2 * length <= kPatchedSiteByteCapacity;
  u8* const before = recorded ? &m_patched_site_bytes[m_patched_site_bytes_used] : nullptr;
  if (recorded)
    std::copy(record->start, site_end, before);
  X64Emitter patch;
  patch.SetCodePtr(record->start, site_end);
  patch.JMP(trampoline, false);
  for (u8* at = patch.GetWritableCodePtr(); at < site_end; ++at)
    *at = 0xCC;
  if (recorded)
  {
    std::copy(record->start, site_end, before + length);
    m_patched_sites[m_patched_site_count++] = {record->start, static_cast<u32>(length),
                                               static_cast<u32>(m_patched_site_bytes_used)};
    m_patched_site_bytes_used += 2 * length;
  }
  else
  {
    m_patched_site_lost = true;
  }

  if (record->swap_source != INVALID_REG)
  {
    const u64 value = ctx->GetReg(record->swap_source);
    switch (record->size)
    {
    case 2:
      ctx->SetReg(record->swap_source, Common::swap16(static_cast<u16>(value)));
      break;
    case 4:
      ctx->SetReg(record->swap_source, Common::swap32(static_cast<u32>(value)));
      break;
    case 8:
      ctx->SetReg(record->swap_source, Common::swap64(value));
      break;
    default:
      break;
    }
  }
  ctx->SetIp(reinterpret_cast<u64>(trampoline));
  // With no compile to come the cache would fill up: the running code leaves at its next block
  // exit and the dispatcher clears it (signal-safe here: a flag and the timing word).
  if (m_trampolines.GetSpaceLeft() < kMinimumTrampolineSpace)
    RequestTrampolineClear();
  return true;
}

void Jit64::RequestTrampolineClear()
{
  m_trampoline_clear_pending.store(true, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  m_system.GetCoreTiming().ForceExceptionCheck(0);
}

// A site whose bytes are no longer the patch belongs to code written since; it stays.
const u8* Jit64::GenerateTrampolineInEmptyRegion(const FastmemAccessRecord& record,
                                                 const u8* handler)
{
  // A site patched without its bytes kept would jump into whatever the region holds next.
  if (m_patched_site_lost)
    return nullptr;
  for (size_t i = 0; i < m_patched_site_count; ++i)
  {
    const PatchedSite& site = m_patched_sites[i];
    const u8* const original = &m_patched_site_bytes[site.bytes];
    const u8* const patched = original + site.length;
    if (std::equal(patched, patched + site.length, site.start))
      std::copy(original, original + site.length, site.start);
  }
  ForgetPatchedSites();
  m_trampolines.ClearCodeSpaceInSignal();
  RequestTrampolineClear();
  return m_trampolines.GenerateTrampoline(record, handler, GetMemoryAccessOptions());
}

void Jit64::ForgetPatchedSites()
{
  m_patched_site_count = 0;
  m_patched_site_bytes_used = 0;
  m_patched_site_lost = false;
}

void Jit64::RecoverAtTimingCheck(Jit64& jit)
{
  jit.RecoverFromStackFault();
  jit.m_trampolines.RegisterPendingNames();
  if (jit.m_trampolines.TakeFullWarning())
    PanicAlertFmt("Trampoline cache full");
  if (jit.m_trampoline_clear_pending.load(std::memory_order_relaxed))
  {
    WARN_LOG_FMT(JIT, "flushing trampoline code cache, please report if this happens a lot");
    jit.ClearCache();
  }
}

void Jit64::Run()
{
  ReserveStackGuarantee();
  m_system.GetJitInterface().UpdateMemoryBase();
  reinterpret_cast<void (*)()>(const_cast<u8*>(GetRoutineTable().enter_code))();
  OpenStackGuard();
}

// One block, as every core steps (the boot's guest calls and the debugger rely on it): the
// scheduler advances, then the block at pc runs with the downcount at 0, so that its exit goes
// to the timing code, which leaves the loop because the CPU is not running.
void Jit64::SingleStep()
{
  m_system.GetCoreTiming().Advance();
  ReserveStackGuarantee();
  m_system.GetJitInterface().UpdateMemoryBase();
  const s32 slice = m_ppc_state.cycles_left;
  m_ppc_state.cycles_left = 0;
  reinterpret_cast<void (*)()>(const_cast<u8*>(GetRoutineTable().step_code))();
  OpenStackGuard();
  m_ppc_state.cycles_left += slice;
}

void Jit64::Jit(u32 address, bool retry)
{
  m_trampolines.RegisterPendingNames();
  while (true)
  {
    RecoverFromStackFault();
    if (m_trampolines.GetSpaceLeft() < kMinimumTrampolineSpace)
    {
      WARN_LOG_FMT(JIT, "flushing trampoline code cache, please report if this happens a lot");
      ClearCache();
    }
    FreeRanges();

    std::size_t block_size = m_block_size_limit;
    if (IsDebuggingEnabled())
    {
      m_block_linking_enabled = !m_fallback_mode;
      UpdateBlrCacheOption();
      analyzer.SetOption(kAnalyserOptions);
      if (!IsProfilingEnabled() && m_system.GetCPU().IsStepping())
      {
        block_size = 1;
        m_block_linking_enabled = false;
        m_enable_blr_cache = false;
        analyzer.ClearOption(kAnalyserOptions);
      }
    }

    const u32 next_pc = analyzer.Analyze(address, &code_block, &m_code_buffer, block_size);
    if (code_block.m_memory_exception)
    {
      m_ppc_state.npc = next_pc;
      m_ppc_state.pending_exceptions |= PowerPC::ExceptionBit::ISI;
      m_system.GetPowerPC().CheckExceptions();
      m_system.GetJitInterface().UpdateMemoryBase();
      WARN_LOG_FMT(POWERPC, "ISI exception at {:#010x}", next_pc);
      return;
    }

    bool compiled = false;
    if (m_free_ranges_near.empty())
    {
      WARN_LOG_FMT(JIT, "Failed to find free memory region in near code region.");
    }
    else if (m_free_ranges_far.empty())
    {
      WARN_LOG_FMT(JIT, "Failed to find free memory region in far code region.");
    }
    else
    {
      const auto [near_start, near_end] = m_free_ranges_near.largest();
      const auto [far_start, far_end] = m_free_ranges_far.largest();
      SetCodePtr(near_start, near_end);
      m_far_code.SetCodePtr(far_start, far_end);

      CachedBlock* block = m_block_cache.CreateBlock(address);
      block->near_begin = near_start;
      block->far_begin = far_start;
      if (DoJit(address, block, next_pc))
      {
        u8* near_used = GetWritableCodePtr();
        u8* far_used = m_far_code.GetWritableCodePtr();
        if (near_used != near_start)
          m_free_ranges_near.erase(near_start, near_used);
        if (far_used != far_start)
          m_free_ranges_far.erase(far_start, far_used);
        block->near_end = near_used;
        block->far_end = far_used;
        if (!m_pending_back_edges.empty())
          m_loop_back_edges[block->normalEntry] = std::move(m_pending_back_edges);
        m_block_cache.FinalizeBlock(*block, m_block_linking_enabled, code_block, m_code_buffer);
        compiled = true;
      }
      else
      {
        // The half-written block goes again; its code ranges are still free. Its exits may
        // point past the end of the space it had, so none of them is patched.
        block->near_end = block->near_begin;
        block->far_end = block->far_begin;
        block->linkData.clear();
        m_block_cache.EraseBlock(*block);
        m_block_cache.ClearFreedRanges();
      }
    }
    if (compiled)
      return;

    if (!retry)
    {
      PanicAlertFmt("JIT failed to find code space after a cache clear. This should never "
                    "happen. Please report this incident on the bug tracker. Orvex will now "
                    "exit.");
      std::exit(-1);
    }
    WARN_LOG_FMT(JIT, "flushing code caches, please report if this happens a lot");
    ClearCache();
    retry = false;
  }
}

bool Jit64::DoJit(u32 address, CachedBlock* block, u32 next_pc)
{
  js.firstFPInstructionFound = false;
  m_paired_enables_checked = 0;
  m_last_instruction = false;
  js.blockStart = address;
  js.curBlock = block;
  js.numLoadStoreInst = 0;
  js.numFloatingPointInst = 0;
  js.downcountAmount = 0;
  js.gatherPipeBytes = 0;
  js.mustCheckGatherPipe = false;
  m_merged_branch = nullptr;
  m_last_compare = nullptr;
  m_held_branch = nullptr;
  m_held_operands = 0;
  m_carry_in_flags = nullptr;
  m_skip_instructions = 0;

  block->normalEntry = AlignCode4();
  EmitProfileStart();
  gpr.ResetForBlock();
  fpr.ResetForBlock();
  m_constant_propagation.Clear();
  EmitQuantizerGuards(address);
  EmitConstantGuards(address);
  EmitSummaryOverflowGuess(address);
  ChooseLoop();
  PowerPC::PowerPCManager& power_pc = m_system.GetPowerPC();
  const bool stepping = m_system.GetCPU().IsStepping();

  // The static core serves its mods' hooks itself: as the fallback JIT, a block that would run
  // on into a hooked address (straight on, or along a followed branch) ends in front of it, so
  // that the dispatcher hands that address back.
  const StaticRecompCore* owner = m_fallback_mode ? StaticRecompCore::GetCurrent() : nullptr;
  bool ended = false;
  // Stores that completed a burst through the MMU: an interrupt check follows each.
  const std::unordered_set<u32>& fifo_writes = GetExceptionCheckSet(ExceptionCheckKind::GatherPipe);
  u32 previous_address = address;
  for (u32 i = 0; i < code_block.m_num_instructions; i += 1 + m_skip_instructions)
  {
    m_skip_instructions = 0;
    PPCAnalyst::CodeOp& op = m_code_buffer[i];
    // What the previous instruction left in host registers or flags is for this one only.
    if (m_merged_branch != &op)
      m_merged_branch = nullptr;
    if (m_carry_in_flags != &op)
      FlushCarryToState();
    if (owner != nullptr && i != 0 && owner->IsHookedPC(op.address))
    {
      FlushRegisterCaches();
      EmitBlockExit(op.address, false, 0);
      ended = true;
      break;
    }
    js.compilerPC = op.address;
    js.op = &op;
    js.instructionsLeft = static_cast<int>(code_block.m_num_instructions - 1 - i);
    EmitLoopHead(i);
    js.downcountAmount += op.opinfo->num_cycles;
    m_last_instruction = i + 1 == code_block.m_num_instructions;
    // Not between an instruction and the one it leaves host flags to.
    if (i != 0 && m_merged_branch != &op && m_carry_in_flags != &op)
    {
      const bool burst_store = fifo_writes.contains(previous_address);
      if (EmitGatherPipeBoundaryCheck() || burst_store)
      {
        // The interrupt check may leave the block: a compare held for a later branch stores its
        // field first.
        ReleaseHeldCompare();
        EmitGatherPipeInterruptCheck();
      }
    }
    previous_address = op.address;

    if (!HLE::IsHookMapEmpty())
    {
      const HLE::TryReplaceFunctionResult hook =
          HLE::TryReplaceFunction(m_system.GetPPCSymbolDB(), op.address, PowerPC::CoreMode::JIT);
      if (hook)
      {
        // As in the interpreter: a replacing host function that chooses no address of its own
        // (one that stops the CPU, say) goes on after the hooked instruction.
        MOV(32, PPCSTATE(pc), Imm32(op.address));
        MOV(32, PPCSTATE(npc), Imm32(op.address + 4));
        EmitHleCall(hook.hook_index);
        ForgetRegisterCaches();
        if (hook.type == HLE::HookType::Replace)
        {
          js.downcountAmount += code_block.m_stats->numCycles;
          // A host function that stopped the CPU (the reload at the menu address) leaves the
          // loop at once, as the interpreter stops after it, rather than running on after the
          // hooked address until the slice ends.
          MOV(64, R(RAX), ImmPtr(m_system.GetCPU().GetStatePtr()));
          CMP(32, MatR(RAX), Imm32(static_cast<u32>(CPU::State::Running)));
          const X64JumpFixup running = J_CCForward(CC_E, Jump::Short);
          MOV(32, R(RAX), PPCSTATE(npc));
          MOV(32, PPCSTATE(pc), R(RAX));
          EmitExitCleanup();
          ChargeDowncountForExit(js.downcountAmount);
          JMP(GetRoutineTable().dispatcher_exit, true);
          SetJumpTarget(running);
          MOV(32, R(RAX), PPCSTATE(npc));
          EmitIndirectExit(false, 0);
          break;
        }
      }
    }

    if (op.skip)
      continue;

    if (IsDebuggingEnabled() && !stepping &&
        power_pc.GetBreakPoints().IsAddressBreakPoint(op.address))
    {
      FlushRegisterCaches();
      MOV(32, PPCSTATE(pc), Imm32(op.address));
      ABI_CallFunctionP(&PowerPC::CheckBreakPointsFromJIT, &power_pc);
      MOV(64, R(RAX), ImmPtr(m_system.GetCPU().GetStatePtr()));
      CMP(32, MatR(RAX), Imm32(static_cast<u32>(CPU::State::Running)));
      const X64JumpFixup running = J_CCForward(CC_E, Jump::Near);
      EmitExitCleanup();
      MOV(32, PPCSTATE(npc), Imm32(op.address));
      ChargeDowncountForExit(js.downcountAmount);
      JMP(GetRoutineTable().dispatcher_exit, true);
      SetJumpTarget(running);
    }

    EmitPairedEnablesCheck(op.inst);

    if (!js.firstFPInstructionFound && (op.opinfo->flags & FL_USE_FPU) != 0)
    {
      TEST(32, PPCSTATE(msr), Imm32(MSR::FP));
      const X64JumpFixup unavailable = J_CCForward(CC_Z, Jump::Near);
      SwitchToFarCode();
      SetJumpTarget(unavailable);
      FlushRegisterCachesOnSidePath();
      MOV(32, PPCSTATE(pc), Imm32(op.address));
      OR(32, PPCSTATE(pending_exceptions), Imm32(PowerPC::ExceptionBit::FPUnavailable));
      EmitExceptionExit();
      SwitchToNearCode();
      js.firstFPInstructionFound = true;
    }

    CompileWithRegisterCaches(op);

    if ((op.opinfo->flags & FL_LOADSTORE) != 0)
      ++js.numLoadStoreInst;
    if ((op.opinfo->flags & FL_USE_FPU) != 0)
      ++js.numFloatingPointInst;
    if ((m_loop_registers != 0 || m_loop_downcount || m_loop_ctr ||
         m_next_loop_span < m_loop_spans.size()) &&
        i + m_skip_instructions >= m_loop_last_back_edge)
    {
      EndLoopSpan();
    }
  }
  // A block cut short inside its loop (a hook) left through exits that stored the downcount.
  m_loop_downcount = false;
  m_loop_ctr = false;
  SetCallSyncedRegister(INVALID_REG, {});

  if (code_block.m_broken && !ended)
  {
    FlushRegisterCaches();
    EmitBlockExit(next_pc, false, 0);
  }

  AlignCode4();

  const bool near_failed = WriteFailed();
  const bool far_failed = m_far_code.WriteFailed();
  if (near_failed)
    WARN_LOG_FMT(JIT, "JIT ran out of space in near code region during code generation.");
  if (far_failed)
    WARN_LOG_FMT(JIT, "JIT ran out of space in far code region during code generation.");
  // The pool's room is used up: the block may address a constant it could not hold. It is
  // dropped and compiled again after a cache clear, as for full code space.
  const bool pool_failed = m_const_pool.OutOfSpace();
  return !near_failed && !far_failed && !pool_failed;
}

const PPCAnalyst::CodeOp* Jit64::MergeableNextInstruction() const
{
  if (!CanMergeNextInstructions(1))
    return nullptr;
  const PPCAnalyst::CodeOp* next = js.op + 1;
  // DoJit would stop, hook or check at the next instruction: it stays alone.
  if (next->skip)
    return nullptr;
  if (!HLE::IsHookMapEmpty() &&
      HLE::TryReplaceFunction(m_system.GetPPCSymbolDB(), next->address, PowerPC::CoreMode::JIT))
  {
    return nullptr;
  }
  if (m_fallback_mode)
  {
    const StaticRecompCore* owner = StaticRecompCore::GetCurrent();
    if (owner != nullptr && owner->IsHookedPC(next->address))
      return nullptr;
  }
  if (IsDebuggingEnabled() &&
      m_system.GetPowerPC().GetBreakPoints().IsAddressBreakPoint(next->address))
    return nullptr;
  return next;
}

void Jit64::CompileWithRegisterCaches(PPCAnalyst::CodeOp& op)
{
  if (bJITRegisterCacheOff)
  {
    FlushRegisterCaches();
    m_constant_propagation.Clear();
    CompileInstruction(op);
    return;
  }

  const EvaluationResult result =
      m_constant_propagation.EvaluateInstruction(op.inst.hex, op.opinfo->flags);
  if (!result.executed)
  {
    gpr.PreloadGuestRegisters(op.regsIn & op.gprInUse & ~op.gprDiscardable);
    fpr.PreloadGuestRegisters(op.fregsIn & op.fprInXmm & ~op.fprDiscardable);
    CompileInstruction(op);
  }
  m_constant_propagation.Apply(result);
  if (result.gpr >= 0)
    gpr.SetKnownConstant(static_cast<u32>(result.gpr), result.value);
  if (result.executed)
  {
    if (result.sets_overflow)
      EmitConstantOverflow(result.overflow);
    if (result.sets_carry)
      EmitConstantCarry(result.carry);
    if (result.compute_rc)
      EmitConstantCR0(result.value);
  }

  gpr.Commit();
  fpr.Commit();
  gpr.Discard(op.gprDiscardable);
  fpr.Discard(op.fprDiscardable);
  const u32 fpr_out = op.fregOut >= 0 ? 1u << op.fregOut : 0;
  gpr.Flush(~(op.gprInUse | m_loop_registers) & (op.regsIn | op.regsOut));
  fpr.Flush(~op.fprInUse & (op.fregsIn | fpr_out));
}

void Jit64::FlushRegisterCaches()
{
  gpr.Flush(0xFFFFFFFF, IgnoreDiscardedRegisters::Yes);
  fpr.Flush(0xFFFFFFFF, IgnoreDiscardedRegisters::Yes);
  StoreLoopCTR();
}

// The flush of a side path (far code that leaves the block): the caches keep the main path's
// state.
void Jit64::FlushRegisterCachesOnSidePath()
{
  RegCache::RCForkGuard gpr_guard(gpr);
  RegCache::RCForkGuard fpr_guard(fpr);
  FlushRegisterCaches();
}

void Jit64::ForgetRegisterCaches()
{
  gpr.Reset(0xFFFFFFFF);
  fpr.Reset(0xFFFFFFFF);
  m_constant_propagation.Clear();
}

void Jit64::EmitConstantOverflow(bool overflow)
{
  // OV is bit 0, the sticky SO bit 1.
  if (overflow)
    OR(8, PPCSTATE(xer_so_ov), Imm8(3));
  else
    AND(8, PPCSTATE(xer_so_ov), Imm8(static_cast<u8>(~1u)));
}

void Jit64::EmitConstantCarry(bool carry)
{
  MOV(8, PPCSTATE(xer_ca), Imm8(carry ? 1 : 0));
}

// CR0 is the signed comparison of the value with 0, with SO copied from XER at run time. The
// field is stored as the exact host form of those four bits: a sign-extended negative value
// would also read as SO.
void Jit64::EmitConstantCR0(u32 value)
{
  const s32 signed_value = static_cast<s32>(value);
  const u8 field = signed_value < 0 ? 8 : signed_value > 0 ? 4 : 2;
  MOV(64, R(RAX), Imm64(PowerPC::ConditionRegister::PPCToInternal(field)));
  MOVZX(32, 8, RDX, PPCSTATE(xer_so_ov));
  SHR(32, R(RDX), Imm8(1));
  SHL(64, R(RDX), Imm8(59));
  OR(64, R(RAX), R(RDX));
  MOV(64, PPCSTATE(cr_fields), R(RAX));
  MergeCRBranchOnRDX(0, Imm64(static_cast<u64>(static_cast<s64>(signed_value))));
}
