// Compilers of the data-cache instructions and of eieio.
//
// Without data-cache emulation the touch hints and eieio compile to nothing, the store, flush
// and invalidate instructions only drop the compiled blocks of their line, and dcbz zeroes
// plain RAM directly. Everything else (the cache disabled in HID0, dcbz_l without the locked
// cache, translated or hardware addresses, the emulated data cache) goes to the rules the
// interpreter calls, with the guest PC stored for the exceptions they raise.

#include "Common/x64ABI.h"
#include "Common/x64Emitter.h"
#include "Core/PowerPC/Decode/Gekko.h"
#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "Core/PowerPC/Jit64/Jit.h"
#include "Core/PowerPC/Jit64Common/Jit64PowerPCState.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"

using namespace Common;

using RCOpArg = RegCache::LockedOpArg;

namespace
{
void InvalidateLine(JitInterface* jit_interface, u32 address)
{
  jit_interface->InvalidateICacheLine(address);
}
} // namespace

// dcbt, dcbtst: hints, nothing to do. eieio: stores reach memory in program order already.
void Jit64::dcbt(UGeckoInstruction inst)
{
  LoadStoreCompilersOff(inst);
}

// dcbst, dcbf: the blocks compiled from the line go. dcbi (privileged) and the emulated data
// cache are the interpreter's.
void Jit64::dcbx(UGeckoInstruction inst)
{
  if (LoadStoreCompilersOff(inst))
    return;
  if (inst.SUBOP10 == 470 || m_ppc_state.m_enable_dcache)
  {
    FallBackToInterpreter(inst);
    return;
  }
  {
    RCOpArg Ra = inst.RA == 0 ? RCOpArg(0u) : gpr.UseOperand(inst.RA, RegAccess::Read);
    RCOpArg Rb = gpr.UseOperand(inst.RB, RegAccess::Read);
    RegCache::Realize(Ra, Rb);
    MOVSum(32, RDX, Ra.Location(), Rb.Location());
  }
  const u32 live = CallerSavedRegistersInUse();
  PushRegistersAndAdjustStack(live, 0);
  MOV(32, R(ABI_PARAM2), R(EDX));
  MOV(64, R(ABI_PARAM1), ImmPtr(&m_system.GetJitInterface()));
  ABI_CallFunction(&InvalidateLine);
  PopRegistersAndAdjustStack(live, 0);
  // Return-address predictions may name the blocks that went.
  MOV(64, R(RSP), PPCSTATE(stored_stack_pointer));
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
  {
    RegCache::RCForkGuard gpr_guard(gpr);
    RegCache::RCForkGuard fpr_guard(fpr);
    FlushRegisterCaches();
  }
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
