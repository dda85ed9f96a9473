// Compilers of the add and subtract family: rD = a' + b' + carry, where a' is rA or its
// complement (the subtract-from forms), b' rB, an immediate, 0 or -1, and the carry 0, 1 or
// XER.CA. The host's ADD or ADC gives the result, XER.CA from CF and XER.OV from OF.

#include "Common/x64/x64Emitter.h"
#include "Core/PowerPC/Jit64/Jit.h"
#include "Core/PowerPC/Jit64Common/Jit64PowerPCState.h"
#include "Core/PowerPC/PowerPC.h"
#include "PPCDecode/Gekko.h"

using namespace Common;

using RCOpArg = RegCache::LockedOpArg;
using RCX64Reg = RegCache::LockedX64Reg;

namespace
{
enum class CarryIn
{
  Zero,
  One,
  XER,
};

enum class Addend
{
  RB,
  Immediate,
  Zero,
  AllOnes,
};

struct CarryForm
{
  bool complement_a;
  Addend addend;
  CarryIn carry_in;
  bool writes_carry;
};

// By the secondary opcode without the OE bit; subfic (primary 8) apart.
bool LookUpCarryForm(UGeckoInstruction inst, CarryForm* form)
{
  if (inst.OPCD == 8)
  {
    *form = {true, Addend::Immediate, CarryIn::One, true};
    return true;
  }
  switch (inst.SUBOP10 & 0x1FF)
  {
  case 266: // add
    *form = {false, Addend::RB, CarryIn::Zero, false};
    return true;
  case 10: // addc
    *form = {false, Addend::RB, CarryIn::Zero, true};
    return true;
  case 138: // adde
    *form = {false, Addend::RB, CarryIn::XER, true};
    return true;
  case 234: // addme
    *form = {false, Addend::AllOnes, CarryIn::XER, true};
    return true;
  case 202: // addze
    *form = {false, Addend::Zero, CarryIn::XER, true};
    return true;
  case 40: // subf
    *form = {true, Addend::RB, CarryIn::One, false};
    return true;
  case 8: // subfc
    *form = {true, Addend::RB, CarryIn::One, true};
    return true;
  case 136: // subfe
    *form = {true, Addend::RB, CarryIn::XER, true};
    return true;
  case 232: // subfme
    *form = {true, Addend::AllOnes, CarryIn::XER, true};
    return true;
  case 200: // subfze
    *form = {true, Addend::Zero, CarryIn::XER, true};
    return true;
  case 104: // neg
    *form = {true, Addend::Zero, CarryIn::One, false};
    return true;
  default:
    return false;
  }
}
} // namespace

void Jit64::FlushCarryToState()
{
  if (m_carry_in_flags == nullptr)
    return;
  m_carry_in_flags = nullptr;
  SetFlagsLocked(false);
  SETcc(CC_C, PPCSTATE(xer_ca));
}

// The host carry flag holds the instruction's carry. When the next instruction takes it in and
// nothing in between changes the flags, it stays there (the flags locked until the consumer
// reads it); otherwise it goes to XER.CA, unless no later instruction or exit reads XER.CA.
void Jit64::FinalizeCarryFromFlags(bool flags_stay)
{
  if (!js.op->wantsCA)
    return;
  const PPCAnalyst::CodeOp* next = flags_stay ? MergeableNextInstruction() : nullptr;
  if (next != nullptr && next->wantsCAInFlags && !bJITOff && !bJITIntegerOff)
  {
    m_carry_in_flags = next;
    SetFlagsLocked(true);
    return;
  }
  SETcc(CC_C, PPCSTATE(xer_ca));
}

