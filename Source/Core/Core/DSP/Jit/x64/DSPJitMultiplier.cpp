// Multiplies into the product register: the product rules of the status register (doubling
// unless bit 13 is set, unsigned MULX operands with bit 15), the multiply-accumulate forms and
// the mode instructions that set those bits.

#include "Core/DSP/DSPCore.h"
#include "Core/DSP/DSPTables.h"
#include "Core/DSP/Jit/x64/DSPEmitter.h"

using namespace Common;

namespace DSP::JIT::x64
{
void DSPEmitter::EmitMultiply()
{
  IMUL(64, RAX, R(RCX));
  const X64OpArg sr = m_cache.GetReg(DSP_REG_SR);
  TEST(16, sr, Imm16(SR_MUL_MODIFY));
  m_cache.PutReg(DSP_REG_SR, false);
  const X64JumpFixup not_doubled = J_CCForward(CC_NZ, Jump::Near);
  ADD(64, R(RAX), R(RAX));
  SetJumpTarget(not_doubled);
}

void DSPEmitter::EmitMultiplyAdd(bool subtract)
{
  EmitMultiply();
  MOV(64, R(RDX), R(RAX));
  EmitReadProduct(RAX);
  if (subtract)
    SUB(64, R(RAX), R(RDX));
  else
    ADD(64, R(RAX), R(RDX));
}

void DSPEmitter::EmitMultiplyMixedX(bool sel0_high, bool sel1_high)
{
  // RAX holds AX0.H or AX0.L, RCX AX1.H or AX1.L, sign-extended. A low word counts as
  // unsigned in the unsigned mode; the product of a 16-bit unsigned and a signed word fits in
  // 32 signed bits, so one signed 64-bit multiply serves every form.
  if (!sel0_high || !sel1_high)
  {
    const X64OpArg sr = m_cache.GetReg(DSP_REG_SR);
    TEST(16, sr, Imm16(SR_MUL_UNSIGNED));
    m_cache.PutReg(DSP_REG_SR, false);
    const X64JumpFixup is_signed = J_CCForward(CC_Z, Jump::Near);
    if (!sel0_high)
      MOVZX(64, 16, RAX, R(RAX));
    if (!sel1_high)
      MOVZX(64, 16, RCX, R(RCX));
    SetJumpTarget(is_signed);
  }
  EmitMultiply();
}

void DSPEmitter::EmitMultiplyAndAccumulate(u16 inst, int r, bool mixed, bool sel0_high,
                                           bool sel1_high)
{
  // The accumulator's new value comes from the product before this multiply; it waits in a
  // scratch register that the multiply (RAX, RCX) and the product store leave alone.
  const X64Reg kept = m_cache.GetFreeXReg();
  switch (AccumulateOf(inst))
  {
  case Accumulate::Move:
    EmitReadProduct(kept);
    break;
  case Accumulate::MoveRounded:
    EmitReadProductRounded(kept);
    break;
  case Accumulate::Add:
    EmitReadProduct(kept);
    EmitReadAcc40(r, RDX);
    ADD(64, R(kept), R(RDX));
    break;
  }
  if (mixed)
    EmitMultiplyMixedX(sel0_high, sel1_high);
  else
    EmitMultiply();
  EmitWriteProduct();
  EmitWriteAcc40(r, kept);
  m_cache.PutXReg(kept);
  if (!FlagsNeeded())
    return;
  // Flagged from the stored value, as the interpreter does.
  EmitReadAcc40(r, RAX);
  Update_SR_Register40(RAX, RDX);
}

void DSPEmitter::mul(u16 inst)
{
  const int s = Bit(inst, 11);
  EmitReadAXHigh(s, RAX);
  EmitReadAXLow(s, RCX);
  EmitMultiply();
  EmitWriteProduct();
}

void DSPEmitter::mulac(u16 inst)
{
  // MULAC, MULMV, MULMVZ.
  const int s = Bit(inst, 11);
  EmitReadAXLow(s, RAX);
  EmitReadAXHigh(s, RCX);
  EmitMultiplyAndAccumulate(inst, Bit(inst, 8), false, false, false);
}

void DSPEmitter::mulx(u16 inst)
{
  const bool sel0 = Bit(inst, 12) != 0;
  const bool sel1 = Bit(inst, 11) != 0;
  m_cache.ReadReg(sel0 ? DSP_REG_AXH0 : DSP_REG_AXL0, RAX, RegisterExtension::Sign);
  m_cache.ReadReg(sel1 ? DSP_REG_AXH1 : DSP_REG_AXL1, RCX, RegisterExtension::Sign);
  EmitMultiplyMixedX(sel0, sel1);
  EmitWriteProduct();
}

void DSPEmitter::mulxac(u16 inst)
{
  // MULXAC, MULXMV, MULXMVZ.
  const bool sel0 = Bit(inst, 12) != 0;
  const bool sel1 = Bit(inst, 11) != 0;
  m_cache.ReadReg(sel0 ? DSP_REG_AXH0 : DSP_REG_AXL0, RAX, RegisterExtension::Sign);
  m_cache.ReadReg(sel1 ? DSP_REG_AXH1 : DSP_REG_AXL1, RCX, RegisterExtension::Sign);
  EmitMultiplyAndAccumulate(inst, Bit(inst, 8), true, sel0, sel1);
}

void DSPEmitter::mulc(u16 inst)
{
  // The raw middle word, not its saturated read.
  EmitReadAccMid(Bit(inst, 12), RAX, RegisterExtension::Sign);
  EmitReadAXHigh(Bit(inst, 11), RCX);
  EmitMultiply();
  EmitWriteProduct();
}

void DSPEmitter::mulcac(u16 inst)
{
  // MULCAC, MULCMV, MULCMVZ.
  EmitReadAccMid(Bit(inst, 12), RAX, RegisterExtension::Sign);
  EmitReadAXHigh(Bit(inst, 11), RCX);
  EmitMultiplyAndAccumulate(inst, Bit(inst, 8), false, false, false);
}

void DSPEmitter::mulaxh(u16)
{
  EmitReadAXHigh(0, RAX);
  MOV(64, R(RCX), R(RAX));
  EmitMultiply();
  EmitWriteProduct();
}

void DSPEmitter::madd(u16 inst)
{
  // MADD and MSUB (bit 10).
  const int s = Bit(inst, 8);
  EmitReadAXLow(s, RAX);
  EmitReadAXHigh(s, RCX);
  EmitMultiplyAdd(Bit(inst, 10) != 0);
  EmitWriteProduct();
}

void DSPEmitter::maddc(u16 inst)
{
  // MADDC and MSUBC (bit 10).
  EmitReadAccMid(Bit(inst, 9), RAX, RegisterExtension::Sign);
  EmitReadAXHigh(Bit(inst, 8), RCX);
  EmitMultiplyAdd(Bit(inst, 10) != 0);
  EmitWriteProduct();
}

void DSPEmitter::maddx(u16 inst)
{
  // MADDX and MSUBX (bit 10): signed whatever the unsigned mode says.
  m_cache.ReadReg(Bit(inst, 9) != 0 ? DSP_REG_AXH0 : DSP_REG_AXL0, RAX, RegisterExtension::Sign);
  m_cache.ReadReg(Bit(inst, 8) != 0 ? DSP_REG_AXH1 : DSP_REG_AXL1, RCX, RegisterExtension::Sign);
  EmitMultiplyAdd(Bit(inst, 10) != 0);
  EmitWriteProduct();
}

void DSPEmitter::clrp(u16)
{
  // PROD.L 0, PROD.M1 0xFFF0, PROD.H 0xFF, PROD.M2 0x0010: the value 0. Through the cache,
  // which may hold the product in a host register.
  m_cache.WriteReg(DSP_REG_PROD_64, Imm64(0x001000FFFFF00000));
}

void DSPEmitter::srbith(u16 inst)
{
  // By bits 8-10: M2, M0, CLR15, SET15, SET16, SET40 (2 to 7); the odd ones set their bit.
  constexpr u16 kModeBits[] = {0,
                               0,
                               SR_MUL_MODIFY,
                               SR_MUL_MODIFY,
                               SR_MUL_UNSIGNED,
                               SR_MUL_UNSIGNED,
                               SR_40_MODE_BIT,
                               SR_40_MODE_BIT};
  const int mode = (inst >> 8) & 0x7;
  if (kModeBits[mode] == 0)
    return;
  const X64OpArg sr = m_cache.GetReg(DSP_REG_SR);
  if ((mode & 1) != 0)
    OR(16, sr, Imm16(kModeBits[mode]));
  else
    AND(16, sr, Imm16(static_cast<u16>(~kModeBits[mode])));
  m_cache.PutReg(DSP_REG_SR, true);
}
} // namespace DSP::JIT::x64
