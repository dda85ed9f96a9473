/*
 * Checks how seven filter weights fold into three row sums: the first two make the upper row, the
 * next three the middle and the last two the lower. One table drives both tests. The first takes
 * guest-memory copies and video-memory copies with the filter on, the second video-memory copies
 * with it disabled, deriving what it expects from the same sums.
 */
#include <gtest/gtest.h>

#include "VideoCommon/Textures/EFBCopyFilterCoefficients.h"

namespace
{
struct FilterCase
{
  const char* name;
  EFBCopyFilterCoefficients::Weights weights;
  EFBCopyFilterCoefficients ram;
  bool neighbour_rows;
  bool can_overflow;
};
// The limit lies between totals of 127 and 128: 3 + 90 + 34 = 127 cannot overflow, but one more in
// the last weight can.
constexpr FilterCase s_filter_cases[] = {
    {"the default filter", {0, 0, 21, 22, 21, 0, 0}, {0, 64, 0}, false, false},
    {"sums to 127", {1, 2, 30, 30, 30, 20, 14}, {3, 90, 34}, true, false},
    {"sums to 128", {1, 2, 30, 30, 30, 20, 15}, {3, 90, 35}, true, true},
    {"only the middle sums to 128", {0, 0, 64, 0, 64, 0, 0}, {0, 128, 0}, false, true},
    {"only the top row", {0, 63, 0, 0, 0, 0, 0}, {63, 0, 0}, true, false},
    {"every weight at its maximum",
     {255, 255, 255, 255, 255, 255, 255},
     {510, 765, 510},
     true,
     true},
};
} // namespace

TEST(EFBCopyFilterCoefficientsTest, SumsAndTheirPropertiesForEachCase)
{
  for (const FilterCase& c : s_filter_cases)
  {
    SCOPED_TRACE(c.name);
    const auto ram = EFBCopyFilterCoefficients::ForRAMCopy(c.weights);
    EXPECT_EQ(ram, c.ram);
    EXPECT_EQ(ram.UsesNeighbourRows(), c.neighbour_rows);
    EXPECT_EQ(ram.CanOverflow(), c.can_overflow);
    // With the filter on, video-memory copies filter exactly as guest-memory copies do.
    EXPECT_EQ(EFBCopyFilterCoefficients::ForVRAMCopy(c.weights, false), ram);
  }
}

TEST(EFBCopyFilterCoefficientsTest, DisableCopyFilterFoldsVideoMemoryCopiesIntoTheMiddleRow)
{
  for (const FilterCase& c : s_filter_cases)
  {
    SCOPED_TRACE(c.name);
    const auto vram = EFBCopyFilterCoefficients::ForVRAMCopy(c.weights, true);
    EXPECT_EQ(vram, (EFBCopyFilterCoefficients{0, c.ram.upper + c.ram.middle + c.ram.lower, 0}));
    EXPECT_FALSE(vram.UsesNeighbourRows());
    // The total, and so the overflow, is what the guest asked for.
    EXPECT_EQ(vram.CanOverflow(), c.can_overflow);
  }
}
