/*
 * Runs PowerPC guest code as blocks of recorded callbacks instead of host machine code. Jit has
 * the block at an address analysed, and DoJit writes a callback pointer plus operands for its
 * instructions and checks into one region. Execute walks these entries: a callback returns the
 * distance to the next one, or 0 to leave the block. Between blocks the state lives in
 * PowerPCState, where pc picks the next block and cycles_left tells when the scheduler is due.
 * Code space comes from m_free_ranges, and that of retired blocks returns there through a queue in
 * the block cache. Init must run before any block is compiled.
 */
#include "Core/PowerPC/CachedInterpreter/CachedInterpreter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <utility>

#include <fmt/format.h>

#include "Common/Assert.h"
#include "Common/Host/MemoryUtil.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Thread/Timer.h"
#include "Core/CPUThreadGuard.h"
#include "Core/CoreTiming.h"
#include "Core/HLE/HLE.h"
#include "Core/HW/CPU.h"
#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "Core/PowerPC/PPCSymbolDB.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "PPCDecode/PPCTables.h"

namespace
{
// Jit clears the whole cache when fewer than these 64 KiB lie between the last write position and
// the end of the region.
constexpr std::size_t kMinimumFreeSpace = 0x10000;

struct StartProfiledBlockOperands
{
  CachedBlock::ProfileData* profile_data;
};

template <bool profiled> struct EndBlockOperands;
template <> struct EndBlockOperands<false>
{
  // Cycles of the block up to and including its last instruction, subtracted from cycles_left when
  // the block ends.
  u32 downcount;
  u32 num_load_stores;
  u32 num_fp_inst;
  u32 padding = 0;
};
template <> struct EndBlockOperands<true>
{
  u32 downcount;
  u32 num_load_stores;
  u32 num_fp_inst;
  u32 padding = 0;
  CachedBlock::ProfileData* profile_data;
};

struct InterpretOperands
{
  Interpreter* interpreter;
  Interpreter::Instruction func;
  u32 current_pc;
  UGeckoInstruction inst;
};

struct InterpretAndCheckExceptionsOperands
{
  Interpreter* interpreter;
  Interpreter::Instruction func;
  u32 current_pc;
  UGeckoInstruction inst;
  PowerPC::PowerPCManager* power_pc;
  // Cycles up to and including this instruction, charged when the block is left here and EndBlock
  // is not reached.
  u32 downcount;
  u32 padding = 0;
};

struct WriteBrokenBlockNPCOperands
{
  u32 current_pc;
  u32 padding = 0;
};

struct CheckHaltOperands
{
  PowerPC::PowerPCManager* power_pc;
  u32 current_pc;
  u32 downcount;
};

struct HLEFunctionOperands
{
  Core::System* system;
  u32 current_pc;
  u32 hook_index;
};

struct CheckIdleOperands
{
  CoreTiming::CoreTimingManager* core_timing;
  u32 idle_pc;
  u32 padding = 0;
};

// Operands are read in place, so an entry's size must keep the next one aligned to 8 bytes.
// EndBlockOperands<false> shows why the padding counts: its three u32 alone take 12 bytes and
// would make a 20-byte entry, with the padding it is 8 + 16 = 24.
static_assert(sizeof(EndBlockOperands<false>) == 16);
static_assert(sizeof(EndBlockOperands<true>) == 24);
static_assert(sizeof(InterpretOperands) == 24);
static_assert(sizeof(InterpretAndCheckExceptionsOperands) == 40);
static_assert(sizeof(CheckHaltOperands) == 16);
static_assert(sizeof(CheckIdleOperands) == 16);
static_assert(sizeof(HLEFunctionOperands) == 16);

// The distance from one callback pointer to the next: an Interpret entry is 8 + 24 = 32 bytes. A
// callback must return the size of the operand type it was written with, or Execute reads operands
// as a callback.
template <typename Operands> constexpr s32 EntrySize()
{
  return static_cast<s32>(sizeof(CachedInterpreter::AnyCallback) + sizeof(Operands));
}

template <typename Operands> const Operands& Get(const void* operands)
{
  return *static_cast<const Operands*>(operands);
}

// Stands at the entry of retired blocks. If the alert is ignored, the 0 makes Execute leave the
// block with pc unchanged.
s32 PoisonCallback(PowerPC::PowerPCState&, const void*)
{
  ASSERT_MSG(JIT, false,
             "An error occurred.\n\nThe Cached Interpreter reached a poisoned callback. This "
             "should never happen!\n\n  Condition: {}\n  File: {}\n  Line: {}\n  Function: "
             "{}\n\nIgnore and continue?",
             "false", __FILE__, __LINE__, "PoisonCallback");
  return 0;
}

// The start time is kept in the block's profile data until EndBlock<true> subtracts it. A run that
// leaves early, at a breakpoint or an exception, is counted in runCount but adds no time or
// cycles.
s32 StartProfiledBlock(PowerPC::PowerPCState&, const void* operands)
{
  CachedBlock::ProfileData* profile = Get<StartProfiledBlockOperands>(operands).profile_data;
  ++profile->runCount;
  profile->timeStart = Common::Timer::NowUs();
  return EntrySize<StartProfiledBlockOperands>();
}

// The regular way out of a block. Branch instructions, host functions and WriteBrokenBlockNPC
// leave the next address in npc, and this callback makes it the pc from which the next block is
// looked up.
template <bool profiled> s32 EndBlock(PowerPC::PowerPCState& ppc_state, const void* operands)
{
  const auto& op = Get<EndBlockOperands<profiled>>(operands);
  ppc_state.pc = ppc_state.npc;
  // The balance is signed and may go below zero: 3 cycles left and a block of 8 give -5, which the
  // block loops treat as the end of the slice.
  ppc_state.cycles_left -= static_cast<s32>(op.downcount);
  // With both control registers 0 the monitor counts nothing and raises nothing.
  if ((ppc_state.spr[SPR_MMCR0] | ppc_state.spr[SPR_MMCR1]) != 0)
    PowerPC::UpdatePerformanceMonitor(op.downcount, op.num_load_stores, op.num_fp_inst, ppc_state);
  if constexpr (profiled)
  {
    op.profile_data->cycles += op.downcount;
    op.profile_data->timeSpent += Common::Timer::NowUs() - op.profile_data->timeStart;
  }
  return 0;
}

// DoJit uses write_pc only for instructions that can end the block. Those need their own address
// in pc, and npc preset to the following instruction in case no branch is taken; for the others
// the two fields are left as they are.
template <bool write_pc> s32 Interpret(PowerPC::PowerPCState& ppc_state, const void* operands)
{
  const auto& op = Get<InterpretOperands>(operands);
  if constexpr (write_pc)
  {
    ppc_state.pc = op.current_pc;
    ppc_state.npc = op.current_pc + 4;
  }
  op.func(*op.interpreter, op.inst);
  return EntrySize<InterpretOperands>();
}

template <bool write_pc>
s32 InterpretAndCheckExceptions(PowerPC::PowerPCState& ppc_state, const void* operands)
{
  const auto& op = Get<InterpretAndCheckExceptionsOperands>(operands);
  if constexpr (write_pc)
  {
    ppc_state.pc = op.current_pc;
    ppc_state.npc = op.current_pc + 4;
  }
  op.func(*op.interpreter, op.inst);
  // A pending DSI or program exception ends the block at this instruction. Since pc may not have
  // been written before the call, it is set here so that CheckExceptions sees the faulting
  // address, and the cycles are charged because EndBlock is skipped.
  if ((ppc_state.pending_exceptions &
       (PowerPC::ExceptionBit::DSI | PowerPC::ExceptionBit::Program)) != 0)
  {
    ppc_state.pc = op.current_pc;
    ppc_state.cycles_left -= static_cast<s32>(op.downcount);
    op.power_pc->CheckExceptions();
    return 0;
  }
  return EntrySize<InterpretAndCheckExceptionsOperands>();
}

// For a block that was cut off before a branch: gives EndBlock the address at which the guest code
// goes on.
s32 WriteBrokenBlockNPC(PowerPC::PowerPCState& ppc_state, const void* operands)
{
  ppc_state.npc = Get<WriteBrokenBlockNPCOperands>(operands).current_pc;
  return EntrySize<WriteBrokenBlockNPCOperands>();
}

// With the FP bit clear in the MSR, the block stops before its first floating-point instruction
// and raises FPUnavailable at that address. The instruction itself does not run.
s32 CheckFPU(PowerPC::PowerPCState& ppc_state, const void* operands)
{
  const auto& op = Get<CheckHaltOperands>(operands);
  if ((ppc_state.msr & MSR::FP) != 0)
    return EntrySize<CheckHaltOperands>();
  ppc_state.pc = op.current_pc;
  ppc_state.cycles_left -= static_cast<s32>(op.downcount);
  ppc_state.pending_exceptions |= PowerPC::ExceptionBit::FPUnavailable;
  op.power_pc->CheckExceptions();
  return 0;
}

// The pc must be written first, since CheckInstructionBreakPoint gets no address. On a stop it
// stays at this instruction, which has not run yet.
s32 CheckBreakpoint(PowerPC::PowerPCState& ppc_state, const void* operands)
{
  const auto& op = Get<CheckHaltOperands>(operands);
  ppc_state.pc = op.current_pc;
  if (op.power_pc->CheckInstructionBreakPoint())
  {
    ppc_state.cycles_left -= static_cast<s32>(op.downcount);
    return 0;
  }
  return EntrySize<CheckHaltOperands>();
}

s32 HLEFunction(PowerPC::PowerPCState& ppc_state, const void* operands)
{
  const auto& op = Get<HLEFunctionOperands>(operands);
  ppc_state.pc = op.current_pc;
  {
    const Core::CPUThreadGuard guard(*op.system);
    HLE::Execute(guard, op.current_pc, op.hook_index);
  }
  return EntrySize<HLEFunctionOperands>();
}

// A block recognised as an idle loop calls Idle only if it really goes back to its own start. This
// entry comes before EndBlock, so the target is still in npc and not yet in pc.
s32 CheckIdle(PowerPC::PowerPCState& ppc_state, const void* operands)
{
  const auto& op = Get<CheckIdleOperands>(operands);
  if (ppc_state.npc == op.idle_pc)
    op.core_timing->Idle();
  return EntrySize<CheckIdleOperands>();
}

// Printers: one line per entry; each returns its entry's size.
using Printer = s32 (*)(std::ostream& stream, const void* operands);

template <bool profiled> s32 PrintEndBlock(std::ostream& stream, const void* operands)
{
  const auto& op = Get<EndBlockOperands<profiled>>(operands);
  stream << fmt::format("EndBlock<profiled={}>(downcount={}, num_load_stores={}, num_fp_inst={})\n",
                        profiled, op.downcount, op.num_load_stores, op.num_fp_inst);
  return EntrySize<EndBlockOperands<profiled>>();
}

template <bool write_pc> s32 PrintInterpret(std::ostream& stream, const void* operands)
{
  const auto& op = Get<InterpretOperands>(operands);
  stream << fmt::format("Interpret<write_pc={:5}>(current_pc=0x{:08x}, inst=0x{:08x})\n", write_pc,
                        op.current_pc, op.inst.hex);
  return EntrySize<InterpretOperands>();
}

template <bool write_pc>
s32 PrintInterpretAndCheckExceptions(std::ostream& stream, const void* operands)
{
  const auto& op = Get<InterpretAndCheckExceptionsOperands>(operands);
  stream << fmt::format("InterpretAndCheckExceptions<write_pc={:5}>(current_pc=0x{:08x}, "
                        "inst=0x{:08x}, downcount={})\n",
                        write_pc, op.current_pc, op.inst.hex, op.downcount);
  return EntrySize<InterpretAndCheckExceptionsOperands>();
}

// Pairs each callback with its printer, sorted by address for the binary search in PrintMainCode.
// The table is built once, on first use. A new callback needs a row here, otherwise printing stops
// at its entry.
const std::vector<std::pair<CachedInterpreter::AnyCallback, Printer>>& Printers()
{
  static const auto table = []
  {
    std::vector<std::pair<CachedInterpreter::AnyCallback, Printer>> printers = {
        {PoisonCallback,
         [](std::ostream& s, const void*)
         {
           s << "PoisonCallback()\n";
           return s32{8};
         }},
        {StartProfiledBlock,
         [](std::ostream& s, const void*)
         {
           s << "StartProfiledBlock()\n";
           return EntrySize<StartProfiledBlockOperands>();
         }},
        {EndBlock<false>, PrintEndBlock<false>},
        {EndBlock<true>, PrintEndBlock<true>},
        {Interpret<false>, PrintInterpret<false>},
        {Interpret<true>, PrintInterpret<true>},
        {InterpretAndCheckExceptions<false>, PrintInterpretAndCheckExceptions<false>},
        {InterpretAndCheckExceptions<true>, PrintInterpretAndCheckExceptions<true>},
        {WriteBrokenBlockNPC,
         [](std::ostream& s, const void* o)
         {
           s << fmt::format("WriteBrokenBlockNPC(current_pc=0x{:08x})\n",
                            Get<WriteBrokenBlockNPCOperands>(o).current_pc);
           return EntrySize<WriteBrokenBlockNPCOperands>();
         }},
        {CheckFPU,
         [](std::ostream& s, const void* o)
         {
           const auto& op = Get<CheckHaltOperands>(o);
           s << fmt::format("CheckFPU(current_pc=0x{:08x}, downcount={})\n", op.current_pc,
                            op.downcount);
           return EntrySize<CheckHaltOperands>();
         }},
        {CheckBreakpoint,
         [](std::ostream& s, const void* o)
         {
           const auto& op = Get<CheckHaltOperands>(o);
           s << fmt::format("CheckBreakpoint(current_pc=0x{:08x}, downcount={})\n", op.current_pc,
                            op.downcount);
           return EntrySize<CheckHaltOperands>();
         }},
        {HLEFunction,
         [](std::ostream& s, const void* o)
         {
           const auto& op = Get<HLEFunctionOperands>(o);
           s << fmt::format("HLEFunction(current_pc=0x{:08x}, hook_index={}) [\"{}\"]\n",
                            op.current_pc, op.hook_index, HLE::GetHookByIndex(op.hook_index).name);
           return EntrySize<HLEFunctionOperands>();
         }},
        {CheckIdle,
         [](std::ostream& s, const void* o)
         {
           s << fmt::format("CheckIdle(idle_pc=0x{:08x})\n", Get<CheckIdleOperands>(o).idle_pc);
           return EntrySize<CheckIdleOperands>();
         }},
    };
    std::sort(printers.begin(), printers.end(),
              [](const auto& a, const auto& b) {
                return reinterpret_cast<uintptr_t>(a.first) < reinterpret_cast<uintptr_t>(b.first);
              });
    // Two callbacks sharing one address, as when a linker merges identical functions, could not be
    // told apart by the search.
    for (std::size_t i = 1; i < printers.size(); ++i)
    {
      ASSERT_MSG(JIT, printers[i - 1].first != printers[i].first,
                 "Sorted lookup should not contain duplicate keys.");
    }
    return printers;
  }();
  return table;
}
} // namespace

