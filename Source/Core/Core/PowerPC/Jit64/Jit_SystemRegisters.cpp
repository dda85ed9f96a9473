// Compilers of the condition-register instructions and of the moves to and from MSR and the
// special-purpose registers, with the CR bit emitters that branches share.

#include "Common/Assert.h"
#include "Common/x64/x64ABI.h"
#include "Common/x64/x64Emitter.h"
#include "Core/PowerPC/ConditionRegister.h"
#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "Core/PowerPC/Interpreter/Interpreter_FPUtils.h"
#include "Core/PowerPC/Interpreter/Interpreter_Util.h"
#include "Core/PowerPC/Jit64/Jit.h"
#include "Core/PowerPC/Jit64Common/Jit64PowerPCState.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/PowerPC/SystemRegisters.h"
#include "Core/System.h"
#include "PPCDecode/Gekko.h"
#include "PPCDecode/PPCTables.h"

using namespace Common;

using RCOpArg = RegCache::LockedOpArg;
using RCX64Reg = RegCache::LockedX64Reg;

namespace
{
const u64* ConversionTable()
{
  return PowerPC::ConditionRegister::s_crTable.data();
}

void UpdateMSR(PowerPC::PowerPCManager& power_pc)
{
  power_pc.MSRUpdated();
}

// The special registers read with their side effects (the time base from the scheduler).
u32 ReadSPRWithEffects(Core::System& system, u32 spr)
{
  return PowerPC::ReadSPR(system, system.GetPPCState(), spr);
}

// HID0 holds the value just stored, with the instruction-cache flash invalidate bit set: the
// interpreter's rule clears the bit and resets the cache.
void HID0WrittenWithInvalidate(Core::System& system)
{
  PowerPC::PowerPCState& state = system.GetPPCState();
  PowerPC::WriteSPR(system, state, SPR_HID0, state.spr[SPR_HID0]);
}

constexpr u32 kHID0FlashInvalidate = 0x800;

// An mftb of either half of the time base into another register than `rd`.
bool IsTimeBaseReadInto(UGeckoInstruction inst, u32 rd)
{
  if (inst.OPCD != 31 || (inst.SUBOP10 != 371 && inst.SUBOP10 != 339))
    return false;
  const u32 spr = inst.GetSPR();
  return (spr == SPR_TL || spr == SPR_TU) && inst.RD != rd;
}

// The bookkeeping after every FPSCR write: the summary bits (with the enabled exception they
// may record) and the host rounding mode, by the interpreter's rules.
void FPSCRUpdated(PowerPC::PowerPCState& state)
{
  UpdateFPSummary(state);
  PowerPC::RoundingModeUpdated(state);
}

// SPRs that are plain words of the state for moves in both directions.
bool IsPlainSPR(u32 spr)
{
  switch (spr)
  {
  case SPR_LR:
  case SPR_CTR:
  case SPR_SRR0:
  case SPR_SRR1:
  case SPR_SPRG0:
  case SPR_SPRG1:
  case SPR_SPRG2:
  case SPR_SPRG3:
  case SPR_DMAU:
    return true;
  default:
    return spr >= SPR_GQR0 && spr < SPR_GQR0 + 8;
  }
}

constexpr u32 kFPSCREnabledException = 0x40000000; // FEX

bool IsUserSPR(u32 spr)
{
  return spr == SPR_XER || spr == SPR_LR || spr == SPR_CTR;
}
} // namespace

bool Jit64::SystemRegisterCompilersOff(UGeckoInstruction inst)
{
  if (!bJITOff && !bJITSystemRegistersOff)
    return false;
  FallBackToInterpreter(inst);
  return true;
}

// A supervisor instruction run in user mode raises the program exception through the
// interpreter's own rule, with the guest PC on the instruction.
void Jit64::EmitPrivilegeCheck(UGeckoInstruction inst)
{
  TEST(32, PPCSTATE(msr), Imm32(MSR::PR));
  const X64JumpFixup user = J_CCForward(CC_NZ, Jump::Near);
  SwitchToFarCode();
  SetJumpTarget(user);
  FlushRegisterCachesOnSidePath();
  ABI_CallFunctionPC(Interpreter::GetInterpreterOp(inst), &m_system.GetInterpreter(), inst.hex);
  MOV(32, PPCSTATE(pc), Imm32(js.compilerPC));
  EmitExceptionExit();
  SwitchToNearCode();
}

