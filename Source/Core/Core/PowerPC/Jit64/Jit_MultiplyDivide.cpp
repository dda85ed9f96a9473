// Compilers of the integer multiplies, divides and traps. Constant factors become shifts, LEA
// and immediate multiplies, constant divisors magic-number multiplies; a divide by a register
// never reaches the host divide with a zero divisor or with 0x80000000 / -1.

#include <array>
#include <bit>

#include "Common/x64/DivisionMagic.h"
#include "Common/x64/x64Emitter.h"
#include "Core/PowerPC/Interpreter/Interpreter_Util.h"
#include "Core/PowerPC/Jit64/Jit.h"
#include "Core/PowerPC/Jit64Common/Jit64PowerPCState.h"
#include "Core/PowerPC/PowerPC.h"
#include "PPCDecode/Gekko.h"

using namespace Common;

using RCOpArg = RegCache::LockedOpArg;
using RCX64Reg = RegCache::LockedX64Reg;

// XER.OV from the host condition, SO set with it. RDX is clobbered.
void Jit64::StoreOverflowFromFlags(CCFlags overflow)
{
  SETcc(overflow, R(RDX));
  MOVZX(32, 8, RDX, R(RDX));
  // OV is bit 0, the sticky SO bit 1: 0 or 3.
  LEA(32, RDX, MComplex(RDX, RDX, SCALE_2, 0));
  AND(8, PPCSTATE(xer_so_ov), Imm8(static_cast<u8>(~1u)));
  OR(8, PPCSTATE(xer_so_ov), R(RDX));
}

// d <- a * k. With overflow wanted, OF is set exactly when the signed product leaves 32 bits.
void Jit64::EmitMultiplyByConstant(u32 k, u32 a, u32 d, bool overflow)
{
  RCOpArg Ra = gpr.UseOperandNoImm(a, RegAccess::Read);
  RCX64Reg Rd = gpr.BindRegister(d, RegAccess::Write);
  RegCache::Realize(Ra, Rd);
  const X64OpArg source = Ra.Location();
  const bool in_register = source.IsSimpleReg();

  if (k == 0xFFFFFFFF)
  {
    if (d != a)
      MOV(32, Rd.Operand(), source);
    NEG(32, Rd.Operand());
    return;
  }
  if (overflow)
  {
    IMUL3(32, Rd, source, Imm32(k));
    return;
  }
  if (k == 0)
  {
    XOR(32, Rd.Operand(), Rd.Operand());
    return;
  }
  if (!std::has_single_bit(k))
  {
    if ((k == 3 || k == 5 || k == 9) && in_register)
    {
      const X64Reg reg = source.GetSimpleReg();
      LEA(32, Rd, MComplex(reg, reg, static_cast<int>(k - 1), 0));
    }
    else
    {
      IMUL3(32, Rd, source, Imm32(k));
    }
    return;
  }
  const int n = std::countr_zero(k);
  if (d != a && n <= 3 && in_register)
  {
    LEA(32, Rd, MScaled(source.GetSimpleReg(), static_cast<int>(k), 0));
    return;
  }
  if (d != a)
    MOV(32, Rd.Operand(), source);
  if (n != 0)
    SHL(32, Rd.Operand(), Imm8(static_cast<u8>(n)));
}

void Jit64::StoreRecordCR0Of(u32 reg)
{
  RCOpArg Rd = gpr.UseOperand(reg, RegAccess::Read);
  RegCache::Realize(Rd);
  StoreRecordCR0(Rd.Location(), true);
}

void Jit64::mulli(UGeckoInstruction inst)
{
  if (IntegerCompilersOff(inst))
    return;
  EmitMultiplyByConstant(static_cast<u32>(static_cast<s32>(inst.SIMM_16)), inst.RA, inst.RD, false);
}

