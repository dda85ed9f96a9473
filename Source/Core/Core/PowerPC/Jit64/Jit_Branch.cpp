// Compilers of the branches, the system call and the return from interrupt.

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <unordered_set>

#include "Common/Assert.h"
#include "Common/x64/x64Emitter.h"
#include "Core/HLE/HLE.h"
#include "Core/PowerPC/Jit64/Jit.h"
#include "Core/PowerPC/Jit64Common/Jit64PowerPCState.h"
#include "Core/PowerPC/PowerPC.h"
#include "GuestFloat/GuestMSR.h"
#include "PPCDecode/Gekko.h"
#include "PPCDecode/PPCTables.h"

using namespace Common;

namespace
{
constexpr u32 kBODontDecrement = 0x04;
constexpr u32 kBOBranchIfCTRZero = 0x02;
constexpr u32 kBODontCheckCondition = 0x10;
constexpr u32 kBOBranchIfTrue = 0x08;

// Analyser option: compares are moved next to the branches that read them, to be merged.
constexpr u32 kCompareMerge = 0x10;
// A test of the condition alone: BO's "ignore the condition" clear, "leave CTR" set.
constexpr u32 kConditionOnly = kBODontDecrement << 21;
constexpr u32 kConditionOnlyMask = (kBODontCheckCondition | kBODontDecrement) << 21;
// BI's low bits select the bit in the field: LT, GT, EQ, SO.
constexpr u32 kBISO = 3;

// lbz, lhz, lha, lwz and their update and indexed forms: where translation cannot fail, all
// they may do besides loading is call a hardware read.
bool IsIntegerLoad(UGeckoInstruction inst)
{
  if (inst.OPCD >= 32 && inst.OPCD <= 43)
    return inst.OPCD <= 35 || inst.OPCD >= 40;
  if (inst.OPCD != 31)
    return false;
  switch (inst.SUBOP10)
  {
  case 23:  // lwzx
  case 55:  // lwzux
  case 87:  // lbzx
  case 119: // lbzux
  case 279: // lhzx
  case 311: // lhzux
  case 343: // lhax
  case 375: // lhaux
    return true;
  default:
    return false;
  }
}

// stb, sth, stw, their update and indexed forms and the byte-reversed indexed ones: outside
// memory-check mode they raise no DSI, and a store to an address outside RAM is completed by the
// backpatched access's trampoline, which goes on in the block. Only a store through a constant
// address may append to the gather pipe and so be followed by an interrupt check; a D-form's
// base register is checked for that by the caller.
bool IsIntegerStore(UGeckoInstruction inst)
{
  switch (inst.OPCD)
  {
  case 36: // stw
  case 37: // stwu
  case 38: // stb
  case 39: // stbu
  case 44: // sth
  case 45: // sthu
    return true;
  case 31:
    break;
  default:
    return false;
  }
  switch (inst.SUBOP10)
  {
  case 151: // stwx
  case 183: // stwux
  case 215: // stbx
  case 247: // stbux
  case 407: // sthx
  case 439: // sthux
  case 662: // stwbrx
  case 918: // sthbrx
    return true;
  default:
    return false;
  }
}

// Whether an access outside memory-check mode goes on in the block (IsIntegerLoad, or
// IsIntegerStore through a register that cannot append to the gather pipe): `written` holds the
// GPRs written since the code `base_known` describes.
bool AccessStaysInBlock(const PPCAnalyst::CodeOp& op, u32 written,
                        const std::function<bool(u32)>& base_known,
                        const std::unordered_set<u32>& fifo_writes)
{
  const UGeckoInstruction inst = op.inst;
  return IsIntegerLoad(inst) ||
         (IsIntegerStore(inst) && inst.RA != 0 && !fifo_writes.contains(op.address) &&
          (inst.OPCD == 31 || (((written >> inst.RA) & 1) == 0 && !base_known(inst.RA))));
}

} // namespace

