// Compilers of the floating-point arithmetic, sign, move, select, round-to-single, compare,
// convert and estimate instructions.
//
// Each compiled instruction gives the interpreter's result bit for bit, FPSCR included. The
// inline path computes the value with the host's SSE operations, which agree with the guest's
// rules for normal operands and results (the host rounding mode follows FPSCR RN). Whatever
// the inline path does not cover (NaNs, infinities, zero divisors, results near or below the
// smallest normal, inexact conversions) is handed in far code to the guest's own rules, which
// the interpreter calls as well.

#include "Common/CPUDetect.h"
#include "Common/x64ABI.h"
#include "Common/x64Emitter.h"
#include "Core/PowerPC/ConditionRegister.h"
#include "Core/PowerPC/Decode/Gekko.h"
#include "Core/PowerPC/GuestFloat/GuestFloat.h"
#include "Core/PowerPC/Interpreter/Interpreter_FPUtils.h"
#include "Core/PowerPC/Jit64/Jit.h"
#include "Core/PowerPC/Jit64Common/Jit64PowerPCState.h"
#include "Core/PowerPC/PowerPC.h"

using namespace Common;

using RCOpArg = RegCache::LockedOpArg;
using RCX64Reg = RegCache::LockedX64Reg;

namespace
{
alignas(16) constexpr u64 kSignBit[2] = {0x8000000000000000, 0};
alignas(16) constexpr u64 kMagnitude[2] = {0x7FFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF};

constexpr u32 kRoundingBits = GUEST_FPSCR_FR | GUEST_FPSCR_FI;

GuestFPOp ArithOp(u32 subop5)
{
  switch (subop5)
  {
  case 18:
    return GUEST_FP_DIV;
  case 20:
    return GUEST_FP_SUB;
  case 21:
    return GUEST_FP_ADD;
  default:
    return GUEST_FP_MUL;
  }
}

// The guest's rule for the instruction, on the operands in `args`; FD's new pair goes to
// args->result (its old pair where the rule keeps the target). Compares write their CR field.
void FloatRule(Jit64::FloatRuleArgs* args, u32 hex)
{
  const UGeckoInstruction inst{hex};
  PowerPC::PowerPCState& state = *args->state;
  GuestFPEnv env = FPEnv(state);
  double value = 0;
  bool written = false;
  bool both = false;
  u64 bits = 0;
  bool raw = false;
  if (inst.OPCD == 59 && inst.SUBOP5 == 24)
  {
    written = guest_fp_fres(&env, args->b, &value);
    both = true;
  }
  else if (inst.OPCD == 59)
  {
    written = guest_fp_arith(&env, ArithOp(inst.SUBOP5), true, args->a, args->b, &value);
    both = true;
  }
  else if (inst.SUBOP5 == 26)
  {
    written = guest_fp_frsqrte(&env, args->b, &value);
  }
  else if (inst.SUBOP5 >= 18 && inst.SUBOP5 <= 25 && inst.SUBOP5 != 24)
  {
    written = guest_fp_arith(&env, ArithOp(inst.SUBOP5), false, args->a, args->b, &value);
  }
  else if (inst.SUBOP10 == 0 || inst.SUBOP10 == 32)
  {
    const u32 code = guest_fp_compare(&env, args->a, args->b, inst.SUBOP10 == 32);
    CommitFPEnv(state, env);
    state.cr_fields.SetField(inst.CRFD, code);
    return;
  }
  else if (inst.SUBOP10 == 12)
  {
    written = guest_fp_frsp(&env, args->b, &value);
    both = true;
  }
  else
  {
    const u32 mode = inst.SUBOP10 == 15 ? 1 : (state.fpscr & FPSCR_RN);
    written = guest_fp_fctiw(&env, args->b, mode, &bits);
    raw = true;
  }
  CommitFPEnv(state, env);
  args->result[0] = args->old[0];
  args->result[1] = args->old[1];
  if (!written)
    return;
  const u64 result = raw ? bits : guest_fp_bits(value);
  args->result[0] = result;
  if (both)
    args->result[1] = result;
}
} // namespace

