/*
 * Runs guest code one instruction at a time. Run advances the scheduler, RunSlice spends the
 * downcount block by block, and SingleStepInner fetches, decodes and executes. Handlers and
 * exceptions redirect execution by changing npc, which pc takes over once the instruction is done.
 * Fetches go through a small table of instruction cache lines with their decodings, good for one
 * machine context at a time. Anything that has to stop a block sets m_end_block, which the block
 * loop tests after each instruction.
 */
#include "Core/PowerPC/Interpreter/Interpreter.h"

#include <cstring>

#include "Common/Assert.h"
#include "Common/Debug/GekkoDisassembler.h"
#include "Common/Logging/Log.h"
#include "Common/Swap.h"
#include "Core/CPUThreadGuard.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/CoreTiming.h"
#include "Core/HLE/HLE.h"
#include "Core/HW/CPU.h"
#include "Core/PowerPC/Interpreter/Interpreter_Util.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PPCSymbolDB.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "PPCDecode/Gekko.h"
#include "PPCDecode/PPCTables.h"

Interpreter::Interpreter(Core::System& system, PowerPC::PowerPCState& ppc_state, PowerPC::MMU& mmu)
    : m_system(system), m_ppc_state(ppc_state), m_mmu(mmu)
{
}

Interpreter::~Interpreter() = default;

void Interpreter::Init()
{
  m_end_block = false;
  DropKeptLines();
  m_kept_context = {};
}

void Interpreter::DropKeptLines()
{
  // An aligned pc has its two low bits clear, so address 1 never matches one. The other members
  // may stay, since FetchAndKeep refills them.
  for (KeptLine& kept : m_kept_lines)
    kept.address = 1;
}

inline Interpreter::KeptLine* Interpreter::FindKeptLine(u32 pc)
{
  // The context is compared first, because the same pc can lead to other words once translation or
  // the cache has changed. A mismatch leaves the table as it is until FetchAndKeep brings a line
  // of the new context.
  const PowerPC::FetchLine& context = m_kept_context;
  if (m_ppc_state.msr != context.msr || m_ppc_state.spr[SPR_HID0] != context.hid0 ||
      m_ppc_state.instruction_cache.epoch != context.icache_epoch ||
      m_mmu.GetIBATEpoch() != context.ibat_epoch)
  {
    return nullptr;
  }
  // For pc 0x80003124 the index is 0x4000189 % 32 = 9 and the line address 0x80003120.
  KeptLine& kept = m_kept_lines[(pc >> 5) % kKeptLines];
  // An unaligned pc keeps its low bits and matches no line.
  return (pc & ~0x1Cu) == kept.address ? &kept : nullptr;
}

Interpreter::KeptLine* Interpreter::FetchAndKeep(u32 pc)
{
  PowerPC::FetchLine line;
  m_prev_inst.hex = m_mmu.ReadOpcode(pc, line);
  // The word is already in m_prev_inst; null only tells the caller that its decoding can't be
  // kept.
  if (line.data == nullptr)
    return nullptr;
  PowerPC::FetchLine& context = m_kept_context;
  if (line.msr != context.msr || line.hid0 != context.hid0 ||
      line.icache_epoch != context.icache_epoch || line.ibat_epoch != context.ibat_epoch)
  {
    // Old lines go before the context is replaced, or they would pass as lines of the new one.
    DropKeptLines();
    context = line;
  }
  KeptLine& kept = m_kept_lines[(pc >> 5) % kKeptLines];
  kept.address = line.address;
  kept.data = line.data;
  // These decodings belonged to the line that was here before. A null info forces a new decode, so
  // op needs no clearing.
  kept.info.fill(nullptr);
  return &kept;
}

void Interpreter::Shutdown() {}

// Leaves the kept lines alone; the epochs compared at each fetch decide whether they still hold.
void Interpreter::ClearCache() {}

const char* Interpreter::GetName() const
{
  return "Interpreter64";
}