void CachedInterpreterBlockCache::Init()
{
  JitBaseBlockCache::Init();
  m_ranges_to_free_on_next_codegen.clear();
}

// The range is only queued here, and FreeRanges hands it back before the next compile or after
// EraseBlock. This way a block retired by one of its own instructions is not overwritten while
// Execute is still walking it. Empty blocks are left out: a failed compile never took its range
// from the free set.
void CachedInterpreterBlockCache::RetireBlock(CachedBlock& block)
{
  JitBaseBlockCache::RetireBlock(block);
  if (block.near_begin != block.near_end)
  {
    m_ranges_to_free_on_next_codegen.emplace_back(const_cast<u8*>(block.near_begin),
                                                  const_cast<u8*>(block.near_end));
  }
}

void CachedInterpreterBlockCache::OnRetireBlock(CachedBlock& block)
{
  // A stale jump into the dead block stops at the alert.
  if (block.normalEntry != nullptr)
    CachedInterpreter::WritePoison(const_cast<u8*>(block.normalEntry), block.near_end);
}

CachedInterpreter::CachedInterpreter(Core::System& system) : JitBase(system), m_block_cache(*this)
{
}

CachedInterpreter::~CachedInterpreter()
{
  if (m_region != nullptr)
    Common::FreeMemoryPages(m_region, kCodeSize);
}

