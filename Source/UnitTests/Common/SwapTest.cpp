/*
 * Checks the byte swaps and big-endian conversions against written-out values.
 */
#include <gtest/gtest.h>

#include "Common/Swap.h"

TEST(Swap, RoundTripsEveryWidth)
{
  EXPECT_EQ(Common::swap16(u16{0x1234}), 0x3412);
  EXPECT_EQ(Common::swap32(u32{0x12345678}), 0x78563412u);
  EXPECT_EQ(Common::swap64(u64{0x0102030405060708}), 0x0807060504030201ull);
  const u8 bytes[] = {0xDE, 0xAD, 0xBE, 0xEF};
  EXPECT_EQ(Common::swap32(bytes), 0xDEADBEEFu);
  const float f = 1.5f;
  EXPECT_EQ(Common::FromBigEndian(Common::ToBigEndian(f)), f);
  Common::BigEndianValue<u32> be = 0xCAFEBABEu;
  u8 raw[4];
  // Copying the object's bytes shows the stored order, which the cast back to u32 would hide.
  std::memcpy(raw, &be, 4);
  EXPECT_EQ(raw[0], 0xCA);
  EXPECT_EQ(static_cast<u32>(be), 0xCAFEBABEu);
}