u32 Interpreter::SingleStepInner()
{
  PowerPC::PowerPCState& state = m_ppc_state;

  // The default successor, set before hooks and handlers run so that they can overwrite it.
  state.npc = state.pc + 4;
  if (!HLE::IsHookMapEmpty())
  {
    const HLE::TryReplaceFunctionResult hook = HLE::TryReplaceFunction(
        m_system.GetPPCSymbolDB(), state.pc, PowerPC::CoreMode::Interpreter);
    if (hook)
    {
      {
        // The guard lives only for the hook call. A hook of another type than Replace then falls
        // through to the guest instruction at pc.
        Core::CPUThreadGuard guard(m_system);
        HLE::Execute(guard, state.pc, hook.hook_index);
      }
      // A replaced function continues where its host function left the next address.
      if (hook.type == HLE::HookType::Replace)
      {
        m_last_pc = state.pc;
        state.pc = state.npc;
        m_end_block = true;
        return 1;
      }
    }
  }
  // A fetch from a kept line, whose words stay as they were while it holds, reads the word
  // there and its decoding from the last time. Words that decode to no instruction are decoded
  // (and reported) at every fetch.
  const u32 slot = (state.pc >> 2) & 7;
  KeptLine* kept = FindKeptLine(state.pc);
  const OpInfo* info = nullptr;
  Instruction op = nullptr;
  if (kept != nullptr)
  {
    u32 raw;
    // Guest words are big-endian: bytes 38 60 00 01 load as 0x01006038 on a little-endian host and
    // swap to 0x38600001.
    std::memcpy(&raw, kept->data + slot * 4, sizeof(raw));
    m_prev_inst.hex = Common::swap32(raw);
    info = kept->info[slot];
    op = kept->op[slot];
  }
  else
  {
    kept = FetchAndKeep(state.pc);
  }
  if (info == nullptr)
  {
    info = PPCTables::GetOpInfo(m_prev_inst.hex, state.pc);
    op = GetInterpreterOp(m_prev_inst);
    if (kept != nullptr && info->type != OpType::Invalid && info->type != OpType::Unknown)
    {
      // Both are stored together, so a non-null info vouches for op.
      kept->info[slot] = info;
      kept->op[slot] = op;
    }
  }

  if (m_prev_inst.hex == 0)
  {
    // Also the result of a failed fetch, whose ISI is now delivered.
    m_system.GetPowerPC().CheckExceptions();
    m_end_block = true;
  }
  else
  {
    // All needed bits must be set, hence the comparison with the mask itself; a mask of 0 passes.
    // This test precedes the floating-point one, so the illegal-instruction exception wins when
    // both apply.
    const u32 enables = InterpreterUtil::PairedEnablesNeeded(m_prev_inst.OPCD);
    if ((state.spr[SPR_HID2] & enables) != enables)
    {
      InterpreterUtil::RaiseProgram(state, InterpreterUtil::kProgramIllegal);
      m_system.GetPowerPC().CheckExceptions();
      m_end_block = true;
    }
    else if ((state.msr & MSR::FP) == 0 && (info->flags & FL_USE_FPU) != 0)
    {
      state.pending_exceptions |= PowerPC::ExceptionBit::FPUnavailable;
      m_system.GetPowerPC().CheckExceptions();
      m_end_block = true;
    }
    else
    {
      op(*this, m_prev_inst);
      // Only a DSI is delivered here. Other exceptions a handler leaves pending are delivered by
      // StepInstruction when it made the call.
      if ((state.pending_exceptions & PowerPC::ExceptionBit::DSI) != 0)
      {
        // A memory check stopped the access: the instruction runs again when the CPU resumes.
        if ((state.pending_exceptions & PowerPC::ExceptionBit::FakeMemcheckHit) != 0)
          state.npc = state.pc;
        m_system.GetPowerPC().CheckExceptions();
        m_end_block = true;
      }
    }
  }

  m_last_pc = state.pc;
  state.pc = state.npc;

  // With both control registers 0 the monitor counts nothing and raises nothing.
  if ((state.spr[SPR_MMCR0] | state.spr[SPR_MMCR1]) != 0)
  {
    PowerPC::UpdatePerformanceMonitor(info->num_cycles, (info->flags & FL_LOADSTORE) != 0,
                                      (info->flags & FL_USE_FPU) != 0, state);
  }
  return info->num_cycles;
}