// Overwrites just the first callback pointer, and only if the block has room for one.
void CachedInterpreter::WritePoison(u8* where, const u8* end)
{
  const AnyCallback poison = PoisonCallback;
  if (where + sizeof(poison) <= end)
    std::memcpy(where, &poison, sizeof(poison));
}

// On lack of space nothing is written and m_write_failed stays set, even if a later, smaller entry
// would fit. DoJit therefore needs to test it only once, at the end.
void CachedInterpreter::Write(AnyCallback callback)
{
  if (m_code + sizeof(callback) >= m_code_end)
  {
    m_write_failed = true;
    return;
  }
  std::memcpy(m_code, &callback, sizeof(callback));
  m_code += sizeof(callback);
}

template <typename Operands>
void CachedInterpreter::Write(AnyCallback callback, const Operands& operands)
{
  // An entry must end before m_code_end, not at it: a 32-byte Interpret entry does not fit into a
  // range of exactly 32 bytes.
  if (m_code + sizeof(callback) + sizeof(Operands) >= m_code_end)
  {
    m_write_failed = true;
    return;
  }
  std::memcpy(m_code, &callback, sizeof(callback));
  std::memcpy(m_code + sizeof(callback), &operands, sizeof(Operands));
  m_code += sizeof(callback) + sizeof(Operands);
}

