/*
 * Holds the BP register array and derives the fog, logic-op and alpha-test values that take more
 * than one field to decide. The functions work on the register values passed in and never read
 * bpmem themselves.
 */
#include "VideoCommon/Registers/BPMemory.h"

#include <bit>
#include <limits>

std::array<u32, 256> bpmem{};

namespace
{
u32 Exponent(u32 value)
{
  return (value >> 11) & 0xFF;
}

bool Sign(u32 value)
{
  return (value >> 19) & 1;
}

// A 20-bit float is the top of a single-precision one.
float Float20(u32 value)
{
  // The shift moves the sign from bit 19 to bit 31 and the exponent from bit 11 to bit 23: 0x3F800
  // becomes 0x3F800000, which is 1.0.
  return std::bit_cast<float>((value & 0xFFFFF) << 12);
}

bool BothExponentsMax(u32 fog_a, u32 fog_c)
{
  return Exponent(fog_a) == 0xFF && Exponent(fog_c) == 0xFF;
}
} // namespace

float GetFogA(u32 fog_a, u32 fog_c)
{
  // Both exponents at 255 would give infinities or NaNs, so A becomes zero and GetFogC supplies an
  // infinity.
  if (BothExponentsMax(fog_a, fog_c))
    return 0.0f;
  return Float20(fog_a);
}

float GetFogC(u32 fog_a, u32 fog_c)
{
  if (BothExponentsMax(fog_a, fog_c))
  {
    // Only two clear sign bits give negative infinity.
    const bool positive = Sign(fog_a) || Sign(fog_c);
    return positive ? std::numeric_limits<float>::infinity()
                    : -std::numeric_limits<float>::infinity();
  }
  return Float20(fog_c);
}

bool UseLogicOp(u32 blend_mode)
{
  // Bit 1 must be set with bit 0 clear, and operation 5 counts as off: 0x3002 gives true, 0x5002
  // false.
  return (blend_mode & 3) == 2 && ((blend_mode >> 12) & 0xF) != 5;
}

AlphaTestResult GetAlphaTestResult(u32 alpha_test)
{
  // For example 0x470000 holds Always, Never and Or, which gives Pass.
  const auto comp0 = static_cast<CompareMode>((alpha_test >> 16) & 7);
  const auto comp1 = static_cast<CompareMode>((alpha_test >> 19) & 7);
  const auto op = static_cast<AlphaTestOp>((alpha_test >> 22) & 3);
  const bool always0 = comp0 == CompareMode::Always;
  const bool always1 = comp1 == CompareMode::Always;
  const bool never0 = comp0 == CompareMode::Never;
  const bool never1 = comp1 == CompareMode::Never;
  switch (op)
  {
  case AlphaTestOp::And:
    if (always0 && always1)
      return AlphaTestResult::Pass;
    if (never0 || never1)
      return AlphaTestResult::Fail;
    break;
  case AlphaTestOp::Or:
    if (always0 || always1)
      return AlphaTestResult::Pass;
    if (never0 && never1)
      return AlphaTestResult::Fail;
    break;
  case AlphaTestOp::Xor:
    if ((always0 && never1) || (never0 && always1))
      return AlphaTestResult::Pass;
    if ((always0 && always1) || (never0 && never1))
      return AlphaTestResult::Fail;
    break;
  case AlphaTestOp::Xnor:
    if ((always0 && always1) || (never0 && never1))
      return AlphaTestResult::Pass;
    if ((always0 && never1) || (never0 && always1))
      return AlphaTestResult::Fail;
    break;
  }
  return AlphaTestResult::Undetermined;
}
