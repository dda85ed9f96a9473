// Compilers of the data-cache instructions and of eieio.
//
// Without data-cache emulation the touch hints and eieio compile to nothing, the store, flush
// and invalidate instructions only drop the compiled blocks of their line, and dcbz zeroes
// plain RAM directly. Everything else (the cache disabled in HID0, dcbz_l without the locked
// cache, translated or hardware addresses, the emulated data cache) goes to the rules the
// interpreter calls, with the guest PC stored for the exceptions they raise.

#include "Common/x64/x64ABI.h"
#include "Common/x64/x64Emitter.h"
#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "Core/PowerPC/Jit64/Jit.h"
#include "Core/PowerPC/Jit64Common/Jit64PowerPCState.h"
#include "Core/PowerPC/JitCommon/JitCache.h"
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
void InvalidateLine(JitInterface* jit_interface, u32 address)
{
  jit_interface->InvalidateICacheLine(address);
}

void InvalidateLines(JitInterface* jit_interface, u32 address, u32 count)
{
  jit_interface->InvalidateICacheLines(address, count);
}

constexpr u32 Bit(X64Reg reg)
{
  return 1u << static_cast<u32>(reg);
}
} // namespace

// dcbt, dcbtst: hints, nothing to do; a dcbst of the same line right after one is skipped with
// it. eieio: stores reach memory in program order already.
void Jit64::dcbt(UGeckoInstruction inst)
{
  // The pipe's pending bytes are not held back past the barrier.
  if (inst.SUBOP10 == 854 && js.gatherPipeBytes != 0)
    js.mustCheckGatherPipe = true;
  if (LoadStoreCompilersOff(inst) || inst.SUBOP10 == 854 || js.instructionsLeft < 1)
    return;
  PPCAnalyst::CodeOp& next = js.op[1];
  if (next.inst.OPCD == 31 && next.inst.SUBOP10 == 54 && next.inst.RA == inst.RA &&
      next.inst.RB == inst.RB)
  {
    next.skip = true;
  }
}

// dcbst, dcbf: the blocks compiled from the line go. dcbi (privileged) and the emulated data
// cache are the interpreter's.
//
// A loop of them over consecutive lines (dcbX 0, rB; addi rB, rB, 32; bdnz back to the dcbX)
// runs as one call for as many iterations as CTR and the slice's remaining cycles allow; CTR,
// rB and the cycles are advanced by the iterations done, and the addi and bdnz then run once
// more as compiled.
void Jit64::dcbx(UGeckoInstruction inst)
{
  if (LoadStoreCompilersOff(inst))
    return;
  if (inst.SUBOP10 == 470 || m_ppc_state.m_enable_dcache)
  {
    FallBackToInterpreter(inst);
    return;
  }
  const PPCAnalyst::CodeOp* next = js.op + 1;
  const bool make_loop = inst.RA == 0 && inst.RB != 0 && js.instructionsLeft >= 2 &&
                         (next[0].inst.hex & 0xFC00FFFF) == 0x38000020 &&
                         next[0].inst.RD == inst.RB && next[0].inst.RA == inst.RB &&
                         next[1].inst.hex == 0x4200FFF8;
  if (!make_loop)
  {
    RCOpArg Ra = inst.RA == 0 ? RCOpArg(0u) : gpr.UseOperand(inst.RA, RegAccess::Read);
    RCOpArg Rb = gpr.UseOperand(inst.RB, RegAccess::Read);
    RCX64Reg address = gpr.ScratchRegister();
    RegCache::Realize(Ra, Rb, address);
    MOVSum(32, address, Ra.Location(), Rb.Location());
    const X64Reg address_reg = address;
    Ra.Unlock();
    Rb.Unlock();
    address.Unlock();
    EmitInvalidateLines(address_reg, INVALID_REG);
    return;
  }

  const u32 cycles =
      js.op->opinfo->num_cycles + next[0].opinfo->num_cycles + next[1].opinfo->num_cycles;
  RCX64Reg Rb = gpr.BindRegister(inst.RB, RegAccess::ReadWrite);
  RCX64Reg count = gpr.ScratchRegister();
  RCX64Reg divisor = gpr.ScratchRegister();
  RegCache::Realize(Rb, count, divisor);
  // EDX = the iterations beyond this one: the smaller of CTR - 1 (CTR 0 counts as 2^32) and
  // the whole iterations the remaining cycles pay for; none when the slice is used up.
  XOR(32, R(EDX), R(EDX));
  MOV(32, R(EAX), DowncountOperand());
  TEST(32, R(EAX), R(EAX));
  const X64JumpFixup used_up = J_CCForward(CC_LE, Jump::Short);
  MOV(32, R(count), PPCStateSPR(SPR_CTR));
  MOV(32, R(divisor), Imm32(cycles));
  DIV(32, R(divisor));
  LEA(32, EDX, MDisp(count, -1));
  CMP(32, R(EAX), R(EDX));
  CMOVcc(32, EDX, R(EAX), CC_B);
  SUB(32, R(count), R(EDX));
  MOV(32, PPCStateSPR(SPR_CTR), R(count));
  MOV(32, R(EAX), R(EDX));
  IMUL(32, EAX, R(divisor));
  SUB(32, DowncountOperand(), R(EAX));
  SetJumpTarget(used_up);
  LEA(32, count, MDisp(RDX, 1));
  // The divisor's register holds the address from here on.
  MOV(32, R(divisor), Rb.Operand());
  SHL(32, R(EDX), Imm8(5));
  ADD(32, Rb.Operand(), R(EDX));
  // The exit flushes the caches, which takes them unlocked; nothing is emitted between.
  const X64Reg lines = count;
  const X64Reg address = divisor;
  Rb.Unlock();
  count.Unlock();
  divisor.Unlock();
  EmitInvalidateLines(address, lines);
}