void CachedInterpreter::ResetFreeMemoryRanges()
{
  // Code is entered only at block entries, and every retired block's entry already holds the
  // poison callback (OnRetireBlock): the region is not filled, so its pages stay untouched
  // until code is written there.
  m_code = m_region;
  m_code_end = m_region + kCodeSize;
  m_write_failed = false;
  m_free_ranges.clear();
  m_free_ranges.insert(m_region, m_region + kCodeSize);
}

void CachedInterpreter::Init()
{
  RefreshConfig();
  // The region is allocated once and kept through Shutdown until the destructor, so a later Init
  // uses it again.
  if (m_region == nullptr)
    m_region = static_cast<u8*>(Common::AllocateMemoryPages(kCodeSize));
  ResetFreeMemoryRanges();
  m_block_linking_enabled = false;
  m_block_cache.Init();
  // The analyser's results land in js through these pointers; DoJit reads the block's cycle total
  // back through m_stats.
  code_block.m_stats = &js.st;
  code_block.m_gpa = &js.gpa;
  code_block.m_fpa = &js.fpa;
}

void CachedInterpreter::Shutdown()
{
  m_block_cache.Shutdown();
}

// The order matters: ranges queued while the blocks are cleared must be dropped before the whole
// region is declared free, or FreeRanges would insert them a second time.
void CachedInterpreter::ClearCache()
{
  m_block_cache.Clear();
  m_block_cache.GetRangesToFree().clear();
  ResetFreeMemoryRanges();
  RefreshConfig();
}