// A b that the block follows to its target: no link, and its target is the block's next
// instruction, so nothing is emitted for it. (A b over a loop the block goes on with is not
// followed: it jumps.)
bool Jit64::IsFollowedBranch(std::span<const PPCAnalyst::CodeOp> code, u32 index)
{
  const PPCAnalyst::CodeOp& op = code[index];
  return op.inst.OPCD == 18 && !op.inst.LK && index + 1 < code.size() &&
         code[index + 1].address == op.branchTo;
}

// Whether the code from code[index] on writes CR field `field` before anything could see it:
// an instruction reading it, the block's end, an exit or exception, an interrupt check, or an
// instruction left alone by the merges. A b the block follows (IsFollowedBranch) passes. Outside
// memory-check mode, integer loads and the integer stores through a register (IsIntegerStore) pass:
// nothing leaves the block from them. A store whose earlier run completed a burst to the gather
// pipe is followed by an interrupt check, and a D-form store whose base may be a known constant
// (`base_known` says so at code[index], and any write since may make it one) may append to the
// pipe: neither passes.
bool Jit64::FieldWrittenBeforeSeen(u32 index, u32 field,
                                   const std::function<bool(u32)>& base_known) const
{
  const std::span<const PPCAnalyst::CodeOp> code(m_code_buffer.data(),
                                                 code_block.m_num_instructions);
  const std::unordered_set<u32>& fifo_writes = GetExceptionCheckSet(ExceptionCheckKind::GatherPipe);
  const u32 bit = 1u << field;
  u32 written = 0;
  for (u32 i = index; i < code.size(); ++i)
  {
    const PPCAnalyst::CodeOp& op = code[i];
    if (op.skip || (op.crIn & bit) != 0 || (op.opinfo->flags & FL_USE_FPU) != 0 ||
        (op.canEndBlock && !IsFollowedBranch(code, i)))
    {
      return false;
    }
    if (op.canCauseException)
    {
      if (m_mmu_check_mode)
        return false;
      if (!AccessStaysInBlock(op, written, base_known, fifo_writes))
        return false;
    }
    if ((op.crOut & bit) != 0)
      return true;
    written |= op.regsOut;
  }
  return false;
}

bool Jit64::BranchCompilersOff(UGeckoInstruction inst)
{
  if (!bJITOff && !bJITBranchOff)
    return false;
  FallBackToInterpreter(inst);
  return true;
}

// The way on when a conditional branch is not taken: the next instruction in the block, or an
// exit to it when the branch ends the block.
void Jit64::EmitBranchNotTaken()
{
  if (!m_last_instruction)
    return;
  FlushRegisterCaches();
  EmitBlockExit(js.compilerPC + 4, false, 0);
}

// Where the failed tests of a conditional branch land: a linking branch writes LR on this way
// too, as on the console, and the way on follows.
void Jit64::EmitNotTakenPath(UGeckoInstruction inst, const X64JumpFixup& ctr_failed,
                             const X64JumpFixup& condition_failed, u32 return_address)
{
  if (ctr_failed.ptr != nullptr)
    SetJumpTarget(ctr_failed);
  if (condition_failed.ptr != nullptr)
    SetJumpTarget(condition_failed);
  if (inst.LK)
    MOV(32, PPCStateSPR(SPR_LR), Imm32(return_address));
  EmitBranchNotTaken();
}

bool Jit64::CanMergeCRBranch(u32 field) const
{
  if (!analyzer.HasOption(kCompareMerge) || bJITOff || bJITBranchOff)
    return false;
  const PPCAnalyst::CodeOp* next = MergeableNextInstruction();
  if (next == nullptr)
    return false;
  const UGeckoInstruction branch = next->inst;
  const bool conditional =
      branch.OPCD == 16 || (branch.OPCD == 19 && (branch.SUBOP10 == 16 || branch.SUBOP10 == 528));
  // A branch on SO reads XER's copy in the field, which the compared value does not hold.
  return conditional && (branch.hex & kConditionOnlyMask) == kConditionOnly &&
         static_cast<u32>(branch.BI) >> 2 == field && (branch.BI & 3) != kBISO;
}

