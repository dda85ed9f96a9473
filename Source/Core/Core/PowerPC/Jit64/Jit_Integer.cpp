// Compilers of the integer register-immediate group, the compares, the logical instructions,
// sign extension, leading-zero counts, shifts and rotates.

#include <algorithm>
#include <bit>
#include <span>

#include "Common/Assert.h"
#include "Common/Host/CPUDetect.h"
#include "Common/x64/x64Emitter.h"
#include "Core/HLE/HLE.h"
#include "Core/PowerPC/Jit64/Jit.h"
#include "Core/PowerPC/Jit64Common/Jit64PowerPCState.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "PPCDecode/Gekko.h"
#include "PPCDecode/PPCTables.h"

using namespace Common;

using RCOpArg = RegCache::LockedOpArg;
using RCX64Reg = RegCache::LockedX64Reg;

namespace
{
// The host form of a field with only LT set.
constexpr u64 kLessThanField = 0xC000000100000001;
} // namespace

bool Jit64::IntegerCompilersOff(UGeckoInstruction inst)
{
  if (!bJITOff && !bJITIntegerOff)
    return false;
  FallBackToInterpreter(inst);
  return true;
}

// RAX holds a value whose signed comparison with 0 gives LT, GT and EQ in the field's host form
// (negative: LT, positive: GT, low word zero: EQ). SO is copied from XER.SO: bit 59 of a
// negative value is cleared first, and a zero value with SO set takes bit 63 so that it stays
// not greater than 0. A set SO is rare: its bits are set in far code, off the straight path.
// A compare merged with a back edge that is the field's only reader stores nothing here. A
// merged branch after the store tests the host flags of `retest` where that comparison can be
// encoded, else a copy of the value in RDX.
void Jit64::StoreCRFieldFromRAX(u32 field, const FlagsCompare* retest)
{
  if (!CanMergeCRBranch(field))
  {
    StoreCRFieldHostForm(field);
    return;
  }
  m_merged_branch = js.op + 1;
  m_merged_test = MergedTest::RDX;
  const bool deferred = OnlyMergedBranchReadsCRField(field);
  if (deferred || retest == nullptr || retest->left.IsImm() ||
      (!retest->left.IsSimpleReg() && !retest->right.IsSimpleReg() && !retest->right.IsImm()))
  {
    MOV(64, R(RDX), R(RAX));
    if (deferred)
    {
      m_cr_field_in_rdx = static_cast<int>(field);
      m_deferred_compare = nullptr;
      return;
    }
    StoreCRFieldHostForm(field);
    return;
  }
  StoreCRFieldHostForm(field);
  const X64OpArg right =
      retest->right.IsImm() ? Imm32(static_cast<u32>(retest->right.ImmValue())) : retest->right;
  if (retest->left.IsSimpleReg() && right.IsImm() && right.ImmValue() == 0)
    TEST(32, retest->left, retest->left);
  else
    CMP(32, retest->left, right);
  m_merged_test = retest->is_signed ? MergedTest::SignedFlags : MergedTest::UnsignedFlags;
}

void Jit64::StoreCRFieldHostForm(u32 field)
{
  BTR(64, R(RAX), Imm8(59));
  if (m_summary_overflow_clear)
  {
    MOV(64, PPCStateCRField(field), R(RAX));
    return;
  }
  TEST(8, PPCSTATE(xer_so_ov), Imm8(2));
  const bool in_far_code = IsInFarCode();
  const X64JumpFixup so = J_CCForward(in_far_code ? CC_Z : CC_NZ, Jump::Near);
  if (!in_far_code)
    SwitchToFarCode();
  if (!in_far_code)
    SetJumpTarget(so);
  TEST(64, R(RAX), R(RAX));
  const X64JumpFixup positive = J_CCForward(CC_G);
  BTS(64, R(RAX), Imm8(63));
  SetJumpTarget(positive);
  BTS(64, R(RAX), Imm8(59));
  if (!in_far_code)
  {
    const X64JumpFixup back = JForward(Jump::Near);
    SwitchToNearCode();
    SetJumpTarget(back);
  }
  else
  {
    SetJumpTarget(so);
  }
  MOV(64, PPCStateCRField(field), R(RAX));
}

