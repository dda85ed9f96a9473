// Data- and instruction-memory access from generated code, and the loads, stores and register
// moves built on it. DRAM, the coefficient ROM and IRAM are indexed inline; every other address
// goes to the core's own memory map, so unmapped addresses and hardware registers behave as in
// the interpreter.

#include "Common/Assert.h"
#include "Common/x64/x64ABI.h"
#include "Core/DSP/DSPCore.h"
#include "Core/DSP/DSPTables.h"
#include "Core/DSP/Jit/x64/DSPEmitter.h"

using namespace Common;

namespace DSP::JIT::x64
{
namespace
{
constexpr u16 kDRAMEnd = 0x0FFF;
constexpr u16 kCOEFEnd = 0x1FFF;
constexpr u16 kIRAMEnd = 0x0FFF;
constexpr u32 kDRAMIndexMask = 0x0FFF;
constexpr u32 kCOEFIndexMask = 0x07FF;
constexpr u32 kIRAMIndexMask = 0x0FFF;

u32 ReadDataThunk(DSPState* state, u32 address)
{
  return state->ReadDataMemory(static_cast<u16>(address));
}

void WriteDataThunk(DSPState* state, u32 address, u32 value)
{
  state->WriteDataMemory(static_cast<u16>(address), static_cast<u16>(value));
}

u32 ReadInstructionThunk(DSPState* state, u32 address)
{
  return state->ReadInstructionMemory(static_cast<u16>(address));
}

// How the LRR, SRR and ILRR families change ARn afterwards, by bits 7-8 (LRR, SRR) or 2-3
// (ILRR) of the word.
enum class Modify
{
  None,
  Down,
  Up,
  Index,
};

// The low byte as a data address: 0x0000-0x007F or the registers at 0xFF80-0xFFFF.
constexpr u16 ShortAddress(u16 inst)
{
  return static_cast<u16>(static_cast<s16>(static_cast<s8>(inst & 0xFF)));
}
} // namespace

void DSPEmitter::EmitMemoryCall(const void* function, X64OpArg address, X64Reg value)
{
  // The arguments go in only after the push: RSI and RDI may hold cached registers.
  m_cache.PushRegs();
  if (value != INVALID_REG && address.IsSimpleReg())
  {
    ParallelMoveTwo(32, ABI_PARAM2, address.GetSimpleReg(), 0, ABI_PARAM3, value);
  }
  else
  {
    if (value != INVALID_REG)
      MOV(32, R(ABI_PARAM3), R(value));
    MOV(32, R(ABI_PARAM2), address);
  }
  MOV(64, R(ABI_PARAM1), ImmPtr(&State()));
  ABI_CallFunction(function);
  m_cache.RestorePushedRegs();
}

X64JumpFixup DSPEmitter::EmitArrayRead(X64Reg address, u16 last, u32 mask, const u16* words,
                                       X64JumpFixup& beyond)
{
  CMP(16, R(address), Imm16(last));
  beyond = J_CCForward(CC_A, Jump::Near);
  AND(32, R(address), Imm32(mask));
  MOV(64, R(RCX), ImmPtr(words));
  MOVZX(32, 16, EAX, MComplex(RCX, address, SCALE_2, 0));
  return JForward(Jump::Near);
}

void DSPEmitter::EmitReadCall(const void* function, X64Reg address)
{
  DSPJitRegCache c(m_cache);
  EmitMemoryCall(function, R(address));
  MOVZX(32, 16, EAX, R(EAX));
  m_cache.FlushRegs(c, true);
}

void DSPEmitter::EmitDataRead(X64Reg address)
{
  ASSERT(address != RCX);
  X64JumpFixup not_dram;
  const X64JumpFixup dram_done =
      EmitArrayRead(address, kDRAMEnd, kDRAMIndexMask, State().dram->Words(), not_dram);
  SetJumpTarget(not_dram);
  X64JumpFixup not_coef;
  const X64JumpFixup coef_done =
      EmitArrayRead(address, kCOEFEnd, kCOEFIndexMask, State().coef->Words(), not_coef);
  SetJumpTarget(not_coef);
  EmitReadCall(reinterpret_cast<const void*>(&ReadDataThunk), address);
  SetJumpTarget(dram_done);
  SetJumpTarget(coef_done);
}

void DSPEmitter::EmitDataReadConst(u16 address)
{
  if (address <= kDRAMEnd)
  {
    MOV(64, R(RCX), ImmPtr(State().dram->Words() + (address & kDRAMIndexMask)));
    MOVZX(32, 16, EAX, MatR(RCX));
  }
  else if (address <= kCOEFEnd)
  {
    MOV(64, R(RCX), ImmPtr(State().coef->Words() + (address & kCOEFIndexMask)));
    MOVZX(32, 16, EAX, MatR(RCX));
  }
  else
  {
    EmitMemoryCall(reinterpret_cast<const void*>(&ReadDataThunk), Imm32(address));
    MOVZX(32, 16, EAX, R(EAX));
  }
}

void DSPEmitter::EmitDataWrite(X64Reg address, X64Reg value)
{
  ASSERT(address != RCX && value != RCX && address != value);
  CMP(16, R(address), Imm16(kDRAMEnd));
  const X64JumpFixup not_dram = J_CCForward(CC_A, Jump::Near);
  AND(32, R(address), Imm32(kDRAMIndexMask));
  MOV(64, R(RCX), ImmPtr(State().dram->Words()));
  MOV(16, MComplex(RCX, address, SCALE_2, 0), R(value));
  const X64JumpFixup done = JForward(Jump::Near);

  // The coefficient ROM and unmapped addresses drop the write with the core's report;
  // hardware registers take it.
  SetJumpTarget(not_dram);
  DSPJitRegCache c(m_cache);
  EmitMemoryCall(reinterpret_cast<const void*>(&WriteDataThunk), R(address), value);
  m_cache.FlushRegs(c, true);
  SetJumpTarget(done);
}

void DSPEmitter::EmitDataWriteConst(u16 address, X64Reg value)
{
  if (address <= kDRAMEnd)
  {
    MOV(64, R(RCX), ImmPtr(State().dram->Words() + (address & kDRAMIndexMask)));
    MOV(16, MatR(RCX), R(value));
  }
  else
  {
    EmitMemoryCall(reinterpret_cast<const void*>(&WriteDataThunk), Imm32(address), value);
  }
}

void DSPEmitter::EmitReadIMEM(X64Reg address)
{
  ASSERT(address != RCX);
  X64JumpFixup not_iram;
  const X64JumpFixup done =
      EmitArrayRead(address, kIRAMEnd, kIRAMIndexMask, State().iram->Words(), not_iram);
  // IROM, and the report and 0 of every other address.
  SetJumpTarget(not_iram);
  EmitReadCall(reinterpret_cast<const void*>(&ReadInstructionThunk), address);
  SetJumpTarget(done);
}

namespace
{
void EmitModify(DSPEmitter& e, int n, Modify modify)
{
  switch (modify)
  {
  case Modify::None:
    break;
  case Modify::Down:
    e.EmitStepAddressRegisterDown(n);
    break;
  case Modify::Up:
    e.EmitStepAddressRegisterUp(n);
    break;
  case Modify::Index:
    e.EmitAddToAddressRegister(n, n);
    break;
  }
}
} // namespace

void DSPEmitter::lri(u16 inst)
{
  const int reg = inst & 0x1F;
  EmitWriteRegisterImm(reg, ImmediateWord());
  EmitExtendOnLoad(reg);
}

void DSPEmitter::lris(u16 inst)
{
  const int reg = DSP_REG_AXL0 + ((inst >> 8) & 0x7);
  EmitWriteRegisterImm(reg, ShortAddress(inst));
  EmitExtendOnLoad(reg);
}

void DSPEmitter::mrr(u16 inst)
{
  const int dest = (inst >> 5) & 0x1F;
  EmitReadRegister(inst & 0x1F, EDX, RegisterExtension::None);
  EmitWriteRegister(dest, EDX);
  EmitExtendOnLoad(dest);
}

void DSPEmitter::lr(u16 inst)
{
  const int reg = inst & 0x1F;
  EmitDataReadConst(ImmediateWord());
  MOV(32, R(EDX), R(EAX));
  EmitWriteRegister(reg, EDX);
  EmitExtendOnLoad(reg);
}

void DSPEmitter::sr(u16 inst)
{
  const u16 address = ImmediateWord();
  EmitReadRegister(inst & 0x1F, EDX, RegisterExtension::Zero);
  EmitDataWriteConst(address, EDX);
}

void DSPEmitter::si(u16 inst)
{
  MOV(32, R(EDX), Imm32(ImmediateWord()));
  EmitDataWriteConst(ShortAddress(inst), EDX);
}

void DSPEmitter::lrr(u16 inst)
{
  // LRR, LRRD, LRRI, LRRN: the update applies to ARn as the load left it.
  const int reg = inst & 0x1F;
  const int n = (inst >> 5) & 0x3;
  const X64Reg address = m_cache.GetFreeXReg();
  m_cache.ReadReg(DSP_REG_AR0 + n, address, RegisterExtension::Zero);
  EmitDataRead(address);
  m_cache.PutXReg(address);
  MOV(32, R(EDX), R(EAX));
  EmitWriteRegister(reg, EDX);
  EmitExtendOnLoad(reg);
  EmitModify(*this, n, static_cast<Modify>((inst >> 7) & 0x3));
}

void DSPEmitter::srr(u16 inst)
{
  // SRR, SRRD, SRRI, SRRN: the source is read (a stack pops) before ARn.
  const int n = (inst >> 5) & 0x3;
  EmitReadRegister(inst & 0x1F, EDX, RegisterExtension::Zero);
  const X64Reg address = m_cache.GetFreeXReg();
  m_cache.ReadReg(DSP_REG_AR0 + n, address, RegisterExtension::Zero);
  EmitDataWrite(address, EDX);
  m_cache.PutXReg(address);
  EmitModify(*this, n, static_cast<Modify>((inst >> 7) & 0x3));
}

X64Reg DSPEmitter::EmitPagedAddress(u16 inst)
{
  // The page in CR and the low byte.
  const X64Reg address = m_cache.GetFreeXReg();
  m_cache.ReadReg(DSP_REG_CR, address, RegisterExtension::Zero);
  SHL(32, R(address), Imm8(8));
  OR(32, R(address), Imm32(inst & 0xFF));
  return address;
}

void DSPEmitter::EmitStorePaged(u16 inst, int source)
{
  EmitReadRegister(source, EDX, RegisterExtension::Zero);
  const X64Reg address = EmitPagedAddress(inst);
  EmitDataWrite(address, EDX);
  m_cache.PutXReg(address);
}

void DSPEmitter::lrs(u16 inst)
{
  const int reg = DSP_REG_AXL0 + ((inst >> 8) & 0x7);
  const X64Reg address = EmitPagedAddress(inst);
  EmitDataRead(address);
  m_cache.PutXReg(address);
  MOV(32, R(EDX), R(EAX));
  EmitWriteRegister(reg, EDX);
  EmitExtendOnLoad(reg);
}

void DSPEmitter::srs(u16 inst)
{
  EmitStorePaged(inst, DSP_REG_ACL0 + ((inst >> 8) & 0x3));
}

void DSPEmitter::srsh(u16 inst)
{
  EmitStorePaged(inst, DSP_REG_ACH0 + Bit(inst, 8));
}

void DSPEmitter::ilrr(u16 inst)
{
  // ILRR, ILRRD, ILRRI, ILRRN: the middle word written directly, then extended.
  const int n = inst & 0x3;
  const int reg = DSP_REG_ACM0 + Bit(inst, 8);
  const X64Reg address = m_cache.GetFreeXReg();
  m_cache.ReadReg(DSP_REG_AR0 + n, address, RegisterExtension::Zero);
  EmitReadIMEM(address);
  m_cache.PutXReg(address);
  m_cache.WriteReg(reg, R(EAX));
  EmitExtendOnLoad(reg);
  EmitModify(*this, n, static_cast<Modify>((inst >> 2) & 0x3));
}
} // namespace DSP::JIT::x64
