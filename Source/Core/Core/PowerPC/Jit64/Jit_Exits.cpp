#include "Core/PowerPC/Jit64/Jit.h"

#include <algorithm>
#include <array>
#include <bit>
#include <numeric>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "Common/Thread/Timer.h"
#include "Common/x64/x64ABI.h"
#include "Core/CoreTiming.h"
#include "Core/HLE/HLE.h"
#include "Core/PowerPC/Jit64Common/Jit64PowerPCState.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "PPCDecode/PPCTables.h"

using namespace Common;

namespace
{
void StartProfiledBlock(CachedBlock::ProfileData* profile)
{
  ++profile->runCount;
  profile->timeStart = Common::Timer::NowUs();
}

void EndProfiledBlock(CachedBlock::ProfileData* profile, u32 cycles)
{
  profile->cycles += cycles;
  profile->timeSpent += Common::Timer::NowUs() - profile->timeStart;
}

// The GPRs a loop keeps in host registers at most: the rest of the allocation order (R12, which
// also holds a kept CTR, and RCX, which shifts take) is left to the values its instructions bind
// on the way.
constexpr u32 kMaxLoopRegisters = 9;

// (feature flags << 32) | return address: what a call-style exit pushes and a return exit
// compares with [RSP + 8].
u64 ReturnPrediction(u32 feature_flags, u32 return_address)
{
  return (u64{feature_flags} << 32) | return_address;
}
} // namespace

void Jit64::EmitProfileStart()
{
  if (IsProfilingEnabled() && js.curBlock->profile_data)
    ABI_CallFunctionP(&StartProfiledBlock, js.curBlock->profile_data.get());
}

bool Jit64::ExitCleanupEmitsCode() const
{
  return (js.curBlock->feature_flags & PowerPC::FEATURE_FLAG_PERFMON) != 0 ||
         (IsProfilingEnabled() && js.curBlock->profile_data);
}

bool Jit64::EmitExitCleanup(bool profile)
{
  bool emitted = EmitGatherPipeExitCleanup(0);
  if ((js.curBlock->feature_flags & PowerPC::FEATURE_FLAG_PERFMON) != 0)
  {
    ABI_CallFunctionCCCP(&PowerPC::UpdatePerformanceMonitor, js.downcountAmount,
                         js.numLoadStoreInst, js.numFloatingPointInst, &m_ppc_state);
    emitted = true;
  }
  if (profile && IsProfilingEnabled() && js.curBlock->profile_data)
  {
    ABI_CallFunctionPC(&EndProfiledBlock, js.curBlock->profile_data.get(), js.downcountAmount);
    emitted = true;
  }
  return emitted;
}

// Pushes the return prediction of a call-style exit (with the BLR optimisation and a link) and
// charges the block's cycles; true when the exit is a call.
bool Jit64::EmitChargeForExit(bool link, u32 return_address)
{
  const bool call = link && m_enable_blr_cache;
  if (call)
  {
    MOV(64, R(RDX), Imm64(ReturnPrediction(js.curBlock->feature_flags, return_address)));
    PUSHReg(RDX);
  }
  ChargeDowncountForExit(js.downcountAmount);
  return call;
}

void Jit64::EmitBlockExit(u32 destination, bool link, u32 return_address)
{
  EmitExitCleanup();
  const bool call = EmitChargeForExit(link, return_address);
  EmitLinkableExit(destination, call, return_address);
}

void Jit64::EmitLinkableExit(u32 destination, bool call, u32 return_address)
{
  MOV(32, PPCSTATE(pc), Imm32(destination));
  CachedBlock::LinkData link;
  link.exitAddress = destination;
  link.call = call;
  if (call)
  {
    const X64JumpFixup to_timing = J_CCForward(CC_LE, Jump::Near);
    link.exitPtrs = GetWritableCodePtr();
    CALL(GetRoutineTable().dispatcher_no_timing_check);
    const u8* after_call = GetCodePtr();
    SwitchToFarCode();
    SetJumpTarget(to_timing);
    CALL(GetRoutineTable().do_timing);
    JMP(after_call, true);
    SwitchToNearCode();
    POPReg(RAX);
    js.curBlock->linkData.push_back(link);
    EmitLinkableExit(return_address, false, 0);
    return;
  }
  J_CC(CC_LE, GetRoutineTable().do_timing);
  link.exitPtrs = GetWritableCodePtr();
  JMP(GetRoutineTable().dispatcher_no_timing_check, true);
  js.curBlock->linkData.push_back(link);
}