namespace
{
void RequestSummaryOverflowRebuild(JitInterface& jit_interface)
{
  jit_interface.CompileExceptionCheck(ExceptionCheckKind::SummaryOverflowGuess);
}

// The OE forms and mtxer.
bool MaySetSummaryOverflow(const PPCAnalyst::CodeOp& op)
{
  return (op.opinfo->flags & FL_SET_OE) != 0 ||
         (op.inst.OPCD == 31 && op.inst.SUBOP10 == 467 && op.inst.GetSPR() == SPR_XER);
}
} // namespace

// A block with two or more CR field writes and no instruction that may set XER.SO guesses SO
// clear at its entry. A wrong guess leaves for the dispatcher before anything ran, with the
// block start marked so that the block is compiled again without the guess.
void Jit64::EmitSummaryOverflowGuess(u32 address)
{
  m_summary_overflow_clear = false;
  if ((m_ppc_state.xer_so_ov & 2) != 0 || IsDebuggingEnabled() || !HLE::IsHookMapEmpty() ||
      m_fallback_mode ||
      GetExceptionCheckSet(ExceptionCheckKind::SummaryOverflowGuess).contains(address))
  {
    return;
  }
  const std::span<const PPCAnalyst::CodeOp> code(m_code_buffer.data(),
                                                 code_block.m_num_instructions);
  if (std::ranges::any_of(code, MaySetSummaryOverflow) ||
      std::ranges::count_if(code, [](const PPCAnalyst::CodeOp& op) { return op.crOut != 0; }) < 2)
  {
    return;
  }
  TEST(8, PPCSTATE(xer_so_ov), Imm8(2));
  const X64JumpFixup wrong_guess = J_CCForward(CC_NZ, Jump::Near);
  SwitchToFarCode();
  SetJumpTarget(wrong_guess);
  MOV(32, PPCSTATE(pc), Imm32(address));
  ABI_CallFunctionP(&RequestSummaryOverflowRebuild, &m_system.GetJitInterface());
  JMP(GetRoutineTable().dispatcher_no_check, true);
  SwitchToNearCode();
  m_summary_overflow_clear = true;
}

void Jit64::StoreRecordCR0(const X64OpArg& value, bool sign_extend)
{
  if (value.IsImm())
    MOV(64, R(RAX), Imm32(static_cast<u32>(value.ImmValue())));
  else if (sign_extend)
    MOVSX(64, 32, RAX, value);
  else
    MOV(32, R(RAX), value);
  const FlagsCompare retest{value, Imm32(0), sign_extend};
  StoreCRFieldFromRAX(0, &retest);
}

void Jit64::AndWithMask(X64Reg reg, u32 mask)
{
  if (mask == 0xFFFFFFFF)
    return;
  if (mask == 0)
    XOR(32, R(reg), R(reg));
  else if (mask == 0xFF)
    MOVZX(32, 8, reg, R(reg));
  else if (mask == 0xFFFF)
    MOVZX(32, 16, reg, R(reg));
  else
    AND(32, R(reg), Imm32(mask));
}

void Jit64::EmitRotateLeft(int bits, X64Reg destination, const X64OpArg& source, u32 amount)
{
  if (!source.IsSimpleReg(destination))
  {
    if (cpu_info.bBMI2 && amount != 0 && !source.IsImm())
    {
      RORX(bits, destination, source, static_cast<u8>(bits - static_cast<int>(amount)));
      return;
    }
    MOV(bits, R(destination), source);
  }
  if (amount != 0)
    ROL(bits, R(destination), Imm8(static_cast<u8>(amount)));
}

