#pragma once

#include "Common/CommonTypes.h"

// Multipliers that let generated code divide a 32-bit word by a constant with a multiplication
// and shifts (the magic-number method for division by invariant integers).
namespace Common
{
struct SignedDivisionMagic
{
  s32 multiplier;
  u8 shift;
};

struct UnsignedDivisionMagic
{
  u32 multiplier;
  u8 shift;
  // Set: (n * multiplier) >> (32 + shift); clear: (n * multiplier + multiplier) >> (32 + shift).
  bool fast;
};

// |d| >= 3 and not a power of two; callers handle the other divisors themselves.
SignedDivisionMagic ComputeSignedDivisionMagic(s32 d);
// d neither 0 nor a power of two.
UnsignedDivisionMagic ComputeUnsignedDivisionMagic(u32 d);
} // namespace Common
