/*
 * Interpreter handlers that move values between the general registers and SPRs, MSR, segment
 * registers, the condition register and FPSCR, plus the TLB and ordering instructions. They take
 * operands from the instruction's fields and work on the one PowerPCState the interpreter holds. A
 * refused privileged access returns before its target register is touched. Where other state
 * depends on what was written, such as translation, pending exceptions or rounding, the handler
 * stores first and then calls the update that reads the stored value.
 */
#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "Core/PowerPC/Interpreter/Interpreter_FPUtils.h"
#include "Core/PowerPC/Interpreter/Interpreter_Util.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/PowerPC/SystemRegisters.h"
#include "Core/System.h"

using namespace InterpreterUtil;

namespace
{
// CR1 takes the top four FPSCR bits (FX, FEX, VX, OX), and only for the record form: an FPSCR of
// 0x90000000 gives 9.
void UpdateCR1(PowerPC::PowerPCState& state, UGeckoInstruction inst)
{
  if (inst.Rc)
    state.cr_fields.SetField(1, state.fpscr >> 28);
}

// Bookkeeping after every FPSCR write.
void FPSCRUpdated(PowerPC::PowerPCState& state, UGeckoInstruction inst)
{
  // The summary bits FEX and VX lie in the nibble copied to CR1, so this runs before UpdateCR1.
  UpdateFPSummary(state);
  PowerPC::RoundingModeUpdated(state);
  UpdateCR1(state, inst);
}
} // namespace

// Also serves mftb, which the handler table maps here, so that form passes the same permission
// check.
void Interpreter::mfspr(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const u32 spr = inst.GetSPR();
  if (!PowerPC::IsSPRReadAllowed(state, spr))
  {
    // rD keeps its old value; the reason goes to SRR1 and the exception is left pending.
    RaiseProgram(state, kProgramPrivileged);
    return;
  }
  state.gpr[inst.RD] = PowerPC::ReadSPR(interpreter.GetSystem(), state, spr);
}

void Interpreter::mtspr(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const u32 spr = inst.GetSPR();
  if (!PowerPC::IsSPRWriteAllowed(state, spr))
  {
    RaiseProgram(state, kProgramPrivileged);
    return;
  }
  PowerPC::WriteSPR(interpreter.GetSystem(), state, spr, state.gpr[inst.RS]);
}

void Interpreter::mfmsr(Interpreter& interpreter, UGeckoInstruction inst)
{
  if (interpreter.IsPrivilegedFault())
    return;
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  state.gpr[inst.RD] = state.msr;
}

void Interpreter::mtmsr(Interpreter& interpreter, UGeckoInstruction inst)
{
  if (interpreter.IsPrivilegedFault())
    return;
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  PowerPC::PowerPCManager& power_pc = interpreter.GetSystem().GetPowerPC();
  state.msr = state.gpr[inst.RS];
  power_pc.MSRUpdated();
  // The new MSR may enable a floating-point exception that FPSCR already reports, so this is
  // looked at before CheckExceptions deals with what is pending.
  CheckFPEnabledException(state);
  power_pc.CheckExceptions();
  interpreter.EndBlock();
}

void Interpreter::mfsr(Interpreter& interpreter, UGeckoInstruction inst)
{
  if (interpreter.IsPrivilegedFault())
    return;
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  state.gpr[inst.RD] = state.sr[inst.SR];
}

void Interpreter::mfsrin(Interpreter& interpreter, UGeckoInstruction inst)
{
  if (interpreter.IsPrivilegedFault())
    return;
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  // The top four address bits pick one of the 16 segment registers: rB = 0x80001234 reads SR8.
  state.gpr[inst.RD] = state.sr[state.gpr[inst.RB] >> 28];
}

void Interpreter::mtsr(Interpreter& interpreter, UGeckoInstruction inst)
{
  if (interpreter.IsPrivilegedFault())
    return;
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  state.sr[inst.SR] = state.gpr[inst.RS];
  // Follows the store, so that the MMU sees the new segment value.
  interpreter.GetMMU().SRUpdated();
}

void Interpreter::mtsrin(Interpreter& interpreter, UGeckoInstruction inst)
{
  if (interpreter.IsPrivilegedFault())
    return;
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  state.sr[state.gpr[inst.RB] >> 28] = state.gpr[inst.RS];
  interpreter.GetMMU().SRUpdated();
}

void Interpreter::tlbie(Interpreter& interpreter, UGeckoInstruction inst)
{
  if (interpreter.IsPrivilegedFault())
    return;
  interpreter.GetMMU().InvalidateTLBEntry(interpreter.GetPPCState().gpr[inst.RB]);
}

// Only the privilege check matters; its result is ignored because no work follows that would have
// to be skipped.
void Interpreter::tlbsync(Interpreter& interpreter, UGeckoInstruction)
{
  interpreter.IsPrivilegedFault();
}

void Interpreter::isync(Interpreter&, UGeckoInstruction) {}

void Interpreter::sync(Interpreter&, UGeckoInstruction) {}

void Interpreter::eieio(Interpreter&, UGeckoInstruction) {}

void Interpreter::mfcr(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  state.gpr[inst.RD] = state.cr_fields.Get();
}

void Interpreter::mtcrf(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const u32 crm = inst.CRM;
  const u32 value = state.gpr[inst.RS];
  if (crm == 0xFF)
  {
    state.cr_fields.Set(value);
    return;
  }
  // CRM bit 7 stands for CR0 and bit 0 for CR7: 0x81 expands to 0xF000000F, so those two fields
  // come from rS and the other six stay.
  const u32 mask = ExpandNibbleMask(crm);
  state.cr_fields.Set((state.cr_fields.Get() & ~mask) | (value & mask));
}