void Jit64::reg_imm(UGeckoInstruction inst)
{
  if (IntegerCompilersOff(inst))
    return;

  enum class Op
  {
    Add,
    Or,
    Xor,
    And,
  };
  u32 d = inst.RD;
  u32 a = inst.RA;
  u32 imm = 0;
  Op op = Op::Add;
  bool rc = false;
  bool carry = false;
  bool zero_is_register = true;
  switch (inst.OPCD)
  {
  case 12: // addic
  case 13: // addic.
    imm = static_cast<u32>(static_cast<s32>(inst.SIMM_16));
    carry = true;
    rc = inst.OPCD == 13;
    break;
  case 14: // addi
  case 15: // addis
    imm = static_cast<u32>(static_cast<s32>(inst.SIMM_16));
    if (inst.OPCD == 15)
      imm <<= 16;
    zero_is_register = false;
    break;
  case 24:
  case 25:
  case 26:
  case 27:
  case 28:
  case 29:
    d = inst.RA;
    a = inst.RS;
    imm = inst.OPCD & 1 ? static_cast<u32>(inst.UIMM) << 16 : inst.UIMM;
    op = inst.OPCD < 26 ? Op::Or : inst.OPCD < 28 ? Op::Xor : Op::And;
    rc = inst.OPCD >= 28;
    break;
  default:
    FallBackToInterpreter(inst);
    return;
  }

  // li, lis
  if (a == 0 && !zero_is_register)
  {
    RCX64Reg Rd = gpr.BindRegister(d, RegAccess::Write);
    RegCache::Realize(Rd);
    MOV(32, Rd.Operand(), Imm32(imm));
    return;
  }

  const bool wants_carry = carry && js.op->wantsCA;
  RCOpArg Ra = gpr.UseOperand(a, RegAccess::Read);
  RCX64Reg Rd = gpr.BindRegister(d, RegAccess::Write);
  RegCache::Realize(Ra, Rd);
  const X64OpArg source = Ra.Location();
  // mr written as addi rD, rA, 0
  if (op == Op::Add && !carry && imm == 0)
  {
    if (d != a)
      MOV(32, Rd.Operand(), source);
    return;
  }
  if (op == Op::Add && !wants_carry && !rc && source.IsSimpleReg() && d != a)
  {
    LEA(32, Rd, MDisp(source.GetSimpleReg(), static_cast<s32>(imm)));
    return;
  }
  if (d != a)
    MOV(32, Rd.Operand(), source);
  switch (op)
  {
  case Op::Add:
    ADD(32, Rd.Operand(), Imm32(imm));
    break;
  case Op::Or:
    OR(32, Rd.Operand(), Imm32(imm));
    break;
  case Op::Xor:
    XOR(32, Rd.Operand(), Imm32(imm));
    break;
  case Op::And:
    AND(32, Rd.Operand(), Imm32(imm));
    break;
  }
  if (carry)
    FinalizeCarryFromFlags(!rc);
  if (rc)
    StoreRecordCR0(Rd.Operand(), op != Op::And || (imm & 0x80000000) != 0);
}

// cmp and cmpi compare signed words, cmpl and cmpli unsigned ones.
bool Jit64::IsSignedCompare(UGeckoInstruction inst)
{
  return inst.OPCD == 11 || (inst.OPCD == 31 && inst.SUBOP10 == 0);
}

// An immediate compare's comparand: cmpi's sign-extended, cmpli's zero-extended.
u32 Jit64::CompareImmediate(UGeckoInstruction inst)
{
  return IsSignedCompare(inst) ? static_cast<u32>(static_cast<s32>(inst.SIMM_16)) : inst.UIMM;
}