void CachedInterpreter::FreeRanges()
{
  for (const auto& [begin, end] : m_block_cache.GetRangesToFree())
    m_free_ranges.insert(begin, end);
  m_block_cache.GetRangesToFree().clear();
}

void CachedInterpreter::EraseBlock(CachedBlock& block)
{
  // Erasing the block queues its range, so the queue has to be emptied afterwards for the space to
  // be usable at once.
  m_block_cache.EraseBlock(block);
  FreeRanges();
}

std::vector<JitBase::CodeSpaceStat> CachedInterpreter::GetCodeSpaceStats() const
{
  return {{"free", m_free_ranges.total_size(), m_free_ranges.fragmentation()}};
}

// Inlined into the block loops, whose callee-saved registers then serve every block.
[[gnu::always_inline]] inline void CachedInterpreter::Execute(PowerPC::PowerPCState& ppc_state,
                                                              const u8* entry)
{
  while (true)
  {
    AnyCallback callback;
    // The three comparisons below only save indirect calls; the general path further down would
    // give the same result for them.
    std::memcpy(&callback, entry, sizeof(callback));
    // Most entries are plain instructions, and most blocks end unprofiled: those callbacks'
    // bodies run here, a call per instruction and per block fewer.
    if (callback == Interpret<false>)
    {
      entry += Interpret<false>(ppc_state, entry + sizeof(callback));
      continue;
    }
    if (callback == Interpret<true>)
    {
      entry += Interpret<true>(ppc_state, entry + sizeof(callback));
      continue;
    }
    if (callback == EndBlock<false>)
    {
      EndBlock<false>(ppc_state, entry + sizeof(callback));
      return;
    }
    const s32 advance = callback(ppc_state, entry + sizeof(callback));
    // The callback that returned 0 has already set pc and the cycle count as far as needed.
    if (advance == 0)
      return;
    entry += advance;
  }
}

// On a miss the block is only compiled, not run; the next call at the same pc executes it. The
// entry is remembered in m_last_entry, null for a miss, for ClassifyEntry to inspect.
[[gnu::always_inline]] inline void CachedInterpreter::ExecuteBlockAtPC()
{
  // The fast map's hit here; a miss (or no map) goes through the cache's lookup.
  const u8** map = m_block_cache.GetFastBlockMap();
  const u8* entry =
      map != nullptr
          ? map[JitBaseBlockCache::FastBlockMapIndex(m_ppc_state.pc, m_ppc_state.feature_flags)]
          : nullptr;
  if (entry == nullptr)
    entry = m_block_cache.Dispatch();
  m_last_entry = entry;
  if (entry != nullptr)
    Execute(m_ppc_state, entry);
  else
    Jit(m_ppc_state.pc);
}