void Jit64::EmitIndirectExit(bool link, u32 return_address)
{
  MOV(32, PPCSTATE(pc), R(RAX));
  EmitExitCleanup();
  const bool call = EmitChargeForExit(link, return_address);
  if (call)
  {
    CALL(GetRoutineTable().dispatcher);
    POPReg(RAX);
    EmitLinkableExit(return_address, false, 0);
    return;
  }
  JMP(GetRoutineTable().dispatcher, true);
}

void Jit64::EmitBlrExit()
{
  if (!m_enable_blr_cache)
  {
    EmitIndirectExit(false, 0);
    return;
  }
  MOV(32, PPCSTATE(pc), R(RAX));
  StoreLoopDowncount();
  if (EmitExitCleanup())
    MOV(32, R(RAX), PPCSTATE(pc));
  const u32 feature_flags = js.curBlock->feature_flags;
  if (feature_flags != 0)
  {
    MOV(32, R(RDX), Imm32(feature_flags));
    SHL(64, R(RDX), Imm8(32));
    OR(64, R(RAX), R(RDX));
  }
  MOV(32, R(RDX), Imm32(js.downcountAmount));
  CMP(64, R(RAX), MDisp(RSP, 8));
  J_CC(CC_NE, GetRoutineTable().dispatcher_mispredicted_blr);
  SUB(32, PPCSTATE(cycles_left), R(RDX));
  RET();
}

void Jit64::EmitRfiExit()
{
  MOV(32, PPCSTATE(pc), R(RAX));
  MOV(32, PPCSTATE(npc), R(RAX));
  EmitExceptionExit();
}

// The return-prediction push of a call the block follows: a later return exit in the callee
// finds the prediction above the host return address, as after a call-style exit, and returns
// here to leave for the return address.
void Jit64::EmitFakeCall(u32 return_address)
{
  if (!m_enable_blr_cache)
    return;
  MOV(64, R(RDX), Imm64(ReturnPrediction(js.curBlock->feature_flags, return_address)));
  PUSHReg(RDX);
  const X64JumpFixup call = CALLForward();
  POPReg(RDX);
  EmitLinkableExit(return_address, false, 0);
  SetJumpTarget(call);
}

void Jit64::EmitExceptionDelivery(void (*deliver)(PowerPC::PowerPCManager&), bool profile)
{
  EmitExitCleanup(profile);
  MOV(32, R(RAX), PPCSTATE(pc));
  MOV(32, PPCSTATE(npc), R(RAX));
  ABI_CallFunctionP(deliver, &m_system.GetPowerPC());
  MOV(64, R(RBX), PPCSTATE(mem_ptr));
  ChargeDowncountForExit(js.downcountAmount);
  JMP(GetRoutineTable().dispatcher, true);
}

void Jit64::EmitExceptionExit(bool profile)
{
  EmitExceptionDelivery(&PowerPC::CheckExceptionsFromJIT, profile);
}

void Jit64::EmitExternalExceptionExit()
{
  EmitExceptionDelivery(&PowerPC::CheckExternalExceptionsFromJIT);
}

void Jit64::EmitIdleExit(u32 destination)
{
  ABI_CallFunction(&CoreTiming::IdleGlobal);
  MOV(32, PPCSTATE(pc), Imm32(destination));
  EmitExceptionExit();
}

void Jit64::EmitHleCall(u32 hook_index)
{
  FlushRegisterCaches();
  ABI_CallFunctionCCP(&HLE::ExecuteFromJIT, js.compilerPC, hook_index, &m_system);
}

u32 Jit64::CallerSavedRegistersInUse() const
{
  return ((fpr.HostRegistersInUse() << 16) | gpr.HostRegistersInUse()) & ABI_ALL_CALLER_SAVED;
}