// The difference of a compare's operands, each widened to 64 bits as the compare's signedness
// says, in `value` (`scratch` is clobbered): its signed comparison with 0 gives the field's LT,
// GT and EQ. False when nothing was subtracted (a comparand of 0), so that the host flags are
// not yet those of the comparison.
bool Jit64::EmitCompareDifference(X64Reg value, X64Reg scratch, UGeckoInstruction inst,
                                  const X64OpArg& left, const X64OpArg& right)
{
  const bool is_signed = IsSignedCompare(inst);
  auto widen = [this, is_signed](X64Reg reg, const X64OpArg& operand)
  {
    if (operand.IsImm())
    {
      const u32 imm = static_cast<u32>(operand.ImmValue());
      MOV(64, R(reg),
          Imm64(is_signed ? static_cast<u64>(static_cast<s64>(static_cast<s32>(imm))) : imm));
    }
    else if (is_signed)
    {
      MOVSX(64, 32, reg, operand);
    }
    else
    {
      MOV(32, R(reg), operand);
    }
  };
  widen(value, left);
  if (right.IsImm())
  {
    const u32 comparand = static_cast<u32>(right.ImmValue());
    if (comparand == 0)
      return false;
    // The subtraction sign-extends its immediate: an unsigned comparand from 2^31 up (a
    // constant rB) is widened in the scratch register instead.
    if (is_signed || comparand < 0x80000000)
    {
      SUB(64, R(value), Imm32(comparand));
      return true;
    }
  }
  // A GPR's host register holds its value zero-extended already.
  if (is_signed || !right.IsSimpleReg())
  {
    widen(scratch, right);
    SUB(64, R(value), R(scratch));
  }
  else
  {
    SUB(64, R(value), right);
  }
  return true;
}

// On a way out of the block from the branch a compare's field was left to: the field is stored
// as the compare would have stored it. The compare's operands are where the register cache has
// them now: nothing between the compare and its branch writes them.
void Jit64::StoreDeferredCRField()
{
  if (m_cr_field_in_rdx < 0)
    return;
  if (m_deferred_compare != nullptr)
  {
    const UGeckoInstruction inst = m_deferred_compare->inst;
    const X64OpArg right = inst.OPCD != 31 ? Imm32(CompareImmediate(inst)) : gpr.R(inst.RB);
    EmitCompareDifference(RAX, RDX, inst, gpr.R(inst.RA), right);
  }
  else
  {
    MOV(64, R(RAX), R(RDX));
  }
  StoreCRFieldHostForm(static_cast<u32>(m_cr_field_in_rdx));
}