// Drops the compiled blocks of `count` lines from `address` (INVALID_REG: one line); both
// registers are the caller's scratch. Lines whose valid bit is clear hold no compiled code and
// cost no call; a translated address that no instruction BAT maps goes to the call, which
// translates it. After the call the host stack is back at the dispatcher's, since the
// return-address predictions may name the blocks that went; when the running block went with
// them, it leaves for the next instruction through the dispatcher instead of running on.
void Jit64::EmitInvalidateLines(X64Reg address, X64Reg count)
{
  const bool translated = (m_ppc_state.msr & MSR::IR) != 0;
  const u8* loop = GetCodePtr();
  MOV(32, R(EAX), R(address));
  X64JumpFixup unmapped;
  if (translated)
  {
    unmapped = EmitBatLookup(RAX, RDX, m_mmu.GetIBATTable().data());
    MOV(32, R(EDX), R(address));
    AND(32, R(EDX), Imm32(PowerPC::BAT_PAGE_SIZE - 1));
    AND(32, R(EAX), Imm32(PowerPC::BAT_RESULT_MASK));
    OR(32, R(EAX), R(EDX));
  }
  // The valid-line bits: one 32-bit word per 1 KiB of physical space, a bit per 32 bytes.
  SHR(32, R(EAX), Imm8(10));
  MOV(64, R(RDX), ImmPtr(m_block_cache.GetBlockBitSet()));
  MOV(32, R(EAX), MComplex(RDX, RAX, SCALE_4, 0));
  MOV(32, R(EDX), R(address));
  SHR(32, R(EDX), Imm8(5));
  BT(32, R(EAX), R(EDX));
  const X64JumpFixup compiled = J_CCForward(CC_C, Jump::Near);
  if (count != INVALID_REG)
  {
    ADD(32, R(address), Imm8(32));
    SUB(32, R(count), Imm8(1));
    J_CC(CC_NZ, loop);
  }
  const u8* done = GetCodePtr();

  SwitchToFarCode();
  SetJumpTarget(compiled);
  if (translated)
    SetJumpTarget(unmapped);
  u8* const retired = m_block_cache.GetBlockRetiredFlagPtr();
  MOV(64, R(RAX), ImmPtr(retired));
  MOV(8, MatR(RAX), Imm8(0));
  const u32 live = CallerSavedRegistersInUse() &
                   ~(Bit(RDX) | Bit(address) | (count != INVALID_REG ? Bit(count) : 0));
  PushRegistersAndAdjustStack(live, 0);
  // The third argument first: the count may sit in the second's register, the address not in
  // the third's (RDX is never a cached register).
  if (count != INVALID_REG)
    MOV(32, R(ABI_PARAM3), R(count));
  MOV(32, R(ABI_PARAM2), R(address));
  MOV(64, R(ABI_PARAM1), ImmPtr(&m_system.GetJitInterface()));
  if (count != INVALID_REG)
    ABI_CallFunction(reinterpret_cast<const void*>(&InvalidateLines));
  else
    ABI_CallFunction(reinterpret_cast<const void*>(&InvalidateLine));
  PopRegistersAndAdjustStack(live, 0);
  MOV(64, R(RSP), PPCSTATE(stored_stack_pointer));
  MOV(64, R(RDX), ImmPtr(retired));
  CMP(8, MatR(RDX), Imm8(0));
  J_CC(CC_Z, done);
  FlushRegisterCachesOnSidePath();
  MOV(32, PPCSTATE(pc), Imm32(js.compilerPC + 4));
  EmitExceptionExit(false);
  SwitchToNearCode();
}