void Jit64::addXx(UGeckoInstruction inst)
{
  if (IntegerCompilersOff(inst))
    return;
  CarryForm form;
  if (!LookUpCarryForm(inst, &form))
  {
    FallBackToInterpreter(inst);
    return;
  }
  const bool primary = inst.OPCD == 8;
  const bool oe = !primary && inst.OE;
  const bool rc = !primary && inst.Rc;
  // add, subf and neg without OE keep no flag: the host's two-operand forms do.
  const bool plain_sum = !primary && !oe && !form.writes_carry &&
                         (form.carry_in == CarryIn::Zero) != form.complement_a;
  if (plain_sum)
  {
    EmitAddWithoutCarry(inst, form.complement_a, form.addend == Addend::RB);
    if (rc)
      StoreRecordCR0Of(inst.RD);
    return;
  }
  {
    RCOpArg Ra = gpr.UseOperand(inst.RA, RegAccess::Read);
    RCOpArg Rb = form.addend == Addend::RB ? gpr.UseOperand(inst.RB, RegAccess::Read) : RCOpArg{};
    RCX64Reg Rd = gpr.BindRegister(inst.RD, RegAccess::Write);
    RegCache::Realize(Ra, Rd);
    if (form.addend == Addend::RB)
      RegCache::Realize(Rb);

    X64OpArg addend = Imm32(0);
    switch (form.addend)
    {
    case Addend::RB:
      addend = Rb.Location();
      break;
    case Addend::Immediate:
      addend = Imm32(static_cast<u32>(static_cast<s32>(inst.SIMM_16)));
      break;
    case Addend::Zero:
      addend = Imm32(0);
      break;
    case Addend::AllOnes:
      addend = Imm32(0xFFFFFFFF);
      break;
    }

    // A carry left in the host flag by the previous instruction: only MOV and NOT come before
    // the ADC that takes it, and neither changes the flags.
    const bool carry_in_flags = form.carry_in == CarryIn::XER && m_carry_in_flags == js.op;
    if (carry_in_flags)
    {
      m_carry_in_flags = nullptr;
      SetFlagsLocked(false);
    }
    MOV(32, R(RAX), Ra.Location());
    if (form.complement_a)
      NOT(32, R(RAX));
    switch (form.carry_in)
    {
    case CarryIn::Zero:
      ADD(32, R(RAX), addend);
      break;
    case CarryIn::One:
      STC();
      ADC(32, R(RAX), addend);
      break;
    case CarryIn::XER:
      if (!carry_in_flags)
      {
        // CF = CA: CA (0 or 1) + 0xFF carries exactly when CA is 1.
        MOVZX(32, 8, RDX, PPCSTATE(xer_ca));
        ADD(8, R(RDX), Imm8(0xFF));
      }
      ADC(32, R(RAX), addend);
      break;
    }
    if (form.writes_carry)
      FinalizeCarryFromFlags(!oe && !rc);
    if (oe)
      StoreOverflowFromFlags(CC_O);
    MOV(32, Rd.Operand(), R(RAX));
  }
  if (rc)
    StoreRecordCR0Of(inst.RD);
}

// rD = rA + rB, rB - rA or -rA: in place where rD is a source, else by LEA or a copy.
void Jit64::EmitAddWithoutCarry(UGeckoInstruction inst, bool subtract_a, bool adds_b)
{
  const u32 d = inst.RD;
  const u32 a = inst.RA;
  const u32 b = inst.RB;
  RCOpArg Ra = gpr.UseOperand(a, RegAccess::Read);
  RCOpArg Rb = adds_b ? gpr.UseOperand(b, RegAccess::Read) : RCOpArg{};
  const bool in_place = d == a || (adds_b && d == b);
  RCX64Reg Rd = gpr.BindRegister(d, in_place ? RegAccess::ReadWrite : RegAccess::Write);
  RegCache::Realize(Ra, Rd);
  if (adds_b)
    RegCache::Realize(Rb);

  const X64OpArg source_a = Ra.Location();
  if (!adds_b)
  {
    if (d != a)
      MOV(32, Rd.Operand(), source_a);
    NEG(32, Rd.Operand());
    return;
  }
  const X64OpArg source_b = Rb.Location();
  if (!subtract_a)
  {
    if (d == a)
    {
      ADD(32, Rd.Operand(), source_b);
    }
    else if (d == b)
    {
      ADD(32, Rd.Operand(), source_a);
    }
    else if (source_a.IsSimpleReg() && source_b.IsSimpleReg())
    {
      LEA(32, Rd, MComplex(source_a.GetSimpleReg(), source_b.GetSimpleReg(), SCALE_1, 0));
    }
    else
    {
      MOV(32, Rd.Operand(), source_a);
      ADD(32, Rd.Operand(), source_b);
    }
    return;
  }
  if (d == b)
  {
    SUB(32, Rd.Operand(), source_a);
  }
  else if (d == a)
  {
    NEG(32, Rd.Operand());
    ADD(32, Rd.Operand(), source_b);
  }
  else
  {
    MOV(32, Rd.Operand(), source_b);
    SUB(32, Rd.Operand(), source_a);
  }
}