void Jit64::cmpXX(UGeckoInstruction inst)
{
  if (IntegerCompilersOff(inst))
    return;

  m_last_compare = js.op;
  const bool is_signed = IsSignedCompare(inst);
  const bool immediate = inst.OPCD != 31;
  const u32 field = inst.CRFD;
  const u32 operands = (1u << inst.RA) | (immediate ? 0u : 1u << inst.RB);
  // A compare whose only reader is a branch a few instructions on, past instructions that leave
  // its operands and CR alone and cannot leave the block, emits nothing: the branch compares the
  // operands, and its ways out store the field from them.
  if (!CanMergeCRBranch(field) && (js.op->gprDiscardable & operands) == 0)
  {
    if (const PPCAnalyst::CodeOp* branch = HeldCompareBranch(field, operands))
    {
      m_held_branch = branch;
      m_held_operands = operands;
      m_cr_field_in_rdx = static_cast<int>(field);
      m_deferred_compare = js.op;
      return;
    }
  }
  RCOpArg Ra = gpr.UseOperand(inst.RA, RegAccess::Read);
  RCOpArg Rb = immediate ? RCOpArg{} : gpr.UseOperand(inst.RB, RegAccess::Read);
  RegCache::Realize(Ra);
  if (!immediate)
    RegCache::Realize(Rb);

  // Both operands are widened to 64 bits, so the difference never wraps and the flags of its
  // subtraction are those of a signed comparison. A compare whose field only its merged branch
  // reads leaves the host flags of a 32-bit comparison to that branch where the operands outlive
  // it, and its ways out compute the difference again; else it forms the difference in RDX,
  // where they find it.
  const bool deferred = CanMergeCRBranch(field) && OnlyMergedBranchReadsCRField(field);
  const X64OpArg left = Ra.Location();
  const X64OpArg right = immediate ? Imm32(CompareImmediate(inst)) : Rb.Location();
  if (deferred && !left.IsImm() && (js.op->gprDiscardable & operands) == 0 &&
      (left.IsSimpleReg() || right.IsSimpleReg() || right.IsImm()))
  {
    if (left.IsSimpleReg() && right.IsImm() && right.ImmValue() == 0)
      TEST(32, left, left);
    else
      CMP(32, left, right.IsImm() ? Imm32(static_cast<u32>(right.ImmValue())) : right);
    m_merged_branch = js.op + 1;
    m_merged_test = is_signed ? MergedTest::SignedFlags : MergedTest::UnsignedFlags;
    m_cr_field_in_rdx = static_cast<int>(field);
    m_deferred_compare = js.op;
    return;
  }
  const X64Reg value = deferred ? RDX : RAX;
  const X64Reg scratch = deferred ? RAX : RDX;
  const bool subtracted = EmitCompareDifference(value, scratch, inst, left, right);
  if (deferred)
  {
    m_merged_branch = js.op + 1;
    m_merged_test = subtracted ? MergedTest::SignedFlags : MergedTest::RDX;
    m_cr_field_in_rdx = static_cast<int>(field);
    m_deferred_compare = nullptr;
    return;
  }
  if (m_summary_overflow_clear)
  {
    // With XER.SO clear the difference is the field as it stands, but for a negative one, whose
    // set top bits include SO's: the canonical LT value takes its place. The move keeps the
    // flags of the comparison for a merged branch.
    if (!subtracted)
      TEST(64, R(value), R(value));
    CMOVcc(64, value, MConst(kLessThanField), CC_L);
    MOV(64, PPCStateCRField(field), R(value));
    if (CanMergeCRBranch(field))
    {
      m_merged_branch = js.op + 1;
      m_merged_test = MergedTest::SignedFlags;
    }
    return;
  }
  const FlagsCompare retest{left, right, is_signed};
  StoreCRFieldFromRAX(field, &retest);
}

void Jit64::boolX(UGeckoInstruction inst)
{
  if (IntegerCompilersOff(inst))
    return;

  const u32 a = inst.RA;
  const u32 s = inst.RS;
  const u32 b = inst.RB;
  RCOpArg Rs = gpr.UseOperand(s, RegAccess::Read);
  RCOpArg Rb = gpr.UseOperand(b, RegAccess::Read);
  RCX64Reg Ra = gpr.BindRegister(a, a == s || a == b ? RegAccess::ReadWrite : RegAccess::Write);
  RegCache::Realize(Rs, Rb, Ra);

  // and, or, xor, nand, nor work on rA in place, with copies and zero for equal sources.
  const u32 op = inst.SUBOP10;
  if (op == 28 || op == 444 || op == 316 || op == 476 || op == 124)
  {
    if (s == b && op == 316)
    {
      XOR(32, Ra.Operand(), Ra.Operand());
    }
    else
    {
      if (a != s && a != b)
        MOV(32, Ra.Operand(), Rs.Location());
      if (s != b)
      {
        const X64OpArg other = a == b ? Rs.Location() : Rb.Location();
        if (op == 28 || op == 476)
          AND(32, Ra.Operand(), other);
        else if (op == 316)
          XOR(32, Ra.Operand(), other);
        else
          OR(32, Ra.Operand(), other);
      }
      if (op == 476 || op == 124)
        NOT(32, Ra.Operand());
    }
    if (inst.Rc)
      StoreRecordCR0(Ra.Operand(), true);
    return;
  }

  // The other forms build the result in EAX, so rA may be either source.
  switch (op)
  {
  case 28: // and
    MOV(32, R(RAX), Rs.Location());
    AND(32, R(RAX), Rb.Location());
    break;
  case 60: // andc
    MOV(32, R(RDX), Rb.Location());
    if (cpu_info.bBMI1 && !Rs.Location().IsImm())
    {
      ANDN(32, RAX, RDX, Rs.Location());
    }
    else
    {
      NOT(32, R(RDX));
      MOV(32, R(RAX), Rs.Location());
      AND(32, R(RAX), R(RDX));
    }
    break;
  case 124: // nor
    MOV(32, R(RAX), Rs.Location());
    OR(32, R(RAX), Rb.Location());
    NOT(32, R(RAX));
    break;
  case 284: // eqv
    MOV(32, R(RAX), Rs.Location());
    XOR(32, R(RAX), Rb.Location());
    NOT(32, R(RAX));
    break;
  case 316: // xor
    MOV(32, R(RAX), Rs.Location());
    XOR(32, R(RAX), Rb.Location());
    break;
  case 412: // orc
    MOV(32, R(RDX), Rb.Location());
    NOT(32, R(RDX));
    MOV(32, R(RAX), Rs.Location());
    OR(32, R(RAX), R(RDX));
    break;
  case 444: // or
    MOV(32, R(RAX), Rs.Location());
    OR(32, R(RAX), Rb.Location());
    break;
  case 476: // nand
    MOV(32, R(RAX), Rs.Location());
    AND(32, R(RAX), Rb.Location());
    NOT(32, R(RAX));
    break;
  default:
    PanicAlertFmt("WTF!");
    return;
  }
  MOV(32, Ra.Operand(), R(RAX));
  if (inst.Rc)
    StoreRecordCR0(Ra.Operand(), true);
}

