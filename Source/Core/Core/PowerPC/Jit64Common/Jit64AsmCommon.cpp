#include "Core/PowerPC/Jit64Common/Jit64AsmCommon.h"

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "Common/Host/CPUDetect.h"
#include "Common/x64/JitRegister.h"
#include "Common/x64/x64ABI.h"
#include "Core/PowerPC/Jit64Common/Jit64PowerPCState.h"
#include "Core/PowerPC/Jit64Common/QuantizedAccess.h"
#include "GuestFloat/GuestFloat.h"

using namespace Common;

namespace
{
// Store-single bit selection: bits 63-62 of the double to bits 31-30, bits 58-29 to 29-0.
alignas(16) constexpr u64 kSignAndTopExponent[2] = {0xC000000000000000, 0};
alignas(16) constexpr u64 kLowExponentAndMantissa[2] = {0x07FFFFFFE0000000, 0};
constexpr u64 kStoreSinglePextMask = 0xC7FFFFFFE0000000;
alignas(16) constexpr u64 kDoubleMantissa[2] = {0x000FFFFFFFFFFFFF, 0};
alignas(16) constexpr u64 kDoubleImplicitBit[2] = {0x0010000000000000, 0};

// FX and the bit it summarises, as the estimates raise them.
constexpr u32 kRaiseZeroDivide = GUEST_FPSCR_FX | GUEST_FPSCR_ZX;
constexpr u32 kRaiseInvalidSqrt = GUEST_FPSCR_FX | GUEST_FPSCR_VXSQRT;

constexpr u64 kDoubleInfinity = 0x7FF0000000000000;
constexpr u64 kDoubleDefaultNaN = 0x7FF8000000000000;

// Every caller-saved register but the routines' own scratch.
constexpr u32 kEstimateCallSaved =
    ABI_ALL_CALLER_SAVED & ~(ABIGpr(RAX) | ABIGpr(RCX) | ABIGpr(RDX) | ABIXmm(XMM0) | ABIXmm(XMM1));

// Inside the quantised routines: what the caller's registers need, and no PC store.
constexpr u32 kQuantizedCallSaved = kEstimateCallSaved;
constexpr int kQuantizedFlags = NoProlog | NoFastmem | AssumeDataTranslation | NoPcUpdate;
} // namespace

void CommonAsmRoutines::GenCommonRoutines()
{
  GenReciprocalSqrtEstimate();
  GenReciprocalEstimate();
  GenCrToWord();
  GenConvertDoubleToSingle();
  GenPairedLoadTable();
  GenSingleLoadTable();
  GenPairedStoreTable();
  GenSingleStoreTable();
}

void CommonAsmRoutines::GenPairedLoadTable()
{
  m_common.quantized_load_paired = GenQuantizedTable(false, false);
}

void CommonAsmRoutines::GenSingleLoadTable()
{
  m_common.quantized_load_single = GenQuantizedTable(false, true);
}

void CommonAsmRoutines::GenPairedStoreTable()
{
  m_common.quantized_store_paired = GenQuantizedTable(true, false);
}

void CommonAsmRoutines::GenSingleStoreTable()
{
  m_common.quantized_store_single = GenQuantizedTable(true, true);
}

// The table's eight pointers first, so that table + type * 8 is formed by OR-ing into the low
// byte; each routine reaches memory through the MMU, with the caller's registers saved.
const u8* const* CommonAsmRoutines::GenQuantizedTable(bool store, bool single)
{
  AlignCodeTo(256);
  u8* table = GetWritableCodePtr();
  for (int i = 0; i < 64; ++i)
    INT3();
  std::array<const u8*, 8> entries{};
  for (u32 type = 0; type < 8; ++type)
  {
    const u8* start = AlignCode4();
    entries[type] = start;
    if (store)
    {
      QuantizedAccess::EmitStore(*this, single, type, QuantizedAccess::kRuntimeScale,
                                 kQuantizedCallSaved, kQuantizedFlags);
    }
    else
    {
      QuantizedAccess::EmitLoad(*this, single, type, QuantizedAccess::kRuntimeScale,
                                kQuantizedCallSaved, kQuantizedFlags);
    }
    RET();
    JitRegister::Register(
        start, static_cast<u32>(GetCodePtr() - start),
        fmt::format("{}_{}_{}", store ? "JIT_QuantizedStore" : "JIT_QuantizedLoad", type, single));
  }
  std::memcpy(table, entries.data(), sizeof(entries));
  return reinterpret_cast<const u8* const*>(table);
}

void CommonAsmRoutines::EmitGeneralEstimate(double (*estimate)(double))
{
  PushRegistersAndAdjustStack(kEstimateCallSaved, 8);
  ABI_CallFunction(estimate);
  PopRegistersAndAdjustStack(kEstimateCallSaved, 8);
  RET();
}