// Record forms (CR1 from FPSCR) and the instructions whose floating-point exceptions the options
// deliver at once are the interpreter's.
bool Jit64::FloatCompilersOff(UGeckoInstruction inst)
{
  if (!bJITOff && !bJITFloatingPointOff && !inst.Rc && !GetFloatExceptionFlags(*js.op))
    return false;
  FallBackToInterpreter(inst);
  return true;
}

// The target's binding. Double-precision results keep ps1, so the target is read. A single
// result replaces both lanes; the rule still keeps the old pair where an enabled exception
// suppresses the write, unless the analyser found the old value dead (a later instruction
// overwrites it first).
static RegAccess TargetAccess(const FPURegCache& cache, u32 fd, bool whole)
{
  return whole && cache.GetGuestRegister(fd).IsDiscarded() ? RegAccess::Write
                                                           : RegAccess::ReadWrite;
}

void Jit64::SetFprfIfWanted(X64Reg xmm, bool single)
{
  if (m_fprf && js.op->wantsFPRF)
    EmitSetFprf(xmm, single);
}

// Hands ps0 of a and b (either may be INVALID_REG) and FD's pair (d may be INVALID_REG) to the
// guest's rule and takes FD's new pair back into d. The live registers survive the call.
void Jit64::EmitFloatRuleCall(UGeckoInstruction inst, X64Reg a, X64Reg b, X64Reg d)
{
  m_float_args.state = &m_ppc_state;
  MOV(64, R(RAX), ImmPtr(&m_float_args));
  if (a != INVALID_REG)
    MOVSDStore(MDisp(RAX, offsetof(FloatRuleArgs, a)), a);
  if (b != INVALID_REG)
    MOVSDStore(MDisp(RAX, offsetof(FloatRuleArgs, b)), b);
  if (d != INVALID_REG)
    MOVAPSStore(MDisp(RAX, offsetof(FloatRuleArgs, old)), d);
  const u32 live = CallerSavedRegistersInUse();
  PushRegistersAndAdjustStack(live, 0);
  ABI_CallFunctionPC(&FloatRule, &m_float_args, inst.hex);
  PopRegistersAndAdjustStack(live, 0);
  if (d == INVALID_REG)
    return;
  MOV(64, R(RAX), ImmPtr(&m_float_args));
  MOVAPS(d, MDisp(RAX, offsetof(FloatRuleArgs, result)));
}

// The cases an inline path leaves by the jumps `entries`: far code runs the guest's rule and comes
// back after the inline path.
void Jit64::EmitFloatRuleFallback(UGeckoInstruction inst,
                                  std::initializer_list<X64JumpFixup> entries, X64Reg a, X64Reg b,
                                  X64Reg d)
{
  SwitchToFarCode();
  for (const X64JumpFixup& entry : entries)
    SetJumpTarget(entry);
  EmitFloatRuleCall(inst, a, b, d);
  const X64JumpFixup back = JForward(Jump::Near);
  SwitchToNearCode();
  SetJumpTarget(back);
}