void Jit64::cntlzwx(UGeckoInstruction inst)
{
  if (IntegerCompilersOff(inst))
    return;

  RCOpArg Rs = gpr.UseOperandNoImm(inst.RS, RegAccess::Read);
  RCX64Reg Ra = gpr.BindRegister(inst.RA, RegAccess::Write);
  RegCache::Realize(Rs, Ra);
  if (cpu_info.bLZCNT)
  {
    LZCNT(32, Ra, Rs.Location());
  }
  else
  {
    BSR(32, Ra, Rs.Location());
    const X64JumpFixup nonzero = J_CCForward(CC_NZ);
    MOV(32, Ra.Operand(), Imm32(63));
    SetJumpTarget(nonzero);
    XOR(32, Ra.Operand(), Imm8(31));
  }
  if (inst.Rc)
    StoreRecordCR0(Ra.Operand(), false);
}

void Jit64::extsXx(UGeckoInstruction inst)
{
  if (IntegerCompilersOff(inst))
    return;

  const int size = inst.SUBOP10 == 954 ? 8 : 16;
  RCOpArg Rs = gpr.UseOperandNoImm(inst.RS, RegAccess::Read);
  RCX64Reg Ra = gpr.BindRegister(inst.RA, RegAccess::Write);
  RegCache::Realize(Rs, Ra);
  MOVSX(32, size, Ra, Rs.Location());
  if (inst.Rc)
    StoreRecordCR0(Ra.Operand(), true);
}