void CommonAsmRoutines::GenReciprocalEstimate()
{
  const u8* start = AlignCode4();
  m_common.fres = start;

  MOVQ_xmmStore(R(RAX), XMM0);
  TEST(64, R(RAX), R(RAX));
  const X64JumpFixup positive_zero = J_CCForward(CC_Z, Jump::Near);

  MOV(64, R(RCX), R(RAX));
  SHR(64, R(RCX), Imm8(52));
  MOV(32, R(RDX), R(RCX));
  AND(32, R(RDX), Imm32(0x800));
  AND(32, R(RCX), Imm32(0x7FF));
  // Exponents 895 to 1148 have a normal single-precision reciprocal.
  SUB(32, R(RCX), Imm32(895));
  CMP(32, R(RCX), Imm32(254));
  const X64JumpFixup out_of_range = J_CCForward(CC_AE, Jump::Near);

  // Sign and exponent 2045 - e.
  NEG(32, R(RCX));
  ADD(32, R(RCX), Imm32(2045 - 895));
  OR(32, R(RCX), R(RDX));
  SHL(64, R(RCX), Imm8(52));
  MOVQ_xmm(XMM1, R(RCX));

  MOV(64, R(RCX), R(RAX));
  SHR(64, R(RCX), Imm8(47));
  AND(32, R(RCX), Imm32(0x1F));
  SHR(64, R(RAX), Imm8(37));
  AND(32, R(RAX), Imm32(0x3FF));
  LEA(64, RDX, MConst(guest_fp_reciprocal_table));
  IMUL(32, RAX, MComplex(RDX, RCX, SCALE_8, 4));
  ADD(32, R(RAX), Imm32(1));
  SAR(32, R(RAX), Imm8(1));
  MOV(32, R(RDX), MComplex(RDX, RCX, SCALE_8, 0));
  SUB(32, R(RDX), R(RAX));
  SHL(64, R(RDX), Imm8(29));
  MOVQ_xmmStore(R(RAX), XMM1);
  OR(64, R(RAX), R(RDX));
  MOVQ_xmm(XMM0, R(RAX));
  RET();

  SetJumpTarget(positive_zero);
  TEST(32, PPCSTATE(fpscr), Imm32(GUEST_FPSCR_ZX));
  const X64JumpFixup already_raised = J_CCForward(CC_NZ, Jump::Short);
  OR(32, PPCSTATE(fpscr), Imm32(kRaiseZeroDivide));
  SetJumpTarget(already_raised);
  SetJumpTarget(out_of_range);
  EmitGeneralEstimate(&guest_fp_reciprocal_estimate);

  JitRegister::Register(start, static_cast<u32>(GetCodePtr() - start), "JIT_Fres");
}

void CommonAsmRoutines::GenReciprocalSqrtEstimate()
{
  const u8* start = AlignCode4();
  m_common.frsqrte = start;

  MOVQ_xmmStore(R(RAX), XMM0);
  MOV(64, R(RCX), R(RAX));
  SHR(64, R(RCX), Imm8(52));
  // Sign and exponent s: positive with an exponent of 1 to 2046 takes the table.
  LEA(32, RDX, MDisp(RCX, -1));
  CMP(32, R(RDX), Imm32(2046));
  const X64JumpFixup special = J_CCForward(CC_AE, Jump::Near);

  // Exponent 1023 - ceil((e - 1022) / 2).
  SUB(32, R(RCX), Imm32(1021));
  SAR(32, R(RCX), Imm8(1));
  NEG(32, R(RCX));
  ADD(32, R(RCX), Imm32(1023));
  SHL(64, R(RCX), Imm8(52));
  MOVQ_xmm(XMM1, R(RCX));

  MOV(64, R(RCX), R(RAX));
  SHR(64, R(RCX), Imm8(48));
  AND(32, R(RCX), Imm32(0x1F));
  SHR(64, R(RAX), Imm8(37));
  AND(32, R(RAX), Imm32(0x7FF));
  LEA(64, RDX, MConst(guest_fp_reciprocal_sqrt_table));
  IMUL(32, RAX, MComplex(RDX, RCX, SCALE_8, 4));
  ADD(32, R(RAX), MComplex(RDX, RCX, SCALE_8, 0));
  SHL(64, R(RAX), Imm8(26));
  MOVQ_xmmStore(R(RDX), XMM1);
  OR(64, R(RAX), R(RDX));
  MOVQ_xmm(XMM0, R(RAX));
  RET();

  SetJumpTarget(special);
  AND(32, R(RCX), Imm32(0x7FF));
  CMP(32, R(RCX), Imm32(0x7FF));
  const X64JumpFixup finite = J_CCForward(CC_NE, Jump::Short);
  MOV(64, R(RDX), R(RAX));
  SHL(64, R(RDX), Imm8(12));
  const X64JumpFixup nan = J_CCForward(CC_NZ, Jump::Short);
  TEST(64, R(RAX), R(RAX));
  const X64JumpFixup negative_infinity = J_CCForward(CC_S, Jump::Short);
  XORPD(XMM0, R(XMM0));
  RET();

  SetJumpTarget(nan);
  BTS(64, R(RAX), Imm8(51));
  MOVQ_xmm(XMM0, R(RAX));
  RET();

  SetJumpTarget(finite);
  MOV(64, R(RDX), R(RAX));
  SHL(64, R(RDX), Imm8(1));
  const X64JumpFixup non_zero = J_CCForward(CC_NZ, Jump::Short);
  TEST(32, PPCSTATE(fpscr), Imm32(GUEST_FPSCR_ZX));
  const X64JumpFixup zx_raised = J_CCForward(CC_NZ, Jump::Short);
  OR(32, PPCSTATE(fpscr), Imm32(kRaiseZeroDivide));
  SetJumpTarget(zx_raised);
  MOV(64, R(RDX), Imm64(kDoubleInfinity));
  OR(64, R(RAX), R(RDX));
  MOVQ_xmm(XMM0, R(RAX));
  RET();

  SetJumpTarget(non_zero);
  TEST(64, R(RAX), R(RAX));
  const X64JumpFixup denormal = J_CCForward(CC_NS, Jump::Short);
  SetJumpTarget(negative_infinity);
  TEST(32, PPCSTATE(fpscr), Imm32(GUEST_FPSCR_VXSQRT));
  const X64JumpFixup vxsqrt_raised = J_CCForward(CC_NZ, Jump::Short);
  OR(32, PPCSTATE(fpscr), Imm32(kRaiseInvalidSqrt));
  SetJumpTarget(vxsqrt_raised);
  MOV(64, R(RAX), Imm64(kDoubleDefaultNaN));
  MOVQ_xmm(XMM0, R(RAX));
  RET();

  SetJumpTarget(denormal);
  EmitGeneralEstimate(&guest_fp_reciprocal_sqrt_estimate);

  JitRegister::Register(start, static_cast<u32>(GetCodePtr() - start), "JIT_Frsqrte");
}

