// The parallel operations of extended instructions. Their register results must land after the
// main instruction, as the interpreter's write-back log does: loaded and moved words wait in
// RBX, which the register cache never hands out, and are written by CommitExtendedResult.
// Stores and address-register updates happen at once: no extended main instruction touches
// data memory or the address registers.

#include "Core/DSP/DSPCore.h"
#include "Core/DSP/DSPTables.h"
#include "Core/DSP/Jit/x64/DSPEmitter.h"

using namespace Common;

namespace DSP::JIT::x64
{
namespace
{
// The staged copy of SR sits in bits 16-31 of RBX: its 40-bit mode bit is bit 30.
constexpr u32 kStagedFortyBitMode = u32{SR_40_MODE_BIT} << 16;

bool IsMiddleWord(int reg)
{
  return reg == DSP_REG_ACM0 || reg == DSP_REG_ACM1;
}
} // namespace

void DSPEmitter::StageExtendedFromRegister(int dest, int source)
{
  EmitReadRegister(source, RBX, RegisterExtension::Zero);
  m_ext_dest = dest;
}

void DSPEmitter::StageExtendedFromMemory(int dest, X64Reg address)
{
  EmitDataRead(address);
  MOV(32, R(EBX), R(EAX));
  m_ext_dest = dest;
}

void DSPEmitter::StageExtendedFromMemoryHigh(int dest, X64Reg address)
{
  EmitDataRead(address);
  SHL(32, R(EAX), Imm8(16));
  OR(32, R(EBX), R(EAX));
  m_ext_dest2 = dest;
}

void DSPEmitter::CommitExtendedResult()
{
  if (m_ext_dest != -1)
  {
    EmitWriteRegister(m_ext_dest, RBX);
    // L and LN into a middle word extend it when SR was in 40-bit mode at the extension.
    if (IsMiddleWord(m_ext_dest) && m_ext_dest2 == -1)
      EmitExtendAccumulatorIf(m_ext_dest - DSP_REG_ACM0, RBX, kStagedFortyBitMode);
  }
  m_ext_dest = -1;
  if (m_ext_dest2 != -1)
  {
    SHR(32, R(EBX), Imm8(16));
    EmitWriteRegister(m_ext_dest2, RBX);
  }
  m_ext_dest2 = -1;
}

void DSPEmitter::nr(u16 inst)
{
  const int n = inst & 0x3;
  EmitAddToAddressRegister(n, n);
}

void DSPEmitter::mv(u16 inst)
{
  StageExtendedFromRegister(DSP_REG_AXL0 + ((inst >> 2) & 0x3), DSP_REG_ACL0 + (inst & 0x3));
}

void DSPEmitter::ext_s(u16 inst)
{
  const int n = inst & 0x3;
  EmitReadRegister(DSP_REG_ACL0 + ((inst >> 3) & 0x3), EDX, RegisterExtension::Zero);
  const X64Reg address = m_cache.GetFreeXReg();
  m_cache.ReadReg(DSP_REG_AR0 + n, address, RegisterExtension::Zero);
  EmitDataWrite(address, EDX);
  m_cache.PutXReg(address);
  if ((inst & 0x04) != 0)
    EmitAddToAddressRegister(n, n);
  else
    EmitStepAddressRegisterUp(n);
}

void DSPEmitter::ext_l(u16 inst)
{
  const int n = inst & 0x3;
  const int dest = DSP_REG_AXL0 + ((inst >> 3) & 0x7);
  const X64Reg address = m_cache.GetFreeXReg();
  m_cache.ReadReg(DSP_REG_AR0 + n, address, RegisterExtension::Zero);
  StageExtendedFromMemory(dest, address);
  m_cache.PutXReg(address);
  if (IsMiddleWord(dest))
  {
    m_cache.ReadReg(DSP_REG_SR, RAX, RegisterExtension::Zero);
    SHL(32, R(EAX), Imm8(16));
    OR(32, R(EBX), R(EAX));
  }
  if ((inst & 0x04) != 0)
    EmitAddToAddressRegister(n, n);
  else
    EmitStepAddressRegisterUp(n);
}

void DSPEmitter::ls(u16 inst)
{
  // LS stores through AR3 and loads through AR0; SL the other way round.
  const bool store_through_ar0 = (inst & 0x02) != 0;
  EmitReadRegister(DSP_REG_ACM0 + (inst & 0x1), EDX, RegisterExtension::Zero);
  const X64Reg address = m_cache.GetFreeXReg();
  m_cache.ReadReg(store_through_ar0 ? DSP_REG_AR0 : DSP_REG_AR0 + 3, address,
                  RegisterExtension::Zero);
  EmitDataWrite(address, EDX);
  m_cache.ReadReg(store_through_ar0 ? DSP_REG_AR0 + 3 : DSP_REG_AR0, address,
                  RegisterExtension::Zero);
  StageExtendedFromMemory(DSP_REG_AXL0 + ((inst >> 4) & 0x3), address);
  m_cache.PutXReg(address);
  if ((inst & 0x08) != 0)
    EmitAddToAddressRegister(3, 3);
  else
    EmitStepAddressRegisterUp(3);
  if ((inst & 0x04) != 0)
    EmitAddToAddressRegister(0, 0);
  else
    EmitStepAddressRegisterUp(0);
}

void DSPEmitter::EmitPairedLoad(u16 inst, int n, int first, int second)
{
  const X64Reg address = m_cache.GetFreeXReg();
  m_cache.ReadReg(DSP_REG_AR0 + n, address, RegisterExtension::Zero);
  StageExtendedFromMemory(first, address);
  // Both addresses in registers, the choice by a conditional move: no branch for the cache.
  m_cache.ReadReg(DSP_REG_AR0 + n, RDX, RegisterExtension::Zero);
  m_cache.ReadReg(DSP_REG_AR0 + 3, address, RegisterExtension::Zero);
  MOV(32, R(EAX), R(EDX));
  XOR(32, R(EAX), R(address));
  TEST(32, R(EAX), Imm32(0xFC00));
  CMOVcc(32, address, R(EDX), CC_Z);
  StageExtendedFromMemoryHigh(second, address);
  m_cache.PutXReg(address);
  if ((inst & 0x04) != 0)
    EmitAddToAddressRegister(n, n);
  else
    EmitStepAddressRegisterUp(n);
  if ((inst & 0x08) != 0)
    EmitAddToAddressRegister(3, 3);
  else
    EmitStepAddressRegisterUp(3);
}

void DSPEmitter::ld(u16 inst)
{
  EmitPairedLoad(inst, inst & 0x3, (inst & 0x20) != 0 ? DSP_REG_AXH0 : DSP_REG_AXL0,
                 (inst & 0x10) != 0 ? DSP_REG_AXH1 : DSP_REG_AXL1);
}

void DSPEmitter::ldax(u16 inst)
{
  const int r = (inst >> 4) & 0x1;
  EmitPairedLoad(inst, (inst >> 5) & 0x1, DSP_REG_AXH0 + r, DSP_REG_AXL0 + r);
}
} // namespace DSP::JIT::x64