[[gnu::always_inline]] inline CachedInterpreter::LastBlock
CachedInterpreter::ClassifyEntry(const u8* entry)
{
  // The PowerPC word for an unconditional branch with displacement 0: primary opcode 18 in the top
  // six bits, 18 << 26 = 0x48000000, and all other bits clear.
  constexpr u32 kBranchToSelf = 0x48000000;
  if (entry == nullptr)
    return LastBlock::Unknown;
  // A retired block's entry holds the poison callback, and a block that begins with a check
  // (profiling, breakpoint, FPU, HLE) is not looked into.
  AnyCallback callback;
  std::memcpy(&callback, entry, sizeof(callback));
  UGeckoInstruction first;
  if (callback == Interpret<true> || callback == Interpret<false>)
    first = Get<InterpretOperands>(entry + sizeof(callback)).inst;
  else if (callback == InterpretAndCheckExceptions<true> ||
           callback == InterpretAndCheckExceptions<false>)
    first = Get<InterpretAndCheckExceptionsOperands>(entry + sizeof(callback)).inst;
  else
    return LastBlock::Unknown;
  // The first entry is the word at the block's start, where the block came back to.
  return first.hex == kBranchToSelf ? LastBlock::BranchToSelf : LastBlock::Other;
}

CachedInterpreter::LastBlock CachedInterpreter::ClassifyLastBlock() const
{
  return ClassifyEntry(m_last_entry);
}

void CachedInterpreter::ExecuteOneBlock()
{
  ExecuteBlockAtPC();
}

// Runs blocks without looking at the CPU state or advancing the scheduler, and reports why it
// stopped. At least one block is run, even for max_blocks 0. The tests go in a fixed order, so a
// block that returns to its start is reported as such even if its slice has also ended.
CachedInterpreter::BlockRun CachedInterpreter::RunBlocks(u64 max_blocks)
{
  // The highest low vector; the high ones start at 0xFFF00000.
  constexpr u32 kLowVectorsEnd = 0x1700;
  constexpr u32 kHighVectorsStart = 0xFFF00000;
  PowerPC::PowerPCState& state = m_ppc_state;
  BlockRun run;
  do
  {
    const u32 start = state.pc;
    ExecuteBlockAtPC();
    ++run.blocks;
    // After a miss the pc is normally still at start and the entry is null, hence Unknown, so a
    // fresh compile also ends the run as BackToStart.
    const u32 pc = state.pc;
    // A loop on itself goes on here when its block tells that it is no halting branch.
    if (pc == start && ClassifyEntry(m_last_entry) != LastBlock::Other)
    {
      run.stop = BlockStop::BackToStart;
      return run;
    }
    // Hands back control in the exception vector areas: 0x00000900 stops here, 0x80003100 goes on.
    if (pc <= kLowVectorsEnd || pc >= kHighVectorsStart)
    {
      run.stop = BlockStop::VectorRange;
      return run;
    }
    if (state.cycles_left <= 0)
    {
      run.stop = BlockStop::SliceEnd;
      return run;
    }
  } while (run.blocks < max_blocks);
  return run;
}

// The CPU state is tested after every block, so a stop request waits for at most the current one.
// The scheduler advances before each slice, and the inner loop runs at least one block even if no
// cycles are left after that.
void CachedInterpreter::Run()
{
  CPU::CPUManager& cpu = m_system.GetCPU();
  CoreTiming::CoreTimingManager& core_timing = m_system.GetCoreTiming();
  if (cpu.GetState() != CPU::State::Running)
    return;
  while (true)
  {
    core_timing.Advance();
    do
    {
      ExecuteOneBlock();
      if (cpu.GetState() != CPU::State::Running)
        return;
    } while (m_ppc_state.cycles_left > 0);
  }
}

void CachedInterpreter::SingleStep()
{
  m_system.GetCoreTiming().Advance();
  ExecuteOneBlock();
}

// Stores the totals counted so far in js, so it must be called after the last instruction has been
// added to them. The profiled form must match the StartProfiledBlock written at the top of the
// block.
void CachedInterpreter::WriteEndBlock()
{
  if (IsProfilingEnabled())
  {
    Write(EndBlock<true>,
          EndBlockOperands<true>{js.downcountAmount, js.numLoadStoreInst, js.numFloatingPointInst,
                                 0, js.curBlock->profile_data.get()});
  }
  else
  {
    Write(EndBlock<false>, EndBlockOperands<false>{js.downcountAmount, js.numLoadStoreInst,
                                                   js.numFloatingPointInst});
  }
}