// After a store to MSR: the PowerPC manager's update (feature flags, memory base, a pending
// page-table refresh), then the block's memory base from the state. Every register is in the
// state when this runs.
void Jit64::EmitMSRUpdated()
{
  ABI_CallFunctionP(&UpdateMSR, &m_system.GetPowerPC());
  MOV(64, R(RBX), PPCSTATE(mem_ptr));
}

// A zero field value (EQ set, GT clear) takes bit 63 so that setting another bit cannot make it
// read as greater than 0.
void Jit64::GuardGTBeforeCRBitWrite(X64Reg reg)
{
  TEST(64, R(reg), R(reg));
  const X64JumpFixup non_zero = J_CCForward(CC_NZ, Jump::Short);
  BTS(64, R(reg), Imm8(63));
  SetJumpTarget(non_zero);
}

void Jit64::GetCRFieldBit(u32 field, u32 bit, X64Reg reg, bool negate)
{
  switch (bit)
  {
  case PowerPC::CR_SO_BIT:
    BT(64, PPCStateCRField(field), Imm8(59));
    SETcc(negate ? CC_NC : CC_C, R(reg));
    break;
  case PowerPC::CR_EQ_BIT:
    CMP(32, PPCStateCRField(field), Imm8(0));
    SETcc(negate ? CC_NZ : CC_Z, R(reg));
    break;
  case PowerPC::CR_GT_BIT:
    CMP(64, PPCStateCRField(field), Imm8(0));
    SETcc(negate ? CC_LE : CC_G, R(reg));
    break;
  case PowerPC::CR_LT_BIT:
    BT(64, PPCStateCRField(field), Imm8(62));
    SETcc(negate ? CC_NC : CC_C, R(reg));
    break;
  default:
    ASSERT_MSG(JIT, false, "Invalid CR bit");
    break;
  }
}

X64JumpFixup Jit64::JumpIfCRFieldBit(u32 field, u32 bit, bool jump_if_set)
{
  switch (bit)
  {
  case PowerPC::CR_SO_BIT:
    BT(64, PPCStateCRField(field), Imm8(59));
    return J_CCForward(jump_if_set ? CC_C : CC_NC, Jump::Near);
  case PowerPC::CR_EQ_BIT:
    CMP(32, PPCStateCRField(field), Imm8(0));
    return J_CCForward(jump_if_set ? CC_Z : CC_NZ, Jump::Near);
  case PowerPC::CR_GT_BIT:
    CMP(64, PPCStateCRField(field), Imm8(0));
    return J_CCForward(jump_if_set ? CC_G : CC_LE, Jump::Near);
  case PowerPC::CR_LT_BIT:
    BT(64, PPCStateCRField(field), Imm8(62));
    return J_CCForward(jump_if_set ? CC_C : CC_NC, Jump::Near);
  default:
    ASSERT_MSG(JIT, false, "Invalid CR bit");
    return {};
  }
}

void Jit64::SetCRFieldBit(u32 field, u32 bit)
{
  MOV(64, R(RAX), PPCStateCRField(field));
  if (bit != PowerPC::CR_GT_BIT)
    GuardGTBeforeCRBitWrite(RAX);
  switch (bit)
  {
  case PowerPC::CR_SO_BIT:
    BTS(64, R(RAX), Imm8(59));
    break;
  case PowerPC::CR_EQ_BIT:
    SHR(64, R(RAX), Imm8(32));
    SHL(64, R(RAX), Imm8(32));
    break;
  case PowerPC::CR_GT_BIT:
    BTR(64, R(RAX), Imm8(63));
    break;
  case PowerPC::CR_LT_BIT:
    BTS(64, R(RAX), Imm8(62));
    break;
  }
  BTS(64, R(RAX), Imm8(32));
  MOV(64, PPCStateCRField(field), R(RAX));
}

