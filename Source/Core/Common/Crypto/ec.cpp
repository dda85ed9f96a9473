/*
 * Derives public keys, shared points and ECDSA signatures from scalar multiplication on one binary
 * curve. Bytes are unpacked into Elt words, the point formulas build on Mul, Square and Inverse,
 * and Multiply combines them into a multiple of a point. Two kinds of arithmetic must be kept
 * apart: coordinates live in the binary field, while scalars are reduced modulo CURVE_N by the bn
 * functions. XCoordinateModN crosses from the first to the second.
 */
#include "Common/Crypto/ec.h"

#include <algorithm>
#include <cstring>

#include "Common/Crypto/bn.h"
#include "Common/Math/Random.h"

namespace Common::ec
{
namespace
{
constexpr int ELT_LEN = 30;
using Bytes30 = std::array<u8, ELT_LEN>;

constexpr Bytes30 CURVE_N = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0x00, 0x00, 0x00, 0x00, 0x00, 0x13, 0xe9, 0x74, 0xe7, 0x2f,
                             0x8a, 0x69, 0x22, 0x03, 0x1d, 0x26, 0x03, 0xcf, 0xe0, 0xd7};

constexpr Point CURVE_G = {0x00, 0xfa, 0xc9, 0xdf, 0xcb, 0xac, 0x83, 0x13, 0xbb, 0x21, 0x39, 0xf1,
                           0xbb, 0x75, 0x5f, 0xef, 0x65, 0xbc, 0x39, 0x1f, 0x8b, 0x36, 0xf8, 0xf8,
                           0xeb, 0x73, 0x71, 0xfd, 0x55, 0x8b, 0x01, 0x00, 0x6a, 0x08, 0xa4, 0x19,
                           0x03, 0x35, 0x06, 0x78, 0xe5, 0x85, 0x28, 0xbe, 0xbf, 0x8a, 0x0b, 0xef,
                           0xf8, 0x67, 0xa7, 0xca, 0x36, 0x71, 0x6f, 0x7e, 0x01, 0xf8, 0x10, 0x52};

// An element of GF(2^233) modulo x^233 + x^74 + 1, as four 64-bit words, lowest
// first.
struct Elt
{
  u64 w[4] = {};

