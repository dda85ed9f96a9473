// The status-register flag updates of the arithmetic emitters: zero, sign, above-s32 and
// top-two-bits from a value, carry and overflow from an addition's or subtraction's operands.

#include "Common/Assert.h"
#include "Core/DSP/DSPCore.h"
#include "Core/DSP/DSPTables.h"
#include "Core/DSP/Jit/x64/DSPEmitter.h"

using namespace Common;

namespace DSP::JIT::x64
{
namespace
{
// Emits code that turns an arithmetic result into SR flags. Update_SR_Register just ORs flags in
// and relies on its caller to have cleared the low six bits; the other methods clear them first.
// The register holding the tested value is working space and can come back changed. SR is taken
// from the register cache before the branches and released after them, so the paths between agree
// on where it is.
constexpr u16 kFlagBitsKept = 0xFFC0;
} // namespace

// val must be sign-extended to 64 bits, as the sign is read from bit 63. For 0x80000000 only
// SR_OVER_S32 is set: it is positive, its low half sign-extends to a different value, and bits 31
// and 30 differ.
void DSPEmitter::Update_SR_Register(X64Reg val, X64Reg scratch)
{
  ASSERT(val != scratch);
  const X64OpArg sr = m_cache.GetReg(DSP_REG_SR);

  TEST(64, R(val), R(val));
  const X64JumpFixup non_zero = J_CCForward(CC_NZ, Jump::Near);
  // Zero fits s32 and has equal top bits, so the other tests are skipped.
  OR(16, sr, Imm16(SR_ARITH_ZERO | SR_TOP2BITS));
  const X64JumpFixup done = JForward(Jump::Near);

  SetJumpTarget(non_zero);
  const X64JumpFixup positive = J_CCForward(CC_NS, Jump::Near);
  OR(16, sr, Imm16(SR_SIGN));
  SetJumpTarget(positive);

  MOVSX(64, 32, scratch, R(val));
  CMP(64, R(scratch), R(val));
  const X64JumpFixup fits_s32 = J_CCForward(CC_E, Jump::Near);
  OR(16, sr, Imm16(SR_OVER_S32));
  SetJumpTarget(fits_s32);

  // Bits 31 and 30 equal.
  AND(32, R(val), Imm32(0xC0000000));
  const X64JumpFixup both_clear = J_CCForward(CC_Z, Jump::Near);
  CMP(32, R(val), Imm32(0xC0000000));
  const X64JumpFixup differ = J_CCForward(CC_NE, Jump::Near);
  SetJumpTarget(both_clear);
  OR(16, sr, Imm16(SR_TOP2BITS));
  SetJumpTarget(differ);

  SetJumpTarget(done);
  m_cache.PutReg(DSP_REG_SR, true);
}

void DSPEmitter::Update_SR_Register40(X64Reg val, X64Reg scratch)
{
  const X64OpArg sr = m_cache.GetReg(DSP_REG_SR);
  AND(16, sr, Imm16(kFlagBitsKept));
  // Released here because Update_SR_Register takes SR again.
  m_cache.PutReg(DSP_REG_SR, true);
  Update_SR_Register(val, scratch);
}

// result must already be wrapped to 40 bits and sign-extended: 0x7FFFFFFFFF + 1 then gives
// 0xFFFFFF8000000000, whose sign differs from both operands, so overflow is set.
void DSPEmitter::Update_SR_Register40_AddSub(X64Reg first, X64Reg second, X64Reg result,
                                             X64Reg scratch, bool subtract)
{
  const X64OpArg sr = m_cache.GetReg(DSP_REG_SR);
  AND(16, sr, Imm16(kFlagBitsKept));

  // Carry: first > result (addition) or first >= result (subtraction), unsigned.
  CMP(64, R(first), R(result));
  // Equality counts as carry just for a subtraction: 5 - 0 sets it, 5 + 0 doesn't.
  const X64JumpFixup no_carry = J_CCForward(subtract ? CC_B : CC_BE, Jump::Near);
  OR(16, sr, Imm16(SR_CARRY));
  SetJumpTarget(no_carry);

  // Overflow: (first ^ result) & (second ^ result) negative, with -second for a subtraction.
  MOV(64, R(scratch), R(first));
  XOR(64, R(scratch), R(result));
  if (subtract)
    NEG(64, R(second));
  XOR(64, R(result), R(second));
  TEST(64, R(scratch), R(result));
  const X64JumpFixup no_overflow = J_CCForward(CC_NS, Jump::Near);
  OR(16, sr, Imm16(SR_OVERFLOW | SR_OVERFLOW_STICKY));
  SetJumpTarget(no_overflow);
  // result is restored for the remaining flag tests, and second for the caller.
  XOR(64, R(result), R(second));
  if (subtract)
    NEG(64, R(second));
  m_cache.PutReg(DSP_REG_SR, true);

  Update_SR_Register(result, scratch);
}

void DSPEmitter::Update_SR_Register16(X64Reg val)
{
  const X64OpArg sr = m_cache.GetReg(DSP_REG_SR);
  AND(16, sr, Imm16(kFlagBitsKept));

  TEST(16, R(val), R(val));
  const X64JumpFixup non_zero = J_CCForward(CC_NZ, Jump::Near);
  OR(16, sr, Imm16(SR_ARITH_ZERO | SR_TOP2BITS));
  const X64JumpFixup done = JForward(Jump::Near);

  SetJumpTarget(non_zero);
  const X64JumpFixup positive = J_CCForward(CC_NS, Jump::Near);
  OR(16, sr, Imm16(SR_SIGN));
  SetJumpTarget(positive);

  // The two top bits of the word: 00 or 11.
  SHR(16, R(val), Imm8(14));
  const X64JumpFixup both_clear = J_CCForward(CC_Z, Jump::Near);
  CMP(16, R(val), Imm16(3));
  const X64JumpFixup differ = J_CCForward(CC_NE, Jump::Near);
  SetJumpTarget(both_clear);
  OR(16, sr, Imm16(SR_TOP2BITS));
  SetJumpTarget(differ);

  SetJumpTarget(done);
  m_cache.PutReg(DSP_REG_SR, true);
}

// acc must not share a register with val, which the 16-bit update may shift. That update also
// clears the old flags, so it runs first.
void DSPEmitter::Update_SR_Register16_Over32(X64Reg val, X64Reg acc, X64Reg scratch)
{
  Update_SR_Register16(val);
  const X64OpArg sr = m_cache.GetReg(DSP_REG_SR);
  MOVSX(64, 32, scratch, R(acc));
  CMP(64, R(scratch), R(acc));
  const X64JumpFixup fits_s32 = J_CCForward(CC_E, Jump::Near);
  OR(16, sr, Imm16(SR_OVER_S32));
  SetJumpTarget(fits_s32);
  m_cache.PutReg(DSP_REG_SR, true);
}
} // namespace DSP::JIT::x64