void Jit64::ClearCRFieldBit(u32 field, u32 bit)
{
  switch (bit)
  {
  case PowerPC::CR_SO_BIT:
    BTR(64, PPCStateCRField(field), Imm8(59));
    break;
  case PowerPC::CR_EQ_BIT:
    MOV(64, R(RAX), PPCStateCRField(field));
    GuardGTBeforeCRBitWrite(RAX);
    OR(64, R(RAX), Imm8(1));
    MOV(64, PPCStateCRField(field), R(RAX));
    break;
  case PowerPC::CR_GT_BIT:
    BTS(64, PPCStateCRField(field), Imm8(63));
    break;
  case PowerPC::CR_LT_BIT:
    BTR(64, PPCStateCRField(field), Imm8(62));
    break;
  }
}

// REG holds 0 or 1 in its low byte and is clobbered; RDX is the field's scratch.
void Jit64::StoreCRFieldBit(u32 field, u32 bit, X64Reg reg)
{
  MOV(64, R(RDX), PPCStateCRField(field));
  MOVZX(32, 8, reg, R(reg));
  if (bit != PowerPC::CR_GT_BIT)
    GuardGTBeforeCRBitWrite(RDX);
  switch (bit)
  {
  case PowerPC::CR_SO_BIT:
    BTR(64, R(RDX), Imm8(59));
    SHL(64, R(reg), Imm8(59));
    OR(64, R(RDX), R(reg));
    break;
  case PowerPC::CR_EQ_BIT:
    SHR(64, R(RDX), Imm8(32));
    SHL(64, R(RDX), Imm8(32));
    XOR(32, R(reg), Imm8(1));
    OR(64, R(RDX), R(reg));
    break;
  case PowerPC::CR_GT_BIT:
    BTR(64, R(RDX), Imm8(63));
    NOT(32, R(reg));
    SHL(64, R(reg), Imm8(63));
    OR(64, R(RDX), R(reg));
    break;
  case PowerPC::CR_LT_BIT:
    BTR(64, R(RDX), Imm8(62));
    SHL(64, R(reg), Imm8(62));
    OR(64, R(RDX), R(reg));
    break;
  }
  BTS(64, R(RDX), Imm8(32));
  MOV(64, PPCStateCRField(field), R(RDX));
}

void Jit64::crXXX(UGeckoInstruction inst)
{
  if (SystemRegisterCompilersOff(inst))
    return;

  const u32 field_d = inst.CRBD >> 2;
  const u32 bit_d = 3 - (inst.CRBD & 3);
  const u32 field_a = inst.CRBA >> 2;
  const u32 bit_a = 3 - (inst.CRBA & 3);
  const u32 field_b = inst.CRBB >> 2;
  const u32 bit_b = 3 - (inst.CRBB & 3);
  const u32 xo = inst.SUBOP10;

  if (inst.CRBA == inst.CRBB)
  {
    switch (xo)
    {
    case 289: // creqv
    case 417: // crorc
      SetCRFieldBit(field_d, bit_d);
      return;
    case 129: // crandc
    case 193: // crxor
      ClearCRFieldBit(field_d, bit_d);
      return;
    case 257: // crand
    case 449: // cror
      GetCRFieldBit(field_a, bit_a, RAX, false);
      StoreCRFieldBit(field_d, bit_d, RAX);
      return;
    case 33:  // crnor
    case 225: // crnand
      GetCRFieldBit(field_a, bit_a, RAX, true);
      StoreCRFieldBit(field_d, bit_d, RAX);
      return;
    default:
      FallBackToInterpreter(inst);
      return;
    }
  }

  const bool negate_a = xo == 33 || xo == 225 || xo == 289;
  const bool negate_b = xo == 33 || xo == 129 || xo == 225 || xo == 417;
  GetCRFieldBit(field_a, bit_a, RAX, negate_a);
  GetCRFieldBit(field_b, bit_b, RDX, negate_b);
  switch (xo)
  {
  case 257: // crand
  case 129: // crandc
  case 33:  // crnor
    AND(8, R(RAX), R(RDX));
    break;
  case 449: // cror
  case 417: // crorc
  case 225: // crnand
    OR(8, R(RAX), R(RDX));
    break;
  case 193: // crxor
  case 289: // creqv
    XOR(8, R(RAX), R(RDX));
    break;
  default:
    break;
  }
  StoreCRFieldBit(field_d, bit_d, RAX);
}