void Jit64::mullwx(UGeckoInstruction inst)
{
  if (IntegerCompilersOff(inst))
    return;
  const u32 a = inst.RA;
  const u32 b = inst.RB;
  const u32 d = inst.RD;
  if (gpr.IsKnownConstant(a) || gpr.IsKnownConstant(b))
  {
    const bool a_known = gpr.IsKnownConstant(a);
    EmitMultiplyByConstant(gpr.Imm32(a_known ? a : b), a_known ? b : a, d, inst.OE);
  }
  else
  {
    RCOpArg Ra = gpr.UseOperand(a, RegAccess::Read);
    RCOpArg Rb = gpr.UseOperand(b, RegAccess::Read);
    RCX64Reg Rd = gpr.BindRegister(d, RegAccess::Write);
    RegCache::Realize(Ra, Rb, Rd);
    if (d == a)
    {
      IMUL(32, Rd, Rb.Location());
    }
    else if (d == b)
    {
      IMUL(32, Rd, Ra.Location());
    }
    else
    {
      MOV(32, Rd.Operand(), Rb.Location());
      IMUL(32, Rd, Ra.Location());
    }
  }
  if (inst.OE)
    StoreOverflowFromFlags(CC_O);
  if (inst.Rc)
    StoreRecordCR0Of(d);
}

void Jit64::mulhwXx(UGeckoInstruction inst)
{
  if (IntegerCompilersOff(inst))
    return;
  const bool is_signed = inst.SUBOP10 == 75;
  {
    RCOpArg Ra = gpr.UseOperand(inst.RA, RegAccess::Read);
    RCOpArg Rb = gpr.UseOperandNoImm(inst.RB, RegAccess::Read);
    RCX64Reg Rd = gpr.BindRegister(inst.RD, RegAccess::Write);
    RegCache::Realize(Ra, Rb, Rd);
    MOV(32, R(RAX), Ra.Location());
    if (is_signed)
    {
      IMULOneOperand(32, Rb.Location()); // EDX:EAX = EAX * rB
      MOV(32, Rd.Operand(), R(RDX));
    }
    else
    {
      // Both factors are zero-extended: the 64-bit product is exact.
      MOV(32, R(RDX), Rb.Location());
      IMUL(64, RAX, R(RDX));
      SHR(64, R(RAX), Imm8(32));
      MOV(32, Rd.Operand(), R(RAX));
    }
  }
  if (inst.Rc)
    StoreRecordCR0Of(inst.RD);
}

void Jit64::divwux(UGeckoInstruction inst)
{
  if (IntegerCompilersOff(inst))
    return;
  const u32 a = inst.RA;
  const u32 b = inst.RB;
  const u32 d = inst.RD;
  if (gpr.IsKnownConstant(b))
  {
    const u32 divisor = gpr.Imm32(b);
    if (divisor == 0)
    {
      RCX64Reg Rd = gpr.BindRegister(d, RegAccess::Write);
      RegCache::Realize(Rd);
      XOR(32, Rd.Operand(), Rd.Operand());
      if (inst.OE)
        EmitConstantOverflow(true);
    }
    else
    {
      RCOpArg Ra = gpr.UseOperand(a, RegAccess::Read);
      RCX64Reg Rd = gpr.BindRegister(d, RegAccess::Write);
      RegCache::Realize(Ra, Rd);
      if (std::has_single_bit(divisor))
      {
        if (d != a)
          MOV(32, Rd.Operand(), Ra.Location());
        const int n = std::countr_zero(divisor);
        if (n != 0)
          SHR(32, Rd.Operand(), Imm8(static_cast<u8>(n)));
      }
      else
      {
        const UnsignedDivisionMagic magic = ComputeUnsignedDivisionMagic(divisor);
        // Fast: (n * m) >> (32 + s); otherwise (n * m + m) >> (32 + s), both exact in 64 bits.
        MOV(32, R(RAX), Ra.Location());
        MOV(32, R(RDX), Imm32(magic.multiplier));
        IMUL(64, RAX, R(RDX));
        if (!magic.fast)
          ADD(64, R(RAX), R(RDX));
        SHR(64, R(RAX), Imm8(static_cast<u8>(32 + magic.shift)));
        MOV(32, Rd.Operand(), R(RAX));
      }
      if (inst.OE)
        EmitConstantOverflow(false);
    }
  }
  else
  {
    RCOpArg Ra = gpr.UseOperand(a, RegAccess::Read);
    RCX64Reg Rb = gpr.BindRegister(b, RegAccess::Read);
    RCX64Reg Rd = gpr.BindRegister(d, RegAccess::Write);
    RegCache::Realize(Ra, Rb, Rd);
    MOV(32, R(RAX), Ra.Location());
    XOR(32, R(RDX), R(RDX));
    TEST(32, Rb.Operand(), Rb.Operand());
    const X64JumpFixup nonzero = J_CCForward(CC_NZ);
    // Division by zero gives 0.
    XOR(32, R(RAX), R(RAX));
    if (inst.OE)
      EmitConstantOverflow(true);
    const X64JumpFixup done = JForward();
    SetJumpTarget(nonzero);
    DIV(32, Rb.Operand());
    if (inst.OE)
      EmitConstantOverflow(false);
    SetJumpTarget(done);
    MOV(32, Rd.Operand(), R(RAX));
  }
  if (inst.Rc)
    StoreRecordCR0Of(d);
}