void CommonAsmRoutines::GenCrToWord()
{
  const u8* start = AlignCode4();
  m_common.mfcr = start;

  XOR(32, R(RAX), R(RAX));
  XOR(32, R(RDX), R(RDX));
  for (int i = 0; i < 8; ++i)
  {
    if (i != 0)
      SHL(32, R(RAX), Imm8(4));
    MOV(64, R(RCX), PPCStateCRField(i));
    // EQ: the low word is zero.
    TEST(32, R(RCX), R(RCX));
    SETcc(CC_Z, R(RDX));
    LEA(32, RAX, MComplex(RAX, RDX, SCALE_2, 0));
    // GT: the word is positive as a signed 64-bit value.
    TEST(64, R(RCX), R(RCX));
    SETcc(CC_G, R(RDX));
    LEA(32, RAX, MComplex(RAX, RDX, SCALE_4, 0));
    // LT (bit 62) lands in bit 3 and SO (bit 59) in bit 0.
    MOV(64, R(RDX), R(RCX));
    SHR(64, R(RDX), Imm8(59));
    AND(32, R(RDX), Imm32(9));
    OR(32, R(RAX), R(RDX));
  }
  RET();

  JitRegister::Register(start, static_cast<u32>(GetCodePtr() - start), "JIT_Mfcr");
}

void CommonAsmRoutines::GenConvertDoubleToSingle()
{
  const u8* start = AlignCode4();
  m_common.cdts = start;

  MOVQ_xmmStore(R(RAX), XMM0);
  MOV(64, R(RDX), R(RAX));
  SHR(64, R(RAX), Imm8(52));
  AND(16, R(RAX), Imm16(0x7FF));
  // Exponents 874 to 896 give a single-precision denormal.
  SUB(16, R(RAX), Imm16(874));
  CMP(16, R(RAX), Imm16(22));
  const X64JumpFixup denormal = J_CCForward(CC_BE, Jump::Short);

  // PEXT where BMI2 is there and fast; a feature turned off (by the JIT's settings or a test)
  // turns its fast form off with it.
  if (cpu_info.bBMI2 && cpu_info.bFastBMI2)
  {
    MOV(64, R(RAX), Imm64(kStoreSinglePextMask));
    PEXT(64, RAX, RDX, R(RAX));
  }
  else
  {
    MOVAPS(XMM1, R(XMM0));
    PAND(XMM1, MConst(kSignAndTopExponent));
    PSRLQ(XMM1, 32);
    PAND(XMM0, MConst(kLowExponentAndMantissa));
    PSRLQ(XMM0, 29);
    POR(XMM0, R(XMM1));
    MOVD_xmmStore(R(RAX), XMM0);
  }
  RET();

  SetJumpTarget(denormal);
  // Shift the mantissa with its implicit bit right by 52 - (e - 874).
  NEG(16, R(RAX));
  ADD(16, R(RAX), Imm16(52));
  MOVQ_xmm(XMM1, R(RAX));
  PAND(XMM0, MConst(kDoubleMantissa));
  POR(XMM0, MConst(kDoubleImplicitBit));
  PSRLQReg(XMM0, R(XMM1));
  MOVD_xmmStore(R(RAX), XMM0);
  SHR(64, R(RDX), Imm8(32));
  AND(32, R(RDX), Imm32(0x80000000));
  OR(32, R(RAX), R(RDX));
  RET();

  JitRegister::Register(start, static_cast<u32>(GetCodePtr() - start), "JIT_cdts");
}