void Jit64::mcrf(UGeckoInstruction inst)
{
  if (SystemRegisterCompilersOff(inst))
    return;
  if (inst.CRFD == inst.CRFS)
    return;
  MOV(64, R(RAX), PPCStateCRField(inst.CRFS));
  MOV(64, PPCStateCRField(inst.CRFD), R(RAX));
}

void Jit64::mcrxr(UGeckoInstruction inst)
{
  if (SystemRegisterCompilersOff(inst))
    return;
  // CA | OV << 1 | SO << 2: the field's nibble shifted right by one, so the entry's byte offset
  // is that times 16.
  MOVZX(32, 8, RAX, PPCSTATE(xer_ca));
  MOVZX(32, 8, RDX, PPCSTATE(xer_so_ov));
  LEA(32, RAX, MComplex(RAX, RDX, SCALE_2, 0));
  SHL(32, R(RAX), Imm8(4));
  MOV(64, R(RDX), ImmPtr(ConversionTable()));
  MOV(64, R(RAX), MComplex(RAX, RDX, SCALE_1, 0));
  MOV(64, PPCStateCRField(inst.CRFD), R(RAX));
  // CA, OV and SO together.
  MOV(16, PPCSTATE(xer_ca), Imm16(0));
}

void Jit64::mfcr(UGeckoInstruction inst)
{
  if (SystemRegisterCompilersOff(inst))
    return;
  RCX64Reg rcx = gpr.ScratchRegister(RCX);
  RegCache::Realize(rcx);
  CALL(GetRoutineTable().mfcr);
  RCX64Reg Rd = gpr.BindRegister(inst.RD, RegAccess::Write);
  RegCache::Realize(Rd);
  MOV(32, Rd.Operand(), R(RAX));
}

void Jit64::mtcrf(UGeckoInstruction inst)
{
  if (SystemRegisterCompilersOff(inst))
    return;
  const u32 crm = inst.CRM;
  if (crm == 0)
    return;

  if (gpr.IsKnownConstant(inst.RS))
  {
    const u32 value = gpr.Imm32(inst.RS);
    for (u32 i = 0; i < 8; ++i)
    {
      if ((crm & (0x80u >> i)) == 0)
        continue;
      const u8 nibble = static_cast<u8>((value >> (28 - 4 * i)) & 0xF);
      MOV(64, R(RAX), Imm64(PowerPC::ConditionRegister::PPCToInternal(nibble)));
      MOV(64, PPCStateCRField(i), R(RAX));
    }
    return;
  }

  MOV(64, R(RDX), ImmPtr(ConversionTable()));
  RCOpArg Rs = gpr.UseOperand(inst.RS, RegAccess::Read);
  RegCache::Realize(Rs);
  for (u32 i = 0; i < 8; ++i)
  {
    if ((crm & (0x80u >> i)) == 0)
      continue;
    MOV(32, R(RAX), Rs.Location());
    if (i != 7)
      SHR(32, R(RAX), Imm8(static_cast<u8>(28 - 4 * i)));
    if (i != 0)
      AND(32, R(RAX), Imm8(0xF));
    MOV(64, R(RAX), MComplex(RDX, RAX, SCALE_8, 0));
    MOV(64, PPCStateCRField(i), R(RAX));
  }
}

void Jit64::mfmsr(UGeckoInstruction inst)
{
  if (SystemRegisterCompilersOff(inst))
    return;
  EmitPrivilegeCheck(inst);
  RCX64Reg Rd = gpr.BindRegister(inst.RD, RegAccess::Write);
  RegCache::Realize(Rd);
  MOV(32, Rd.Operand(), PPCSTATE(msr));
}