// Signed division by a known divisor that is neither 0 nor -1: the quotient truncated toward
// zero into EAX, from rA in EAX.
void Jit64::EmitSignedDivideByConstant(s32 divisor)
{
  const u32 magnitude = divisor < 0 ? 0u - static_cast<u32>(divisor) : static_cast<u32>(divisor);
  if (std::has_single_bit(magnitude))
  {
    const int n = std::countr_zero(magnitude);
    if (n != 0)
    {
      // A negative dividend is biased by |d| - 1 so that the shift rounds toward zero.
      LEA(32, RDX, MDisp(RAX, static_cast<s32>(magnitude - 1)));
      TEST(32, R(RAX), R(RAX));
      CMOVcc(32, RAX, R(RDX), CC_S);
      SAR(32, R(RAX), Imm8(static_cast<u8>(n)));
    }
    if (divisor < 0)
      NEG(32, R(RAX));
    return;
  }
  const SignedDivisionMagic magic = ComputeSignedDivisionMagic(divisor);
  MOVSX(64, 32, RDX, R(RAX));
  IMUL3(64, RAX, R(RDX), Imm32(static_cast<u32>(magic.multiplier)));
  SAR(64, R(RAX), Imm8(32));
  if (divisor > 0 && magic.multiplier < 0)
    ADD(32, R(RAX), R(RDX));
  else if (divisor < 0 && magic.multiplier > 0)
    SUB(32, R(RAX), R(RDX));
  if (magic.shift != 0)
    SAR(32, R(RAX), Imm8(magic.shift));
  // Plus one when negative.
  MOV(32, R(RDX), R(RAX));
  SHR(32, R(RDX), Imm8(31));
  ADD(32, R(RAX), R(RDX));
}

