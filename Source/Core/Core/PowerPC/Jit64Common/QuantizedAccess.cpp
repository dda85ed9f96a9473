#include "Core/PowerPC/Jit64Common/QuantizedAccess.h"

#include <bit>

#include "Common/x64/x64ABI.h"
#include "Core/PowerPC/Interpreter/Interpreter_FPUtils.h"
#include "Core/PowerPC/Jit64Common/EmuCodeBlock.h"
#include "GuestFloat/GuestFloat.h"

using namespace Common;

namespace
{
constexpr u32 kScaleFields = 64;
constexpr u8 kCompareUnordered = 3;
constexpr u8 kCompareOrdered = 7;

// The factors of the 64 scale fields as pairs of equal singles, taken from the interpreter's
// own rule: loads multiply by 2^-scale, stores by 2^scale.
struct ScaleFactors
{
  alignas(16) float pairs[2 * kScaleFields];
};
ScaleFactors MakeScaleFactors(s32 sign)
{
  ScaleFactors factors{};
  for (u32 field = 0; field < kScaleFields; ++field)
  {
    const float factor = guest_quantize_power_of_two(sign * guest_quantize_scale(field));
    factors.pairs[2 * field] = factor;
    factors.pairs[2 * field + 1] = factor;
  }
  return factors;
}
const ScaleFactors kDequantizeFactors = MakeScaleFactors(-1);
const ScaleFactors kQuantizeFactors = MakeScaleFactors(1);
alignas(16) constexpr float kOne[4] = {1.0f, 0.0f, 0.0f, 0.0f};

// The clamp bounds of the integer types 4-7, four lanes each.
struct Bounds
{
  alignas(16) float low[4];
  alignas(16) float high[4];
};
alignas(16) constexpr Bounds kBounds[4] = {
    {{0.0f, 0.0f, 0.0f, 0.0f}, {255.0f, 255.0f, 255.0f, 255.0f}},
    {{0.0f, 0.0f, 0.0f, 0.0f}, {65535.0f, 65535.0f, 65535.0f, 65535.0f}},
    {{-128.0f, -128.0f, -128.0f, -128.0f}, {127.0f, 127.0f, 127.0f, 127.0f}},
    {{-32768.0f, -32768.0f, -32768.0f, -32768.0f}, {32767.0f, 32767.0f, 32767.0f, 32767.0f}},
};

struct DoublePair
{
  double ps0;
  double ps1;
};

// ps0 in the low word (lane 0).
DoublePair WidenSinglePair(u64 singles)
{
  return {std::bit_cast<double>(SingleBitsToDouble(static_cast<u32>(singles))),
          std::bit_cast<double>(SingleBitsToDouble(static_cast<u32>(singles >> 32)))};
}

u32 QuantizeFloat(double ps0)
{
  return guest_quantize_float(ps0);
}

u64 QuantizeFloatPair(double ps0, double ps1)
{
  return (static_cast<u64>(guest_quantize_float(ps0)) << 32) | guest_quantize_float(ps1);
}

constexpr u32 Gpr(X64Reg reg)
{
  return 1u << static_cast<u32>(reg);
}

// The stack is 8 bytes off inside a routine entered by CALL.
size_t CallAlignment(int flags)
{
  return (flags & NoProlog) != 0 ? 8 : 0;
}

// XMM0 (lane 0, or lanes 0 and 1) times the factor of the scale field.
void EmitScale(EmuCodeBlock& code, bool single, int scale, const ScaleFactors& factors)
{
  if (scale == 0)
    return;
  X64OpArg factor;
  if (scale == QuantizedAccess::kRuntimeScale)
  {
    // Field * 8: the offset of its pair.
    code.SHR(32, R(RDX), Imm8(5));
    code.LEA(64, RAX, code.MConst(factors.pairs));
    factor = MComplex(RAX, RDX, SCALE_1, 0);
  }
  else
  {
    factor = code.MConst(factors.pairs, 2 * static_cast<size_t>(scale));
  }
  if (single)
  {
    code.MULSS(XMM0, factor);
  }
  else
  {
    code.MOVQ_xmm(XMM1, factor);
    code.MULPS(XMM0, R(XMM1));
  }
}

void EmitExtend(EmuCodeBlock& code, X64Reg dest, X64Reg source, u32 bits, bool sign)
{
  if (sign)
    code.MOVSX(32, static_cast<int>(bits), dest, R(source));
  else
    code.MOVZX(32, static_cast<int>(bits), dest, R(source));
}
} // namespace

