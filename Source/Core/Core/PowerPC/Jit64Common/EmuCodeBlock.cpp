#include "Core/PowerPC/Jit64Common/EmuCodeBlock.h"

#include <vector>

#include "Common/Assert.h"
#include "Common/CPUDetect.h"
#include "Core/PowerPC/GuestFloat/GuestFloat.h"
#include "Core/PowerPC/Jit64Common/Jit64PowerPCState.h"

using namespace Common;

namespace
{
alignas(16) constexpr u64 kQuietBitClear[2] = {0xFFF7FFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF};
alignas(16) constexpr u64 kDoubleExponent[2] = {0x7FF0000000000000, 0};
alignas(16) constexpr u64 kDoubleFraction[2] = {0x000FFFFFFFFFFFFF, 0};
alignas(16) constexpr u64 kDoubleWithoutSign[2] = {0x7FFFFFFFFFFFFFFF, 0};
alignas(16) constexpr u32 kSingleExponent[4] = {0x7F800000, 0, 0, 0};
alignas(16) constexpr u32 kSingleFraction[4] = {0x007FFFFF, 0, 0, 0};
alignas(16) constexpr u32 kSingleWithoutSign[4] = {0x7FFFFFFF, 0, 0, 0};

// FPRF class codes, before the shift into place; the negative ones are the positive + 4,
// except for zero (+ 0x10) and NaN (one class).
constexpr s32 kClassNormal = 0x4;
constexpr s32 kClassInfinity = 0x5;
constexpr s32 kClassDenormal = 0x14;
constexpr s32 kClassZero = 0x2;
constexpr u32 kClassNaN = 0x11;
} // namespace

void EmuCodeBlock::SwitchToFarCode()
{
  ASSERT(!m_in_far_code);
  m_near_code = GetWritableCodePtr();
  m_near_code_end = GetCodeEnd();
  m_near_code_write_failed = WriteFailed();
  SetCodePtr(m_far_code.GetWritableCodePtr(), const_cast<u8*>(m_far_code.GetCodeEnd()),
             m_far_code.WriteFailed());
  m_in_far_code = true;
}

void EmuCodeBlock::SwitchToNearCode()
{
  ASSERT(m_in_far_code);
  m_far_code.SetCodePtr(GetWritableCodePtr(), const_cast<u8*>(GetCodeEnd()), WriteFailed());
  SetCodePtr(m_near_code, const_cast<u8*>(m_near_code_end), m_near_code_write_failed);
  m_in_far_code = false;
}