// dcbz, dcbz_l: 32 zero bytes at the line of (RA or 0) + RB.
void Jit64::dcbz(UGeckoInstruction inst)
{
  if (LoadStoreCompilersOff(inst))
    return;
  const bool locked = inst.OPCD == 4;
  UpdateMemoryAccessOptions();
  {
    RCOpArg Ra = inst.RA == 0 ? RCOpArg(0u) : gpr.UseOperand(inst.RA, RegAccess::Read);
    RCOpArg Rb = gpr.UseOperand(inst.RB, RegAccess::Read);
    RegCache::Realize(Ra, Rb);
    MOVSum(32, RDX, Ra.Location(), Rb.Location());
  }
  const u32 live = CallerSavedRegistersInUse();
  const bool fast = m_memory.arena && m_memory.direct_ram && m_memory.data_translation &&
                    !m_ppc_state.m_enable_dcache;
  X64JumpFixup skipped;
  std::vector<X64JumpFixup> slow;
  if (fast)
  {
    TEST(32, PPCStateSPR(SPR_HID0), Imm32(HID0::DCE));
    slow.push_back(J_CCForward(CC_Z, Jump::Near));
    if (locked)
    {
      TEST(32, PPCStateSPR(SPR_HID2), Imm32(HID2::LCE));
      slow.push_back(J_CCForward(CC_Z, Jump::Near));
    }
    else if (m_low_dcbz_hack)
    {
      // 0x80000000-0x80007FFF: the only addresses below 0x80008000 as signed numbers.
      CMP(32, R(EDX), Imm32(0x80008000));
      skipped = J_CCForward(CC_L, Jump::Near);
    }
    slow.push_back(EmitFastPathCheck(RDX, 32, live | (1u << RDX)));
    MOV(32, R(EAX), R(EDX));
    AND(32, R(EAX), Imm32(~31u));
    XORPS(XMM0, R(XMM0));
    MOVAPSStore(MComplex(RBX, RAX, SCALE_1, 0), XMM0);
    MOVAPSStore(MComplex(RBX, RAX, SCALE_1, 16), XMM0);
    SwitchToFarCode();
    for (const X64JumpFixup& fixup : slow)
      SetJumpTarget(fixup);
  }

  EmitStorePc();
  PushRegistersAndAdjustStack(live, 0);
  MOV(32, R(ABI_PARAM2), R(EDX));
  MOV(32, R(ABI_PARAM3), Imm32(locked ? 1 : 0));
  MOV(64, R(ABI_PARAM1), ImmPtr(&m_system.GetInterpreter()));
  ABI_CallFunction(&Interpreter::ZeroDataCacheLine);
  PopRegistersAndAdjustStack(live, 0);
  // A DSI leaves with the PC on the instruction; the alignment and program exceptions the rule
  // raises are delivered as the interpreter delivers them, after it.
  TEST(32, PPCSTATE(pending_exceptions), Imm32(PowerPC::ExceptionBit::DSI));
  const X64JumpFixup no_dsi = J_CCForward(CC_Z, Jump::Near);
  EmitDsiExit();
  SetJumpTarget(no_dsi);
  TEST(32, PPCSTATE(pending_exceptions),
       Imm32(PowerPC::ExceptionBit::Alignment | PowerPC::ExceptionBit::Program));
  const X64JumpFixup fine = J_CCForward(CC_Z, Jump::Near);
  FlushRegisterCachesOnSidePath();
  MOV(32, PPCSTATE(pc), Imm32(js.compilerPC + 4));
  EmitExceptionExit();
  SetJumpTarget(fine);

  if (fast)
  {
    const X64JumpFixup back = JForward(Jump::Near);
    SwitchToNearCode();
    SetJumpTarget(back);
  }
  if (skipped.ptr != nullptr)
    SetJumpTarget(skipped);
}