namespace
{
// Whether a pass through code_buffer[first, last] could keep GPRs in host registers across its
// back edges: no call would grow the host stack each pass, and no mtspr needs the guest state.
bool PassesCanKeepRegisters(std::span<const PPCAnalyst::CodeOp> code, u32 first, u32 last)
{
  for (u32 i = first; i <= last; ++i)
  {
    const UGeckoInstruction inst = code[i].inst;
    const bool branch = inst.OPCD == 16 || inst.OPCD == 18 ||
                        (inst.OPCD == 19 && (inst.SUBOP10 == 16 || inst.SUBOP10 == 528));
    const bool moves_to_spr = inst.OPCD == 31 && inst.SUBOP10 == 467;
    if ((branch && inst.LK) || moves_to_spr)
      return false;
  }
  return true;
}

// Where entering the block's code runs the guest's instructions from `target` on, given the
// instruction at code[index]; none when no place does. The compare and carry merges reorder
// independent instructions between the ones that stay put (branches, those that may raise an
// exception); the entry is in front of that stretch's instructions from `target` on, when none
// from before `target` went past them.
std::optional<u32> GuestOrderEntry(std::span<const PPCAnalyst::CodeOp> code, u32 index, u32 target)
{
  const auto fixed = [&code](u32 i)
  {
    const PPCAnalyst::CodeOp& op = code[i];
    const UGeckoInstruction inst = op.inst;
    const bool branch = inst.OPCD == 16 || inst.OPCD == 18 ||
                        (inst.OPCD == 19 && (inst.SUBOP10 == 16 || inst.SUBOP10 == 528));
    return branch || op.canEndBlock || op.canCauseException;
  };
  u32 first = index;
  while (first > 0 && !fixed(first) && !fixed(first - 1))
    --first;
  u32 entry = first;
  while (entry < index && code[entry].address < target)
    ++entry;
  for (u32 i = entry; i < code.size() && (i == entry || !fixed(i)); ++i)
  {
    if (code[i].address < target)
      return std::nullopt;
  }
  return entry;
}

// Whether none of code[first, last) touches the FPRs or the FPU: the caches' plans for the FPRs
// (single precision, the FPU check) follow the block's order, which a jump over these skips.
bool SkipsNoFloatingPoint(std::span<const PPCAnalyst::CodeOp> code, u32 first, u32 last)
{
  for (u32 i = first; i < last; ++i)
  {
    const PPCAnalyst::CodeOp& op = code[i];
    if (op.fregOut >= 0 || op.fregsIn != 0 || (op.opinfo->flags & FL_USE_FPU) != 0)
      return false;
  }
  return true;
}
} // namespace

namespace
{
// A bc back to code[head] from code[back_edge], the head's guest address.
struct Loop
{
  u32 head;
  u32 back_edge;
  u32 address;
};

// How often code[i] runs against the block's straight code: four times more in each loop around
// it, an inner loop's passes running most often.
u32 LoopWeight(std::span<const Loop> loops, u32 i, u32 outer = 0)
{
  const auto depth = static_cast<u32>(std::ranges::count_if(
      loops, [i](const Loop& loop) { return loop.head <= i && i <= loop.back_edge; }));
  const u32 inner = depth > outer ? depth - outer : 0;
  return 1u << (2 * std::min<u32>(inner, 8));
}

// Whether the span's only instruction that reads or writes CTR is its one loop's decrementing
// branch back to its head: CTR may live in a host register from the head to the span's end.
bool SpanKeepsCTR(std::span<const PPCAnalyst::CodeOp> code, u32 first, u32 last, u32 head_address)
{
  u32 decrements = 0;
  for (u32 i = first; i <= last; ++i)
  {
    const UGeckoInstruction inst = code[i].inst;
    const bool moves_spr = inst.OPCD == 31 && (inst.SUBOP10 == 339 || inst.SUBOP10 == 467);
    const bool to_ctr = inst.OPCD == 19 && inst.SUBOP10 == 528;
    if (moves_spr || to_ctr)
      return false;
    if (inst.OPCD != 16 && !(inst.OPCD == 19 && inst.SUBOP10 == 16))
      continue;
    if ((inst.BO & 0x04) != 0)
      continue;
    if (inst.OPCD != 16 || code[i].branchTo != head_address)
      return false;
    ++decrements;
  }
  return decrements == 1;
}
} // namespace