// `value` is the field's value before XER.SO joins it; the branch that follows tests a copy in
// RDX.
void Jit64::MergeCRBranchOnRDX(u32 field, const X64OpArg& value)
{
  if (!CanMergeCRBranch(field))
    return;
  MOV(64, R(RDX), value);
  m_merged_branch = js.op + 1;
  m_merged_test = MergedTest::RDX;
}

// Whether the merged branch after the current instruction is the only reader of the field the
// current one writes: a bc whose taken way leaves the block's code (and stores the field from
// RDX there) or goes back to a loop head whose passes keep their registers (its timing path
// stores the field from RDX), and on the ways that stay in the block the field is written again
// before anything could see it.
bool Jit64::OnlyMergedBranchReadsCRField(u32 field) const
{
  if (IsDebuggingEnabled() || !HLE::IsHookMapEmpty() || m_fallback_mode ||
      js.gatherPipeBytes != 0 || js.mustCheckGatherPipe)
  {
    return false;
  }
  const auto known_now = [this](u32 reg) { return gpr.IsKnownConstant(reg); };
  return OnlyBranchReadsCRField(static_cast<u32>(js.op + 1 - m_code_buffer.data()), field,
                                known_now);
}

// The same for the bc at code[index] (`base_known` says which GPRs may be known constants
// there).
bool Jit64::OnlyBranchReadsCRField(u32 index, u32 field,
                                   const std::function<bool(u32)>& base_known) const
{
  const PPCAnalyst::CodeOp* branch = &m_code_buffer[index];
  const UGeckoInstruction inst = branch->inst;
  if (inst.OPCD != 16 || inst.LK)
    return false;
  const u32 offset = static_cast<u32>(static_cast<s32>(inst.BD)) << 2;
  const LoopHead* head = BackEdgeHead(inst.AA ? offset : branch->address + offset, index);
  // A head at the branch itself would give up the loop's registers before the branch.
  if (std::ranges::any_of(m_loop_heads, [index](const LoopHead& h) { return h.index == index; }))
    return false;
  // A branch that leaves the block stores the field on its way out (bcx); a back edge needs it
  // written again from its head on, where every GPR but the loop's, which are no constants, is
  // in its guest state.
  const auto known_at_head = [](u32) { return false; };
  return FieldWrittenBeforeSeen(index + 1, field, base_known) &&
         (head == nullptr || FieldWrittenBeforeSeen(head->index, field, known_at_head));
}