// Translates the analysed instructions into entries, in the order in which they must run: host
// function hook, breakpoint check, FPU check, the instruction, idle check, end of block. Returns
// false if the space ran out, and the caller must then throw the block away.
bool CachedInterpreter::DoJit(u32 address, CachedBlock* block, u32 next_pc)
{
  js.blockStart = address;
  js.firstFPInstructionFound = false;
  js.downcountAmount = 0;
  js.numLoadStoreInst = 0;
  js.numFloatingPointInst = 0;
  js.curBlock = block;

  Interpreter& interpreter = m_system.GetInterpreter();
  PowerPC::PowerPCManager& power_pc = m_system.GetPowerPC();
  const bool stepping = m_system.GetCPU().IsStepping();
  bool replaced = false;

  if (IsProfilingEnabled())
    Write(StartProfiledBlock, StartProfiledBlockOperands{block->profile_data.get()});

  for (u32 i = 0; i < code_block.m_num_instructions; ++i)
  {
    PPCAnalyst::CodeOp& op = m_code_buffer[i];
    js.op = &op;
    js.instructionsLeft = static_cast<int>(code_block.m_num_instructions - i - 1);
    js.compilerPC = op.address;
    // The count includes the current instruction, so a check written here charges everything up to
    // it: with costs of 1, 1 and 2 cycles, leaving at the third charges 4.
    js.downcountAmount += op.opinfo->num_cycles;
    if ((op.opinfo->flags & FL_LOADSTORE) != 0)
      ++js.numLoadStoreInst;
    if ((op.opinfo->flags & FL_USE_FPU) != 0)
      ++js.numFloatingPointInst;

    if (!HLE::IsHookMapEmpty())
    {
      const HLE::TryReplaceFunctionResult hook =
          HLE::TryReplaceFunction(m_system.GetPPCSymbolDB(), op.address, PowerPC::CoreMode::JIT);
      // Only a Replace hook ends the block. After any other type the original instruction is still
      // written behind the host call.
      if (hook)
      {
        Write(HLEFunction, HLEFunctionOperands{&m_system, op.address, hook.hook_index});
        if (hook.type == HLE::HookType::Replace)
        {
          // The host function stands in for the rest: charge the whole block and leave at the
          // address it chose.
          js.downcountAmount += code_block.m_stats->numCycles;
          WriteEndBlock();
          replaced = true;
          break;
        }
      }
    }

    // A skipped instruction writes no entry of its own, but its cycles and any hook at its address
    // have already been handled above.
    if (op.skip)
      continue;

    // Breakpoints are looked up at compile time, which is why BreakPoints invalidates the code
    // when one changes. Blocks compiled while the CPU is stepping carry no check.
    if (IsDebuggingEnabled() && !stepping &&
        power_pc.GetBreakPoints().IsAddressBreakPoint(op.address))
    {
      Write(CheckBreakpoint, CheckHaltOperands{&power_pc, op.address, js.downcountAmount});
    }

    // One check per block is written, ahead of the first floating-point instruction.
    if (!js.firstFPInstructionFound && (op.opinfo->flags & FL_USE_FPU) != 0)
    {
      Write(CheckFPU, CheckHaltOperands{&power_pc, op.address, js.downcountAmount});
      js.firstFPInstructionFound = true;
    }

    // A program exception (a privileged instruction in user mode, say) stops the block at its
    // instruction, as in the interpreter: running on would execute the rest of the block first.
    const bool check_exceptions = (m_mmu_check_mode && (op.opinfo->flags & FL_LOADSTORE) != 0) ||
                                  (op.opinfo->flags & FL_PROGRAMEXCEPTION) != 0 ||
                                  (!op.canEndBlock && GetFloatExceptionFlags(op));
    const Interpreter::Instruction func = Interpreter::GetInterpreterOp(op.inst);
    if (check_exceptions)
    {
      const InterpretAndCheckExceptionsOperands operands{
          &interpreter, func, op.address, op.inst, &power_pc, js.downcountAmount};
      Write(op.canEndBlock ? InterpretAndCheckExceptions<true> : InterpretAndCheckExceptions<false>,
            operands);
    }
    else
    {
      const InterpretOperands operands{&interpreter, func, op.address, op.inst};
      Write(op.canEndBlock ? Interpret<true> : Interpret<false>, operands);
    }

    if (op.branchIsIdleLoop)
      Write(CheckIdle, CheckIdleOperands{&m_system.GetCoreTiming(), js.blockStart});
    // EndBlock returns 0, so entries written behind it in this block would not be reached.
    if (op.canEndBlock)
      WriteEndBlock();
  }

  // A block cut short has no branch to set npc, so next_pc from the analyser is written instead.
  // After a Replace hook the end has been written already.
  if (code_block.m_broken && !replaced)
  {
    Write(WriteBrokenBlockNPC, WriteBrokenBlockNPCOperands{next_pc});
    WriteEndBlock();
  }

  if (m_write_failed)
  {
    WARN_LOG_FMT(JIT, "JIT ran out of space in code region during code generation.");
    return false;
  }
  return true;
}