// fadd, fsub, fmul, fdiv and their single forms.
void Jit64::fp_arith(UGeckoInstruction inst)
{
  if (FloatCompilersOff(inst))
    return;
  const bool single = inst.OPCD == 59;
  const GuestFPOp op = ArithOp(inst.SUBOP5);
  const u32 second = op == GUEST_FP_MUL ? inst.FC : inst.FB;
  // The single multiplicand keeps 25 significant bits, unless it is known to be a single.
  const bool round_rhs = single && op == GUEST_FP_MUL && (js.op->fprIsSingle & (1u << second)) == 0;

  RCX64Reg Ra = fpr.BindRegister(inst.FA, RegAccess::Read);
  RCX64Reg Rb = fpr.BindRegister(second, RegAccess::Read);
  RCX64Reg Rd = fpr.BindRegister(inst.FD, TargetAccess(fpr, inst.FD, single));
  RegCache::Realize(Ra, Rb, Rd);

  X64JumpFixup special_operand;
  X64OpArg rhs = Rb.Operand();
  if (round_rhs)
  {
    // Inline for a normal multiplicand: (bits + bit 27) with the low 27 bits cleared.
    MOVQ_xmmStore(R(RAX), Rb);
    MOV(64, R(RDX), R(RAX));
    SHR(64, R(RDX), Imm8(52));
    TEST(32, R(EDX), Imm32(0x7FF));
    special_operand = J_CCForward(CC_Z, Jump::Near);
    MOV(64, R(RDX), R(RAX));
    AND(64, R(RDX), Imm32(0x08000000));
    ADD(64, R(RAX), R(RDX));
    AND(64, R(RAX), Imm32(static_cast<u32>(0xF8000000)));
    MOVQ_xmm(XMM1, R(RAX));
    rhs = R(XMM1);
  }

  MOVAPS(XMM0, Ra.Operand());
  switch (op)
  {
  case GUEST_FP_ADD:
    ADDSD(XMM0, rhs);
    break;
  case GUEST_FP_SUB:
    SUBSD(XMM0, rhs);
    break;
  case GUEST_FP_MUL:
    MULSD(XMM0, rhs);
    break;
  default:
    DIVSD(XMM0, rhs);
    break;
  }

  // The inline path takes results whose exponent lies in the normal range (of singles for the
  // single forms): no NaN, infinity, zero divisor or non-IEEE flush is involved.
  MOVQ_xmmStore(R(RAX), XMM0);
  SHR(64, R(RAX), Imm8(52));
  AND(32, R(EAX), Imm32(0x7FF));
  const u32 lowest = single ? 0x381 : 1;
  SUB(32, R(EAX), Imm32(lowest));
  CMP(32, R(EAX), Imm32(0x7FE - lowest));
  const X64JumpFixup special = J_CCForward(CC_A, Jump::Near);

  if (single)
  {
    CVTSD2SS(XMM0, R(XMM0));
    SetFprfIfWanted(XMM0, true);
    CVTSS2SD(XMM0, R(XMM0));
    MOVDDUP(Rd, R(XMM0));
  }
  else
  {
    SetFprfIfWanted(XMM0, false);
    MOVSD(Rd, R(XMM0));
  }
  if (op == GUEST_FP_MUL)
    AND(32, PPCSTATE(fpscr), Imm32(~kRoundingBits));

  EmitFloatRuleFallback(inst, {special, special_operand}, Ra, Rb, Rd);
}

// fneg, fnabs, fabs: ps0 of FD is ps0 of FB with its sign changed; ps1 of FD is kept.
void Jit64::fsign(UGeckoInstruction inst)
{
  if (FloatCompilersOff(inst))
    return;
  RCOpArg Rb = fpr.UseOperand(inst.FB, RegAccess::Read);
  RCX64Reg Rd = fpr.BindRegister(inst.FD, RegAccess::ReadWrite);
  RegCache::Realize(Rb, Rd);
  const X64OpArg source = Rb.Location();
  if (source.IsSimpleReg())
    MOVAPS(XMM0, source);
  else
    MOVSD(XMM0, source);
  switch (inst.SUBOP10)
  {
  case 40:
    XORPD(XMM0, MConst(kSignBit));
    break;
  case 136:
    ORPD(XMM0, MConst(kSignBit));
    break;
  default:
    ANDPD(XMM0, MConst(kMagnitude));
    break;
  }
  MOVSD(Rd, R(XMM0));
}