// The branch a compare of `field` (the current instruction, reading the GPRs in `operands`) can
// be held for: the first later reader of the field, a bc that tests it alone and is its only
// reader (OnlyBranchReadsCRField), within a few instructions that cannot leave the block (as in
// FieldWrittenBeforeSeen), touch no CR field, the FPU or a loop head, and write no operand.
// Null when there is none.
const PPCAnalyst::CodeOp* Jit64::HeldCompareBranch(u32 field, u32 operands) const
{
  constexpr u32 kMaxHeld = 8;
  if (!analyzer.HasOption(kCompareMerge) || bJITOff || bJITBranchOff || IsDebuggingEnabled() ||
      !HLE::IsHookMapEmpty() || m_fallback_mode || js.gatherPipeBytes != 0 ||
      js.mustCheckGatherPipe)
  {
    return nullptr;
  }
  const std::span<const PPCAnalyst::CodeOp> code(m_code_buffer.data(),
                                                 code_block.m_num_instructions);
  const std::unordered_set<u32>& fifo_writes = GetExceptionCheckSet(ExceptionCheckKind::GatherPipe);
  const auto first = static_cast<u32>(js.op - m_code_buffer.data());
  u32 written = 0;
  for (u32 i = first + 1; i < code.size() && i <= first + kMaxHeld; ++i)
  {
    const PPCAnalyst::CodeOp& op = code[i];
    if (op.skip ||
        std::ranges::any_of(m_loop_heads, [i](const LoopHead& h) { return h.index == i; }))
      return nullptr;
    if ((op.crIn & (1u << field)) != 0)
    {
      const UGeckoInstruction branch = op.inst;
      if (branch.OPCD != 16 || (branch.hex & kConditionOnlyMask) != kConditionOnly ||
          static_cast<u32>(branch.BI) >> 2 != field || (branch.BI & 3) == kBISO)
      {
        return nullptr;
      }
      // A GPR written since the compare may be a known constant at the branch.
      const auto known = [this, written](u32 reg)
      { return ((written >> reg) & 1) != 0 || gpr.IsKnownConstant(reg); };
      return OnlyBranchReadsCRField(i, field, known) ? &op : nullptr;
    }
    if (op.crIn != 0 || op.crOut != 0 || op.canEndBlock || (op.opinfo->flags & FL_USE_FPU) != 0 ||
        (op.regsOut & operands) != 0 || (op.gprDiscardable & operands) != 0)
    {
      return nullptr;
    }
    const auto known = [this](u32 reg) { return gpr.IsKnownConstant(reg); };
    if (op.canCauseException &&
        (m_mmu_check_mode || !AccessStaysInBlock(op, written, known, fifo_writes)))
    {
      return nullptr;
    }
    written |= op.regsOut;
  }
  return nullptr;
}

// A compare held for a later branch gives up: its field is stored where the code now is (the
// operands are unchanged), and the branch still compares them.
void Jit64::ReleaseHeldCompare()
{
  if (m_held_branch == nullptr || m_cr_field_in_rdx < 0)
    return;
  StoreDeferredCRField();
  m_cr_field_in_rdx = -1;
}

// A branch on an LT, GT or EQ bit of the field the block's last compare wrote, with neither
// operand nor the field written since and no loop head between them, compares the operands again
// where they are now (host registers, constants or their guest state) instead of loading the
// stored field: the stored value need not be read back before the branch resolves. Emits only
// the comparison, so the register caches stay as they were; false when it cannot.
bool Jit64::RetestCompare(u32 field, bool always)
{
  const PPCAnalyst::CodeOp* compare = m_last_compare;
  if (compare == nullptr || compare >= js.op || compare->inst.CRFD != field)
    return false;
  const UGeckoInstruction inst = compare->inst;
  const bool immediate = inst.OPCD != 31;
  const u32 operands = (1u << inst.RA) | (immediate ? 0u : 1u << inst.RB);
  for (const PPCAnalyst::CodeOp* op = compare + 1; op < js.op; ++op)
  {
    if (op->skip || (op->regsOut & operands) != 0 || (op->crOut & (1u << field)) != 0)
      return false;
  }
  const auto first = static_cast<u32>(compare - m_code_buffer.data());
  const auto last = static_cast<u32>(js.op - m_code_buffer.data());
  if (std::ranges::any_of(m_loop_heads, [first, last](const LoopHead& h)
                          { return h.index > first && h.index <= last; }))
  {
    return false;
  }
  const auto current = [this](u32 reg) -> std::optional<X64OpArg>
  {
    if (gpr.GetGuestRegister(reg).IsDiscarded() && !gpr.IsKnownConstant(reg))
      return std::nullopt;
    return gpr.R(reg);
  };
  const std::optional<X64OpArg> left = current(inst.RA);
  const bool is_signed = IsSignedCompare(inst);
  std::optional<X64OpArg> right;
  if (immediate)
    right = Imm32(CompareImmediate(inst));
  else
    right = current(inst.RB);
  if (!left || !right)
    return false;
  X64OpArg compared = *left;
  if (left->IsImm() || (!left->IsSimpleReg() && !right->IsSimpleReg() && !right->IsImm()))
  {
    if (!always)
      return false;
    MOV(32, R(RAX), *left);
    compared = R(RAX);
  }
  CMP(32, compared, right->IsImm() ? Imm32(static_cast<u32>(right->ImmValue())) : *right);
  m_merged_test = is_signed ? MergedTest::SignedFlags : MergedTest::UnsignedFlags;
  return true;
}

