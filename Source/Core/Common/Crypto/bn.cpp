/*
 * Does modular arithmetic byte by byte, with index 0 as the most significant byte. MultiplyMod is
 * built from doubling and AddMod, and InverseMod from repeated MultiplyMod. With operands below
 * the modulus, one subtraction after each step brings the value back into range.
 */
#include "Common/Crypto/bn.h"

#include <array>
#include <cstring>

#include "Common/Assert.h"

namespace Common::bn
{
namespace
{
constexpr int MAX_LEN = 512;
using Buffer = std::array<u8, MAX_LEN>;

bool AtLeast(const u8* a, const u8* b, int n)
{
  return std::memcmp(a, b, size_t(n)) >= 0;
}
} // namespace

// The last borrow is dropped, so the result wraps modulo 256^n; AddMod and MultiplyMod rely on
// that after a carry.
void SubtractModulus(u8* a, const u8* mod, int n)
{
  int borrow = 0;
  for (int i = n - 1; i >= 0; --i)
  {
    const int diff = a[i] - mod[i] - borrow;
    borrow = diff < 0;
    a[i] = u8(diff);
  }
}

void AddMod(u8* out, const u8* a, const u8* b, const u8* mod, int n)
{
  int carry = 0;
  for (int i = n - 1; i >= 0; --i)
  {
    const int sum = a[i] + b[i] + carry;
    carry = sum >> 8;
    out[i] = u8(sum);
  }
  // With one byte, modulus 200 and 150 + 150, the sum leaves 44 and a carry; 44 - 200 wraps to
  // 100, the right remainder.
  if (carry != 0)
    SubtractModulus(out, mod, n);
  if (AtLeast(out, mod, n))
    SubtractModulus(out, mod, n);
}

void MultiplyMod(u8* out, const u8* a, const u8* b, const u8* mod, int n)
{
  ASSERT(n > 0 && n <= MAX_LEN);
  if (n <= 0 || n > MAX_LEN)
    return;
  // Work in a local buffer so that `out` may alias `a` or `b`.
  Buffer acc{};
  // Walks a from its top bit: double acc, reduce it, then add b if the bit is set.
  for (int i = 0; i < n; ++i)
  {
    for (u8 mask = 0x80; mask != 0; mask >>= 1)
    {
      const bool top = (acc[0] & 0x80) != 0;
      for (int j = 0; j < n - 1; ++j)
        acc[j] = u8((acc[j] << 1) | (acc[j + 1] >> 7));
      acc[n - 1] = u8(acc[n - 1] << 1);
      if (top)
        SubtractModulus(acc.data(), mod, n);
      if (AtLeast(acc.data(), mod, n))
        SubtractModulus(acc.data(), mod, n);
      if ((a[i] & mask) != 0)
        AddMod(acc.data(), acc.data(), b, mod, n);
    }
  }
  std::memcpy(out, acc.data(), size_t(n));
}

void InverseMod(u8* out, const u8* a, const u8* mod, int n)
{
  ASSERT(n > 0 && n <= MAX_LEN);
  if (n <= 0 || n > MAX_LEN)
    return;
  Buffer exponent{};
  std::memcpy(exponent.data(), mod, size_t(n));
  Buffer two{};
  two[n - 1] = 2;
  SubtractModulus(exponent.data(), two.data(), n);

  Buffer base{};
  std::memcpy(base.data(), a, size_t(n));
  Buffer result{};
  result[n - 1] = 1;
  for (int i = 0; i < n; ++i)
  {
    for (u8 mask = 0x80; mask != 0; mask >>= 1)
    {
      MultiplyMod(result.data(), result.data(), result.data(), mod, n);
      if ((exponent[i] & mask) != 0)
        MultiplyMod(result.data(), result.data(), base.data(), mod, n);
    }
  }
  std::memcpy(out, result.data(), size_t(n));
}
} // namespace Common::bn
