#include "VideoBackends/Software/CopyRegion.h"

#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "TestSupport/AlertRecorder.h"

namespace
{
using Software::CopyRegion;

std::vector<int> Row(int width)
{
  std::vector<int> v(width);
  std::iota(v.begin(), v.end(), 0);
  return v;
}

TEST(CopyRegionTest, EqualSizesCopyPixelForPixel)
{
  std::vector<u32> src(6 * 4);
  std::iota(src.begin(), src.end(), 100u);
  std::vector<u32> dst(6 * 4);
  CopyRegion(src.data(), {0, 0, 6, 4}, 6, 4, dst.data(), {0, 0, 6, 4}, 6, 4);
  EXPECT_EQ(dst, src);
}

TEST(CopyRegionTest, HalvingAndDoublingPickTheNearestColumn)
{
  const std::vector<int> src = Row(640);
  std::vector<int> half(320);
  CopyRegion(src.data(), {0, 0, 640, 1}, 640, 1, half.data(), {0, 0, 320, 1}, 320, 1);
  for (int c = 0; c < 320; ++c)
    ASSERT_EQ(half[c], 2 * c) << c;

  // Doubling 320 into 640: halves go away from zero (0.5 -> 1), and the last column's 319.5
  // goes to 320, one past the rectangle; inside the image that pixel is read.
  const std::vector<int> wide = Row(321);
  std::vector<int> doubled(640);
  CopyRegion(wide.data(), {0, 0, 320, 1}, 321, 1, doubled.data(), {0, 0, 640, 1}, 640, 1);
  EXPECT_EQ((std::vector<int>(doubled.begin(), doubled.begin() + 6)),
            (std::vector<int>{0, 1, 1, 2, 2, 3}));
  EXPECT_EQ(doubled[639], 320);

  // Past the image's edge the last column is taken instead.
  std::vector<int> edge(640);
  CopyRegion(src.data() + 0, {0, 0, 320, 1}, 320, 1, edge.data(), {0, 0, 640, 1}, 640, 1);
  EXPECT_EQ(edge[639], 319);
}

TEST(CopyRegionTest, FourByFourToTwoByTwoTakesTexelsZeroAndTwo)
{
  std::vector<u32> src(16);
  std::iota(src.begin(), src.end(), 0u);
  std::vector<u32> dst(4);
  CopyRegion(src.data(), {0, 0, 4, 4}, 4, 4, dst.data(), {0, 0, 2, 2}, 2, 2);
  EXPECT_EQ(dst, (std::vector<u32>{0, 2, 8, 10}));
}

TEST(CopyRegionTest, EmptyAndOutsideRectangles)
{
  const std::vector<int> src = Row(8);
  std::vector<int> dst(8, -1);
  CopyRegion(src.data(), {0, 0, 8, 1}, 8, 1, dst.data(), {0, 0, 0, 1}, 8, 1);
  EXPECT_EQ(dst, std::vector<int>(8, -1));

  // Rectangles past their images are reported; the copy touches nothing outside the arrays.
  AlertRecorder alerts;
  CopyRegion(src.data(), {4, 0, 12, 3}, 8, 1, dst.data(), {6, 0, 14, 2}, 8, 1);
  EXPECT_TRUE(alerts.Saw("srcrect.top >= 0 && srcrect.bottom <= src_height"));
  EXPECT_TRUE(alerts.Saw("srcrect.left >= 0 && srcrect.right <= src_width"));
  EXPECT_TRUE(alerts.Saw("dstrect.top >= 0 && dstrect.bottom <= dst_height"));
  EXPECT_TRUE(alerts.Saw("dstrect.left >= 0 && dstrect.right <= dst_width"));
  EXPECT_EQ(dst, (std::vector<int>{-1, -1, -1, -1, -1, -1, 4, 5}));
}
} // namespace