void EmuCodeBlock::EmitSetFprf(X64Reg xmm, bool single)
{
  const int bits = single ? 32 : 64;
  AND(32, PPCSTATE(fpscr), Imm32(~GUEST_FPSCR_FPRF));

  const auto take_sign = [&]
  {
    MOVQ_xmmStore(R(RAX), xmm);
    SHR(bits, R(RAX), Imm8(static_cast<u8>(bits - 1)));
  };
  std::vector<X64JumpFixup> done;
  const auto finish_class = [&] { done.push_back(JForward(Jump::Short)); };

  X64JumpFixup max_exponent, zero_exponent, nan, zero;
  if (cpu_info.bSSE4_1)
  {
    take_sign();
    PTEST(xmm, single ? MConst(kSingleExponent) : MConst(kDoubleExponent));
    max_exponent = J_CCForward(CC_C);
    zero_exponent = J_CCForward(CC_Z);
    LEA(32, RAX, MScaled(RAX, SCALE_4, kClassNormal));
    finish_class();

    SetJumpTarget(max_exponent);
    PTEST(xmm, single ? MConst(kSingleFraction) : MConst(kDoubleFraction));
    nan = J_CCForward(CC_NZ);
    LEA(32, RAX, MScaled(RAX, SCALE_4, kClassInfinity));
    finish_class();

    SetJumpTarget(zero_exponent);
    PTEST(xmm, single ? MConst(kSingleWithoutSign) : MConst(kDoubleWithoutSign));
    zero = J_CCForward(CC_Z);
    LEA(32, RAX, MScaled(RAX, SCALE_4, kClassDenormal));
    finish_class();
  }
  else
  {
    MOVQ_xmmStore(R(RAX), xmm);
    if (single)
      TEST(32, R(RAX), Imm32(0x7F800000));
    else
      TEST(64, R(RAX), MConst(kDoubleExponent));
    zero_exponent = J_CCForward(CC_Z);
    if (single)
    {
      AND(32, R(RAX), Imm32(0x7FFFFFFF));
      CMP(32, R(RAX), Imm32(0x7F800000));
    }
    else
    {
      AND(64, R(RAX), MConst(kDoubleWithoutSign));
      CMP(64, R(RAX), MConst(kDoubleExponent));
    }
    nan = J_CCForward(CC_A);
    max_exponent = J_CCForward(CC_E);
    take_sign();
    LEA(32, RAX, MScaled(RAX, SCALE_4, kClassNormal));
    finish_class();

    SetJumpTarget(max_exponent);
    take_sign();
    LEA(32, RAX, MScaled(RAX, SCALE_4, kClassInfinity));
    finish_class();

    SetJumpTarget(zero_exponent);
    if (single)
      TEST(32, R(RAX), Imm32(0x7FFFFFFF));
    else
      TEST(64, R(RAX), MConst(kDoubleWithoutSign));
    zero = J_CCForward(CC_Z);
    take_sign();
    LEA(32, RAX, MScaled(RAX, SCALE_4, kClassDenormal));
    finish_class();
  }

  SetJumpTarget(nan);
  MOV(32, R(RAX), Imm32(kClassNaN));
  finish_class();

  SetJumpTarget(zero);
  if (!cpu_info.bSSE4_1)
    take_sign();
  SHL(32, R(RAX), Imm8(4));
  ADD(32, R(RAX), Imm32(kClassZero));

  for (const X64JumpFixup& fixup : done)
    SetJumpTarget(fixup);
  SHL(32, R(RAX), Imm8(GUEST_FPSCR_FPRF_SHIFT));
  OR(32, PPCSTATE(fpscr), R(RAX));
}

void EmuCodeBlock::EmitClearCarry()
{
  MOV(8, PPCSTATE(xer_ca), Imm8(0));
}

void EmuCodeBlock::EmitSetCarry()
{
  MOV(8, PPCSTATE(xer_ca), Imm8(1));
}

void EmuCodeBlock::EmitSetCarryIf(CCFlags condition)
{
  SETcc(condition, PPCSTATE(xer_ca));
}

void EmuCodeBlock::EmitTakeCarryClearOverflow(bool overflow)
{
  if (overflow)
    AND(8, PPCSTATE(xer_so_ov), Imm8(0xFE));
  SHR(8, PPCSTATE(xer_ca), Imm8(1));
}

void EmuCodeBlock::EmitSingleToDouble(X64Reg dst, X64Reg src, bool src_is_gpr)
{
  X64Reg bits = src;
  if (src_is_gpr)
  {
    MOVD_xmm(dst, R(src));
  }
  else
  {
    if (dst != src)
      MOVAPS(dst, R(src));
    MOVD_xmmStore(R(RAX), src);
    bits = RAX;
  }

  // Only a NaN sets parity; the conversion quietens a signalling one, which is undone far away.
  UCOMISS(dst, R(dst));
  CVTSS2SD(dst, R(dst));
  const X64JumpFixup nan = J_CCForward(CC_P, Jump::Near);
  const u8* back = GetCodePtr();

  SwitchToFarCode();
  SetJumpTarget(nan);
  TEST(32, R(bits), Imm32(0x00400000));
  J_CC(CC_NZ, back);
  ANDPD(dst, MConst(kQuietBitClear));
  JMP(back, true);
  SwitchToNearCode();

  MOVDDUP(dst, R(dst));
}
