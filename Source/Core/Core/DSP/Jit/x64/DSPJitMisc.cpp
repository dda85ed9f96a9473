// Address-register arithmetic (steps and index additions wrapped by the buffer length in WRn),
// the address-register instructions and the single status-bit instructions.

#include "Core/DSP/DSPCore.h"
#include "Core/DSP/DSPTables.h"
#include "Core/DSP/Jit/x64/DSPEmitter.h"

using namespace Common;

namespace DSP::JIT::x64
{
namespace
{
// SBSET and SBCLR reach SR bits 6 to 13.
u16 StatusBitOf(u16 inst)
{
  return static_cast<u16>(1 << (6 + (inst & 0x7)));
}
} // namespace

// All in 32 bits on ARn and WRn zero-extended and IXn sign-extended.

void DSPEmitter::EmitWrapMask(X64Reg mask)
{
  // M = (WRn | 1) << 1, from WRn in EDX.
  MOV(32, R(mask), R(EDX));
  OR(32, R(mask), Imm8(1));
  ADD(32, R(mask), R(mask));
}

void DSPEmitter::EmitStepAddressRegisterUp(int n)
{
  // next = AR + 1; if (AR ^ next) > M: next -= WR + 1.
  m_cache.ReadReg(DSP_REG_AR0 + n, RAX, RegisterExtension::Zero);
  m_cache.ReadReg(DSP_REG_WR0 + n, RDX, RegisterExtension::Zero);
  const X64Reg next = m_cache.GetFreeXReg();
  LEA(32, next, MDisp(RAX, 1));
  EmitWrapMask(ECX);
  XOR(32, R(EAX), R(next));
  CMP(32, R(EAX), R(ECX));
  const X64JumpFixup inside = J_CCForward(CC_BE, Jump::Near);
  SUB(32, R(next), R(EDX));
  SUB(32, R(next), Imm8(1));
  SetJumpTarget(inside);
  m_cache.WriteReg(DSP_REG_AR0 + n, R(next));
  m_cache.PutXReg(next);
}

void DSPEmitter::EmitStepAddressRegisterDown(int n)
{
  // t = AR + WR; if ((t ^ AR) & M) > WR the result is AR - 1 (that is t - WR - 1), else t.
  m_cache.ReadReg(DSP_REG_AR0 + n, RAX, RegisterExtension::Zero);
  m_cache.ReadReg(DSP_REG_WR0 + n, RDX, RegisterExtension::Zero);
  const X64Reg next = m_cache.GetFreeXReg();
  LEA(32, next, MComplex(RAX, RDX, SCALE_1, 0));
  EmitWrapMask(ECX);
  XOR(32, R(EAX), R(next));
  AND(32, R(EAX), R(ECX));
  CMP(32, R(EAX), R(EDX));
  const X64JumpFixup wrapped = J_CCForward(CC_BE, Jump::Near);
  SUB(32, R(next), R(EDX));
  SUB(32, R(next), Imm8(1));
  SetJumpTarget(wrapped);
  m_cache.WriteReg(DSP_REG_AR0 + n, R(next));
  m_cache.PutXReg(next);
}

void DSPEmitter::EmitIndexedWrap(X64Reg next, X64Reg scratch, CCFlags first_rule)
{
  // First rule: when the carried bits exceed WR, next -= WR + 1. Second rule: when
  // ((next + WR + 1) ^ next) & carried is at most WR, next += WR + 1.
  const X64JumpFixup second = J_CCForward(static_cast<CCFlags>(first_rule ^ 1), Jump::Near);
  CMP(32, R(EAX), R(EDX));
  const X64JumpFixup first_inside = J_CCForward(CC_BE, Jump::Near);
  SUB(32, R(next), R(EDX));
  SUB(32, R(next), Imm8(1));
  const X64JumpFixup first_done = JForward(Jump::Near);
  SetJumpTarget(second);
  LEA(32, scratch, MComplex(next, RDX, SCALE_1, 1));
  XOR(32, R(scratch), R(next));
  AND(32, R(scratch), R(EAX));
  CMP(32, R(scratch), R(EDX));
  const X64JumpFixup second_inside = J_CCForward(CC_A, Jump::Near);
  LEA(32, next, MComplex(next, RDX, SCALE_1, 1));
  SetJumpTarget(first_inside);
  SetJumpTarget(first_done);
  SetJumpTarget(second_inside);
}

void DSPEmitter::EmitAddToAddressRegister(int n, int ix)
{
  // next = AR + IX; carried = (next ^ AR ^ IX) & M; the first rule for IX >= 0.
  m_cache.ReadReg(DSP_REG_AR0 + n, RAX, RegisterExtension::Zero);
  m_cache.ReadReg(DSP_REG_WR0 + n, RDX, RegisterExtension::Zero);
  m_cache.ReadReg(DSP_REG_IX0 + ix, RCX, RegisterExtension::Sign);
  const X64Reg next = m_cache.GetFreeXReg();
  const X64Reg scratch = m_cache.GetFreeXReg();
  LEA(32, next, MComplex(RAX, RCX, SCALE_1, 0));
  XOR(32, R(EAX), R(next));
  XOR(32, R(EAX), R(ECX));
  EmitWrapMask(scratch);
  AND(32, R(EAX), R(scratch));
  TEST(32, R(ECX), R(ECX));
  EmitIndexedWrap(next, scratch, CC_NS);
  m_cache.WriteReg(DSP_REG_AR0 + n, R(next));
  m_cache.PutXReg(scratch);
  m_cache.PutXReg(next);
}

void DSPEmitter::EmitSubFromAddressRegister(int n)
{
  // next = AR - IX; carried = (next ^ AR ^ ~IX) & M; the first rule for IX from -32767 to -1,
  // that is ~IX below 0x7FFF unsigned.
  m_cache.ReadReg(DSP_REG_AR0 + n, RAX, RegisterExtension::Zero);
  m_cache.ReadReg(DSP_REG_WR0 + n, RDX, RegisterExtension::Zero);
  m_cache.ReadReg(DSP_REG_IX0 + n, RCX, RegisterExtension::Sign);
  const X64Reg next = m_cache.GetFreeXReg();
  const X64Reg scratch = m_cache.GetFreeXReg();
  MOV(32, R(next), R(EAX));
  SUB(32, R(next), R(ECX));
  NOT(32, R(ECX));
  XOR(32, R(EAX), R(next));
  XOR(32, R(EAX), R(ECX));
  EmitWrapMask(scratch);
  AND(32, R(EAX), R(scratch));
  CMP(32, R(ECX), Imm32(0x7FFF));
  EmitIndexedWrap(next, scratch, CC_B);
  m_cache.WriteReg(DSP_REG_AR0 + n, R(next));
  m_cache.PutXReg(scratch);
  m_cache.PutXReg(next);
}

void DSPEmitter::dar(u16 inst)
{
  EmitStepAddressRegisterDown(inst & 0x3);
}

void DSPEmitter::iar(u16 inst)
{
  EmitStepAddressRegisterUp(inst & 0x3);
}

void DSPEmitter::subarn(u16 inst)
{
  EmitSubFromAddressRegister(inst & 0x3);
}

void DSPEmitter::addarn(u16 inst)
{
  EmitAddToAddressRegister(inst & 0x3, (inst >> 2) & 0x3);
}

void DSPEmitter::sbset(u16 inst)
{
  // The cache clears SR bit 8 when it takes SR back, so a set of that bit does not stay.
  const X64OpArg sr = m_cache.GetReg(DSP_REG_SR);
  OR(16, sr, Imm16(StatusBitOf(inst)));
  m_cache.PutReg(DSP_REG_SR, true);
}

void DSPEmitter::sbclr(u16 inst)
{
  const X64OpArg sr = m_cache.GetReg(DSP_REG_SR);
  AND(16, sr, Imm16(static_cast<u16>(~StatusBitOf(inst))));
  m_cache.PutReg(DSP_REG_SR, true);
}
} // namespace DSP::JIT::x64