void Jit64::mtmsr(UGeckoInstruction inst)
{
  if (SystemRegisterCompilersOff(inst))
    return;
  EmitPrivilegeCheck(inst);
  bool may_enable_fp_exceptions = true;
  {
    RCOpArg Rs = gpr.BindOrImmediate(inst.RS, RegAccess::Read);
    RegCache::Realize(Rs);
    const X64OpArg value = Rs.Location();
    if (value.IsImm())
      may_enable_fp_exceptions = (value.ImmValue() & (MSR::FE0 | MSR::FE1)) != 0;
    MOV(32, PPCSTATE(msr), value);
  }
  FlushRegisterCaches();
  // An MSR that enables floating-point exceptions while FPSCR.FEX is set raises one: that rare
  // case runs the interpreter's instruction.
  X64JumpFixup no_fp_exception;
  X64JumpFixup fp_exception;
  if (may_enable_fp_exceptions)
  {
    TEST(32, PPCSTATE(msr), Imm32(MSR::FE0 | MSR::FE1));
    no_fp_exception = J_CCForward(CC_Z, Jump::Near);
    TEST(32, PPCSTATE(fpscr), Imm32(kFPSCREnabledException));
    fp_exception = J_CCForward(CC_NZ, Jump::Near);
  }
  if (fp_exception.ptr != nullptr)
  {
    SwitchToFarCode();
    SetJumpTarget(fp_exception);
    MOV(32, PPCSTATE(pc), Imm32(js.compilerPC));
    MOV(32, PPCSTATE(npc), Imm32(js.compilerPC + 4));
    ABI_CallFunctionPC(Interpreter::GetInterpreterOp(inst), &m_system.GetInterpreter(), inst.hex);
    MOV(32, R(RAX), PPCSTATE(npc));
    MOV(32, PPCSTATE(pc), R(RAX));
    EmitExceptionExit();
    SwitchToNearCode();
  }
  if (no_fp_exception.ptr != nullptr)
    SetJumpTarget(no_fp_exception);
  EmitMSRUpdated();

  // The exceptions the new MSR lets in are taken at once, before the next instruction: the
  // delivery sees the next instruction's address as the interrupted one.
  MOV(32, PPCSTATE(pc), Imm32(js.compilerPC + 4));
  EmitExceptionExit();
}

void Jit64::mfspr(UGeckoInstruction inst)
{
  if (SystemRegisterCompilersOff(inst))
    return;
  const u32 spr = inst.GetSPR();
  const bool plain = IsPlainSPR(spr);
  const bool time_base = spr == SPR_TL || spr == SPR_TU;
  if (!plain && !time_base && spr != SPR_XER)
  {
    FallBackToInterpreter(inst);
    return;
  }
  if (!IsUserSPR(spr) && !time_base)
    EmitPrivilegeCheck(inst);

  if (time_base)
  {
    // The time base is the scheduler's: its rule runs with the live host registers saved.
    const u32 live = CallerSavedRegistersInUse();
    PushRegistersAndAdjustStack(live, 0);
    ABI_CallFunctionPC(&ReadSPRWithEffects, &m_system, spr);
    PopRegistersAndAdjustStack(live, 0);
    RCX64Reg Rd = gpr.BindRegister(inst.RD, RegAccess::Write);
    RegCache::Realize(Rd);
    MOV(32, Rd.Operand(), R(RAX));
    // The read wrote both halves to the state: an mftb of the other half that follows (the
    // usual pair for a 64-bit time) takes its half from there, from the same time base.
    const PPCAnalyst::CodeOp* next = MergeableNextInstruction();
    if (next == nullptr || !IsTimeBaseReadInto(next->inst, inst.RD))
      return;
    const u32 next_rd = next->inst.RD;
    RCX64Reg Rnext = gpr.BindRegister(next_rd, RegAccess::Write);
    RegCache::Realize(Rnext);
    MOV(32, Rnext.Operand(), PPCStateSPR(next->inst.GetSPR()));
    js.downcountAmount += next->opinfo->num_cycles;
    m_skip_instructions = 1;
    return;
  }

  RCX64Reg Rd = gpr.BindRegister(inst.RD, RegAccess::Write);
  RegCache::Realize(Rd);
  if (spr == SPR_XER)
  {
    MOVZX(32, 16, Rd, PPCSTATE(xer_stringctrl));
    MOVZX(32, 8, RAX, PPCSTATE(xer_ca));
    SHL(32, R(RAX), Imm8(XER_CA_SHIFT));
    OR(32, Rd.Operand(), R(RAX));
    MOVZX(32, 8, RAX, PPCSTATE(xer_so_ov));
    SHL(32, R(RAX), Imm8(XER_OV_SHIFT));
    OR(32, Rd.Operand(), R(RAX));
    return;
  }
  MOV(32, Rd.Operand(), PPCStateSPR(spr));
}