namespace QuantizedAccess
{
void EmitLoad(EmuCodeBlock& code, bool single, u32 type, int scale, u32 registers_in_use, int flags)
{
  const u32 bits = kElementBits[type & 7];
  if (bits == 0)
  {
    code.XORPS(XMM0, R(XMM0));
    return;
  }
  if (bits == 32)
  {
    code.SafeLoadToReg(RCX, R(RCX), single ? 32 : 64, 0, registers_in_use, false, flags);
    if (single)
    {
      code.MOVD_xmm(XMM0, R(RCX));
      code.UNPCKLPS(XMM0, code.MConst(kOne));
    }
    else
    {
      code.ROL(64, R(RCX), Imm8(32));
      code.MOVQ_xmm(XMM0, R(RCX));
    }
    return;
  }

  const bool sign = type >= GUEST_QUANTIZE_S8;
  if (scale == kRuntimeScale)
    registers_in_use |= Gpr(RDX);
  code.SafeLoadToReg(RCX, R(RCX), single ? bits : 2 * bits, 0, registers_in_use, single && sign,
                     flags);
  if (single)
  {
    code.XORPS(XMM0, R(XMM0));
    code.CVTSI2SS(XMM0, R(RCX));
    EmitScale(code, true, scale, kDequantizeFactors);
    code.UNPCKLPS(XMM0, code.MConst(kOne));
    return;
  }
  // The first element is the high one: it goes to lane 0.
  EmitExtend(code, RAX, RCX, bits, sign);
  code.SHR(32, R(RCX), Imm8(static_cast<u8>(bits)));
  EmitExtend(code, RCX, RCX, bits, sign);
  code.SHL(64, R(RAX), Imm8(32));
  code.OR(64, R(RAX), R(RCX));
  code.MOVQ_xmm(XMM0, R(RAX));
  code.CVTDQ2PS(XMM0, R(XMM0));
  EmitScale(code, false, scale, kDequantizeFactors);
}

void EmitStore(EmuCodeBlock& code, bool single, u32 type, int scale, u32 registers_in_use,
               int flags)
{
  const u32 bits = kElementBits[type & 7];
  if (bits == 0)
    return;
  const size_t alignment = CallAlignment(flags);
  if (bits == 32)
  {
    // The truncating narrowing of the quantised float store is the interpreter's rule.
    const u32 saved = registers_in_use | Gpr(RCX);
    code.PushRegistersAndAdjustStack(saved, alignment);
    if (single)
    {
      code.ABI_CallFunction(&QuantizeFloat);
    }
    else
    {
      code.MOVHLPS(XMM1, XMM0);
      code.ABI_CallFunction(&QuantizeFloatPair);
    }
    code.PopRegistersAndAdjustStack(saved, alignment);
    code.SafeWriteRegToReg(RAX, RCX, single ? 32 : 64, 0, registers_in_use, flags);
    return;
  }

  // NaN becomes 0: scaling cannot make a NaN of a number, so the inputs are tested.
  code.MOVAPS(XMM1, R(XMM0));
  code.CMPPD(XMM1, R(XMM1), kCompareOrdered);
  code.ANDPD(XMM0, R(XMM1));
  if (single)
    code.CVTSD2SS(XMM0, R(XMM0));
  else
    code.CVTPD2PS(XMM0, R(XMM0));
  EmitScale(code, single, scale, kQuantizeFactors);
  const Bounds& bounds = kBounds[(type & 7) - GUEST_QUANTIZE_U8];
  code.MAXPS(XMM0, code.MConst(bounds.low));
  code.MINPS(XMM0, code.MConst(bounds.high));
  code.CVTTPS2DQ(XMM0, R(XMM0));
  if (single)
  {
    code.MOVD_xmmStore(R(RAX), XMM0);
    code.SafeWriteRegToReg(RAX, RCX, static_cast<int>(bits), 0, registers_in_use, flags);
    return;
  }
  // The first element in the high bits.
  code.MOVQ_xmmStore(R(RAX), XMM0);
  code.MOV(64, R(RDX), R(RAX));
  code.SHR(64, R(RDX), Imm8(32));
  EmitExtend(code, RDX, RDX, bits, false);
  code.SHL(32, R(RAX), Imm8(static_cast<u8>(bits)));
  if (bits == 8)
    code.MOVZX(32, 16, RAX, R(RAX));
  code.OR(32, R(RAX), R(RDX));
  code.SafeWriteRegToReg(RAX, RCX, static_cast<int>(2 * bits), 0, registers_in_use, flags);
}

void EmitWidenPair(EmuCodeBlock& code, u32 registers_in_use)
{
  code.MOVQ_xmmStore(R(RAX), XMM0);
  code.CVTPS2PD(XMM0, R(XMM0));
  code.MOVAPS(XMM1, R(XMM0));
  code.CMPPD(XMM1, R(XMM1), kCompareUnordered);
  code.MOVMSKPD(RDX, R(XMM1));
  code.TEST(32, R(RDX), R(RDX));
  const X64JumpFixup nan = code.J_CCForward(CC_NZ, Jump::Near);
  const auto widen_exactly = [&]
  {
    code.PushRegistersAndAdjustStack(registers_in_use, 0);
    code.MOV(64, R(ABI_PARAM1), R(RAX));
    code.ABI_CallFunction(&WidenSinglePair);
    code.PopRegistersAndAdjustStack(registers_in_use, 0);
    code.UNPCKLPD(XMM0, R(XMM1));
  };
  if (code.GetFarCode().Enabled())
  {
    const u8* join = code.GetCodePtr();
    code.SwitchToFarCode();
    code.SetJumpTarget(nan);
    widen_exactly();
    code.JMP(join, true);
    code.SwitchToNearCode();
    return;
  }
  const X64JumpFixup done = code.JForward(Jump::Short);
  code.SetJumpTarget(nan);
  widen_exactly();
  code.SetJumpTarget(done);
}
} // namespace QuantizedAccess