// ps0 of FD = ps0 of FB; ps1 of FD is kept.
void Jit64::fmrx(UGeckoInstruction inst)
{
  if (FloatCompilersOff(inst))
    return;
  if (inst.FD == inst.FB)
    return;
  RCOpArg Rb = fpr.UseOperand(inst.FB, RegAccess::Read);
  RCX64Reg Rd = fpr.BindRegister(inst.FD, RegAccess::ReadWrite);
  RegCache::Realize(Rb, Rd);
  const X64OpArg source = Rb.Location();
  if (source.IsSimpleReg())
    MOVSD(Rd, source);
  else
    MOVLPD(Rd, source);
}

// ps0 of FD = (a >= -0) ? c : b, a NaN selecting b; ps1 of FD is kept.
void Jit64::fselx(UGeckoInstruction inst)
{
  if (FloatCompilersOff(inst))
    return;
  RCOpArg Ra = fpr.UseOperand(inst.FA, RegAccess::Read);
  RCX64Reg Rb = fpr.BindRegister(inst.FB, RegAccess::Read);
  RCX64Reg Rc = fpr.BindRegister(inst.FC, RegAccess::Read);
  RCX64Reg Rd = fpr.BindRegister(inst.FD, RegAccess::ReadWrite);
  RegCache::Realize(Ra, Rb, Rc, Rd);
  // Mask set where 0 > a or a is a NaN (not less-or-equal).
  XORPD(XMM0, R(XMM0));
  CMPSD(XMM0, Ra.Location(), 6);
  MOVAPS(XMM1, R(XMM0));
  ANDPD(XMM0, Rb.Operand());
  ANDNPD(XMM1, Rc.Operand());
  ORPD(XMM1, R(XMM0));
  MOVSD(Rd, R(XMM1));
}

// frsp: inline when the value is a single already (not a signalling NaN, not below the
// smallest normal single); FR and FI are cleared then.
void Jit64::frspx(UGeckoInstruction inst)
{
  if (FloatCompilersOff(inst))
    return;
  RCX64Reg Rb = fpr.BindRegister(inst.FB, RegAccess::Read);
  RCX64Reg Rd = fpr.BindRegister(inst.FD, TargetAccess(fpr, inst.FD, true));
  RegCache::Realize(Rb, Rd);
  CVTSD2SS(XMM0, Rb.Operand());
  MOVAPS(XMM1, R(XMM0));
  CVTSS2SD(XMM1, R(XMM1));
  MOVQ_xmmStore(R(RAX), XMM1);
  MOVQ_xmmStore(R(RDX), Rb);
  CMP(64, R(RAX), R(RDX));
  const X64JumpFixup inexact = J_CCForward(CC_NE, Jump::Near);
  SHR(64, R(RAX), Imm8(52));
  AND(32, R(EAX), Imm32(0x7FF));
  SUB(32, R(EAX), Imm32(1));
  CMP(32, R(EAX), Imm32(0x380));
  const X64JumpFixup tiny = J_CCForward(CC_B, Jump::Near);
  AND(32, PPCSTATE(fpscr), Imm32(~kRoundingBits));
  SetFprfIfWanted(XMM0, true);
  MOVDDUP(Rd, R(XMM1));

  EmitFloatRuleFallback(inst, {inexact, tiny}, INVALID_REG, Rb, Rd);
}