void Jit64::mtspr(UGeckoInstruction inst)
{
  if (SystemRegisterCompilersOff(inst))
    return;
  const u32 spr = inst.GetSPR();
  if (!IsPlainSPR(spr) && spr != SPR_XER && spr != SPR_HID0)
  {
    FallBackToInterpreter(inst);
    return;
  }
  if (!IsUserSPR(spr))
    EmitPrivilegeCheck(inst);

  if (spr == SPR_HID0)
  {
    // The store is the whole write unless it asks for an instruction-cache invalidation. That
    // drops every block, this one too, so the block leaves for the next instruction.
    {
      RCOpArg Rs = gpr.BindOrImmediate(inst.RS, RegAccess::Read);
      RegCache::Realize(Rs);
      MOV(32, R(RAX), Rs.Location());
    }
    MOV(32, PPCStateSPR(SPR_HID0), R(RAX));
    TEST(32, R(RAX), Imm32(kHID0FlashInvalidate));
    const X64JumpFixup invalidate = J_CCForward(CC_NZ, Jump::Near);
    SwitchToFarCode();
    SetJumpTarget(invalidate);
    FlushRegisterCachesOnSidePath();
    ABI_CallFunctionP(&HID0WrittenWithInvalidate, &m_system);
    MOV(32, PPCSTATE(pc), Imm32(js.compilerPC + 4));
    EmitExceptionExit(false);
    SwitchToNearCode();
    return;
  }

  if (spr == SPR_XER)
  {
    RCX64Reg Rs = gpr.BindRegister(inst.RS, RegAccess::Read);
    RegCache::Realize(Rs);
    MOV(32, R(RAX), Rs.Operand());
    AND(32, R(RAX), Imm32(0xFF7F));
    MOV(16, PPCSTATE(xer_stringctrl), R(RAX));
    MOV(32, R(RAX), Rs.Operand());
    SHR(32, R(RAX), Imm8(XER_CA_SHIFT));
    AND(8, R(RAX), Imm8(1));
    MOV(8, PPCSTATE(xer_ca), R(RAX));
    MOV(32, R(RAX), Rs.Operand());
    SHR(32, R(RAX), Imm8(XER_OV_SHIFT));
    MOV(8, PPCSTATE(xer_so_ov), R(RAX));
    return;
  }
  RCOpArg Rs = gpr.BindOrImmediate(inst.RS, RegAccess::Read);
  RegCache::Realize(Rs);
  MOV(32, PPCStateSPR(spr), Rs.Location());
}

// Record forms (CR1) and, for the instructions that can raise one, floating-point exceptions
// that the options deliver at once are the interpreter's.
bool Jit64::FPSCRCompilersOff(UGeckoInstruction inst)
{
  if (SystemRegisterCompilersOff(inst))
    return true;
  if (!inst.Rc && !GetFloatExceptionFlags(*js.op))
    return false;
  FallBackToInterpreter(inst);
  return true;
}

// EAX holds the new FPSCR: it is stored and the interpreter's bookkeeping runs, with the live
// host registers saved.
void Jit64::EmitFPSCRUpdate()
{
  MOV(32, PPCSTATE(fpscr), R(RAX));
  const u32 live = CallerSavedRegistersInUse();
  PushRegistersAndAdjustStack(live, 0);
  ABI_CallFunctionP(&FPSCRUpdated, &m_ppc_state);
  PopRegistersAndAdjustStack(live, 0);
}