// The block's loops: bcs back to instructions compiled earlier in the block (their heads), in
// spans: from each innermost loop not yet taken, grown by the loops around and beside it while
// their passes can keep registers. The heads of a span share its bindings, the GPRs its passes
// use most. None when the block cannot keep them (its exits need the guest state in place each
// pass); only the back edges of a span return to its heads.
void Jit64::ChooseLoop()
{
  m_loop_registers = 0;
  m_loop_ctr = false;
  m_loop_keeps_ctr = false;
  m_loop_heads.clear();
  m_loop_spans.clear();
  m_forward_jumps.clear();
  m_next_loop_span = 0;
  m_pending_back_edges.clear();
  m_cr_field_in_rdx = -1;
  m_loop_downcount = false;
  m_loop_downcount_planned = false;
  m_loop_downcount_register = kLoopCTR;
  SetCallSyncedRegister(INVALID_REG, {});
  if (!m_block_linking_enabled || bJITOff || bJITBranchOff || bJITRegisterCacheOff ||
      IsDebuggingEnabled() || !HLE::IsHookMapEmpty() || ExitCleanupEmitsCode())
  {
    return;
  }
  const u32 count = code_block.m_num_instructions;
  const std::span<const PPCAnalyst::CodeOp> code(m_code_buffer.data(), count);
  std::vector<Loop> loops;
  for (u32 i = 0; i < count; ++i)
  {
    const PPCAnalyst::CodeOp& op = code[i];
    if (op.branchIsIdleLoop)
      return;
    if (op.inst.OPCD != 16 || op.skip)
      continue;
    const u32 target = op.branchTo;
    for (u32 h = i + 1; h-- > 0;)
    {
      if (code[h].address == target && !code[h].skip)
      {
        if (const std::optional<u32> entry = GuestOrderEntry(code, h, target))
          loops.push_back({*entry, i, target});
        break;
      }
    }
  }
  if (loops.empty())
    return;
  // From the innermost loop outwards: each loop that overlaps the span joins it while the passes
  // can still keep registers. A loop that overlaps a span taken already stays out.
  std::ranges::stable_sort(loops, {}, [](const Loop& loop) { return loop.back_edge - loop.head; });
  const auto overlaps_taken = [this](u32 first, u32 last)
  {
    return std::ranges::any_of(m_loop_spans, [first, last](const LoopSpan& span)
                               { return first <= span.last && last >= span.first; });
  };
  for (const Loop& seed : loops)
  {
    u32 first = seed.head;
    u32 last = seed.back_edge;
    if (overlaps_taken(first, last) || !PassesCanKeepRegisters(code, first, last))
      continue;
    for (bool grew = true; grew;)
    {
      grew = false;
      for (const auto& [head, back_edge, address] : loops)
      {
        const u32 new_first = std::min(first, head);
        const u32 new_last = std::max(last, back_edge);
        if (head <= last && back_edge >= first && (new_first != first || new_last != last) &&
            !overlaps_taken(new_first, new_last) &&
            PassesCanKeepRegisters(code, new_first, new_last))
        {
          first = new_first;
          last = new_last;
          grew = true;
        }
      }
    }
    LoopSpan span{first, last, 0, {}, {}, false, false, kLoopCTR};
    for (const auto& [head, back_edge, address] : loops)
    {
      if (head >= first && back_edge <= last &&
          std::ranges::none_of(span.heads,
                               [index = head](const LoopHead& h) { return h.index == index; }))
      {
        span.heads.push_back({head, address});
      }
    }

    // Between registers of equal weight, the one used in the shortest loop, whose passes are
    // likely the most frequent.
    std::array<u32, 32> uses{};
    std::array<u32, 32> shortest;
    shortest.fill(count);
    for (u32 i = first; i <= last; ++i)
    {
      const u32 weight = LoopWeight(loops, i);
      u32 length = count;
      for (const auto& [head, back_edge, address] : loops)
      {
        if (head <= i && i <= back_edge)
          length = std::min(length, back_edge - head);
      }
      for (u32 r = 0; r < 32; ++r)
      {
        if ((((code[i].regsIn | code[i].regsOut) >> r) & 1) == 0)
          continue;
        uses[r] += weight;
        shortest[r] = std::min(shortest[r], length);
      }
    }
    std::array<u32, 32> order;
    std::iota(order.begin(), order.end(), 0u);
    std::ranges::stable_sort(
        order, [&uses, &shortest](u32 a, u32 b)
        { return uses[a] != uses[b] ? uses[a] > uses[b] : shortest[a] < shortest[b]; });
    const auto used = static_cast<u32>(std::ranges::count_if(uses, [](u32 n) { return n != 0; }));
    if (used == 0)
      continue;

    // The host registers the span may give its GPRs and its own values: the allocation order
    // without RCX, which shifts take. CTR, kept, takes R12, and the downcount R15 beside it
    // (both callee-saved, as calls from the passes must keep them); else the downcount takes
    // R12. The GPRs take at most nine, and the downcount is kept when it leaves one of the
    // host registers to the span's other GPRs and its instructions (or the last one, where
    // every GPR the span uses is kept: its instructions bind no other), or when its charges (a
    // read, write and test of memory at each back edge and nested head) outweigh the uses of
    // the GPRs it would put out of host registers.
    constexpr u32 kHostRegisters = 10;
    span.keeps_ctr =
        span.heads.size() == 1 && SpanKeepsCTR(code, first, last, span.heads.front().address);
    const u32 reserved = span.keeps_ctr ? 1 : 0;
    u32 kept = std::min({used, kMaxLoopRegisters, kHostRegisters - reserved});
    const u32 spare = kHostRegisters - reserved - kept;
    u32 charges = 0;
    for (const auto& [head, back_edge, address] : loops)
    {
      if (head >= first && back_edge <= last)
        charges += LoopWeight(loops, back_edge);
    }
    for (const LoopHead& head : span.heads)
      charges += LoopWeight(loops, head.index, 1);
    if (spare >= 2 || (spare == 1 && kept == used))
    {
      span.downcount_planned = true;
    }
    else
    {
      const u32 given_up = std::min(kept, 2 - spare);
      u32 weight = 0;
      for (u32 n = kept - given_up; n < kept; ++n)
        weight += uses[order[n]];
      if (2 * charges > weight && kept > given_up)
      {
        span.downcount_planned = true;
        kept -= given_up;
      }
    }
    for (u32 n = 0; n < kept; ++n)
      span.registers |= 1u << order[n];
    span.downcount_register = span.keeps_ctr ? R15 : kLoopCTR;
    const std::span<const X64Reg> host = gpr.AllocationOrder();
    std::size_t next = 0;
    for (u32 r = 0; r < 32; ++r)
    {
      if (((span.registers >> r) & 1) == 0)
        continue;
      while (host[next] == kLoopCTR ||
             (span.keeps_ctr && span.downcount_planned && host[next] == span.downcount_register))
      {
        ++next;
      }
      span.bindings[r] = host[next++];
    }
    // A bc from the span's code forward to a later instruction of the span joins it there: the
    // target becomes a head too, which the bc enters with the span's bindings, so passes that
    // skip part of the loop (the partition loop's inner loops, left untaken) stay in the block.
    // A kept CTR starts at a span's only head, and a bc that decrements CTR keeps its exit. A b
    // the block does not follow (one over a loop) joins its target the same way.
    for (u32 i = first; i < last && !span.keeps_ctr; ++i)
    {
      const PPCAnalyst::CodeOp& op = code[i];
      const UGeckoInstruction inst = op.inst;
      const bool forward_bc = inst.OPCD == 16 && (inst.BO & 0x04) != 0;
      const bool jumping_b = inst.OPCD == 18 && !IsFollowedBranch(code, i);
      if ((!forward_bc && !jumping_b) || inst.LK || op.skip)
        continue;
      const u32 target = op.branchTo;
      if (std::ranges::any_of(span.heads,
                              [target](const LoopHead& h) { return h.address == target; }))
        continue;
      for (u32 h = i + 1; h <= last; ++h)
      {
        if (code[h].address != target || code[h].skip)
          continue;
        const std::optional<u32> entry = GuestOrderEntry(code, h, target);
        if (entry && *entry > i && *entry <= last && SkipsNoFloatingPoint(code, i + 1, *entry) &&
            std::ranges::none_of(span.heads, [index = *entry](const LoopHead& head)
                                 { return head.index == index; }))
        {
          span.heads.push_back({*entry, target, nullptr, true});
        }
        break;
      }
    }
    PlanHeadCharges(code, last, span.heads);
    m_loop_spans.push_back(std::move(span));
  }
  std::ranges::sort(m_loop_spans, {}, &LoopSpan::first);
  ActivateNextLoopSpan();
}

