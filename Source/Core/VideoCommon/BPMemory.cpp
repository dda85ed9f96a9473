/*
 * Holds the BP register array and decodes fog and blend settings from raw register words.
 */
#include "VideoCommon/BPMemory.h"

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
  // The sign moves from bit 19 to bit 31: 0x3F800 becomes 0x3F800000, which is 1.0.
  return std::bit_cast<float>((value & 0xFFFFF) << 12);
}

bool BothExponentsMax(u32 fog_a, u32 fog_c)
{
  return Exponent(fog_a) == 0xFF && Exponent(fog_c) == 0xFF;
}
} // namespace

float GetFogA(u32 fog_a, u32 fog_c)
{
  // Such a pair holds no finite numbers, so A becomes 0 and GetFogC supplies an infinity.
  if (BothExponentsMax(fog_a, fog_c))
    return 0.0f;
  return Float20(fog_a);
}

float GetFogC(u32 fog_a, u32 fog_c)
{
  if (BothExponentsMax(fog_a, fog_c))
  {
    // Negative infinity needs both sign bits clear.
    const bool positive = Sign(fog_a) || Sign(fog_c);
    return positive ? std::numeric_limits<float>::infinity()
                    : -std::numeric_limits<float>::infinity();
  }
  return Float20(fog_c);
}

bool UseLogicOp(u32 blend_mode)
{
  // 0x3002 passes, while 0x3003 fails on bit 0 and 0x5002 on the field at bit 12.
  return (blend_mode & 3) == 2 && ((blend_mode >> 12) & 0xF) != 5;
}
