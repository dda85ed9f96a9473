#include <gtest/gtest.h>

#include "VideoCommon/Textures/TMEM.h"

namespace
{
// Image register 1 (even bank) and 2 (odd bank) of a unit: TMEM offset in 32-byte lines and
// the cache width and height codes.
constexpr u32 Bank(u32 line, u32 width, u32 height)
{
  return line | (width << 15) | (height << 18);
}

constexpr u32 EvenRegister(u32 unit)
{
  return 0x8C + 0x20 * (unit >> 2) + (unit & 3);
}

constexpr u32 OddRegister(u32 unit)
{
  return EvenRegister(unit) + 4;
}
} // namespace

TEST(TMEMTest, ATextureIsCachedWhenItFitsItsBank)
{
  TMEM::Init();
  TMEM::ConfigurationChanged(EvenRegister(0), Bank(0, 3, 3));
  TMEM::Bind(0, 32, 32, false, false);
  EXPECT_TRUE(TMEM::IsCached(0));
  TMEM::Bind(0, 33, 32, false, false);
  EXPECT_FALSE(TMEM::IsCached(0));
  EXPECT_TRUE(TMEM::IsValid(0));
}

TEST(TMEMTest, MipmapsNeedBothBanksAndWidenTheEvenRange)
{
  TMEM::Init();
  TMEM::ConfigurationChanged(EvenRegister(0), Bank(0, 3, 3));
  TMEM::ConfigurationChanged(OddRegister(0), Bank(0x800, 3, 3));
  TMEM::Bind(0, 32, 32, true, false);
  EXPECT_TRUE(TMEM::IsCached(0));

  // Unit 1's even bank starts inside unit 0's doubled even range (0-65535).
  TMEM::ConfigurationChanged(EvenRegister(1), Bank(0x600, 3, 3));
  TMEM::Bind(1, 8, 8, false, false);
  EXPECT_TRUE(TMEM::IsCached(1));
  TMEM::FinalizeBinds(1u << 1);
  EXPECT_FALSE(TMEM::IsCached(0));
  EXPECT_FALSE(TMEM::IsCached(1));
  EXPECT_TRUE(TMEM::IsValid(0));
}

TEST(TMEMTest, DisjointUnitsStayCachedAndWritesInvalidateOneUnit)
{
  TMEM::Init();
  for (u32 unit = 0; unit < 8; ++unit)
  {
    TMEM::ConfigurationChanged(EvenRegister(unit), Bank(unit * 0x400, 3, 3));
    TMEM::Bind(unit, 16, 16, false, false);
  }
  TMEM::FinalizeBinds(0xFF);
  for (u32 unit = 0; unit < 8; ++unit)
    EXPECT_TRUE(TMEM::IsCached(unit)) << unit;

  // 0xAD is image register 1 of unit 5.
  TMEM::ConfigurationChanged(0xAD & 0x3F, Bank(0x1400, 3, 3));
  EXPECT_FALSE(TMEM::IsValid(5));
  EXPECT_TRUE(TMEM::IsCached(4));
  EXPECT_TRUE(TMEM::IsCached(6));

  TMEM::InvalidateAll();
  for (u32 unit = 0; unit < 8; ++unit)
    EXPECT_FALSE(TMEM::IsValid(unit));
}
