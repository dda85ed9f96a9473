// Compilers of the floating-point arithmetic, sign, move, select, round-to-single, compare,
// convert and estimate instructions.
//
// Each compiled instruction gives the interpreter's result bit for bit, FPSCR included. The
// inline path computes the value with the host's SSE operations, which agree with the guest's
// rules for normal operands and results (the host rounding mode follows FPSCR RN). Whatever
// the inline path does not cover (NaNs, infinities, zero divisors, results near or below the
// smallest normal, inexact conversions) is handed in far code to the guest's own rules, which
// the interpreter calls as well.

#include <bit>

#include "Common/Config/Config.h"
#include "Common/Host/CPUDetect.h"
#include "Common/x64/x64ABI.h"
#include "Common/x64/x64Emitter.h"
#include "Core/Config/MainSettings.h"
#include "Core/PowerPC/ConditionRegister.h"
#include "Core/PowerPC/Interpreter/Interpreter_FPUtils.h"
#include "Core/PowerPC/Jit64/Jit.h"
#include "Core/PowerPC/Jit64Common/Jit64PowerPCState.h"
#include "Core/PowerPC/PowerPC.h"
#include "GuestFloat/GuestFloat.h"
#include "PPCDecode/Gekko.h"

using namespace Common;

using RCOpArg = RegCache::LockedOpArg;
using RCX64Reg = RegCache::LockedX64Reg;