// Which heads of a span charge what their fall-through owes. A pass that goes through a head
// which does not charge pays once, at its back edge; the head's owed cycles are charged by the
// code after it. A head does not charge when it is not the span's first, no forward jump joins
// it, it owes fewer cycles than the shortest pass back to it (a pass runs on past the slice by
// less than that), and every back edge to it owes at least that much (no head that charges lies
// between them). The cycles are the block's own count, as the compilers add them up.
void Jit64::PlanHeadCharges(std::span<const PPCAnalyst::CodeOp> code, u32 last,
                            std::vector<LoopHead>& heads)
{
  std::vector<u32> before(code.size() + 1, 0);
  for (std::size_t i = 0; i < code.size(); ++i)
    before[i + 1] = before[i] + code[i].opinfo->num_cycles;
  std::ranges::sort(heads, {}, &LoopHead::index);
  for (LoopHead& head : heads)
    head.charges = &head == &heads.front() || head.joined;
  // Where the count last started again at or before code[i]: the last head that charges.
  const auto counted_from = [&heads](u32 i)
  {
    u32 from = heads.front().index;
    for (const LoopHead& head : heads)
    {
      if (head.index <= i && head.charges)
        from = head.index;
    }
    return from;
  };
  for (bool changed = true; changed;)
  {
    changed = false;
    for (LoopHead& head : heads)
    {
      if (head.charges)
        continue;
      const u32 owed = before[head.index] - before[counted_from(head.index)];
      for (u32 i = head.index; i <= last && !head.charges; ++i)
      {
        const PPCAnalyst::CodeOp& op = code[i];
        const UGeckoInstruction inst = op.inst;
        if ((inst.OPCD != 16 && inst.OPCD != 18) || inst.LK || op.skip)
          continue;
        if (op.branchTo != head.address)
          continue;
        const u32 pass = before[i + 1] - before[head.index];
        const u32 at_back_edge = before[i + 1] - before[counted_from(i)];
        if (owed >= pass || at_back_edge < owed)
        {
          head.charges = true;
          changed = true;
        }
      }
    }
  }
}

