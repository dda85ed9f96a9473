// Building blocks of the instruction emitters: registers by number, accumulator, AX and
// product accessors, the sign extension from bit 39 and the accumulator rounding.

#include "Core/DSP/DSPCore.h"
#include "Core/DSP/DSPTables.h"
#include "Core/DSP/Jit/x64/DSPEmitter.h"

using namespace Common;

namespace DSP::JIT::x64
{
void DSPEmitter::EmitReadAcc40(int acc, X64Reg host)
{
  m_cache.ReadReg(DSP_REG_ACC0_64 + acc, host, RegisterExtension::None);
}

void DSPEmitter::EmitWriteAcc40(int acc, X64Reg host)
{
  m_cache.WriteReg(DSP_REG_ACC0_64 + acc, R(host));
}

void DSPEmitter::EmitReadAX32(int ax, X64Reg host)
{
  m_cache.ReadReg(DSP_REG_AX0_32 + ax, host, RegisterExtension::Sign);
}

void DSPEmitter::EmitReadAXHigh(int ax, X64Reg host, RegisterExtension extend)
{
  m_cache.ReadReg(DSP_REG_AXH0 + ax, host, extend);
}

void DSPEmitter::EmitReadAXLow(int ax, X64Reg host, RegisterExtension extend)
{
  m_cache.ReadReg(DSP_REG_AXL0 + ax, host, extend);
}

void DSPEmitter::EmitReadAccMid(int acc, X64Reg host, RegisterExtension extend)
{
  m_cache.ReadReg(DSP_REG_ACM0 + acc, host, extend);
}

void DSPEmitter::EmitWriteAccMid(int acc, X64OpArg value)
{
  m_cache.WriteReg(DSP_REG_ACM0 + acc, value);
}

void DSPEmitter::EmitSignExtend40(X64Reg host)
{
  SHL(64, R(host), Imm8(24));
  SAR(64, R(host), Imm8(24));
}

void DSPEmitter::EmitReadProduct(X64Reg host)
{
  // The packed words low to high: L, M1, H, M2. The value is L, M1 and H sign-extended from
  // bit 39, plus M2 shifted left 16.
  m_cache.ReadReg(DSP_REG_PROD_64, host, RegisterExtension::None);
  const X64Reg m2 = m_cache.GetFreeXReg();
  MOV(64, R(m2), R(host));
  EmitSignExtend40(host);
  SHR(64, R(m2), Imm8(48));
  SHL(64, R(m2), Imm8(16));
  ADD(64, R(host), R(m2));
  m_cache.PutXReg(m2);
}

void DSPEmitter::EmitRoundAcc(X64Reg host)
{
  // (value + 0x7FFF + bit 16) with the low 16 bits cleared: ties round to even.
  BT(64, R(host), Imm8(16));
  ADC(64, R(host), Imm32(0x7FFF));
  AND(64, R(host), Imm32(0xFFFF0000));
}

void DSPEmitter::EmitReadProductRounded(X64Reg host)
{
  EmitReadProduct(host);
  EmitRoundAcc(host);
}

void DSPEmitter::EmitWriteProduct()
{
  SHL(64, R(RAX), Imm8(24));
  SHR(64, R(RAX), Imm8(24));
  m_cache.WriteReg(DSP_REG_PROD_64, R(RAX));
}

void DSPEmitter::EmitSignExtendAccumulator(int d)
{
  // Taking the whole accumulator sign-extends it from bit 39; putting it back dirty keeps that.
  m_cache.GetReg(DSP_REG_ACC0_64 + d);
  m_cache.PutReg(DSP_REG_ACC0_64 + d, true);
}

void DSPEmitter::EmitReadRegister(int reg, X64Reg host, RegisterExtension extend)
{
  switch (reg)
  {
  case DSP_REG_ST0:
  case DSP_REG_ST1:
  case DSP_REG_ST2:
  case DSP_REG_ST3:
    EmitStackPop(reg - DSP_REG_ST0, host);
    if (extend == RegisterExtension::Sign)
      MOVSX(64, 16, host, R(host));
    return;
  case DSP_REG_ACM0:
  case DSP_REG_ACM1:
    break;
  default:
    m_cache.ReadReg(reg, host, extend);
    return;
  }

  // In 40-bit mode a middle word whose accumulator does not fit in 32 bits reads saturated.
  // Both values are in host registers before the branches, so the cache emits nothing there.
  const X64Reg sr = m_cache.GetFreeXReg();
  m_cache.ReadReg(DSP_REG_SR, sr, RegisterExtension::Zero);
  EmitReadAcc40(reg - DSP_REG_ACM0, host);
  TEST(32, R(sr), Imm32(SR_40_MODE_BIT));
  const X64JumpFixup plain = J_CCForward(CC_Z, Jump::Near);
  MOVSX(64, 32, sr, R(host));
  CMP(64, R(sr), R(host));
  const X64JumpFixup fits = J_CCForward(CC_E, Jump::Near);
  TEST(64, R(host), R(host));
  MOV(32, R(host), Imm32(0x7FFF));
  const X64JumpFixup positive = J_CCForward(CC_G, Jump::Near);
  MOV(32, R(host), Imm32(0x8000));
  if (extend == RegisterExtension::Sign)
    MOVSX(64, 16, host, R(host));
  const X64JumpFixup negative = JForward(Jump::Near);
  SetJumpTarget(plain);
  SetJumpTarget(fits);
  SHR(64, R(host), Imm8(16));
  if (extend == RegisterExtension::Sign)
    MOVSX(64, 16, host, R(host));
  else if (extend == RegisterExtension::Zero)
    MOVZX(64, 16, host, R(host));
  SetJumpTarget(positive);
  SetJumpTarget(negative);
  m_cache.PutXReg(sr);
}

void DSPEmitter::EmitWriteRegister(int reg, X64Reg host)
{
  switch (reg)
  {
  case DSP_REG_ST0:
  case DSP_REG_ST1:
  case DSP_REG_ST2:
  case DSP_REG_ST3:
    EmitStackPush(reg - DSP_REG_ST0, host);
    return;
  default:
    m_cache.WriteReg(reg, R(host));
    if (reg == DSP_REG_ACH0 || reg == DSP_REG_ACH1)
      EmitSignExtendAccumulator(reg - DSP_REG_ACH0);
    return;
  }
}

void DSPEmitter::EmitWriteRegisterImm(int reg, u16 value)
{
  switch (reg)
  {
  case DSP_REG_ST0:
  case DSP_REG_ST1:
  case DSP_REG_ST2:
  case DSP_REG_ST3:
    MOV(32, R(EDX), Imm32(value));
    EmitStackPush(reg - DSP_REG_ST0, EDX);
    return;
  default:
    m_cache.WriteReg(reg, Imm16(value));
    if (reg == DSP_REG_ACH0 || reg == DSP_REG_ACH1)
      EmitSignExtendAccumulator(reg - DSP_REG_ACH0);
    return;
  }
}

void DSPEmitter::EmitExtendAccumulatorIf(int d, X64Reg condition, u32 mask)
{
  const int acc = DSP_REG_ACC0_64 + d;
  const X64Reg extended = m_cache.GetFreeXReg();
  const X64OpArg value = m_cache.GetReg(acc);
  MOVSX(64, 32, extended, value);
  AND(64, R(extended), Imm32(0xFFFF0000));
  TEST(32, R(condition), Imm32(mask));
  CMOVcc(64, value.GetSimpleReg(), R(extended), CC_NZ);
  m_cache.PutReg(acc, true);
  m_cache.PutXReg(extended);
}

void DSPEmitter::EmitExtendOnLoad(int reg)
{
  if (reg != DSP_REG_ACM0 && reg != DSP_REG_ACM1)
    return;
  // In 40-bit mode the high part takes the middle word's sign and the low part is cleared.
  const X64Reg sr = m_cache.GetFreeXReg();
  m_cache.ReadReg(DSP_REG_SR, sr, RegisterExtension::Zero);
  EmitExtendAccumulatorIf(reg - DSP_REG_ACM0, sr, SR_40_MODE_BIT);
  m_cache.PutXReg(sr);
}
} // namespace DSP::JIT::x64
