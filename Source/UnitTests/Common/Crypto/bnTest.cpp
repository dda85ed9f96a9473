/*
 * Checks modular arithmetic on big-endian byte strings. For 8-byte numbers the reference is
 * 128-bit integer arithmetic, with ToBytes converting operands and expected results. Inverses are
 * checked by multiplying back to one, which also covers a 30-byte modulus.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "Common/Crypto/bn.h"

namespace
{
using u128 = unsigned __int128;
using Num = std::array<u8, 8>;

// Fills from the last byte backwards, so 0x0102 becomes six zero bytes, then 01 and 02.
Num ToBytes(u64 v)
{
  Num out;
  for (int i = 7; i >= 0; --i, v >>= 8)
    out[i] = u8(v);
  return out;
}

// The largest 64-bit prime (sums overflow the byte string) and two other odd moduli.
constexpr u64 MODULI[] = {0xffffffffffffffc5ULL, 0x8000000000000033ULL, 0xfffffffffffffff1ULL};
constexpr u64 VALUES[] = {0,
                          1,
                          2,
                          0x7fffffffffffffffULL,
                          0x8000000000000000ULL,
                          0x0123456789abcdefULL,
                          0xfedcba9876543210ULL};
} // namespace

TEST(bnTest, AddAndMultiplyAgreeWithWideIntegers)
{
  for (const u64 m : MODULI)
  {
    for (const u64 a0 : VALUES)
    {
      for (const u64 b0 : VALUES)
      {
        // Operands are reduced first, so the functions only see values below the modulus. For
        // example, 0xfedcba9876543210 becomes 0x7edcba98765431dd under the second modulus.
        const u64 a = a0 % m, b = b0 % m;
        SCOPED_TRACE(testing::Message() << std::hex << m << " " << a << " " << b);
        Num out;
        Common::bn::AddMod(out.data(), ToBytes(a).data(), ToBytes(b).data(), ToBytes(m).data(), 8);
        // The cast widens before adding; a plain 64-bit sum could wrap and give a wrong expected
        // value.
        EXPECT_EQ(out, ToBytes(u64((u128(a) + b) % m)));
        Common::bn::MultiplyMod(out.data(), ToBytes(a).data(), ToBytes(b).data(), ToBytes(m).data(),
                                8);
        EXPECT_EQ(out, ToBytes(u64((u128(a) * b) % m)));
      }
    }
  }
}

TEST(bnTest, AddReachingTheModulusGivesZero)
{
  const u64 m = MODULI[0];
  Num out;
  // The sum is exactly m and does not carry out of the top byte, so the reduction must also
  // trigger on equality, not just on overflow.
  Common::bn::AddMod(out.data(), ToBytes(m - 5).data(), ToBytes(5).data(), ToBytes(m).data(), 8);
  EXPECT_EQ(out, ToBytes(0));
}

TEST(bnTest, InverseOfPrimeModulus)
{
  const u64 m = MODULI[0];
  // Zero is left out because it has no inverse. The value m - 1 is its own inverse, as (-1)(-1) =
  // 1.
  for (const u64 a : {u64{1}, u64{2}, u64{0x0123456789abcdefULL}, m - 1})
  {
    Num inverse, product;
    Common::bn::InverseMod(inverse.data(), ToBytes(a).data(), ToBytes(m).data(), 8);
    if (a == 1)
    {
      EXPECT_EQ(inverse, ToBytes(1));
    }
    Common::bn::MultiplyMod(product.data(), ToBytes(a).data(), inverse.data(), ToBytes(m).data(),
                            8);
    EXPECT_EQ(product, ToBytes(1)) << a;
  }

  // The 30-byte group order of the console's curve.
  const std::array<u8, 30> n = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                0x00, 0x00, 0x00, 0x00, 0x00, 0x13, 0xe9, 0x74, 0xe7, 0x2f,
                                0x8a, 0x69, 0x22, 0x03, 0x1d, 0x26, 0x03, 0xcf, 0xe0, 0xd7};
  std::array<u8, 30> a{}, inverse, product, one{};
  one[29] = 1;
  // Starting at 1 leaves the top byte 0 while that of n is 1, which keeps a below the modulus.
  for (size_t i = 1; i < a.size(); ++i)
    a[i] = u8(i * 37);
  Common::bn::InverseMod(inverse.data(), a.data(), n.data(), 30);
  Common::bn::MultiplyMod(product.data(), inverse.data(), a.data(), n.data(), 30);
  EXPECT_EQ(product, one);
}

TEST(bnTest, SubtractModulusDropsFinalBorrow)
{
  Num a = ToBytes(3);
  Common::bn::SubtractModulus(a.data(), ToBytes(5).data(), 8);
  // 3 - 5 wraps to 2^64 - 2: the borrow out of the top byte is lost, and the result is written
  // over the first operand.
  EXPECT_EQ(a, ToBytes(u64(0) - 2));
}