// The next span's registers, heads and plan become those the compilers see.
void Jit64::ActivateNextLoopSpan()
{
  m_loop_registers = 0;
  m_loop_heads.clear();
  m_forward_jumps.clear();
  m_loop_keeps_ctr = false;
  m_loop_downcount_planned = false;
  if (m_next_loop_span >= m_loop_spans.size())
    return;
  LoopSpan& span = m_loop_spans[m_next_loop_span++];
  m_loop_registers = span.registers;
  m_loop_bindings = span.bindings;
  m_loop_heads = std::move(span.heads);
  m_loop_last_back_edge = span.last;
  m_loop_keeps_ctr = span.keeps_ctr;
  m_loop_downcount_planned = span.downcount_planned;
  m_loop_downcount_register = span.downcount_register;
}

// After a span's last back edge: the guest copies of CTR and the downcount hold their values
// again, their host registers go back to the cache, and the next span's plan takes over.
void Jit64::EndLoopSpan()
{
  if (m_loop_downcount)
  {
    EndLoopDowncount();
    gpr.ReleaseHostRegister(m_loop_downcount_register);
  }
  if (m_loop_ctr)
  {
    MOV(32, PPCStateSPR(SPR_CTR), R(kLoopCTR));
    m_loop_ctr = false;
    gpr.ReleaseHostRegister(kLoopCTR);
  }
  ActivateNextLoopSpan();
}

// A head, compiled in front of its instruction: the guest state its passes start from. The
// cycles so far are charged here, so that the block's exits and back edges behind the head
// charge those from the head on.
void Jit64::EmitLoopHead(u32 index)
{
  const auto head =
      std::ranges::find_if(m_loop_heads, [index](const LoopHead& h) { return h.index == index; });
  if (m_loop_registers == 0 || head == m_loop_heads.end())
    return;
  const PPCAnalyst::CodeOp& op = *js.op;
  if (m_merged_branch == &op || m_carry_in_flags == &op)
  {
    m_loop_registers = 0;
    return;
  }
  ArrangeLoopRegisters();
  for (u32 r = 0; r < 32; ++r)
  {
    if (((m_loop_registers >> r) & 1) != 0)
      gpr.MarkDirty(r);
  }
  m_constant_propagation.Clear();
  if (head->charges)
  {
    if (js.downcountAmount != 0)
      SubtractDowncount(js.downcountAmount);
    js.downcountAmount = 0;
  }
  head->owed = js.downcountAmount;
  if (m_loop_heads.size() == 1 && m_loop_keeps_ctr && !m_loop_ctr)
  {
    m_loop_ctr = true;
    gpr.ReserveHostRegister(kLoopCTR);
    MOV(32, R(kLoopCTR), PPCStateSPR(SPR_CTR));
  }
  if (m_loop_downcount_planned && !m_loop_downcount && index < m_loop_last_back_edge)
    StartLoopDowncount();
  head->code = GetCodePtr();
  for (const auto& [head_index, site] : m_forward_jumps)
  {
    if (head_index != index)
      continue;
    X64Emitter patch;
    patch.SetCodePtr(site, site + 5);
    patch.JMP(head->code, true);
  }
}