  bool IsZero() const { return (w[0] | w[1] | w[2] | w[3]) == 0; }
  bool operator==(const Elt&) const = default;
  // Addition has no carries, so it is also subtraction, and an element added to itself gives zero.
  Elt operator+(const Elt& o) const
  {
    return {{w[0] ^ o.w[0], w[1] ^ o.w[1], w[2] ^ o.w[2], w[3] ^ o.w[3]}};
  }
};

// 233 bits are three full words and 41 bits of the fourth.
constexpr u64 TOP_WORD_MASK = (u64{1} << 41) - 1;

Elt EltFromBytes(const u8* bytes)
{
  Elt e;
  for (int i = 0; i < ELT_LEN; ++i)
  {
    // Byte 0 starts at bit 232, which is word 3, shift 40, so just its lowest bit survives the
    // mask below.
    const int bit = (ELT_LEN - 1 - i) * 8;
    e.w[bit / 64] |= u64{bytes[i]} << (bit % 64);
  }
  e.w[3] &= TOP_WORD_MASK;
  return e;
}

void EltToBytes(const Elt& e, u8* bytes)
{
  for (int i = 0; i < ELT_LEN; ++i)
  {
    const int bit = (ELT_LEN - 1 - i) * 8;
    bytes[i] = u8(e.w[bit / 64] >> (bit % 64));
  }
}

// Reduces a product of up to 466 bits: x^233 = x^74 + 1.
Elt Reduce(u64 (&c)[8])
{
  // Lowering word i by 233 bits puts it at 64 * (i - 4) + 23, and the x^74 copy at 64 * (i - 3) +
  // 33. The loop must run downwards: word 7 folds into words 4 and 5, which still have to be
  // folded themselves.
  for (int i = 7; i >= 4; --i)
  {
    const u64 t = c[i];
    c[i - 4] ^= t << 23;
    c[i - 3] ^= (t >> 41) ^ (t << 33);
    c[i - 2] ^= t >> 31;
  }
  // Bits 233 to 255 remain. Folding these 23 bits reaches bit 96 at most, so one pass is enough.
  const u64 t = c[3] >> 41;
  c[0] ^= t;
  c[1] ^= t << 10;
  return {{c[0], c[1], c[2], c[3] & TOP_WORD_MASK}};
}

Elt Mul(const Elt& a, const Elt& b)
{
  u64 c[8] = {};
  for (int bit = 0; bit < 233; ++bit)
  {
    if (((a.w[bit / 64] >> (bit % 64)) & 1) == 0)
      continue;
    const int word = bit / 64;
    const int shift = bit % 64;
    for (int i = 0; i < 4; ++i)
    {
      c[word + i] ^= b.w[i] << shift;
      // A shift of 0 carries nothing over, and shifting by 64 would be undefined.
      if (shift != 0)
        c[word + i + 1] ^= b.w[i] >> (64 - shift);
    }
  }
  return Reduce(c);
}

// Spreads the 32 bits of v to the even bit positions of the result.
u64 SpreadBits(u32 v)
{
  // Nibble 11, binary 1011, becomes 0x45, binary 01000101.
  static constexpr u8 NIBBLE_SPREAD[16] = {0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15,
                                           0x40, 0x41, 0x44, 0x45, 0x50, 0x51, 0x54, 0x55};
  u64 out = 0;
  for (int nibble = 0; nibble < 8; ++nibble)
    out |= u64{NIBBLE_SPREAD[(v >> (nibble * 4)) & 15]} << (nibble * 8);
  return out;
}

// Cross terms cancel in this field, so squaring merely puts a zero between neighbouring bits,
// which is far cheaper than Mul.
Elt Square(const Elt& a)
{
  u64 c[8];
  for (int i = 0; i < 4; ++i)
  {
    c[2 * i] = SpreadBits(u32(a.w[i]));
    c[2 * i + 1] = SpreadBits(u32(a.w[i] >> 32));
  }
  return Reduce(c);
}

Elt SquareTimes(Elt a, int times)
{
  for (int i = 0; i < times; ++i)
    a = Square(a);
  return a;
}

// a^(2^233 - 2) = (a^(2^232 - 1))^2; the inverse of every non-zero element.
Elt Inverse(const Elt& a)
{
  // beta(k) = a^(2^k - 1); beta(j + k) = beta(j)^(2^k) * beta(k).
  const Elt b1 = a;
  // The chain needs ten multiplications; one per set bit of the exponent would take over two
  // hundred. A zero input yields zero.
  const Elt b2 = Mul(Square(b1), b1);
  const Elt b3 = Mul(Square(b2), b1);
  const Elt b6 = Mul(SquareTimes(b3, 3), b3);
  const Elt b7 = Mul(Square(b6), b1);
  const Elt b14 = Mul(SquareTimes(b7, 7), b7);
  const Elt b28 = Mul(SquareTimes(b14, 14), b14);
  const Elt b29 = Mul(Square(b28), b1);
  const Elt b58 = Mul(SquareTimes(b29, 29), b29);
  const Elt b116 = Mul(SquareTimes(b58, 58), b58);
  const Elt b232 = Mul(SquareTimes(b116, 116), b116);
  return Square(b232);
}

Elt Div(const Elt& a, const Elt& b)
{
  return Mul(a, Inverse(b));
}

const Elt ONE = {{1, 0, 0, 0}};

struct AffinePoint
{
  Elt x;
  Elt y;

  bool IsInfinity() const { return x.IsZero() && y.IsZero(); }
};

AffinePoint PointFromBytes(const u8* bytes)
{
  return {EltFromBytes(bytes), EltFromBytes(bytes + ELT_LEN)};
}

Point PointToBytes(const AffinePoint& p)
{
  Point out;
  EltToBytes(p.x, out.data());
  EltToBytes(p.y, out.data() + ELT_LEN);
  return out;
}

AffinePoint Double(const AffinePoint& p)
{
  // A point with x = 0 is its own negative, so its double is infinity. The test also covers
  // infinity itself and keeps a zero divisor out of Div.
  if (p.x.IsZero())
    return {};
  const Elt lambda = p.x + Div(p.y, p.x);
  const Elt x3 = Square(lambda) + lambda + ONE;
  const Elt y3 = Square(p.x) + Mul(lambda, x3) + x3;
  return {x3, y3};
}

AffinePoint Add(const AffinePoint& p, const AffinePoint& q)
{
  if (p.IsInfinity())
    return q;
  if (q.IsInfinity())
    return p;
  // The slope formula divides by the difference of the x values. Points that share x are equal or
  // opposite, as -P is (x, x + y), and opposite points add up to infinity.
  if (p.x == q.x)
    return p.y == q.y ? Double(p) : AffinePoint{};
  const Elt lambda = Div(p.y + q.y, p.x + q.x);
  const Elt x3 = Square(lambda) + lambda + p.x + q.x + ONE;
  const Elt y3 = Mul(lambda, p.x + x3) + x3 + p.y;
  return {x3, y3};
}

// Every scalar costs the same number of doublings: all 240 bits are walked.
AffinePoint Multiply(const u8* scalar, const AffinePoint& p)
{
  AffinePoint r;
  for (int i = 0; i < ELT_LEN; ++i)
  {
    for (u8 mask = 0x80; mask != 0; mask >>= 1)
    {
      // For scalar bits 101, r becomes P, then 2P, then 4P + P = 5P.
      r = Double(r);
      if ((scalar[i] & mask) != 0)
        r = Add(r, p);
    }
  }
  return r;
}

bool AtLeastN(const u8* value)
{
  return std::memcmp(value, CURVE_N.data(), ELT_LEN) >= 0;
}

bool IsZero30(const u8* value)
{
  return std::all_of(value, value + ELT_LEN, [](u8 b) { return b == 0; });
}

Bytes30 HashToScalar(std::span<const u8, 20> hash)
{
  Bytes30 e{};
  // Right-aligns the hash behind ten zero bytes, so the value is below 2^160 and needs no
  // reduction modulo n.
  std::copy(hash.begin(), hash.end(), e.begin() + (ELT_LEN - 20));
  return e;
}

Bytes30 XCoordinateModN(const AffinePoint& p)
{
  Bytes30 x;
  EltToBytes(p.x, x.data());
  // x is below 2^233 and n lies just above 2^232, so a single subtraction suffices.
  if (AtLeastN(x.data()))
    bn::SubtractModulus(x.data(), CURVE_N.data(), ELT_LEN);
  return x;
}
} // namespace

