// Compilers of the paired-single instructions that have no scalar counterpart: the merges, the
// paired move, the arithmetic on both lanes, the scalar-by-lane multiplies, the cross-lane sums
// and the estimates.
//
// The lanes are moved bit for bit where the guest does. Arithmetic computes both lanes with
// packed host operations; when a lane's operand or result lies outside what the host rounds as
// the guest does (NaNs, infinities, zeros, denormals), far code hands the whole instruction to
// the rules the interpreter calls, so results and FPSCR stay the interpreter's.

#include "Common/Assert.h"
#include "Common/x64/x64Emitter.h"
#include "Core/PowerPC/Jit64/Jit.h"
#include "PPCDecode/Gekko.h"

using namespace Common;

using RCOpArg = RegCache::LockedOpArg;
using RCX64Reg = RegCache::LockedX64Reg;

// ps_merge00, ps_merge01, ps_merge10, ps_merge11: d = [a.psX, b.psY].
void Jit64::ps_mergeXX(UGeckoInstruction inst)
{
  if (PairedCompilersOff(inst))
    return;
  RCOpArg Ra = fpr.UseOperand(inst.FA, RegAccess::Read);
  RCOpArg Rb = fpr.UseOperand(inst.FB, RegAccess::Read);
  RCX64Reg Rd = fpr.BindRegister(inst.FD, RegAccess::Write);
  RegCache::Realize(Ra, Rb, Rd);
  MOVAPS(XMM1, Ra.Location());
  switch (inst.SUBOP10)
  {
  case 528:
    UNPCKLPD(XMM1, Rb.Location());
    break;
  case 560:
    SHUFPD(XMM1, Rb.Location(), 2);
    break;
  case 592:
    SHUFPD(XMM1, Rb.Location(), 1);
    break;
  case 624:
    UNPCKHPD(XMM1, Rb.Location());
    break;
  default:
    ASSERT_MSG(JIT, false, "ps_merge - invalid op");
    return;
  }
  MOVAPS(Rd, R(XMM1));
}

// ps_mr: both lanes of FB, bit for bit.
void Jit64::ps_mr(UGeckoInstruction inst)
{
  if (PairedCompilersOff(inst))
    return;
  if (inst.FD == inst.FB)
    return;
  RCOpArg Rb = fpr.UseOperand(inst.FB, RegAccess::Read);
  RCX64Reg Rd = fpr.BindRegister(inst.FD, RegAccess::Write);
  RegCache::Realize(Rb, Rd);
  MOVAPS(Rd, Rb.Location());
}

// ps_add, ps_sub, ps_mul, ps_div: each lane as its single-precision instruction.
void Jit64::EmitPairedArith(UGeckoInstruction inst)
{
  if (PairedCompilersOff(inst))
    return;
  const bool multiply = inst.SUBOP5 == 25;
  const bool round_c = multiply && (js.op->fprIsSingle & (1u << inst.FC)) == 0;
  RCX64Reg Ra = fpr.BindRegister(inst.FA, RegAccess::Read);
  RCX64Reg Rb = fpr.BindRegister(multiply ? inst.FC : inst.FB, RegAccess::Read);
  RCX64Reg Rd = fpr.BindRegister(inst.FD, RegAccess::Write);
  RegCache::Realize(Ra, Rb, Rd);

  X64JumpFixup special_c;
  if (multiply)
  {
    MOVAPS(XMM1, Rb.Operand());
    if (round_c)
      special_c = EmitRoundMultiplicand(true);
    MULPD(XMM1, Ra.Operand());
  }
  else
  {
    MOVAPS(XMM1, Ra.Operand());
    switch (inst.SUBOP5)
    {
    case 18:
      DIVPD(XMM1, Rb.Operand());
      break;
    case 20:
      SUBPD(XMM1, Rb.Operand());
      break;
    default:
      ADDPD(XMM1, Rb.Operand());
      break;
    }
  }
  const X64JumpFixup special = EmitResultRangeCheck(true, true);
  EmitStorePairedResult(Rd, false, false);
  const X64Reg b = multiply ? INVALID_REG : Rb.Register();
  const X64Reg c = multiply ? Rb.Register() : INVALID_REG;
  EmitOperandRuleFallback(inst, {special_c, special}, Ra, b, c, Rd);
}

// ps_muls0, ps_muls1: d = a × [c.psN, c.psN].
void Jit64::ps_muls(UGeckoInstruction inst)
{
  if (PairedCompilersOff(inst))
    return;
  const bool round_c = (js.op->fprIsSingle & (1u << inst.FC)) == 0;
  RCX64Reg Ra = fpr.BindRegister(inst.FA, RegAccess::Read);
  RCX64Reg Rc = fpr.BindRegister(inst.FC, RegAccess::Read);
  RCX64Reg Rd = fpr.BindRegister(inst.FD, RegAccess::Write);
  RegCache::Realize(Ra, Rc, Rd);
  if (inst.SUBOP5 == 12)
  {
    MOVDDUP(XMM1, Rc.Operand());
  }
  else
  {
    MOVAPS(XMM1, Rc.Operand());
    SHUFPD(XMM1, R(XMM1), 3);
  }
  X64JumpFixup special_c;
  if (round_c)
    special_c = EmitRoundMultiplicand(true);
  MULPD(XMM1, Ra.Operand());
  const X64JumpFixup special = EmitResultRangeCheck(true, true);
  EmitStorePairedResult(Rd, false, false);
  EmitOperandRuleFallback(inst, {special_c, special}, Ra, INVALID_REG, Rc, Rd);
}

// ps_sum0: d = [a.ps0 + b.ps1, c.ps1]; ps_sum1: d = [c.ps0, a.ps0 + b.ps1]; both lanes narrowed,
// FPRF from the sum.
void Jit64::ps_sum(UGeckoInstruction inst)
{
  if (PairedCompilersOff(inst))
    return;
  const bool sum_in_ps1 = inst.SUBOP5 == 11;
  RCX64Reg Ra = fpr.BindRegister(inst.FA, RegAccess::Read);
  RCX64Reg Rb = fpr.BindRegister(inst.FB, RegAccess::Read);
  RCX64Reg Rc = fpr.BindRegister(inst.FC, RegAccess::Read);
  RCX64Reg Rd = fpr.BindRegister(inst.FD, RegAccess::Write);
  RegCache::Realize(Ra, Rb, Rc, Rd);
  MOVDDUP(XMM1, Ra.Operand());
  ADDPD(XMM1, Rb.Operand());
  if (sum_in_ps1)
    MOVSD(XMM1, Rc.Operand());
  else
    UNPCKHPD(XMM1, Rc.Operand());
  // The copied lane is narrowed too: out of the normal range it takes the rule as well.
  const X64JumpFixup special = EmitResultRangeCheck(true, true);
  EmitStorePairedResult(Rd, false, sum_in_ps1);
  EmitOperandRuleFallback(inst, {special}, Ra, Rb, Rc, Rd);
}

// ps_res, ps_rsqrte: the estimate of each lane through the rules (their special operands are
// tested on both lanes at once).
void Jit64::ps_estimate(UGeckoInstruction inst)
{
  if (FloatCompilersOff(inst))
    return;
  RCX64Reg Rb = fpr.BindRegister(inst.FB, RegAccess::Read);
  RCX64Reg Rd = fpr.BindRegister(inst.FD, RegAccess::Write);
  RegCache::Realize(Rb, Rd);
  EmitOperandRuleCall(inst, INVALID_REG, Rb, INVALID_REG, Rd);
}
