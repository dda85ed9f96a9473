// Accumulator arithmetic, comparisons, tests, moves, logic on the middle word and the shifts
// by a constant. Each computes the interpreter's result and flags.

#include "Core/DSP/DSPCore.h"
#include "Core/DSP/DSPTables.h"
#include "Core/DSP/Jit/x64/DSPEmitter.h"

using namespace Common;

namespace DSP::JIT::x64
{
namespace
{
// A signed 16-bit value shifted left 16, as a 64-bit constant.
u64 Shifted16(u16 value)
{
  // The value is widened with its sign before the shift, so 0x8000 becomes 0xFFFFFFFF80000000 and
  // an immediate with bit 15 set counts as negative in 64-bit arithmetic.
  return static_cast<u64>(s64{static_cast<s16>(value)} << 16);
}

// The status bits above the arithmetic flags.
constexpr u16 kFlagBitsKept = 0xFFC0;

// Register R of ADDR, SUBR and MOVR: AX0.L, AX1.L, AX0.H, AX1.H.
int RegisterR(u16 inst)
{
  // Bits 9 and 10 of the word are added to the number of AX0.L, which relies on the four registers
  // being numbered consecutively in the order above; a field of 2 selects AX0.H.
  return DSP_REG_AXL0 + ((inst >> 9) & 0x3);
}
} // namespace

u16 DSPEmitter::ImmediateWord() const
{
  // The word is read while the block is being translated, so its value is fixed in the generated
  // code. The cast wraps the address, so an instruction at 0xFFFF takes its immediate from address
  // 0.
  return State().ReadInstructionMemory(static_cast<u16>(m_emit_pc + 1));
}

// The caller loads RDX first. RAX and RDX must both survive up to the flag update, which needs the
// two operands as well as the result; that is why the result is built in RCX.
void DSPEmitter::EmitAddSubAcc(int d, bool subtract)
{
  // RAX = old, RDX = operand, RCX = the stored value read back.
  EmitReadAcc40(d, RAX);
  if (subtract)
  {
    MOV(64, R(RCX), R(RAX));
    SUB(64, R(RCX), R(RDX));
  }
  else
  {
    // LEA adds into a third register, so neither operand is overwritten.
    LEA(64, RCX, MComplex(RAX, RDX, SCALE_1, 0));
  }
  EmitWriteAcc40(d, RCX);
  if (!FlagsNeeded())
    return;
  // RCX still holds the unwrapped 64-bit result, while the cache keeps a copy sign-extended from
  // bit 39. Reading it back makes the flags describe the stored value: 0x7FFFFFFFFF + 1 gives
  // 0x8000000000 in RCX, but reads back as a negative number.
  EmitReadAcc40(d, RCX);
  // RAX, RDX and RCX are all in use here, so the scratch register has to come from the cache, and
  // it goes back as soon as the flags are done.
  const X64Reg scratch = m_cache.GetFreeXReg();
  Update_SR_Register40_AddSub(RAX, RDX, RCX, scratch, subtract);
  m_cache.PutXReg(scratch);
}

void DSPEmitter::EmitCompare()
{
  if (!FlagsNeeded())
    return;
  MOV(64, R(RCX), R(RAX));
  SUB(64, R(RCX), R(RDX));
  // No store takes place that would narrow the difference to 40 bits, so it is done by hand. The
  // flags then match those of a subtraction that stores its result.
  EmitSignExtend40(RCX);
  const X64Reg scratch = m_cache.GetFreeXReg();
  Update_SR_Register40_AddSub(RAX, RDX, RCX, scratch, true);
  m_cache.PutXReg(scratch);
}

void DSPEmitter::EmitStoreAccFlagged(int d)
{
  // The write comes before the flag update because the update destroys RAX.
  EmitWriteAcc40(d, RAX);
  if (FlagsNeeded())
    Update_SR_Register40(RAX, RDX);
}

void DSPEmitter::EmitStoreMidFlagged(int d)
{
  EmitWriteAccMid(d, R(RAX));
  if (!FlagsNeeded())
    return;
  // This read has to follow the write of the middle word, so that RCX holds the whole accumulator
  // with the new word in it.
  EmitReadAcc40(d, RCX);
  Update_SR_Register16_Over32(RAX, RCX, RDX);
}

void DSPEmitter::add(u16 inst)
{
  const int d = Bit(inst, 8);
  EmitReadAcc40(1 - d, RDX);
  EmitAddSubAcc(d, false);
}

void DSPEmitter::addax(u16 inst)
{
  EmitReadAX32(Bit(inst, 9), RDX);
  EmitAddSubAcc(Bit(inst, 8), false);
}

void DSPEmitter::addaxl(u16 inst)
{
  // The low word counts as unsigned: 0xFFFF adds 65535 instead of subtracting 1.
  EmitReadAXLow(Bit(inst, 9), RDX, RegisterExtension::Zero);
  EmitAddSubAcc(Bit(inst, 8), false);
}

void DSPEmitter::addi(u16 inst)
{
  MOV(64, R(RDX), Imm64(Shifted16(ImmediateWord())));
  EmitAddSubAcc(Bit(inst, 8), false);
}

void DSPEmitter::addis(u16 inst)
{
  // The low byte of the instruction is a signed count of middle-word units: 0xFF is -1 and adds
  // -0x10000.
  MOV(64, R(RDX), Imm64(static_cast<u64>(s64{static_cast<s8>(inst & 0xFF)} << 16)));
  EmitAddSubAcc(Bit(inst, 8), false);
}

void DSPEmitter::addp(u16 inst)
{
  EmitReadProduct(RDX);
  EmitAddSubAcc(Bit(inst, 8), false);
}

void DSPEmitter::addr(u16 inst)
{
  m_cache.ReadReg(RegisterR(inst), RDX, RegisterExtension::Sign);
  // The shift lines the 16-bit register up with the accumulator's middle word. The sign extension
  // in the read carries the sign through the bits above it.
  SHL(64, R(RDX), Imm8(16));
  EmitAddSubAcc(Bit(inst, 8), false);
}

void DSPEmitter::inc(u16 inst)
{
  MOV(64, R(RDX), Imm64(1));
  EmitAddSubAcc(Bit(inst, 8), false);
}

void DSPEmitter::incm(u16 inst)
{
  // 0x10000 is one unit of the middle word, where INC adds one unit of the low word.
  MOV(64, R(RDX), Imm64(0x10000));
  EmitAddSubAcc(Bit(inst, 8), false);
}

void DSPEmitter::sub(u16 inst)
{
  const int d = Bit(inst, 8);
  EmitReadAcc40(1 - d, RDX);
  EmitAddSubAcc(d, true);
}

void DSPEmitter::subax(u16 inst)
{
  EmitReadAX32(Bit(inst, 9), RDX);
  EmitAddSubAcc(Bit(inst, 8), true);
}

void DSPEmitter::subp(u16 inst)
{
  EmitReadProduct(RDX);
  EmitAddSubAcc(Bit(inst, 8), true);
}

void DSPEmitter::subr(u16 inst)
{
  m_cache.ReadReg(RegisterR(inst), RDX, RegisterExtension::Sign);
  SHL(64, R(RDX), Imm8(16));
  EmitAddSubAcc(Bit(inst, 8), true);
}

void DSPEmitter::dec(u16 inst)
{
  MOV(64, R(RDX), Imm64(1));
  EmitAddSubAcc(Bit(inst, 8), true);
}

void DSPEmitter::decm(u16 inst)
{
  MOV(64, R(RDX), Imm64(0x10000));
  EmitAddSubAcc(Bit(inst, 8), true);
}

void DSPEmitter::neg(u16 inst)
{
  // 0 - old, flagged as a subtraction from zero.
  const int d = Bit(inst, 8);
  EmitReadAcc40(d, RDX);
  // The 32-bit XOR clears all 64 bits of RAX. The zero is then both the starting value of the
  // result and the first operand for the flag update.
  XOR(32, R(RAX), R(RAX));
  MOV(64, R(RCX), R(RAX));
  SUB(64, R(RCX), R(RDX));
  EmitWriteAcc40(d, RCX);
  if (!FlagsNeeded())
    return;
  EmitReadAcc40(d, RCX);
  const X64Reg scratch = m_cache.GetFreeXReg();
  Update_SR_Register40_AddSub(RAX, RDX, RCX, scratch, true);
  m_cache.PutXReg(scratch);
}

void DSPEmitter::cmp(u16)
{
  // The operands are fixed: AC0 minus AC1, with no register field in the word.
  EmitReadAcc40(0, RAX);
  EmitReadAcc40(1, RDX);
  EmitCompare();
}

void DSPEmitter::cmpaxh(u16 inst)
{
  EmitReadAcc40(Bit(inst, 11), RAX);
  EmitReadAXHigh(Bit(inst, 12), RDX, RegisterExtension::Sign);
  SHL(64, R(RDX), Imm8(16));
  EmitCompare();
}

void DSPEmitter::cmpi(u16 inst)
{
  EmitReadAcc40(Bit(inst, 8), RAX);
  MOV(64, R(RDX), Imm64(Shifted16(ImmediateWord())));
  EmitCompare();
}

void DSPEmitter::cmpis(u16 inst)
{
  EmitReadAcc40(Bit(inst, 8), RAX);
  MOV(64, R(RDX), Imm64(static_cast<u64>(s64{static_cast<s8>(inst & 0xFF)} << 16)));
  EmitCompare();
}

void DSPEmitter::tst(u16 inst)
{
  // The instruction has no effect besides the flags, so without them no code is needed at all.
  if (!FlagsNeeded())
    return;
  EmitReadAcc40(Bit(inst, 11), RAX);
  Update_SR_Register40(RAX, RDX);
}

void DSPEmitter::tstaxh(u16 inst)
{
  if (!FlagsNeeded())
    return;
  EmitReadAXHigh(Bit(inst, 8), RAX, RegisterExtension::Sign);
  Update_SR_Register16(RAX);
}

void DSPEmitter::tstprod(u16)
{
  if (!FlagsNeeded())
    return;
  EmitReadProduct(RAX);
  Update_SR_Register40(RAX, RDX);
}

void DSPEmitter::clr(u16 inst)
{
  XOR(32, R(RAX), R(RAX));
  EmitStoreAccFlagged(Bit(inst, 11));
}

void DSPEmitter::clrl(u16 inst)
{
  const int d = Bit(inst, 8);
  EmitReadAcc40(d, RAX);
  // The flags are taken from the rounded value in RAX, before the cache narrows its copy to 40
  // bits.
  EmitRoundAcc(RAX);
  EmitStoreAccFlagged(d);
}

void DSPEmitter::mov(u16 inst)
{
  const int d = Bit(inst, 8);
  EmitReadAcc40(1 - d, RAX);
  EmitStoreAccFlagged(d);
}

void DSPEmitter::movax(u16 inst)
{
  EmitReadAX32(Bit(inst, 9), RAX);
  EmitStoreAccFlagged(Bit(inst, 8));
}

void DSPEmitter::movr(u16 inst)
{
  m_cache.ReadReg(RegisterR(inst), RAX, RegisterExtension::Sign);
  SHL(64, R(RAX), Imm8(16));
  EmitStoreAccFlagged(Bit(inst, 8));
}

void DSPEmitter::movp(u16 inst)
{
  EmitReadProduct(RAX);
  EmitStoreAccFlagged(Bit(inst, 8));
}

void DSPEmitter::movnp(u16 inst)
{
  EmitReadProduct(RAX);
  NEG(64, R(RAX));
  EmitStoreAccFlagged(Bit(inst, 8));
}

void DSPEmitter::movpz(u16 inst)
{
  EmitReadProductRounded(RAX);
  EmitStoreAccFlagged(Bit(inst, 8));
}

void DSPEmitter::andr(u16 inst)
{
  const int d = Bit(inst, 8);
  EmitReadAccMid(d, RAX, RegisterExtension::Zero);
  EmitReadAXHigh(Bit(inst, 9), RDX, RegisterExtension::Zero);
  // The 16-bit operation changes only the low word of RAX. The bits above it are already zero from
  // the zero-extending read, so RAX ends as exactly the new middle word. The OR and XOR forms
  // below depend on the same thing.
  AND(16, R(RAX), R(RDX));
  EmitStoreMidFlagged(d);
}

void DSPEmitter::orr(u16 inst)
{
  const int d = Bit(inst, 8);
  EmitReadAccMid(d, RAX, RegisterExtension::Zero);
  EmitReadAXHigh(Bit(inst, 9), RDX, RegisterExtension::Zero);
  OR(16, R(RAX), R(RDX));
  EmitStoreMidFlagged(d);
}

void DSPEmitter::xorr(u16 inst)
{
  const int d = Bit(inst, 8);
  EmitReadAccMid(d, RAX, RegisterExtension::Zero);
  EmitReadAXHigh(Bit(inst, 9), RDX, RegisterExtension::Zero);
  XOR(16, R(RAX), R(RDX));
  EmitStoreMidFlagged(d);
}

void DSPEmitter::andc(u16 inst)
{
  const int d = Bit(inst, 8);
  EmitReadAccMid(d, RAX, RegisterExtension::Zero);
  EmitReadAccMid(1 - d, RDX, RegisterExtension::Zero);
  AND(16, R(RAX), R(RDX));
  EmitStoreMidFlagged(d);
}

void DSPEmitter::orc(u16 inst)
{
  const int d = Bit(inst, 8);
  EmitReadAccMid(d, RAX, RegisterExtension::Zero);
  EmitReadAccMid(1 - d, RDX, RegisterExtension::Zero);
  OR(16, R(RAX), R(RDX));
  EmitStoreMidFlagged(d);
}

void DSPEmitter::xorc(u16 inst)
{
  const int d = Bit(inst, 8);
  EmitReadAccMid(d, RAX, RegisterExtension::Zero);
  EmitReadAccMid(1 - d, RDX, RegisterExtension::Zero);
  XOR(16, R(RAX), R(RDX));
  EmitStoreMidFlagged(d);
}

void DSPEmitter::notc(u16 inst)
{
  const int d = Bit(inst, 8);
  EmitReadAccMid(d, RAX, RegisterExtension::Zero);
  // The width matters: a 32-bit NOT would also set bits 16 to 31, which the zero-extending read
  // left clear.
  NOT(16, R(RAX));
  EmitStoreMidFlagged(d);
}

void DSPEmitter::andi(u16 inst)
{
  const int d = Bit(inst, 8);
  EmitReadAccMid(d, RAX, RegisterExtension::Zero);
  AND(16, R(RAX), Imm16(ImmediateWord()));
  EmitStoreMidFlagged(d);
}

void DSPEmitter::ori(u16 inst)
{
  const int d = Bit(inst, 8);
  EmitReadAccMid(d, RAX, RegisterExtension::Zero);
  OR(16, R(RAX), Imm16(ImmediateWord()));
  EmitStoreMidFlagged(d);
}

void DSPEmitter::xori(u16 inst)
{
  const int d = Bit(inst, 8);
  EmitReadAccMid(d, RAX, RegisterExtension::Zero);
  XOR(16, R(RAX), Imm16(ImmediateWord()));
  EmitStoreMidFlagged(d);
}

void DSPEmitter::andf(u16 inst)
{
  // Only the logic-zero bit: set when no bit of the immediate is set in the middle word.
  const u16 imm = ImmediateWord();
  EmitReadAccMid(Bit(inst, 8), RAX, RegisterExtension::Zero);
  // SR is fetched before the test and the branch, so that code the cache may emit for it runs on
  // both paths and cannot come between the test and its jump.
  const X64OpArg sr = m_cache.GetReg(DSP_REG_SR);
  // TEST leaves the accumulator word unchanged. With a middle word of 0x00F0, an immediate of
  // 0x000F sets the bit and 0x0010 clears it; an immediate of 0 sets it for every word.
  TEST(16, R(RAX), Imm16(imm));
  const X64JumpFixup some_set = J_CCForward(CC_NZ, Jump::Near);
  OR(16, sr, Imm16(SR_LOGIC_ZERO));
  const X64JumpFixup done = JForward(Jump::Near);
  SetJumpTarget(some_set);
  AND(16, sr, Imm16(static_cast<u16>(~SR_LOGIC_ZERO)));
  SetJumpTarget(done);
  m_cache.PutReg(DSP_REG_SR, true);
}

void DSPEmitter::andcf(u16 inst)
{
  // Only the logic-zero bit: set when every bit of the immediate is set in the middle word.
  const u16 imm = ImmediateWord();
  EmitReadAccMid(Bit(inst, 8), RAX, RegisterExtension::Zero);
  const X64OpArg sr = m_cache.GetReg(DSP_REG_SR);
  AND(16, R(RAX), Imm16(imm));
  // Masking and then comparing with the mask checks that no wanted bit is missing. For a middle
  // word of 0x00F3, the immediate 0x0003 gives 3 and sets the bit, while 0x0007 also gives 3 and
  // clears it.
  CMP(16, R(RAX), Imm16(imm));
  const X64JumpFixup some_clear = J_CCForward(CC_NE, Jump::Near);
  OR(16, sr, Imm16(SR_LOGIC_ZERO));
  const X64JumpFixup done = JForward(Jump::Near);
  SetJumpTarget(some_clear);
  AND(16, sr, Imm16(static_cast<u16>(~SR_LOGIC_ZERO)));
  SetJumpTarget(done);
  m_cache.PutReg(DSP_REG_SR, true);
}

void DSPEmitter::lsr(u16 inst)
{
  // The field holds the negated count: the 40-bit value moves right by 64 - n.
  const int d = Bit(inst, 8);
  const int n = inst & 0x3F;
  EmitReadAcc40(d, RAX);
  if (n != 0)
  {
    // The pair of shifts clears bits 40 to 63, which held copies of the sign and would otherwise
    // move down into the result.
    SHL(64, R(RAX), Imm8(24));
    SHR(64, R(RAX), Imm8(24));
    // A field of 0x3C shifts right by 4. The count is at least 1 here, so bit 39 of the result is
    // clear and the value in RAX equals the stored one, which lets the flags come from RAX
    // directly.
    SHR(64, R(RAX), Imm8(static_cast<u8>(64 - n)));
  }
  EmitStoreAccFlagged(d);
}

void DSPEmitter::asr(u16 inst)
{
  const int d = Bit(inst, 8);
  const int n = inst & 0x3F;
  EmitReadAcc40(d, RAX);
  // The accumulator is read sign-extended, so the arithmetic shift brings in copies of bit 39. A
  // field of 0 means no shift.
  if (n != 0)
    SAR(64, R(RAX), Imm8(static_cast<u8>(64 - n)));
  EmitStoreAccFlagged(d);
}

void DSPEmitter::lsr16(u16 inst)
{
  // Bits 16 to 39 of the accumulator.
  const int d = Bit(inst, 8);
  EmitReadAcc40(d, RAX);
  SHR(64, R(RAX), Imm8(16));
  // After the shift, copies of the sign remain from bit 24 up. The mask drops them: 0xFF80000000
  // ends as 0xFF8000.
  AND(32, R(RAX), Imm32(0xFFFFFF));
  EmitStoreAccFlagged(d);
}

void DSPEmitter::asr16(u16 inst)
{
  // The accumulator is selected by bit 11 here, unlike the bit 8 used by the other shifts by a
  // constant.
  const int d = Bit(inst, 11);
  EmitReadAcc40(d, RAX);
  SAR(64, R(RAX), Imm8(16));
  EmitStoreAccFlagged(d);
}

void DSPEmitter::EmitStoreAccFlaggedStored(int d)
{
  EmitWriteAcc40(d, RAX);
  if (!FlagsNeeded())
    return;
  // The shifted value may have bits above bit 39 that the store drops. Reading it back matters for
  // the sign too: 0x800000 shifted left by 16 is positive in 64 bits but negative as a stored
  // accumulator.
  EmitReadAcc40(d, RAX);
  Update_SR_Register40(RAX, RDX);
}

void DSPEmitter::lsl(u16 inst)
{
  // LSL and ASL: one operation. The flags describe the stored 40-bit value, so a shift that
  // leaves only bits above bit 39 flags zero.
  const int d = Bit(inst, 8);
  const int n = inst & 0x3F;
  EmitReadAcc40(d, RAX);
  if (n != 0)
    SHL(64, R(RAX), Imm8(static_cast<u8>(n)));
  EmitStoreAccFlaggedStored(d);
}

void DSPEmitter::lsl16(u16 inst)
{
  const int d = Bit(inst, 8);
  EmitReadAcc40(d, RAX);
  SHL(64, R(RAX), Imm8(16));
  EmitStoreAccFlaggedStored(d);
}

// The callers load RCX first. Only bits 0 to 6 of the count word matter: bit 6 marks a negative
// count and the low 6 bits are k, so 0x04 means 4 and 0x7F means -1, a shift of 64 - 63 = 1 the
// other way.
void DSPEmitter::EmitShiftByCount(int d, bool rule_a, bool arithmetic)
{
  // RAX = value, RCX = count word (zero-extended), EDX = k, its low 6 bits.
  EmitReadAcc40(d, RAX);
  if (!arithmetic)
  {
    SHL(64, R(RAX), Imm8(24));
    SHR(64, R(RAX), Imm8(24));
  }
  MOV(32, R(EDX), R(ECX));
  AND(32, R(EDX), Imm32(0x3F));
  // The jump uses the zero flag of the AND just above. It also catches 0x40, where bit 6 is set
  // but k is 0, before the negative path could work out a shift of 64.
  const X64JumpFixup no_shift = J_CCForward(CC_Z, Jump::Near);
  const auto shift_right = [this, arithmetic]
  {
    if (arithmetic)
      SAR(64, R(RAX), R(CL));
    else
      SHR(64, R(RAX), R(CL));
  };
  // The sign of the count is known only when the generated code runs, so both directions are
  // emitted. The rule and the kind of right shift are settled during translation.
  TEST(32, R(ECX), Imm32(0x40));
  const X64JumpFixup negative = J_CCForward(CC_NZ, Jump::Near);
  // A positive count shifts by k: CL's low 6 bits are k.
  if (rule_a)
    shift_right();
  else
    SHL(64, R(RAX), R(CL));
  const X64JumpFixup shifted = JForward(Jump::Near);
  SetJumpTarget(negative);
  // A negative count shifts the other way by 64 - k.
  MOV(32, R(ECX), Imm32(64));
  SUB(32, R(ECX), R(EDX));
  if (rule_a)
    SHL(64, R(RAX), R(CL));
  else
    shift_right();
  // All three paths meet here, so even a count of zero goes through the store and updates the
  // flags.
  SetJumpTarget(shifted);
  SetJumpTarget(no_shift);
  EmitStoreAccFlaggedStored(d);
}

void DSPEmitter::lsrn(u16)
{
  EmitReadAccMid(1, RCX, RegisterExtension::Zero);
  // AC0 is shifted by AC1's middle word, and a positive count goes right. The forms below that
  // name their destination use the other rule, where a positive count goes left.
  EmitShiftByCount(0, true, false);
}

void DSPEmitter::asrn(u16)
{
  EmitReadAccMid(1, RCX, RegisterExtension::Zero);
  EmitShiftByCount(0, true, true);
}

void DSPEmitter::lsrnr(u16 inst)
{
  const int d = Bit(inst, 8);
  EmitReadAccMid(1 - d, RCX, RegisterExtension::Zero);
  EmitShiftByCount(d, false, false);
}

void DSPEmitter::asrnr(u16 inst)
{
  const int d = Bit(inst, 8);
  EmitReadAccMid(1 - d, RCX, RegisterExtension::Zero);
  EmitShiftByCount(d, false, true);
}

void DSPEmitter::lsrnrx(u16 inst)
{
  EmitReadAXHigh(Bit(inst, 9), RCX, RegisterExtension::Zero);
  EmitShiftByCount(Bit(inst, 8), false, false);
}

void DSPEmitter::asrnrx(u16 inst)
{
  EmitReadAXHigh(Bit(inst, 9), RCX, RegisterExtension::Zero);
  EmitShiftByCount(Bit(inst, 8), false, true);
}

void DSPEmitter::abs(u16 inst)
{
  // The most negative accumulator stays itself and keeps its sign flag.
  const int d = Bit(inst, 11);
  EmitReadAcc40(d, RAX);
  TEST(64, R(RAX), R(RAX));
  const X64JumpFixup positive = J_CCForward(CC_NS, Jump::Near);
  // For -0x8000000000 the 64-bit result is +0x8000000000, whose low 40 bits are the same pattern
  // as before. The read-back after the store makes it negative again.
  NEG(64, R(RAX));
  SetJumpTarget(positive);
  EmitStoreAccFlaggedStored(d);
}

void DSPEmitter::addpaxz(u16 inst)
{
  // Rounded product plus the AX pair without its low word; carry when the stored value is
  // below the unrounded product as unsigned numbers, never overflow.
  const int d = Bit(inst, 8);
  EmitReadAX32(Bit(inst, 9), RAX);
  // A 64-bit AND sign-extends its 32-bit immediate, so the mask is 0xFFFFFFFFFFFF0000 and the
  // upper bits of the pair survive.
  AND(64, R(RAX), Imm32(0xFFFF0000));
  EmitReadProductRounded(RCX);
  ADD(64, R(RAX), R(RCX));
  EmitWriteAcc40(d, RAX);
  if (!FlagsNeeded())
    return;
  EmitReadAcc40(d, RAX);
  // RCX held the rounded product for the addition; the carry rule needs the unrounded one, so it
  // is read afresh.
  EmitReadProduct(RCX);
  const X64OpArg sr = m_cache.GetReg(DSP_REG_SR);
  // The old arithmetic flags have to go before the carry is decided, since the code below only
  // ever sets the carry bit.
  AND(16, sr, Imm16(kFlagBitsKept));
  CMP(64, R(RAX), R(RCX));
  // The comparison is unsigned: a stored 0x10000 against a product of 0x20000 sets the carry.
  const X64JumpFixup no_carry = J_CCForward(CC_AE, Jump::Near);
  OR(16, sr, Imm16(SR_CARRY));
  SetJumpTarget(no_carry);
  m_cache.PutReg(DSP_REG_SR, true);
  // This comes last because it destroys RAX, which the comparison above still needs.
  Update_SR_Register(RAX, RDX);
}
} // namespace DSP::JIT::x64
