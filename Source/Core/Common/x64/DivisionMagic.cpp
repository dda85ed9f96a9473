/*
 * Finds multipliers and shifts that replace division by a constant. The signed search raises the
 * shift until the rounded-up multiplier is exact; the unsigned one derives the shift from the
 * divisor's top bit.
 */
#include "Common/x64/DivisionMagic.h"

#include <algorithm>
#include <bit>

namespace Common
{
SignedDivisionMagic ComputeSignedDivisionMagic(s32 d)
{
  constexpr u32 two31 = 0x80000000u;
  const u32 ad = d < 0 ? 0u - static_cast<u32>(d) : static_cast<u32>(d);
  const u32 t = two31 + (d < 0 ? 1u : 0u);
  const u32 anc = t - 1 - t % ad;
  u32 q1 = two31 / anc;
  u32 r1 = two31 - q1 * anc;
  u32 q2 = two31 / ad;
  u32 r2 = two31 - q2 * ad;
  int p = 31;
  u32 delta;
  // For d = 7 this stops at p = 34 with q2 = 2454267026, giving multiplier 0x92492493 (as s32) and
  // shift 2.
  do
  {
    ++p;
    q1 *= 2;
    r1 *= 2;
    if (r1 >= anc)
    {
      ++q1;
      r1 -= anc;
    }
    q2 *= 2;
    r2 *= 2;
    if (r2 >= ad)
    {
      ++q2;
      r2 -= ad;
    }
    delta = ad - r2;
  } while (q1 < delta || (q1 == delta && r1 == 0));

  const u32 multiplier = d < 0 ? 0u - (q2 + 1) : q2 + 1;
  return {static_cast<s32>(multiplier), static_cast<u8>(p - 32)};
}

UnsignedDivisionMagic ComputeUnsignedDivisionMagic(u32 d)
{
  u32 shift = 31 - static_cast<u32>(std::countl_zero(d));
  u32 multiplier = static_cast<u32>((u64{1} << (32 + shift)) / d);
  const u32 max_quotient = multiplier >> shift;
  // Tests the rounded-up multiplier on the largest n just below a multiple of d: 10 passes, 7
  // fails and keeps the rounded-down one.
  const u32 probe = static_cast<u32>(
      (u64{max_quotient * d - 1} * u64{static_cast<u32>(multiplier + 1)}) >> (32 + shift));
  const bool fast = probe == max_quotient - 1;
  if (fast)
  {
    ++multiplier;
    const u32 z = std::min<u32>(shift, static_cast<u32>(std::countr_zero(multiplier)));
    multiplier >>= z;
    shift -= z;
  }
  return {multiplier, static_cast<u8>(shift), fast};
}
} // namespace Common