void Jit64::divwx(UGeckoInstruction inst)
{
  if (IntegerCompilersOff(inst))
    return;
  const u32 a = inst.RA;
  const u32 b = inst.RB;
  const u32 d = inst.RD;
  {
    const bool divisor_known = gpr.IsKnownConstant(b);
    // Read before rD is bound: binding rD = rB for writing ends rB's known value.
    const s32 divisor_value = divisor_known ? static_cast<s32>(gpr.Imm32(b)) : 0;
    RCOpArg Ra = gpr.UseOperand(a, RegAccess::Read);
    RCOpArg Rb = divisor_known ? RCOpArg{} : gpr.UseOperand(b, RegAccess::Read);
    RCX64Reg Rd = gpr.BindRegister(d, RegAccess::Write);
    RegCache::Realize(Ra, Rd);
    if (!divisor_known)
      RegCache::Realize(Rb);
    MOV(32, R(RAX), Ra.Location());
    if (divisor_known)
    {
      const s32 divisor = divisor_value;
      if (divisor == 0)
      {
        SAR(32, R(RAX), Imm8(31));
        if (inst.OE)
          EmitConstantOverflow(true);
      }
      else if (divisor == -1)
      {
        NEG(32, R(RAX));
        const X64JumpFixup fine = J_CCForward(CC_NO);
        // Only 0x80000000 overflows.
        MOV(32, R(RAX), Imm32(0xFFFFFFFF));
        if (inst.OE)
        {
          EmitConstantOverflow(true);
          const X64JumpFixup done = JForward();
          SetJumpTarget(fine);
          EmitConstantOverflow(false);
          SetJumpTarget(done);
        }
        else
        {
          SetJumpTarget(fine);
        }
      }
      else
      {
        if (divisor != 1)
          EmitSignedDivideByConstant(divisor);
        if (inst.OE)
          EmitConstantOverflow(false);
      }
    }
    else
    {
      // rB is a register or the guest-state slot, never an immediate: rB is not known.
      const X64OpArg divisor = Rb.Location();
      const bool divisor_in_memory = !divisor.IsSimpleReg();
      if (divisor_in_memory)
        CMP(32, divisor, Imm32(0));
      else
        TEST(32, divisor, divisor);
      const X64JumpFixup zero = J_CCForward(CC_Z);
      CMP(32, R(RAX), Imm32(0x80000000));
      const X64JumpFixup not_minimum = J_CCForward(CC_NZ);
      CMP(32, divisor, Imm32(0xFFFFFFFF));
      const X64JumpFixup not_minus_one = J_CCForward(CC_NZ);
      // Division by 0 and 0x80000000 / -1: 0 for a non-negative dividend, -1 for a negative one.
      SetJumpTarget(zero);
      SAR(32, R(RAX), Imm8(31));
      if (inst.OE)
        EmitConstantOverflow(true);
      const X64JumpFixup done = JForward();
      SetJumpTarget(not_minimum);
      SetJumpTarget(not_minus_one);
      MOV(32, R(RDX), R(RAX));
      SAR(32, R(RDX), Imm8(31));
      IDIV(32, divisor);
      if (inst.OE)
        EmitConstantOverflow(false);
      SetJumpTarget(done);
    }
    MOV(32, Rd.Operand(), R(RAX));
  }
  if (inst.Rc)
    StoreRecordCR0Of(d);
}

// tw, twi: each TO bit that is set is one conditional jump to the trap, which raises the
// program exception with the trap reason in SRR1 and leaves through the exception exit.
void Jit64::twX(UGeckoInstruction inst)
{
  if (IntegerCompilersOff(inst))
    return;
  {
    const bool immediate = inst.OPCD == 3;
    RCOpArg Ra = immediate ? gpr.UseOperandNoImm(inst.RA, RegAccess::Read)
                           : RCOpArg(gpr.BindRegister(inst.RA, RegAccess::Read));
    RCOpArg Rb = immediate ? RCOpArg{} : gpr.UseOperand(inst.RB, RegAccess::Read);
    RegCache::Realize(Ra);
    if (!immediate)
      RegCache::Realize(Rb);
    CMP(32, Ra.Location(),
        immediate ? Imm32(static_cast<u32>(static_cast<s32>(inst.SIMM_16))) : Rb.Location());
  }

  struct Condition
  {
    u32 bit;
    CCFlags jump;
  };
  constexpr Condition kConditions[] = {
      {0x01, CC_A}, {0x02, CC_B}, {0x04, CC_E}, {0x08, CC_G}, {0x10, CC_L},
  };
  std::array<X64JumpFixup, std::size(kConditions)> traps{};
  std::size_t count = 0;
  for (const Condition& condition : kConditions)
  {
    if ((inst.TO & condition.bit) != 0)
      traps[count++] = J_CCForward(condition.jump, Jump::Near);
  }

  if (count != 0)
  {
    SwitchToFarCode();
    for (std::size_t i = 0; i < count; ++i)
      SetJumpTarget(traps[i]);
    {
      RegCache::RCForkGuard gpr_guard(gpr);
      RegCache::RCForkGuard fpr_guard(fpr);
      LOCK();
      OR(32, PPCSTATE(pending_exceptions), Imm32(PowerPC::ExceptionBit::Program));
      MOV(32, PPCStateSPR(SPR_SRR1), Imm32(InterpreterUtil::kProgramTrap));
      FlushRegisterCaches();
    }
    MOV(32, PPCSTATE(pc), Imm32(js.compilerPC));
    EmitExceptionExit();
    SwitchToNearCode();
  }
  EmitBranchNotTaken();
}
