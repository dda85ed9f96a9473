#pragma once

#include "Common/CommonTypes.h"

// Modular arithmetic on unsigned big-endian byte strings of `n` bytes (at most 512).
// The modulus has the same length; inputs are expected to be below it.
namespace Common::bn
{
void AddMod(u8* out, const u8* a, const u8* b, const u8* mod, int n);
void MultiplyMod(u8* out, const u8* a, const u8* b, const u8* mod, int n);
// a^(mod - 2): the inverse when the modulus is prime.
void InverseMod(u8* out, const u8* a, const u8* mod, int n);
void SubtractModulus(u8* a, const u8* mod, int n);
} // namespace Common::bn