// The bindings of the head: every FPR and the other GPRs stored, the loop's GPRs in their host
// registers. A loop register dead here (written before it is read again, with no exit between)
// takes its host register unloaded: the passes that come back to a head have it live there, and
// the code after the head overwrites it on every arrival. Loop registers bound elsewhere move
// to theirs register to register (exchanged where they hold one another's).
void Jit64::ArrangeLoopRegisters()
{
  fpr.Flush(0xFFFFFFFF, IgnoreDiscardedRegisters::Yes);
  gpr.Flush(~m_loop_registers, IgnoreDiscardedRegisters::Yes);
  const auto misplaced = [this](u32 r)
  {
    const GuestCachedReg& reg = gpr.GetGuestRegister(r);
    return ((m_loop_registers >> r) & 1) != 0 && reg.IsInHostRegister() &&
           reg.GetHostRegister() != m_loop_bindings[r];
  };
  for (bool moved = true; moved;)
  {
    moved = false;
    for (u32 r = 0; r < 32; ++r)
    {
      if (misplaced(r) && gpr.IsHostRegisterFree(m_loop_bindings[r]))
      {
        gpr.MoveToHostRegister(r, m_loop_bindings[r]);
        moved = true;
      }
    }
    if (moved)
      continue;
    // What is left are cycles: each target holds another misplaced loop register.
    for (u32 r = 0; r < 32 && !moved; ++r)
    {
      if (!misplaced(r))
        continue;
      const u64 holder = gpr.HostRegisterContents(m_loop_bindings[r]);
      if (holder < 32 && misplaced(static_cast<u32>(holder)))
      {
        gpr.SwapHostRegisters(r, static_cast<u32>(holder));
        moved = true;
      }
      else
      {
        gpr.StoreFromRegister(r, StoreMode::Full, IgnoreDiscardedRegisters::No);
        moved = true;
      }
    }
  }
  for (u32 r = 0; r < 32; ++r)
  {
    if (((m_loop_registers >> r) & 1) != 0 && !gpr.GetGuestRegister(r).IsInHostRegister())
      gpr.BindToHostRegister(r, m_loop_bindings[r]);
  }
}

// The exit of a pass back to the head, with the head's bindings. The downcount is charged and
// tested on every pass: a jg back while some is left; else the loop's GPRs are stored and the
// timing code runs.
// False (nothing emitted) for any other exit, or when a loop register is dead here.
bool Jit64::EmitLoopBackEdge(u32 destination, bool link)
{
  const LoopHead* head =
      link ? nullptr : BackEdgeHead(destination, static_cast<u32>(js.op - m_code_buffer.data()));
  if (head == nullptr)
    return false;
  ArrangeLoopRegisters();

  // Each pass may append to the gather pipe again.
  EmitGatherPipeExitCleanup(CallerSavedRegistersInUse());
  // What the head owes is left to the code after it; the way out charges it, as the block the
  // dispatcher finds at the head starts counting afresh.
  SubtractDowncount(js.downcountAmount - head->owed);
  // Always the 6-byte form, which a retirement's jmp fits in.
  u8* const back_edge = GetWritableCodePtr();
  J_CC(CC_G, head->code, true);
  const X64JumpFixup leave = JForward(Jump::Near);
  // Also where the back edge goes once the block is retired.
  SwitchToFarCode();
  const u8* const way_out = GetCodePtr();
  SetJumpTarget(leave);
  if (head->owed != 0)
    SubtractDowncount(head->owed);
  EmitLoopRegisterStores();
  MOV(32, PPCSTATE(pc), Imm32(destination));
  // The field's store changes the host flags: the downcount is tested again after it.
  if (m_cr_field_in_rdx >= 0)
  {
    StoreDeferredCRField();
    CMP(32, PPCSTATE(cycles_left), Imm8(0));
  }
  J_CC(CC_LE, GetRoutineTable().do_timing);
  JMP(GetRoutineTable().dispatcher_no_timing_check, true);
  SwitchToNearCode();
  m_pending_back_edges.emplace_back(back_edge, way_out);
  return true;
}

// A conditional branch forward to a head of the span not compiled yet: the deferred field is
// stored, the head's bindings arranged and the cycles so far charged, as that head's code
// expects, and a jmp goes there once it is compiled. Until then (and for good, should the head
// not be compiled: a merge it would split, a block cut short) the jmp leaves for the
// dispatcher from far code. False (nothing emitted) for any other branch.
bool Jit64::EmitLoopForwardJump(u32 destination)
{
  if (!HasForwardHead(destination))
    return false;
  const auto head = std::ranges::find_if(m_loop_heads, [destination](const LoopHead& h)
                                         { return h.address == destination; });
  // A field the head's code writes before anything reads it is stored on the way out alone.
  const bool head_writes_field =
      m_cr_field_in_rdx >= 0 &&
      FieldWrittenBeforeSeen(head->index, static_cast<u32>(m_cr_field_in_rdx),
                             [](u32) { return false; });
  if (!head_writes_field)
    StoreDeferredCRField();
  ArrangeLoopRegisters();
  SubtractDowncount(js.downcountAmount);
  u8* const site = GetWritableCodePtr();
  const X64JumpFixup leave = JForward(Jump::Near);
  SwitchToFarCode();
  SetJumpTarget(leave);
  EmitLoopRegisterStores();
  MOV(32, PPCSTATE(pc), Imm32(destination));
  // The field's store changes the host flags: the downcount is tested again after it.
  if (head_writes_field)
  {
    StoreDeferredCRField();
    CMP(32, PPCSTATE(cycles_left), Imm8(0));
  }
  J_CC(CC_LE, GetRoutineTable().do_timing);
  JMP(GetRoutineTable().dispatcher_no_timing_check, true);
  SwitchToNearCode();
  m_forward_jumps.emplace_back(head->index, site);
  return true;
}