void Interpreter::mcrf(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  state.cr_fields[inst.CRFD] = state.cr_fields[inst.CRFS];
}

void Interpreter::mcrxr(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  // SO, OV, CA into bits 3, 2, 1 of the field.
  state.cr_fields.SetField(inst.CRFD, (state.GetXER_SO() << 3) | (state.GetXER_OV() << 2) |
                                          (state.GetCarry() << 1));
  // Cleared only after the copy has read them; SO and OV share one variable and go together. With
  // SO and CA set, the field became 8 + 2 = 10.
  state.xer_ca = 0;
  state.xer_so_ov = 0;
}

namespace
{
// Both source bits are read before the write, so CRBD may name one of them. The final mask is
// needed because operations with a complement set the upper bits too: creqv of 1 and 1 yields
// 0xFFFFFFFF, stored as 1.
template <typename Op> void ConditionLogic(Interpreter& interpreter, UGeckoInstruction inst, Op op)
{
  PowerPC::ConditionRegister& cr = interpreter.GetPPCState().cr_fields;
  cr.SetBit(inst.CRBD, op(cr.GetBit(inst.CRBA), cr.GetBit(inst.CRBB)) & 1);
}
} // namespace

void Interpreter::crand(Interpreter& interpreter, UGeckoInstruction inst)
{
  ConditionLogic(interpreter, inst, [](u32 a, u32 b) { return a & b; });
}

void Interpreter::crandc(Interpreter& interpreter, UGeckoInstruction inst)
{
  ConditionLogic(interpreter, inst, [](u32 a, u32 b) { return a & ~b; });
}

void Interpreter::creqv(Interpreter& interpreter, UGeckoInstruction inst)
{
  ConditionLogic(interpreter, inst, [](u32 a, u32 b) { return ~(a ^ b); });
}

void Interpreter::crnand(Interpreter& interpreter, UGeckoInstruction inst)
{
  ConditionLogic(interpreter, inst, [](u32 a, u32 b) { return ~(a & b); });
}

void Interpreter::crnor(Interpreter& interpreter, UGeckoInstruction inst)
{
  ConditionLogic(interpreter, inst, [](u32 a, u32 b) { return ~(a | b); });
}

void Interpreter::cror(Interpreter& interpreter, UGeckoInstruction inst)
{
  ConditionLogic(interpreter, inst, [](u32 a, u32 b) { return a | b; });
}

void Interpreter::crorc(Interpreter& interpreter, UGeckoInstruction inst)
{
  ConditionLogic(interpreter, inst, [](u32 a, u32 b) { return a | ~b; });
}

void Interpreter::crxor(Interpreter& interpreter, UGeckoInstruction inst)
{
  ConditionLogic(interpreter, inst, [](u32 a, u32 b) { return a ^ b; });
}

void Interpreter::mcrfs(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  // Field 0 is the most significant nibble: CRFS 0 shifts by 28, CRFS 7 by 0.
  const u32 shift = 4 * (7 - inst.CRFS);
  state.cr_fields.SetField(inst.CRFD, (state.fpscr >> shift) & 0xF);
  // Only bits inside the constant are cleared after the copy. For CRFS 0 that is 0x90000000: FEX
  // and VX stay for UpdateFPSummary to settle. For CRFS 7 nothing is cleared.
  state.fpscr &= ~((0xFu << shift) & 0x9FF80700);
  UpdateFPSummary(state);
  PowerPC::RoundingModeUpdated(state);
}

void Interpreter::mffsx(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  // FPSCR fills the low word under a fixed high word; the second paired-single half is untouched.
  state.ps[inst.FD].first = 0xFFF8000000000000 | state.fpscr;
  UpdateCR1(state, inst);
}

void Interpreter::mtfsb0x(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  // Bits count from the most significant end: CRBD 0 is 0x80000000, CRBD 31 is 1.
  state.fpscr &= ~(0x80000000u >> inst.CRBD);
  FPSCRUpdated(state, inst);
}

void Interpreter::mtfsb1x(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const u32 bit = (0x80000000u >> inst.CRBD) & ~FPSCR_RESERVED_BITS;
  // FX records a change from 0 to 1, so setting an exception bit that is already set leaves FX
  // alone. A reserved bit was masked to 0 above and changes nothing.
  if ((bit & FPSCR_EXCEPTION_BITS) && (state.fpscr & bit) == 0)
    state.fpscr |= FPSCR_FX;
  state.fpscr |= bit;
  FPSCRUpdated(state, inst);
}

void Interpreter::mtfsfix(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const u32 shift = 4 * (7 - inst.CRFD);
  state.fpscr = ((state.fpscr & ~(0xFu << shift)) | (inst.IMM << shift)) & ~FPSCR_RESERVED_BITS;
  FPSCRUpdated(state, inst);
}

void Interpreter::mtfsfx(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const u32 mask = ExpandNibbleMask(inst.FM);
  // Only the low word of the register's raw bits counts, with no numeric conversion. An FM of 0x01
  // gives mask 0xF and replaces just the last nibble.
  const u32 value = static_cast<u32>(state.ps[inst.FB].first);
  state.fpscr = ((state.fpscr & ~mask) | (value & mask)) & ~FPSCR_RESERVED_BITS;
  FPSCRUpdated(state, inst);
}