// fcmpu, fcmpo: ordered outcomes inline (CR field and FPCC); a NaN operand takes the rule,
// which also raises VXSNAN and VXVC.
void Jit64::fcmpX(UGeckoInstruction inst)
{
  if (FloatCompilersOff(inst))
    return;
  RCX64Reg Ra = fpr.BindRegister(inst.FA, RegAccess::Read);
  RCX64Reg Rb = fpr.BindRegister(inst.FB, RegAccess::Read);
  RegCache::Realize(Ra, Rb);
  const auto& table = PowerPC::ConditionRegister::s_crTable;

  AND(32, PPCSTATE(fpscr), Imm32(~static_cast<u32>(FPSCR_FPCC)));
  UCOMISD(Ra, Rb.Operand());
  const X64JumpFixup unordered = J_CCForward(CC_P, Jump::Near);
  X64JumpFixup less;
  X64JumpFixup greater;
  if (inst.FA != inst.FB)
  {
    less = J_CCForward(CC_B, Jump::Short);
    greater = J_CCForward(CC_A, Jump::Short);
  }
  MOV(64, R(RAX), Imm64(table[2]));
  OR(32, PPCSTATE(fpscr), Imm32(0x2000));
  X64JumpFixup done_equal;
  X64JumpFixup done_less;
  if (inst.FA != inst.FB)
  {
    done_equal = JForward(Jump::Short);
    SetJumpTarget(less);
    MOV(64, R(RAX), Imm64(table[8]));
    OR(32, PPCSTATE(fpscr), Imm32(0x8000));
    done_less = JForward(Jump::Short);
    SetJumpTarget(greater);
    MOV(64, R(RAX), Imm64(table[4]));
    OR(32, PPCSTATE(fpscr), Imm32(0x4000));
    SetJumpTarget(done_equal);
    SetJumpTarget(done_less);
  }
  MOV(64, PPCStateCRField(inst.CRFD), R(RAX));

  EmitFloatRuleFallback(inst, {unordered}, Ra, Rb, INVALID_REG);
}

// fctiw (FPSCR RN, which the host rounding mode follows), fctiwz (toward zero): ps0 of FD takes
// the converted word under 0xFFF80000; ps1 of FD is kept. Inline for 1 <= |b| < 2^30, whose
// result is in range and not zero, with FPSCR's XX (and FX), FI and FR as the rule sets them
// while the inexact exception is disabled and no enabled exception is pending; the rest (NaNs,
// small and large magnitudes) takes the rule.
void Jit64::fctiwx(UGeckoInstruction inst)
{
  if (FloatCompilersOff(inst))
    return;
  const bool toward_zero = inst.SUBOP10 == 15;
  RCX64Reg scratch = gpr.ScratchRegister(RCX);
  RCX64Reg Rb = fpr.BindRegister(inst.FB, RegAccess::Read);
  RCX64Reg Rd = fpr.BindRegister(inst.FD, RegAccess::ReadWrite);
  RegCache::Realize(scratch, Rb, Rd);

  MOVQ_xmmStore(R(RAX), Rb);
  MOV(64, R(RDX), R(RAX));
  SHR(64, R(RDX), Imm8(52));
  AND(32, R(EDX), Imm32(0x7FF));
  SUB(32, R(EDX), Imm32(0x3FF));
  CMP(32, R(EDX), Imm32(29));
  const X64JumpFixup special = J_CCForward(CC_A, Jump::Near);
  // The fraction bits below the integer part, shifted to the top: non-zero when inexact.
  LEA(32, ECX, MDisp(RDX, 12));
  SHL(64, R(RAX), R(CL));
  if (toward_zero)
    CVTTPD2DQ(XMM0, Rb.Operand());
  else
    CVTPD2DQ(XMM0, Rb.Operand());
  TEST(64, R(RAX), R(RAX));
  const X64JumpFixup inexact = J_CCForward(CC_NZ, Jump::Short);
  AND(32, PPCSTATE(fpscr), Imm32(~kRoundingBits));
  const X64JumpFixup exact_done = JForward(Jump::Near);

  SetJumpTarget(inexact);
  TEST(32, PPCSTATE(fpscr), Imm32(FPSCR_FEX | GUEST_FPSCR_XE));
  const X64JumpFixup enabled = J_CCForward(CC_NZ, Jump::Near);
  MOV(32, R(EDX), PPCSTATE(fpscr));
  TEST(32, R(EDX), Imm32(FPSCR_XX));
  const X64JumpFixup already_inexact = J_CCForward(CC_NZ, Jump::Short);
  OR(32, R(EDX), Imm32(FPSCR_FX));
  SetJumpTarget(already_inexact);
  OR(32, R(EDX), Imm32(FPSCR_XX | FPSCR_FI));
  AND(32, R(EDX), Imm32(~static_cast<u32>(FPSCR_FR)));
  if (!toward_zero)
  {
    // Rounded away from zero (the magnitude grew) exactly when it differs from truncation.
    CVTTPD2DQ(XMM1, Rb.Operand());
    MOVD_xmmStore(R(EAX), XMM0);
    MOVD_xmmStore(R(ECX), XMM1);
    CMP(32, R(EAX), R(ECX));
    const X64JumpFixup truncated = J_CCForward(CC_E, Jump::Short);
    OR(32, R(EDX), Imm32(FPSCR_FR));
    SetJumpTarget(truncated);
  }
  MOV(32, PPCSTATE(fpscr), R(EDX));

  SetJumpTarget(exact_done);
  MOVD_xmmStore(R(EAX), XMM0);
  MOV(64, R(RDX), Imm64(GUEST_FCTIW_HIGH_WORD));
  OR(64, R(RAX), R(RDX));
  MOVQ_xmm(XMM0, R(RAX));
  MOVSD(Rd, R(XMM0));

  EmitFloatRuleFallback(inst, {special, enabled}, INVALID_REG, Rb, Rd);
}