namespace
{
alignas(16) constexpr u64 kSignBit[2] = {0x8000000000000000, 0};
alignas(16) constexpr u64 kMagnitude[2] = {0x7FFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF};
alignas(16) constexpr u64 kSignBits[2] = {0x8000000000000000, 0x8000000000000000};
alignas(16) constexpr u64 kMagnitudes[2] = {0x7FFFFFFFFFFFFFFF, 0x7FFFFFFFFFFFFFFF};
// The sign bits of the two singles in the low half.
alignas(16) constexpr u32 kSingleSignBits[4] = {0x80000000, 0x80000000, 0, 0};
// Bounds of the results the inline paths take: the normal doubles, and the doubles whose
// narrowing to single is a normal single or an overflow (2^-126 <= |x| < 2^128).
alignas(16) constexpr u64 kSmallestNormalDouble[2] = {0x0010000000000000, 0x0010000000000000};
alignas(16) constexpr u64 kDoubleInfinity[2] = {0x7FF0000000000000, 0x7FF0000000000000};
alignas(16) constexpr u64 kSmallestNormalSingle[2] = {0x3810000000000000, 0x3810000000000000};
alignas(16) constexpr u64 kSingleLimit[2] = {0x47F0000000000000, 0x47F0000000000000};
// A normal multiplicand's 25 significant bits: (bits + bit 27) with the low 27 bits cleared.
alignas(16) constexpr u64 kMultiplicandRound[2] = {0x08000000, 0x08000000};
alignas(16) constexpr u64 kMultiplicandKeep[2] = {~u64{0x07FFFFFF}, ~u64{0x07FFFFFF}};

// CMPPD predicates.
constexpr u8 kLessThan = 1;
constexpr u8 kNotLessThan = 5;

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
  else if (inst.OPCD == 4 || inst.SUBOP10 == 0 || inst.SUBOP10 == 32)
  {
    // fcmpu, fcmpo, and the paired compares on the lane compiled code passed.
    const u32 code = guest_fp_compare(&env, args->a, args->b, (inst.SUBOP10 & 32) != 0);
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

double Lane(const u64 (&pair)[2], u32 lane)
{
  return std::bit_cast<double>(pair[lane]);
}

// The multiply-adds of every precision and the paired instructions, on both lanes of the
// operands in `args`: the rules the interpreter's instructions call, with its choice of lanes.
void OperandRule(Jit64::FloatRuleArgs* args, u32 hex)
{
  const UGeckoInstruction inst{hex};
  PowerPC::PowerPCState& state = *args->state;
  GuestFPEnv env = FPEnv(state);
  args->result[0] = args->old[0];
  args->result[1] = args->old[1];
  const u32 subop5 = inst.SUBOP5;
  const bool fused = subop5 >= 28 || subop5 == 14 || subop5 == 15;
  const GuestFPOp fused_op = subop5 == 28   ? GUEST_FP_MSUB
                             : subop5 == 30 ? GUEST_FP_NMSUB
                             : subop5 == 31 ? GUEST_FP_NMADD
                                            : GUEST_FP_MADD;
  if (inst.OPCD != 4)
  {
    const bool single = inst.OPCD == 59;
    double value = 0;
    const bool written =
        guest_fp_fused(&env, Lane(args->pair_a, 0), Lane(args->pair_c, 0), Lane(args->pair_b, 0),
                       single, fused_op == GUEST_FP_MSUB || fused_op == GUEST_FP_NMSUB,
                       fused_op == GUEST_FP_NMADD || fused_op == GUEST_FP_NMSUB, &value);
    CommitFPEnv(state, env);
    if (!written)
      return;
    args->result[0] = guest_fp_bits(value);
    if (single)
      args->result[1] = args->result[0];
    return;
  }

  const double a[2] = {Lane(args->pair_a, 0), Lane(args->pair_a, 1)};
  const double b[2] = {Lane(args->pair_b, 0), Lane(args->pair_b, 1)};
  double result[2];
  switch (subop5)
  {
  case 10:
  case 11:
    guest_ps_sum(&env, a[0], b[1], Lane(args->pair_c, subop5 == 10 ? 1 : 0), subop5 == 11, result);
    break;
  case 24:
    guest_ps_res(&env, b, result);
    break;
  case 26:
    guest_ps_rsqrte(&env, b, result);
    break;
  default:
  {
    // ps_muls0, ps_madds0 take c's ps0 in both lanes; ps_muls1, ps_madds1 its ps1.
    const bool lane0 = subop5 == 12 || subop5 == 14;
    const bool lane1 = subop5 == 13 || subop5 == 15;
    const double c[2] = {Lane(args->pair_c, lane1 ? 1 : 0), Lane(args->pair_c, lane0 ? 0 : 1)};
    const GuestFPOp op = fused ? fused_op : (lane0 || lane1) ? GUEST_FP_MUL : ArithOp(subop5);
    guest_ps_arith(&env, op, a, b, c, result);
    break;
  }
  }
  CommitFPEnv(state, env);
  args->result[0] = guest_fp_bits(result[0]);
  args->result[1] = guest_fp_bits(result[1]);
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

// fadd, fsub, fmul, fdiv, their single and their paired forms.
void Jit64::fp_arith(UGeckoInstruction inst)
{
  if (inst.OPCD == 4)
  {
    EmitPairedArith(inst);
    return;
  }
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

// fneg, fnabs, fabs: ps0 of FD is ps0 of FB with its sign changed; ps1 of FD is kept. The
// paired forms change both lanes, bit for bit.
void Jit64::fsign(UGeckoInstruction inst)
{
  if (inst.OPCD == 4)
  {
    if (PairedCompilersOff(inst))
      return;
    RCOpArg Rb = fpr.UseOperand(inst.FB, RegAccess::Read);
    RCX64Reg Rd = fpr.BindRegister(inst.FD, RegAccess::Write);
    RegCache::Realize(Rb, Rd);
    MOVAPS(XMM0, Rb.Location());
    switch (inst.SUBOP10)
    {
    case 40:
      XORPD(XMM0, MConst(kSignBits));
      break;
    case 136:
      ORPD(XMM0, MConst(kSignBits));
      break;
    default:
      ANDPD(XMM0, MConst(kMagnitudes));
      break;
    }
    MOVAPS(Rd, R(XMM0));
    return;
  }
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

// ps0 of FD = (a >= -0) ? c : b, a NaN selecting b; ps1 of FD is kept. ps_sel selects each
// lane so.
void Jit64::fselx(UGeckoInstruction inst)
{
  const bool paired = inst.OPCD == 4;
  if (paired ? PairedCompilersOff(inst) : FloatCompilersOff(inst))
    return;
  RCOpArg Ra = fpr.UseOperand(inst.FA, RegAccess::Read);
  RCX64Reg Rb = fpr.BindRegister(inst.FB, RegAccess::Read);
  RCX64Reg Rc = fpr.BindRegister(inst.FC, RegAccess::Read);
  RCX64Reg Rd = fpr.BindRegister(inst.FD, RegAccess::ReadWrite);
  RegCache::Realize(Ra, Rb, Rc, Rd);
  // Mask set where 0 > a or a is a NaN (not less-or-equal).
  XORPD(XMM0, R(XMM0));
  if (paired)
  {
    const X64OpArg a = Ra.Location();
    if (a.IsSimpleReg())
    {
      CMPPD(XMM0, a, 6);
    }
    else
    {
      MOVAPS(XMM1, a);
      CMPPD(XMM0, R(XMM1), 6);
    }
  }
  else
  {
    CMPSD(XMM0, Ra.Location(), 6);
  }
  MOVAPS(XMM1, R(XMM0));
  ANDPD(XMM0, Rb.Operand());
  ANDNPD(XMM1, Rc.Operand());
  ORPD(XMM1, R(XMM0));
  if (paired)
    MOVAPS(Rd, R(XMM1));
  else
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
// which also raises VXSNAN and VXVC. The paired compares ending in 1 compare the ps1 lanes.
void Jit64::fcmpX(UGeckoInstruction inst)
{
  if (FloatCompilersOff(inst))
    return;
  const bool upper = inst.OPCD == 4 && (inst.SUBOP10 & 64) != 0;
  RCX64Reg Ra = fpr.BindRegister(inst.FA, RegAccess::Read);
  RCX64Reg Rb = fpr.BindRegister(inst.FB, RegAccess::Read);
  RegCache::Realize(Ra, Rb);
  const auto& table = PowerPC::ConditionRegister::s_crTable;
  X64Reg a = Ra;
  X64Reg b = Rb;
  if (upper)
  {
    MOVHLPS(XMM0, Ra);
    MOVHLPS(XMM1, Rb);
    a = XMM0;
    b = XMM1;
  }

  AND(32, PPCSTATE(fpscr), Imm32(~static_cast<u32>(FPSCR_FPCC)));
  UCOMISD(a, R(b));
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

  EmitFloatRuleFallback(inst, {unordered}, a, b, INVALID_REG);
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

// The paired compilers fall back for the paired switch as well.
bool Jit64::PairedCompilersOff(UGeckoInstruction inst)
{
  if (!bJITPairedOff)
    return FloatCompilersOff(inst);
  FallBackToInterpreter(inst);
  return true;
}

// Hands both lanes of a, b and c (any may be INVALID_REG) and FD's pair to OperandRule and
// takes FD's new pair back into d.
void Jit64::EmitOperandRuleCall(UGeckoInstruction inst, X64Reg a, X64Reg b, X64Reg c, X64Reg d)
{
  m_float_args.state = &m_ppc_state;
  MOV(64, R(RAX), ImmPtr(&m_float_args));
  const std::pair<X64Reg, std::size_t> operands[] = {
      {a, offsetof(FloatRuleArgs, pair_a)},
      {b, offsetof(FloatRuleArgs, pair_b)},
      {c, offsetof(FloatRuleArgs, pair_c)},
      {d, offsetof(FloatRuleArgs, old)},
  };
  for (const auto& [reg, offset] : operands)
  {
    if (reg != INVALID_REG)
      MOVAPSStore(MDisp(RAX, static_cast<s32>(offset)), reg);
  }
  const u32 live = CallerSavedRegistersInUse();
  PushRegistersAndAdjustStack(live, 0);
  ABI_CallFunctionPC(&OperandRule, &m_float_args, inst.hex);
  PopRegistersAndAdjustStack(live, 0);
  MOV(64, R(RAX), ImmPtr(&m_float_args));
  MOVAPS(d, MDisp(RAX, offsetof(FloatRuleArgs, result)));
}

void Jit64::EmitOperandRuleFallback(UGeckoInstruction inst,
                                    std::initializer_list<X64JumpFixup> entries, X64Reg a, X64Reg b,
                                    X64Reg c, X64Reg d)
{
  SwitchToFarCode();
  for (const X64JumpFixup& entry : entries)
  {
    if (entry.ptr != nullptr)
      SetJumpTarget(entry);
  }
  EmitOperandRuleCall(inst, a, b, c, d);
  const X64JumpFixup back = JForward(Jump::Near);
  SwitchToNearCode();
  SetJumpTarget(back);
}

// XMM1 (ps0, or both lanes) rounded to 25 significant bits as a single-precision multiplicand;
// XMM0 is the temporary. The jump is taken for a zero or denormal lane, which the rule rounds
// its own way (infinities and NaNs leave results that the range check sends to the rule).
X64JumpFixup Jit64::EmitRoundMultiplicand(bool packed)
{
  MOVAPS(XMM0, R(XMM1));
  ANDPD(XMM0, MConst(kMagnitudes));
  CMPPD(XMM0, MConst(kSmallestNormalDouble), kLessThan);
  MOVMSKPD(EAX, R(XMM0));
  TEST(32, R(EAX), Imm32(packed ? 3 : 1));
  const X64JumpFixup special = J_CCForward(CC_NZ, Jump::Near);
  MOVAPS(XMM0, R(XMM1));
  PAND(XMM0, MConst(kMultiplicandRound));
  PADDQ(XMM1, R(XMM0));
  PAND(XMM1, MConst(kMultiplicandKeep));
  return special;
}

// The jump is taken when a lane of XMM1 (ps0, or both) is a NaN, an infinity, zero or below the
// normal range (of singles when narrowed, else of doubles), the cases the rules decide. XMM0
// and RAX, RDX are clobbered.
X64JumpFixup Jit64::EmitResultRangeCheck(bool single, bool packed)
{
  MOVAPS(XMM0, R(XMM1));
  ANDPD(XMM0, MConst(kMagnitudes));
  CMPPD(XMM0, MConst(single ? kSmallestNormalSingle : kSmallestNormalDouble), kLessThan);
  MOVMSKPD(EDX, R(XMM0));
  MOVAPS(XMM0, R(XMM1));
  ANDPD(XMM0, MConst(kMagnitudes));
  CMPPD(XMM0, MConst(single ? kSingleLimit : kDoubleInfinity), kNotLessThan);
  MOVMSKPD(EAX, R(XMM0));
  OR(32, R(EAX), R(EDX));
  TEST(32, R(EAX), Imm32(packed ? 3 : 1));
  return J_CCForward(CC_NZ, Jump::Near);
}

// Both lanes of XMM1 narrowed to singles (negated after the rounding when asked), FPRF from
// one of them, widened into d.
void Jit64::EmitStorePairedResult(X64Reg d, bool negate, bool fprf_from_ps1)
{
  CVTPD2PS(XMM1, R(XMM1));
  if (negate)
    XORPS(XMM1, MConst(kSingleSignBits));
  if (m_fprf && js.op->wantsFPRF)
  {
    if (fprf_from_ps1)
    {
      PSHUFD(XMM0, R(XMM1), 0x55);
      EmitSetFprf(XMM0, true);
    }
    else
    {
      EmitSetFprf(XMM1, true);
    }
  }
  CVTPS2PD(d, R(XMM1));
}

// fmadd, fmsub, fnmadd, fnmsub in double, single and paired precision, ps_madds0 and
// ps_madds1: d = ±(a × c ± b). With Core/UseFMA the inline path fuses on the host's FMA3 and
// takes results in the normal range that narrowing rounds once (not halfway between two
// singles) while FPSCR NI is clear; the rest, and every case on a host without FMA3, takes the
// rule, whose fused multiply-add is the C library's. Without Core/UseFMA the inline path
// multiplies and then adds, rounding twice as the host's own code would; only the cases the
// range check hands over still take the (fused) rule. Core/AccurateFmadds sends single results
// whose double lies halfway between two singles to the rule, which rounds them as one fused
// operation would; without it they are narrowed as they stand, rounding twice.
void Jit64::fmaddXX(UGeckoInstruction inst)
{
  const bool paired = inst.OPCD == 4;
  if (paired ? PairedCompilersOff(inst) : FloatCompilersOff(inst))
    return;
  const bool single = inst.OPCD != 63;
  const u32 subop5 = inst.SUBOP5;
  const bool subtract = subop5 == 28 || subop5 == 30;
  const bool negate = subop5 == 30 || subop5 == 31;
  const bool round_c = single && (js.op->fprIsSingle & (1u << inst.FC)) == 0;

  RCX64Reg Ra = fpr.BindRegister(inst.FA, RegAccess::Read);
  RCX64Reg Rb = fpr.BindRegister(inst.FB, RegAccess::Read);
  RCX64Reg Rc = fpr.BindRegister(inst.FC, RegAccess::Read);
  RCX64Reg Rd = fpr.BindRegister(inst.FD, TargetAccess(fpr, inst.FD, single));
  RegCache::Realize(Ra, Rb, Rc, Rd);

  const bool use_fma = Config::Get(Config::SESSION_USE_FMA);
  const bool accurate = single && m_accurate_fmadds;
  if (use_fma && !cpu_info.bFMA)
  {
    EmitOperandRuleCall(inst, Ra, Rb, Rc, Rd);
    return;
  }

  TEST(32, PPCSTATE(fpscr), Imm32(FPSCR_NI));
  const X64JumpFixup non_ieee = J_CCForward(CC_NZ, Jump::Near);
  if (subop5 == 14)
  {
    MOVDDUP(XMM1, Rc.Operand());
  }
  else
  {
    MOVAPS(XMM1, Rc.Operand());
    if (subop5 == 15)
      SHUFPD(XMM1, R(XMM1), 3);
  }
  X64JumpFixup special_c;
  if (round_c)
    special_c = EmitRoundMultiplicand(paired);
  if (!use_fma && paired)
  {
    MULPD(XMM1, Ra.Operand());
    if (subtract)
      SUBPD(XMM1, Rb.Operand());
    else
      ADDPD(XMM1, Rb.Operand());
  }
  else if (!use_fma)
  {
    MULSD(XMM1, Ra.Operand());
    if (subtract)
      SUBSD(XMM1, Rb.Operand());
    else
      ADDSD(XMM1, Rb.Operand());
  }
  else if (paired)
  {
    if (subtract)
      VFMSUB132PD(XMM1, Rb, Ra.Operand());
    else
      VFMADD132PD(XMM1, Rb, Ra.Operand());
  }
  else
  {
    if (subtract)
      VFMSUB132SD(XMM1, Rb, Ra.Operand());
    else
      VFMADD132SD(XMM1, Rb, Ra.Operand());
  }
  const X64JumpFixup special = EmitResultRangeCheck(single, paired);

  // A single result's double lying halfway between two singles would be rounded twice.
  X64JumpFixup halfway[2];
  for (u32 lane = 0; accurate && lane < (paired ? 2u : 1u); ++lane)
  {
    if (lane == 0)
    {
      MOVD_xmmStore(R(EAX), XMM1);
    }
    else
    {
      PSHUFD(XMM0, R(XMM1), 0x02);
      MOVD_xmmStore(R(EAX), XMM0);
    }
    AND(32, R(EAX), Imm32(0x1FFFFFFF));
    CMP(32, R(EAX), Imm32(0x10000000));
    halfway[lane] = J_CCForward(CC_E, Jump::Near);
  }

  if (paired)
  {
    EmitStorePairedResult(Rd, negate, false);
  }
  else if (single)
  {
    CVTSD2SS(XMM0, R(XMM1));
    if (negate)
      XORPS(XMM0, MConst(kSingleSignBits));
    SetFprfIfWanted(XMM0, true);
    CVTSS2SD(XMM0, R(XMM0));
    if (subop5 == 29)
    {
      // fmadds: FI tells whether narrowing changed the fused result; FR is cleared.
      MOV(32, R(EDX), PPCSTATE(fpscr));
      AND(32, R(EDX), Imm32(~kRoundingBits));
      UCOMISD(XMM0, R(XMM1));
      const X64JumpFixup exact = J_CCForward(CC_E, Jump::Short);
      OR(32, R(EDX), Imm32(FPSCR_FI));
      SetJumpTarget(exact);
      MOV(32, PPCSTATE(fpscr), R(EDX));
    }
    MOVDDUP(Rd, R(XMM0));
  }
  else
  {
    if (negate)
      XORPD(XMM1, MConst(kSignBit));
    SetFprfIfWanted(XMM1, false);
    MOVSD(Rd, R(XMM1));
  }

  EmitOperandRuleFallback(inst, {non_ieee, special_c, special, halfway[0], halfway[1]}, Ra, Rb, Rc,
                          Rd);
}
