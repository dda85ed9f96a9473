// Building blocks of the instruction emitters: accumulator, AX and product accessors, the
// sign extension from bit 39 and the accumulator rounding.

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
} // namespace DSP::JIT::x64