// fres (both lanes) through the estimate routine for finite non-zero operands; zeros,
// infinities and NaNs take the rule.
void Jit64::fresx(UGeckoInstruction inst)
{
  if (FloatCompilersOff(inst))
    return;
  RCX64Reg scratch = gpr.ScratchRegister(RCX);
  RCX64Reg Rb = fpr.BindRegister(inst.FB, RegAccess::Read);
  RCX64Reg Rd = fpr.BindRegister(inst.FD, TargetAccess(fpr, inst.FD, true));
  RegCache::Realize(scratch, Rb, Rd);
  // (bits << 1) - 1 below 0xFFDFFFFFFFFFFFFF: neither zero nor the maximum exponent.
  MOVQ_xmmStore(R(RAX), Rb);
  SHL(64, R(RAX), Imm8(1));
  SUB(64, R(RAX), Imm32(1));
  MOV(64, R(RDX), Imm64(0xFFDFFFFFFFFFFFFF));
  CMP(64, R(RAX), R(RDX));
  const X64JumpFixup special = J_CCForward(CC_AE, Jump::Near);
  MOVAPS(XMM0, Rb.Operand());
  CALL(GetRoutineTable().fres);
  MOVDDUP(Rd, R(XMM0));
  if (m_fprf && js.op->wantsFPRF)
  {
    CVTSD2SS(XMM0, R(XMM0));
    EmitSetFprf(XMM0, true);
  }

  EmitFloatRuleFallback(inst, {special}, INVALID_REG, Rb, Rd);
}

// frsqrte (ps0; ps1 of FD kept) through the estimate routine for positive finite operands;
// zeros, negatives, infinities and NaNs take the rule.
void Jit64::frsqrtex(UGeckoInstruction inst)
{
  if (FloatCompilersOff(inst))
    return;
  RCX64Reg scratch = gpr.ScratchRegister(RCX);
  RCX64Reg Rb = fpr.BindRegister(inst.FB, RegAccess::Read);
  RCX64Reg Rd = fpr.BindRegister(inst.FD, RegAccess::ReadWrite);
  RegCache::Realize(scratch, Rb, Rd);
  // bits - 1 below 0x7FEFFFFFFFFFFFFF: positive, neither zero nor the maximum exponent.
  MOVQ_xmmStore(R(RAX), Rb);
  SUB(64, R(RAX), Imm32(1));
  MOV(64, R(RDX), Imm64(0x7FEFFFFFFFFFFFFF));
  CMP(64, R(RAX), R(RDX));
  const X64JumpFixup special = J_CCForward(CC_AE, Jump::Near);
  MOVAPS(XMM0, Rb.Operand());
  CALL(GetRoutineTable().frsqrte);
  MOVSD(Rd, R(XMM0));
  SetFprfIfWanted(XMM0, false);

  EmitFloatRuleFallback(inst, {special}, INVALID_REG, Rb, Rd);
}