void Jit64::mcrfs(UGeckoInstruction inst)
{
  if (FPSCRCompilersOff(inst))
    return;
  const u32 shift = 4 * (7 - inst.CRFS);
  const u32 cleared = (0xFu << shift) & 0x9FF80700; // FX and the exception bits of the field
  MOV(32, R(RDX), PPCSTATE(fpscr));
  if (shift != 0)
    SHR(32, R(RDX), Imm8(static_cast<u8>(shift)));
  AND(32, R(RDX), Imm8(0xF));
  MOV(64, R(RAX), ImmPtr(ConversionTable()));
  MOV(64, R(RDX), MComplex(RAX, RDX, SCALE_8, 0));
  MOV(64, PPCStateCRField(inst.CRFD), R(RDX));
  MOV(32, R(RAX), PPCSTATE(fpscr));
  if (cleared != 0)
    AND(32, R(RAX), Imm32(~cleared));
  EmitFPSCRUpdate();
}

void Jit64::mtfsb0x(UGeckoInstruction inst)
{
  if (FPSCRCompilersOff(inst))
    return;
  MOV(32, R(RAX), PPCSTATE(fpscr));
  AND(32, R(RAX), Imm32(~(0x80000000u >> inst.CRBD)));
  EmitFPSCRUpdate();
}

void Jit64::mtfsb1x(UGeckoInstruction inst)
{
  if (FPSCRCompilersOff(inst))
    return;
  const u32 bit = (0x80000000u >> inst.CRBD) & ~FPSCR_RESERVED_BITS;
  MOV(32, R(RAX), PPCSTATE(fpscr));
  if ((bit & FPSCR_EXCEPTION_BITS) != 0)
  {
    // FX is set only when the exception bit goes from 0 to 1.
    TEST(32, R(RAX), Imm32(bit));
    const X64JumpFixup already_set = J_CCForward(CC_NZ, Jump::Short);
    OR(32, R(RAX), Imm32(FPSCR_FX));
    SetJumpTarget(already_set);
  }
  if (bit != 0)
    OR(32, R(RAX), Imm32(bit));
  EmitFPSCRUpdate();
}

void Jit64::mtfsfix(UGeckoInstruction inst)
{
  if (FPSCRCompilersOff(inst))
    return;
  const u32 shift = 4 * (7 - inst.CRFD);
  MOV(32, R(RAX), PPCSTATE(fpscr));
  AND(32, R(RAX), Imm32(~(0xFu << shift)));
  const u32 value = (static_cast<u32>(inst.IMM) << shift) & ~FPSCR_RESERVED_BITS;
  if (value != 0)
    OR(32, R(RAX), Imm32(value));
  AND(32, R(RAX), Imm32(~FPSCR_RESERVED_BITS));
  EmitFPSCRUpdate();
}

// ps0 of frD becomes 0xFFF8000000000000 | FPSCR; ps1 is kept.
void Jit64::mffsx(UGeckoInstruction inst)
{
  if (SystemRegisterCompilersOff(inst))
    return;
  if (inst.Rc)
  {
    FallBackToInterpreter(inst);
    return;
  }
  MOV(32, R(RAX), PPCSTATE(fpscr));
  RCX64Reg Rd = fpr.BindRegister(inst.FD, RegAccess::ReadWrite);
  RegCache::Realize(Rd);
  MOV(64, R(RDX), Imm64(0xFFF8000000000000));
  OR(64, R(RDX), R(RAX));
  MOVQ_xmm(XMM0, R(RDX));
  MOVSD(Rd, R(XMM0));
}

// The fields FM selects take the low word of frB's ps0.
void Jit64::mtfsfx(UGeckoInstruction inst)
{
  if (FPSCRCompilersOff(inst))
    return;
  const u32 mask = InterpreterUtil::ExpandNibbleMask(inst.FM);
  {
    RCOpArg Rb = fpr.UseOperand(inst.FB, RegAccess::Read);
    RegCache::Realize(Rb);
    const X64OpArg source = Rb.Location();
    if (source.IsSimpleReg())
      MOVD_xmmStore(R(RAX), source.GetSimpleReg());
    else
      MOV(32, R(RAX), source);
  }
  if (mask != 0xFFFFFFFF)
  {
    MOV(32, R(RDX), PPCSTATE(fpscr));
    AND(32, R(RAX), Imm32(mask));
    AND(32, R(RDX), Imm32(~mask));
    OR(32, R(RAX), R(RDX));
  }
  AND(32, R(RAX), Imm32(~FPSCR_RESERVED_BITS));
  EmitFPSCRUpdate();
}