template <bool check_breakpoints> bool Interpreter::RunBlockUpTo(u32 limit, u32& ran)
{
  // At least one instruction is tried, even with a limit of 0. Cycles are summed locally, so
  // handlers see the downcount as it stood at the start of the block.
  m_end_block = false;
  s32 cycles = 0;
  ran = 0;
  bool completed = true;
  do
  {
    if constexpr (check_breakpoints)
    {
      if (m_system.GetPowerPC().CheckInstructionBreakPoint())
      {
        completed = false;
        break;
      }
    }
    cycles += static_cast<s32>(SingleStepInner());
    ++ran;
  } while (!m_end_block && (check_breakpoints || ran < limit));
  m_ppc_state.cycles_left -= cycles;
  return completed;
}

u32 Interpreter::RunBlock(u32 limit)
{
  u32 ran = 0;
  RunBlockUpTo<false>(limit, ran);
  return ran;
}

bool Interpreter::RunSlice(bool check_breakpoints)
{
  // The downcount is tested between blocks only and may end below zero: with 3 left, a block of 5
  // cycles leaves -2.
  while (m_ppc_state.cycles_left > 0)
  {
    u32 ran = 0;
    if (check_breakpoints ? !RunBlockUpTo<true>(0, ran) : !RunBlockUpTo<false>(~u32{0}, ran))
      return false;
    // A memory check or a panic stopped the CPU inside the block.
    if (m_system.GetCPU().IsStepping())
      return false;
  }
  return true;
}

void Interpreter::Run()
{
  CoreTiming::CoreTimingManager& core_timing = m_system.GetCoreTiming();
  CPU::CPUManager& cpu = m_system.GetCPU();
  while (cpu.GetState() == CPU::State::Running)
  {
    core_timing.Advance();
    // The debugging setting is read again for each slice, so a change takes effect at the next
    // one.
    if (!RunSlice(Config::IsDebuggingEnabled()))
      return;
  }
}

void Interpreter::SingleStep()
{
  m_system.GetCoreTiming().Advance();
  StepInstruction();
  // The next Advance charges exactly this one step.
  m_system.GetCoreTiming().SetSliceLength(1);
  // Replaces whatever remained of the downcount; the cycle count StepInstruction returned is not
  // used.
  m_ppc_state.cycles_left = 0;
}

u32 Interpreter::StepInstruction()
{
  const u32 cycles = SingleStepInner();
  if (m_ppc_state.pending_exceptions != 0)
  {
    m_system.GetPowerPC().CheckExceptions();
    // Delivery redirects npc only, and the next step would overwrite it with pc + 4. If nothing
    // was delivered, both are already equal.
    m_ppc_state.pc = m_ppc_state.npc;
  }
  return cycles;
}

void Interpreter::unknown_instruction(Interpreter& interpreter, UGeckoInstruction inst)
{
  ASSERT(Core::IsCPUThread());
  const PowerPC::PowerPCState& state = interpreter.m_ppc_state;
  const u32 last_pc = interpreter.m_last_pc;

  const auto last = interpreter.m_mmu.TryReadInstruction(last_pc);
  NOTICE_LOG_FMT(POWERPC, "Last PC = {:08x} : {}", last_pc,
                 Common::GekkoDisassembler::Disassemble(last.hex, last_pc));
  NOTICE_LOG_FMT(POWERPC,
                 "\nIntCPU: Unknown instruction {:08x} at PC = {:08x}  last_PC = {:08x}  LR = "
                 "{:08x}\n",
                 inst.hex, state.pc, last_pc, state.spr[SPR_LR]);
  for (u32 i = 0; i < 32; i += 4)
  {
    NOTICE_LOG_FMT(POWERPC, "r{}: {:#010x} r{}: {:#010x} r{}: {:#010x} r{}: {:#010x}", i,
                   state.gpr[i], i + 1, state.gpr[i + 1], i + 2, state.gpr[i + 2], i + 3,
                   state.gpr[i + 3]);
  }
  ASSERT_MSG(POWERPC, 0,
             "\nIntCPU: Unknown instruction {:08x} at PC = {:08x}  last_PC = {:08x}  LR = {:08x}\n",
             inst.hex, state.pc, last_pc, state.spr[SPR_LR]);
  // RunSlice notices this stop only after the current block has ended.
  if (interpreter.m_system.IsPauseOnPanicMode())
    interpreter.m_system.GetCPU().Break();
}

bool Interpreter::IsPrivilegedFault()
{
  if ((m_ppc_state.msr & MSR::PR) == 0)
    return false;
  InterpreterUtil::RaiseProgram(m_ppc_state, InterpreterUtil::kProgramPrivileged);
  return true;
}