PublicKey PrivToPub(std::span<const u8, 30> private_key)
{
  return PointToBytes(Multiply(private_key.data(), PointFromBytes(CURVE_G.data())));
}

Point ComputeSharedSecret(std::span<const u8, 30> private_key, std::span<const u8, 60> public_key)
{
  return PointToBytes(Multiply(private_key.data(), PointFromBytes(public_key.data())));
}

Signature Sign(std::span<const u8, 30> private_key, std::span<const u8, 20> hash)
{
  const Bytes30 e = HashToScalar(hash);
  const u8* n = CURVE_N.data();

  Bytes30 k;
  do
  {
    Random::Generate(k.data(), k.size());
    // Leaves 233 bits. About half of the draws are n or more and are repeated, because reducing
    // them instead would favour small values.
    k[0] &= 1;
  } while (AtLeastN(k.data()));

  const Bytes30 r = XCoordinateModN(Multiply(k.data(), PointFromBytes(CURVE_G.data())));

  Bytes30 d;
  std::copy(private_key.begin(), private_key.end(), d.begin());
  if (AtLeastN(d.data()))
    bn::SubtractModulus(d.data(), n, ELT_LEN);

  // s = k^-1 * (e + r * d) mod n
  Bytes30 s;
  bn::MultiplyMod(s.data(), r.data(), d.data(), n, ELT_LEN);
  bn::AddMod(s.data(), s.data(), e.data(), n, ELT_LEN);
  Bytes30 k_inverse;
  bn::InverseMod(k_inverse.data(), k.data(), n, ELT_LEN);
  bn::MultiplyMod(s.data(), k_inverse.data(), s.data(), n, ELT_LEN);

  Signature signature;
  std::copy(r.begin(), r.end(), signature.begin());
  std::copy(s.begin(), s.end(), signature.begin() + ELT_LEN);
  return signature;
}

bool VerifySignature(std::span<const u8, 60> public_key, std::span<const u8, 60> signature,
                     std::span<const u8, 20> hash)
{
  const u8* r = signature.data();
  const u8* s = signature.data() + ELT_LEN;
  const u8* n = CURVE_N.data();
  if (IsZero30(r) || IsZero30(s) || AtLeastN(r) || AtLeastN(s))
    return false;

  const Bytes30 e = HashToScalar(hash);
  Bytes30 w, u1, u2;
  bn::InverseMod(w.data(), s, n, ELT_LEN);
  bn::MultiplyMod(u1.data(), e.data(), w.data(), n, ELT_LEN);
  bn::MultiplyMod(u2.data(), r, w.data(), n, ELT_LEN);

  // Since s = (e + r * d) / k, a matching signature makes this sum equal k * G. If it is infinity,
  // v is zero and cannot match r, which was checked to be non-zero.
  const AffinePoint x = Add(Multiply(u1.data(), PointFromBytes(CURVE_G.data())),
                            Multiply(u2.data(), PointFromBytes(public_key.data())));
  const Bytes30 v = XCoordinateModN(x);
  return std::memcmp(v.data(), r, ELT_LEN) == 0;
}
} // namespace Common::ec
