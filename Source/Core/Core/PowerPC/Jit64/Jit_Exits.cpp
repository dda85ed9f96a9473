#include "Core/PowerPC/Jit64/Jit.h"

#include <algorithm>
#include <array>
#include <bit>
#include <numeric>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "Common/Timer.h"
#include "Common/x64ABI.h"
#include "Core/CoreTiming.h"
#include "Core/HLE/HLE.h"
#include "Core/PowerPC/Jit64Common/Jit64PowerPCState.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"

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
// The target of a relative or absolute bc at `address`.
u32 BranchTarget(UGeckoInstruction inst, u32 address)
{
  const u32 offset = static_cast<u32>(static_cast<s32>(inst.BD)) << 2;
  return inst.AA ? offset : address + offset;
}
} // namespace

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
} // namespace

// The block's loops: bcs back to instructions compiled earlier in the block (their heads), and
// the GPRs they use most. The innermost loop, grown by the loops around and beside it while their
// passes can keep registers: their heads share the bindings. None when the block cannot keep
// them (its exits need the guest state in place each pass); only the back edges of the span
// return to its heads.
void Jit64::ChooseLoop()
{
  m_loop_registers = 0;
  m_loop_ctr = false;
  m_loop_heads.clear();
  m_pending_back_edges.clear();
  m_cr_field_in_rdx = -1;
  m_loop_downcount = false;
  m_loop_downcount_planned = false;
  SetCallSyncedRegister(INVALID_REG, {});
  if (!m_block_linking_enabled || bJITOff || bJITBranchOff || bJITRegisterCacheOff ||
      IsDebuggingEnabled() || !HLE::IsHookMapEmpty() || ExitCleanupEmitsCode())
  {
    return;
  }
  const u32 count = code_block.m_num_instructions;
  const std::span<const PPCAnalyst::CodeOp> code(m_code_buffer.data(), count);
  // Back edges: the index of the head, the index of the back edge and the head's address.
  struct Loop
  {
    u32 head;
    u32 back_edge;
    u32 address;
  };
  std::vector<Loop> loops;
  for (u32 i = 0; i < count; ++i)
  {
    const PPCAnalyst::CodeOp& op = code[i];
    if (op.branchIsIdleLoop)
      return;
    if (op.inst.OPCD != 16 || op.skip)
      continue;
    const u32 target = BranchTarget(op.inst, op.address);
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
  // can still keep registers.
  std::ranges::sort(loops, {}, [](const Loop& loop) { return loop.back_edge - loop.head; });
  u32 first = loops.front().head;
  u32 last = loops.front().back_edge;
  if (!PassesCanKeepRegisters(code, first, last))
    return;
  for (bool grew = true; grew;)
  {
    grew = false;
    for (const auto& [head, back_edge, address] : loops)
    {
      const u32 new_first = std::min(first, head);
      const u32 new_last = std::max(last, back_edge);
      if (head <= last && back_edge >= first && (new_first != first || new_last != last) &&
          PassesCanKeepRegisters(code, new_first, new_last))
      {
        first = new_first;
        last = new_last;
        grew = true;
      }
    }
  }
  m_loop_last_back_edge = last;

  // A use weighs four times more in each loop around it: an inner loop's passes run most often.
  std::array<u32, 32> uses{};
  for (u32 i = first; i <= last; ++i)
  {
    const auto depth = std::ranges::count_if(loops, [i](const Loop& loop)
                                             { return loop.head <= i && i <= loop.back_edge; });
    const u32 weight = 1u << (2 * std::min<u32>(static_cast<u32>(depth), 8));
    for (u32 r = 0; r < 32; ++r)
      uses[r] += (((code[i].regsIn | code[i].regsOut) >> r) & 1) * weight;
  }
  std::array<u32, 32> order;
  std::iota(order.begin(), order.end(), 0u);
  std::ranges::stable_sort(order, [&uses](u32 a, u32 b) { return uses[a] > uses[b]; });
  for (u32 n = 0; n < kMaxLoopRegisters && uses[order[n]] != 0; ++n)
    m_loop_registers |= 1u << order[n];
  if (m_loop_registers == 0)
    return;
  for (const auto& [head, back_edge, address] : loops)
  {
    if (head >= first && back_edge <= last &&
        std::ranges::none_of(m_loop_heads,
                             [index = head](const LoopHead& h) { return h.index == index; }))
    {
      m_loop_heads.push_back({head, address});
    }
  }
  // Unless CTR takes kLoopCTR, the downcount does, when the loop's GPRs leave two host registers
  // to its instructions besides.
  m_loop_downcount_planned = (m_loop_heads.size() != 1 || !LoopKeepsCTR()) &&
                             std::ranges::count_if(uses, [](u32 n) { return n != 0; }) <
                                 static_cast<std::ptrdiff_t>(kMaxLoopRegisters);
  const std::span<const X64Reg> host = gpr.AllocationOrder();
  std::size_t next = 0;
  for (u32 r = 0; r < 32; ++r)
  {
    if (((m_loop_registers >> r) & 1) == 0)
      continue;
    if (host[next] == kLoopCTR)
      ++next;
    m_loop_bindings[r] = host[next++];
  }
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
  if (js.downcountAmount != 0)
    SubtractDowncount(js.downcountAmount);
  js.downcountAmount = 0;
  if (m_loop_heads.size() == 1)
  {
    m_loop_ctr = LoopKeepsCTR();
    if (m_loop_ctr)
    {
      gpr.ReserveHostRegister(kLoopCTR);
      MOV(32, R(kLoopCTR), PPCStateSPR(SPR_CTR));
    }
  }
  if (m_loop_downcount_planned && !m_loop_ctr && !m_loop_downcount && index < m_loop_last_back_edge)
  {
    StartLoopDowncount();
  }
  head->code = GetCodePtr();
}

// Whether the only instruction of the block that reads or writes CTR is the loop's decrementing
// branch back to its head.
bool Jit64::LoopKeepsCTR() const
{
  u32 decrements = 0;
  for (u32 i = 0; i < code_block.m_num_instructions; ++i)
  {
    const PPCAnalyst::CodeOp& op = m_code_buffer[i];
    const UGeckoInstruction inst = op.inst;
    const bool moves_spr = inst.OPCD == 31 && (inst.SUBOP10 == 339 || inst.SUBOP10 == 467);
    const bool to_ctr = inst.OPCD == 19 && inst.SUBOP10 == 528;
    if (moves_spr || to_ctr)
      return false;
    if (inst.OPCD != 16 && !(inst.OPCD == 19 && inst.SUBOP10 == 16))
      continue;
    if ((inst.BO & 0x04) != 0)
      continue;
    if (inst.OPCD != 16 || i < m_loop_heads.front().index ||
        BranchTarget(inst, op.address) != m_loop_heads.front().address)
    {
      return false;
    }
    ++decrements;
  }
  return decrements == 1;
}

// The bindings of the head: every FPR and the other GPRs stored, the loop's GPRs in their host
// registers. A loop register dead here (written before it is read again, with no exit between)
// takes its host register unloaded: the passes that come back to a head have it live there, and
// the code after the head overwrites it on every arrival.
void Jit64::ArrangeLoopRegisters()
{
  fpr.Flush(0xFFFFFFFF, IgnoreDiscardedRegisters::Yes);
  gpr.Flush(~m_loop_registers, IgnoreDiscardedRegisters::Yes);
  // A loop register bound elsewhere goes through its default location, since its own host
  // register may hold another one that is also misplaced.
  for (u32 r = 0; r < 32; ++r)
  {
    const GuestCachedReg& reg = gpr.GetGuestRegister(r);
    if (((m_loop_registers >> r) & 1) != 0 && reg.IsInHostRegister() &&
        reg.GetHostRegister() != m_loop_bindings[r])
    {
      gpr.StoreFromRegister(r, StoreMode::Full, IgnoreDiscardedRegisters::No);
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
  SubtractDowncount(js.downcountAmount);
  // Always the 6-byte form, which a retirement's jmp fits in.
  u8* const back_edge = GetWritableCodePtr();
  J_CC(CC_G, head->code, true);
  const X64JumpFixup leave = JForward(Jump::Near);
  // Also where the back edge goes once the block is retired.
  SwitchToFarCode();
  const u8* const way_out = GetCodePtr();
  SetJumpTarget(leave);
  EmitLoopRegisterStores();
  MOV(32, PPCSTATE(pc), Imm32(destination));
  // The field's store changes the host flags: the downcount is tested again after it.
  if (m_cr_field_in_rdx >= 0)
  {
    MOV(64, R(RAX), R(RDX));
    StoreCRFieldHostForm(static_cast<u32>(m_cr_field_in_rdx));
    CMP(32, PPCSTATE(cycles_left), Imm8(0));
  }
  J_CC(CC_LE, GetRoutineTable().do_timing);
  JMP(GetRoutineTable().dispatcher_no_timing_check, true);
  SwitchToNearCode();
  m_pending_back_edges.emplace_back(back_edge, way_out);
  return true;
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
  gpr.ReserveHostRegister(kLoopDowncount);
  MOV(32, R(kLoopDowncount), PPCSTATE(cycles_left));
  SetCallSyncedRegister(kLoopDowncount, PPCSTATE(cycles_left));
  m_loop_downcount = true;
}

// After the loop's last back edge: the guest copy holds the downcount again. The register stays
// reserved to the block's end.
void Jit64::EndLoopDowncount()
{
  StoreLoopDowncount();
  SetCallSyncedRegister(INVALID_REG, {});
  m_loop_downcount = false;
}

void Jit64::StoreLoopDowncount()
{
  if (m_loop_downcount)
    MOV(32, PPCSTATE(cycles_left), R(kLoopDowncount));
}

void Jit64::LoadLoopDowncount()
{
  if (m_loop_downcount)
    MOV(32, R(kLoopDowncount), PPCSTATE(cycles_left));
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
  return m_loop_downcount ? R(kLoopDowncount) : PPCSTATE(cycles_left);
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