// The condition test of a conditional branch: a jump taken when the condition fails. A branch
// merged with its compare tests what the compare left instead of loading the field: the host
// flags of a comparison, or the compared value in RDX (a signed 64-bit value: negative for LT,
// positive for GT, zero for EQ).
X64JumpFixup Jit64::JumpIfConditionFails(UGeckoInstruction inst)
{
  const u32 bit = 3 - (inst.BI & 3);
  const bool jump_if_set = (inst.BO & kBOBranchIfTrue) == 0;
  if (m_held_branch == js.op)
  {
    // The compare held for this branch emitted nothing: its operands are compared here.
    m_held_branch = nullptr;
    m_held_operands = 0;
    const bool compared = RetestCompare(inst.BI >> 2, true);
    ASSERT(compared);
  }
  else if (m_merged_branch != js.op)
  {
    if ((inst.BI & 3) == kBISO || !RetestCompare(inst.BI >> 2))
      return JumpIfCRFieldBit(inst.BI >> 2, bit, jump_if_set);
  }
  else
  {
    m_merged_branch = nullptr;
    if (m_merged_test == MergedTest::RDX)
      TEST(64, R(RDX), R(RDX));
  }
  // By bit: SO (never merged), EQ, GT, LT.
  constexpr CCFlags kIfSet[] = {CC_O, CC_E, CC_G, CC_L};
  constexpr CCFlags kIfClear[] = {CC_NO, CC_NE, CC_LE, CC_GE};
  constexpr CCFlags kIfSetUnsigned[] = {CC_O, CC_E, CC_A, CC_B};
  constexpr CCFlags kIfClearUnsigned[] = {CC_NO, CC_NE, CC_BE, CC_AE};
  if (m_merged_test == MergedTest::UnsignedFlags)
    return J_CCForward(jump_if_set ? kIfSetUnsigned[bit] : kIfClearUnsigned[bit], Jump::Near);
  return J_CCForward(jump_if_set ? kIfSet[bit] : kIfClear[bit], Jump::Near);
}

// The CTR decrement and the condition test of bc and bclr: jumps taken when the branch is not.
void Jit64::EmitBranchConditions(UGeckoInstruction inst, X64JumpFixup* ctr_failed,
                                 X64JumpFixup* condition_failed)
{
  if ((inst.BO & kBODontDecrement) == 0)
  {
    if (m_loop_ctr)
      SUB(32, R(kLoopCTR), Imm8(1));
    else
      SUB(32, PPCStateSPR(SPR_CTR), Imm8(1));
    *ctr_failed = J_CCForward((inst.BO & kBOBranchIfCTRZero) != 0 ? CC_NZ : CC_Z, Jump::Near);
  }
  if ((inst.BO & kBODontCheckCondition) == 0)
    *condition_failed = JumpIfConditionFails(inst);
}

void Jit64::bx(UGeckoInstruction inst)
{
  if (BranchCompilersOff(inst))
    return;
  const u32 offset = static_cast<u32>(inst.LI) << 2;
  const u32 target = inst.AA ? offset : js.compilerPC + offset;
  const u32 return_address = js.compilerPC + 4;
  if (inst.LK)
    MOV(32, PPCStateSPR(SPR_LR), Imm32(return_address));

  if (m_last_instruction)
  {
    if (EmitLoopBackEdge(target, inst.LK))
      return;
    FlushRegisterCaches();
    if (js.op->branchIsIdleLoop)
      EmitIdleExit(target);
    else
      EmitBlockExit(target, inst.LK, return_address);
    return;
  }
  const std::span<const PPCAnalyst::CodeOp> code(m_code_buffer.data(),
                                                 code_block.m_num_instructions);
  if (!inst.LK && !IsFollowedBranch(code, static_cast<u32>(js.op - m_code_buffer.data())))
  {
    // Not followed (the block goes on with the loop it jumps over): a jump to the target's
    // head later in the block, else an exit. Nothing runs on into the next instruction.
    if (!EmitLoopForwardJump(target))
    {
      StoreDeferredCRField();
      FlushRegisterCaches();
      EmitBlockExit(target, false, 0);
    }
    m_cr_field_in_rdx = -1;
    return;
  }
  // Followed: the block goes on at the target.
  if (inst.LK && !js.op->skipLRStack)
    EmitFakeCall(return_address);
}

