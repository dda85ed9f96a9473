#pragma once

// The fixed values of the WiiConnect24 user id's scramble: two 48-bit masks, a nibble table and
// a permutation of the six low bytes. Every user id this system makes uses these.

#include <array>

#include "Common/CommonTypes.h"

namespace IOS::HLE::NWC24::UserId
{
// A user id is 53 bits wide.
constexpr u64 kIdMask = (u64(1) << 53) - 1;
// The check value's generator polynomial over GF(2), of degree 10.
constexpr u64 kCheckPolynomial = 0x635;
constexpr u32 kCheckBits = 10;

constexpr u64 kFirstMask = 0x5A3C'96E1'0F78;
constexpr u64 kSecondMask = 0xC3A5'1E69'B4D2;

// Each nibble of the six low bytes is replaced by its entry.
constexpr std::array<u8, 16> kNibbleTable{0x7, 0xC, 0x1, 0xE, 0x4, 0xB, 0x0, 0x9,
                                          0xD, 0x2, 0xF, 0x6, 0xA, 0x5, 0x8, 0x3};
// Byte i of the result is byte kBytePermutation[i] of the input (byte 0 the lowest).
constexpr std::array<u8, 6> kBytePermutation{3, 5, 0, 4, 1, 2};

constexpr bool IsPermutation(const auto& table)
{
  for (size_t value = 0; value < table.size(); ++value)
  {
    size_t count = 0;
    for (const u8 entry : table)
      count += entry == value ? 1 : 0;
    if (count != 1)
      return false;
  }
  return true;
}
static_assert(IsPermutation(kNibbleTable) && IsPermutation(kBytePermutation),
              "the scramble must be reversible");
static_assert(kFirstMask < (u64(1) << 48) && kSecondMask < (u64(1) << 48));
} // namespace IOS::HLE::NWC24::UserId