// Compiles the block at address without running it. If the largest free range is too small, the
// cache is cleared and the compile tried once more; failing again with the whole region free is
// fatal, which bounds the recursion to one level.
void CachedInterpreter::Jit(u32 address, bool clear_cache_and_retry_on_failure)
{
  ASSERT(m_code >= m_region && m_code <= m_region + kCodeSize);
  if (static_cast<std::size_t>(m_region + kCodeSize - m_code) < kMinimumFreeSpace)
    ClearCache();
  // Retired space is reclaimed before the largest range is chosen, so this compile can already use
  // it.
  FreeRanges();

  const u32 next_pc = analyzer.Analyze(address, &code_block, &m_code_buffer, m_block_size_limit);
  // The code could not be fetched: an ISI is raised for the address in next_pc and no block is
  // created.
  if (code_block.m_memory_exception)
  {
    m_ppc_state.npc = next_pc;
    m_ppc_state.pending_exceptions |= PowerPC::ExceptionBit::ISI;
    m_system.GetPowerPC().CheckExceptions();
    WARN_LOG_FMT(POWERPC, "ISI exception at {:#010x}", next_pc);
    return;
  }

  if (!m_free_ranges.empty())
  {
    // The block must lie in one piece, hence the largest range. It stays marked as free until the
    // compile has succeeded.
    const auto [start, end] = m_free_ranges.largest();
    m_code = start;
    m_code_end = end;
    m_write_failed = false;
    CachedBlock* block = m_block_cache.CreateBlock(address);
    block->near_begin = m_code;
    block->normalEntry = m_code;
    if (DoJit(address, block, next_pc))
    {
      block->near_end = m_code;
      block->far_begin = nullptr;
      block->far_end = nullptr;
      // Only the bytes really used leave the free set; the rest of the range stays available.
      if (block->near_end != block->near_begin)
        m_free_ranges.erase(const_cast<u8*>(block->near_begin), const_cast<u8*>(block->near_end));
      m_block_cache.FinalizeBlock(*block, m_block_linking_enabled, code_block, m_code_buffer);
      return;
    }
    // The half-written block goes again; its code range is still free.
    block->near_end = block->near_begin;
    m_block_cache.EraseBlock(*block);
  }
  else
  {
    WARN_LOG_FMT(JIT, "Failed to find free memory region in code region.");
  }

  if (!clear_cache_and_retry_on_failure)
  {
    PanicAlertFmt("JIT failed to find code space after a cache clear. This should never "
                  "happen. Please report this incident on the bug tracker. Orvex will now exit.");
    std::exit(-1);
  }
  WARN_LOG_FMT(JIT, "flushing code caches, please report if this happens a lot");
  ClearCache();
  Jit(address, false);
}

// Returns the number of entries printed. Entries can be found only by walking from the start, each
// printer giving the distance to the next, so an unknown callback ends the listing.
std::size_t CachedInterpreter::PrintMainCode(const CachedBlock& block, std::ostream& stream) const
{
  const auto& printers = Printers();
  std::size_t count = 0;
  const u8* entry = block.normalEntry;
  while (entry != nullptr && entry < block.near_end)
  {
    AnyCallback callback;
    std::memcpy(&callback, entry, sizeof(callback));
    // The comparison must use the same address order as the sort in Printers.
    const auto it = std::lower_bound(
        printers.begin(), printers.end(), callback,
        [](const auto& pair, AnyCallback key)
        { return reinterpret_cast<uintptr_t>(pair.first) < reinterpret_cast<uintptr_t>(key); });
    if (it == printers.end() || it->first != callback)
    {
      stream << "UNKNOWN OR ILLEGAL CALLBACK\n";
      break;
    }
    entry += it->second(stream, entry + sizeof(callback));
    ++count;
  }
  return count;
}

std::size_t CachedInterpreter::PrintFarCode(const CachedBlock&, std::ostream& stream) const
{
  stream << "N/A\n";
  return 0;
}