// slw, srw: 64-bit shifts of the zero-extended source by the 6-bit count give 0 for counts
// 32-63 without a branch.
void Jit64::slwx_srwx(UGeckoInstruction inst)
{
  if (IntegerCompilersOff(inst))
    return;

  const bool left = inst.SUBOP10 == 24;
  // RCX is locked whenever the count may be a register: the known-value record and the place
  // the cache realizes are decided apart.
  RCX64Reg rcx;
  const bool use_cl = !cpu_info.bBMI2;
  if (use_cl)
    rcx = gpr.ScratchRegister(RCX);
  RCOpArg Rs = gpr.UseOperand(inst.RS, RegAccess::Read);
  RCOpArg Rb = gpr.UseOperand(inst.RB, RegAccess::Read);
  RCX64Reg Ra = gpr.BindRegister(inst.RA, RegAccess::Write);
  RegCache::Realize(Rs, Rb, Ra);
  if (use_cl)
    RegCache::Realize(rcx);

  MOV(32, R(RAX), Rs.Location());
  const X64OpArg count = Rb.Location();
  if (count.IsImm())
  {
    const u32 n = static_cast<u32>(count.ImmValue()) & 63;
    if (n >= 32)
      XOR(32, R(RAX), R(RAX));
    else if (n != 0)
      left ? SHL(32, R(RAX), Imm8(static_cast<u8>(n))) : SHR(32, R(RAX), Imm8(static_cast<u8>(n)));
  }
  else if (cpu_info.bBMI2)
  {
    MOV(32, R(RDX), count);
    left ? SHLX(64, RAX, R(RAX), RDX) : SHRX(64, RAX, R(RAX), RDX);
  }
  else
  {
    MOV(32, R(RCX), count);
    left ? SHL(64, R(RAX), R(CL)) : SHR(64, R(RAX), R(CL));
  }
  // The 32-bit move drops what a left shift moved into the upper half.
  MOV(32, Ra.Operand(), R(RAX));
  if (inst.Rc)
    StoreRecordCR0(Ra.Operand(), true);
}

// sraw, srawi: the source is shifted in the upper half of RAX, so the bits shifted out land in
// the lower half; CA is set when the result is negative and one of them is set.
void Jit64::srawx_srawix(UGeckoInstruction inst)
{
  if (IntegerCompilersOff(inst))
    return;

  const bool immediate = inst.SUBOP10 == 824;
  const bool use_cl = !immediate && !cpu_info.bBMI2;
  RCX64Reg rcx;
  if (use_cl)
    rcx = gpr.ScratchRegister(RCX);
  RCOpArg Rs = gpr.UseOperand(inst.RS, RegAccess::Read);
  RCOpArg Rb = immediate ? RCOpArg{} : gpr.UseOperand(inst.RB, RegAccess::Read);
  RCX64Reg Ra = gpr.BindRegister(inst.RA, RegAccess::Write);
  RegCache::Realize(Rs, Ra);
  if (!immediate)
    RegCache::Realize(Rb);
  if (use_cl)
    RegCache::Realize(rcx);

  MOV(32, R(RAX), Rs.Location());
  SHL(64, R(RAX), Imm8(32));
  const X64OpArg count = immediate ? Imm32(inst.SH) : Rb.Location();
  if (count.IsImm())
  {
    const u32 n = static_cast<u32>(count.ImmValue()) & 63;
    if (n != 0)
      SAR(64, R(RAX), Imm8(static_cast<u8>(n)));
  }
  else if (cpu_info.bBMI2)
  {
    MOV(32, R(RDX), count);
    SARX(64, RAX, R(RAX), RDX);
  }
  else
  {
    MOV(32, R(RCX), count);
    SAR(64, R(RAX), R(CL));
  }
  MOV(32, R(RDX), R(RAX));
  SHR(64, R(RAX), Imm8(32));
  TEST(32, R(RAX), R(RDX));
  SETcc(CC_NZ, PPCSTATE(xer_ca));
  MOV(32, Ra.Operand(), R(RAX));
  if (inst.Rc)
    StoreRecordCR0(Ra.Operand(), true);
}