// Whether a branch from the current instruction to `destination` is a forward jump to a head of
// the active span (EmitLoopForwardJump).
bool Jit64::HasForwardHead(u32 destination) const
{
  const auto index = static_cast<u32>(js.op - m_code_buffer.data());
  if (m_loop_registers == 0 || index > m_loop_last_back_edge || js.gatherPipeBytes != 0 ||
      js.mustCheckGatherPipe)
  {
    return false;
  }
  return std::ranges::any_of(
      m_loop_heads, [destination, index](const LoopHead& h)
      { return h.address == destination && h.index > index && h.code == nullptr; });
}

// The compiled head a back edge from code[index] to `destination` continues at, keeping the
// loop's registers; null when that exit leaves the block's code.
const Jit64::LoopHead* Jit64::BackEdgeHead(u32 destination, u32 index) const
{
  const auto head = std::ranges::find_if(m_loop_heads, [destination](const LoopHead& h)
                                         { return h.address == destination; });
  if (m_loop_registers == 0 || head == m_loop_heads.end() || head->code == nullptr ||
      index > m_loop_last_back_edge)
  {
    return nullptr;
  }
  return &*head;
}

void Jit64::EmitLoopRegisterStores()
{
  for (u32 r = 0; r < 32; ++r)
  {
    if (((m_loop_registers >> r) & 1) != 0)
      MOV(32, gpr.DefaultLocation(r), R(m_loop_bindings[r]));
  }
  StoreLoopCTR();
}

void Jit64::StoreLoopCTR()
{
  if (m_loop_ctr)
    MOV(32, PPCStateSPR(SPR_CTR), R(kLoopCTR));
  StoreLoopDowncount();
}

void Jit64::StartLoopDowncount()
{
  gpr.ReserveHostRegister(m_loop_downcount_register);
  MOV(32, R(m_loop_downcount_register), PPCSTATE(cycles_left));
  SetCallSyncedRegister(m_loop_downcount_register, PPCSTATE(cycles_left));
  m_loop_downcount = true;
}

// After the loop's last back edge: the guest copy holds the downcount again.
void Jit64::EndLoopDowncount()
{
  StoreLoopDowncount();
  SetCallSyncedRegister(INVALID_REG, {});
  m_loop_downcount = false;
}

void Jit64::StoreLoopDowncount()
{
  if (m_loop_downcount)
    MOV(32, PPCSTATE(cycles_left), R(m_loop_downcount_register));
}

void Jit64::LoadLoopDowncount()
{
  if (m_loop_downcount)
    MOV(32, R(m_loop_downcount_register), PPCSTATE(cycles_left));
}

void Jit64::SubtractDowncount(u32 cycles)
{
  SUB(32, DowncountOperand(), Imm32(cycles));
}

// The flags are those of the subtraction, for the timing check that follows.
void Jit64::ChargeDowncountForExit(u32 cycles)
{
  SubtractDowncount(cycles);
  StoreLoopDowncount();
}

X64OpArg Jit64::DowncountOperand() const
{
  return m_loop_downcount ? R(m_loop_downcount_register) : PPCSTATE(cycles_left);
}

void Jit64::RetireLoopBackEdges(const CachedBlock& block)
{
  const auto edges = m_loop_back_edges.find(block.normalEntry);
  if (edges == m_loop_back_edges.end())
    return;
  for (const auto& [back_edge, way_out] : edges->second)
  {
    // The 6-byte jg becomes a 5-byte jmp.
    X64Emitter patch;
    patch.SetCodePtr(back_edge, back_edge + 6);
    patch.JMP(way_out, true);
    patch.INT3();
  }
  m_loop_back_edges.erase(edges);
}