void Jit64::bcx(UGeckoInstruction inst)
{
  if (BranchCompilersOff(inst))
    return;
  const u32 offset = static_cast<u32>(static_cast<s32>(inst.BD)) << 2;
  const u32 target = inst.AA ? offset : js.compilerPC + offset;
  const u32 return_address = js.compilerPC + 4;

  X64JumpFixup ctr_failed;
  X64JumpFixup condition_failed;
  EmitBranchConditions(inst, &ctr_failed, &condition_failed);
  if (inst.LK)
    MOV(32, PPCStateSPR(SPR_LR), Imm32(return_address));

  const bool always = ctr_failed.ptr == nullptr && condition_failed.ptr == nullptr;
  if (always && !m_last_instruction)
  {
    // Followed: the block goes on at the target.
    if (inst.LK && !js.op->skipLRStack)
      EmitFakeCall(return_address);
    return;
  }
  if (EmitTakenExitInFarCode(inst, target, ctr_failed, condition_failed))
  {
    EmitNotTakenPath(inst, {}, {}, return_address);
    return;
  }

  {
    RegCache::RCForkGuard gpr_guard(gpr);
    RegCache::RCForkGuard fpr_guard(fpr);
    if (!EmitLoopBackEdge(target, inst.LK) && (inst.LK || !EmitLoopForwardJump(target)))
    {
      // The merged compare left its field to this way out.
      StoreDeferredCRField();
      FlushRegisterCaches();
      if (js.op->branchIsIdleLoop)
        EmitIdleExit(target);
      else
        EmitBlockExit(target, inst.LK, return_address);
    }
  }
  m_cr_field_in_rdx = -1;
  if (always)
    return;
  EmitNotTakenPath(inst, ctr_failed, condition_failed, return_address);
}

// A branch with one test whose taken way leaves the block (a loop's way out, or a bc back to
// code outside the block, as the sort's partition loop leaves for the block of its inner loop):
// that way's stores of every cached register and its exit go to far code behind the test turned
// round, so the way that stays runs on with no jump taken and the near code keeps only the path
// in the block. Back edges to a head that keeps its registers, links, idle loops and blocks with
// a gather pipe check at their exits keep the plain form.
bool Jit64::EmitTakenExitInFarCode(UGeckoInstruction inst, u32 target,
                                   const X64JumpFixup& ctr_failed,
                                   const X64JumpFixup& condition_failed)
{
  const X64JumpFixup& test = ctr_failed.ptr != nullptr ? ctr_failed : condition_failed;
  if ((ctr_failed.ptr != nullptr) == (condition_failed.ptr != nullptr) || test.type != 1 ||
      inst.LK || js.op->branchIsIdleLoop || IsInFarCode() || !GetFarCode().Enabled() ||
      js.gatherPipeBytes != 0 || js.mustCheckGatherPipe ||
      BackEdgeHead(target, static_cast<u32>(js.op - m_code_buffer.data())) != nullptr ||
      HasForwardHead(target))
  {
    return false;
  }
  // A near jcc is 0F 8x rel32; the conditions come in pairs that differ in the low bit.
  u8* const opcode = test.ptr - 5;
  if (opcode[-1] != 0x0F || (opcode[0] & 0xF0) != 0x80)
    return false;
  opcode[0] ^= 1;
  SwitchToFarCode();
  SetJumpTarget(test);
  {
    RegCache::RCForkGuard gpr_guard(gpr);
    RegCache::RCForkGuard fpr_guard(fpr);
    // The merged compare left its field to this way out.
    StoreDeferredCRField();
    FlushRegisterCaches();
    EmitBlockExit(target, false, 0);
  }
  SwitchToNearCode();
  m_cr_field_in_rdx = -1;
  return true;
}