void Jit64::rlwinmx(UGeckoInstruction inst)
{
  if (IntegerCompilersOff(inst))
    return;

  const u32 a = inst.RA;
  const u32 s = inst.RS;
  const u32 sh = inst.SH;
  const u32 mask = RotationMask(inst.MB, inst.ME);
  const bool left_shift = sh != 0 && inst.MB == 0 && inst.ME == 31 - sh;
  const bool right_shift = inst.ME == 31 && inst.MB == 32 - sh && sh != 0;

  RCOpArg Rs = gpr.UseOperand(s, RegAccess::Read);
  RCX64Reg Ra = gpr.BindRegister(a, RegAccess::Write);
  RegCache::Realize(Rs, Ra);
  const X64OpArg source = Rs.Location();
  bool sign_extend = true;
  const u32 width = mask == 0xFF ? 8 : mask == 0xFFFF ? 16 : 0;
  if (width != 0 && sh % width == 0 && !source.IsImm() && !source.IsSimpleReg())
  {
    // rS is only in the guest state: load the byte or halfword that lands on the mask.
    X64OpArg narrow = source;
    if (sh != 0)
      narrow.offset += (32 - sh) / 8;
    MOVZX(32, static_cast<int>(width), Ra, narrow);
    sign_extend = false;
  }
  else if (left_shift && a != s && source.IsSimpleReg() && sh <= 3)
  {
    LEA(32, Ra, MScaled(source.GetSimpleReg(), 1 << sh, 0));
  }
  else if (left_shift)
  {
    if (a != s)
      MOV(32, Ra.Operand(), source);
    SHL(32, Ra.Operand(), Imm8(static_cast<u8>(sh)));
  }
  else if (right_shift)
  {
    if (a != s)
      MOV(32, Ra.Operand(), source);
    SHR(32, Ra.Operand(), Imm8(static_cast<u8>(inst.MB)));
    sign_extend = false;
  }
  else
  {
    EmitRotateLeft(32, Ra, source, sh);
    AndWithMask(Ra, mask);
    sign_extend = (mask & 0x80000000) != 0;
  }
  if (inst.Rc)
    StoreRecordCR0(Ra.Operand(), sign_extend);
}

void Jit64::rlwimix(UGeckoInstruction inst)
{
  if (IntegerCompilersOff(inst))
    return;

  const u32 a = inst.RA;
  const u32 s = inst.RS;
  const u32 sh = inst.SH;
  const u32 mask = RotationMask(inst.MB, inst.ME);
  RCOpArg Rs = gpr.UseOperand(s, RegAccess::Read);
  RCX64Reg Ra = gpr.BindRegister(a, RegAccess::ReadWrite);
  RegCache::Realize(Rs, Ra);
  const X64OpArg source = Rs.Location();
  if (mask == 0xFFFFFFFF)
  {
    EmitRotateLeft(32, Ra, source, sh);
  }
  else if (source.IsImm())
  {
    AndWithMask(Ra, ~mask);
    OR(32, Ra.Operand(),
       Imm32(std::rotl(static_cast<u32>(source.ImmValue()), static_cast<int>(sh)) & mask));
  }
  else if (mask != 0 && !(a == s && sh == 0))
  {
    EmitRotateLeft(32, RAX, source, sh);
    AndWithMask(RAX, mask);
    AndWithMask(Ra, ~mask);
    OR(32, Ra.Operand(), R(RAX));
  }
  if (inst.Rc)
    StoreRecordCR0(Ra.Operand(), true);
}

void Jit64::rlwnmx(UGeckoInstruction inst)
{
  if (IntegerCompilersOff(inst))
    return;

  const u32 mask = RotationMask(inst.MB, inst.ME);
  RCX64Reg rcx = gpr.ScratchRegister(RCX);
  RCOpArg Rs = gpr.UseOperand(inst.RS, RegAccess::Read);
  RCOpArg Rb = gpr.UseOperand(inst.RB, RegAccess::Read);
  RCX64Reg Ra = gpr.BindRegister(inst.RA, RegAccess::Write);
  RegCache::Realize(Rs, Rb, Ra, rcx);

  const X64OpArg count = Rb.Location();
  if (count.IsImm())
  {
    EmitRotateLeft(32, RAX, Rs.Location(), static_cast<u32>(count.ImmValue()) & 31);
  }
  else
  {
    MOV(32, R(RCX), count);
    MOV(32, R(RAX), Rs.Location());
    ROL(32, R(RAX), R(CL));
  }
  AndWithMask(RAX, mask);
  MOV(32, Ra.Operand(), R(RAX));
  if (inst.Rc)
    StoreRecordCR0(Ra.Operand(), true);
}
