/*
 * Checks that a seeded generator produces one fixed byte stream, however it is consumed. Skipping
 * ahead or drawing in uneven pieces must give the same bytes as one long draw from the same seed.
 */
#include "DiscIO/Blob/LaggedFibonacciGenerator.h"

#include <vector>

#include <gtest/gtest.h>

#include "TestSupport/Disc/DiscFixture.h"

using DiscIO::LaggedFibonacciGenerator;

namespace
{
std::vector<u8> Generate(const std::vector<u8>& seed, u64 skip, u64 count)
{
  LaggedFibonacciGenerator lfg;
  lfg.Seed(seed.data());
  lfg.Skip(skip);
  std::vector<u8> out(count);
  lfg.Generate(count, out.data());
  return out;
}
} // namespace

TEST(LaggedFibonacciGenerator, SkipMatchesGenerate)
{
  const std::vector<u8> seed = DiscTest::Pattern(LaggedFibonacciGenerator::SEED_BYTES, 5);
  const std::vector<u8> all = Generate(seed, 0, 3 * 2084 + 100);
  // The skips fall just before, on and just after 2084 bytes, and 7 bytes into the third run of
  // 2084.
  for (const u64 skip : {u64{0x10}, u64{2083}, u64{2084}, u64{2085}, u64{2 * 2084 + 7}})
  {
    const std::vector<u8> tail = Generate(seed, skip, all.size() - skip);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), all.begin() + skip)) << skip;
  }

  // Output drawn in odd pieces equals one draw.
  LaggedFibonacciGenerator lfg;
  lfg.Seed(seed.data());
  std::vector<u8> pieces(all.size());
  for (size_t at = 0; at < pieces.size();)
  {
    // Piece sizes run 1, 2, 4, 8 and so on, never above 1000, and the last is cut to what remains.
    const size_t n = std::min<size_t>(pieces.size() - at, 1 + at % 1000);
    lfg.Generate(n, pieces.data() + at);
    at += n;
  }
  EXPECT_EQ(pieces, all);
  // Without this, a generator that gave nothing but zeros would pass the comparisons above.
  EXPECT_NE(std::vector<u8>(all.begin(), all.begin() + 64), std::vector<u8>(64, 0));
}

TEST(LaggedFibonacciGenerator, ZeroSeedGivesZeros)
{
  EXPECT_EQ(Generate(std::vector<u8>(LaggedFibonacciGenerator::SEED_BYTES, 0), 5, 5000),
            std::vector<u8>(5000, 0));
}