void Jit64::bclrx(UGeckoInstruction inst)
{
  if (BranchCompilersOff(inst))
    return;
  const u32 return_address = js.compilerPC + 4;

  X64JumpFixup ctr_failed;
  X64JumpFixup condition_failed;
  EmitBranchConditions(inst, &ctr_failed, &condition_failed);

  // The target is LR as it was before the link.
  // A return exit compares it unmasked with its prediction, which never has the low bits set.
  MOV(32, R(RAX), PPCStateSPR(SPR_LR));
  if (!m_enable_blr_cache || inst.LK)
    AND(32, R(RAX), Imm32(0xFFFFFFFC));
  if (inst.LK)
    MOV(32, PPCStateSPR(SPR_LR), Imm32(return_address));

  {
    RegCache::RCForkGuard gpr_guard(gpr);
    RegCache::RCForkGuard fpr_guard(fpr);
    FlushRegisterCaches();
    // The analyser's target of a return is a guess from the call it saw; the exit takes LR.
    if (inst.LK)
      EmitIndirectExit(true, return_address);
    else
      EmitBlrExit();
  }
  if (ctr_failed.ptr == nullptr && condition_failed.ptr == nullptr)
    return;
  EmitNotTakenPath(inst, ctr_failed, condition_failed, return_address);
}

void Jit64::bcctrx(UGeckoInstruction inst)
{
  if (BranchCompilersOff(inst))
    return;
  const u32 return_address = js.compilerPC + 4;

  // The CTR decrement bit is ignored.
  X64JumpFixup condition_failed;
  if ((inst.BO & kBODontCheckCondition) == 0)
    condition_failed = JumpIfConditionFails(inst);
  MOV(32, R(RAX), PPCStateSPR(SPR_CTR));
  AND(32, R(RAX), Imm32(0xFFFFFFFC));
  if (inst.LK)
    MOV(32, PPCStateSPR(SPR_LR), Imm32(return_address));

  if (condition_failed.ptr == nullptr)
  {
    FlushRegisterCaches();
    EmitIndirectExit(inst.LK, return_address);
    return;
  }
  {
    RegCache::RCForkGuard gpr_guard(gpr);
    RegCache::RCForkGuard fpr_guard(fpr);
    FlushRegisterCaches();
    EmitIndirectExit(inst.LK, return_address);
  }
  EmitNotTakenPath(inst, {}, condition_failed, return_address);
}

void Jit64::sc(UGeckoInstruction inst)
{
  if (BranchCompilersOff(inst))
    return;
  FlushRegisterCaches();
  // The delivery saves the next instruction's address in SRR0.
  MOV(32, PPCSTATE(pc), Imm32(js.compilerPC + 4));
  LOCK();
  OR(32, PPCSTATE(pending_exceptions), Imm32(PowerPC::ExceptionBit::SystemCall));
  EmitExceptionExit();
}

void Jit64::rfi(UGeckoInstruction inst)
{
  if (BranchCompilersOff(inst))
    return;
  EmitPrivilegeCheck(inst);
  FlushRegisterCaches();
  // guest_rfi_msr, on the MSR in place.
  AND(32, PPCSTATE(msr), Imm32(GUEST_MSR_RFI_KEPT));
  MOV(32, R(RAX), PPCStateSPR(SPR_SRR1));
  AND(32, R(RAX), Imm32(GUEST_MSR_SRR1_SAVED));
  OR(32, PPCSTATE(msr), R(RAX));
  EmitMSRUpdated();
  MOV(32, R(RAX), PPCStateSPR(SPR_SRR0));
  EmitRfiExit();
}
