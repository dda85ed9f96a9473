// The coverage plane: which drawn pixels lie within one pixel of a triangle's edge, and how a
// display copy maps the plane onto its own rows.
#include <cstddef>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Common/Config/Config.h"
#include "SoftwareRenderFixture.h"
#include "VideoBackends/Software/SWCoverage.h"
#include "VideoCommon/Fifo/OpcodeDecoding.h"

namespace
{
using namespace SoftwareRender;
using OpcodeDecoder::Primitive;
namespace Coverage = Software::Coverage;

class SWCoverageTest : public SoftwareRenderTest
{
protected:
  void SetUp() override
  {
    SoftwareRenderTest::SetUp();
    Config::SetCurrent(Coverage::kSetting, true);
    Coverage::Refresh();
    ClearEfb(0);
    Coverage::Clear(0, 0, 639, 527);
  }
  void TearDown() override
  {
    Config::SetCurrent(Coverage::kSetting, false);
    Coverage::Refresh();
    SoftwareRenderTest::TearDown();
  }

  // Drawn pixels next to an undrawn one (across, along or diagonally): where another
  // rasteriser's coverage may differ.
  static bool NearUndrawn(u32 x, u32 y)
  {
    if (ColorAt(x, y) == 0)
      return false;
    for (int dy = -1; dy <= 1; ++dy)
    {
      for (int dx = -1; dx <= 1; ++dx)
      {
        if (ColorAt(x + dx, y + dy) == 0)
          return true;
      }
    }
    return false;
  }
};

TEST_F(SWCoverageTest, MarksTheDrawnPixelsAtEachEdgeOfATriangleOrLine)
{
  struct Shape
  {
    const char* name;
    Draw draw;
  };
  const Shape shapes[] = {
      {"right-angled", Primitives({At(10, 10, -0.5f, 0xFF0000FF), At(50, 10, -0.5f, 0xFF0000FF),
                                   At(10, 50, -0.5f, 0xFF0000FF)})},
      {"thin and slanted",
       Primitives({At(12.3f, 8.7f, -0.5f, 0x00FF00FF), At(57.9f, 20.2f, -0.5f, 0x00FF00FF),
                   At(14.1f, 15.6f, -0.5f, 0x00FF00FF)})},
      {"line", Primitives({At(8, 40, -0.5f, 0xFFFF00FF), At(58, 52, -0.5f, 0xFFFF00FF)},
                          Primitive::GX_DRAW_LINES)},
  };
  for (const Shape& shape : shapes)
  {
    SCOPED_TRACE(shape.name);
    ClearEfb(0);
    Coverage::Clear(0, 0, 639, 527);
    Run(shape.draw);
    u32 marked = 0;
    for (u32 y = 1; y < 63; ++y)
    {
      for (u32 x = 1; x < 63; ++x)
      {
        const bool mark = Coverage::IsMarked(static_cast<u16>(x), static_cast<u16>(y));
        EXPECT_EQ(mark, NearUndrawn(x, y)) << fmt::format("({}, {})", x, y);
        marked += mark ? 1 : 0;
      }
    }
    EXPECT_GT(marked, 0u);
  }
  // Each pixel of a line is near its edges; the inside of a large triangle is not.
  EXPECT_FALSE(Coverage::IsMarked(20, 20));
}

TEST_F(SWCoverageTest, AClearRemovesTheMarksAndAnOffSettingKeepsNone)
{
  Run(Primitives({At(10, 10, -0.5f, 0xFF0000FF), At(50, 10, -0.5f, 0xFF0000FF),
                  At(10, 50, -0.5f, 0xFF0000FF)}));
  ASSERT_TRUE(Coverage::IsMarked(10, 20));
  Coverage::Clear(0, 0, 639, 30);
  EXPECT_FALSE(Coverage::IsMarked(10, 20));
  EXPECT_TRUE(Coverage::IsMarked(10, 40));

  Config::SetCurrent(Coverage::kSetting, false);
  Coverage::Refresh();
  EXPECT_FALSE(Coverage::IsMarked(10, 40));
  EXPECT_TRUE(Coverage::MapDisplayCopy({0, 0, 640, 528}, 528).empty());
}

TEST_F(SWCoverageTest, ADisplayCopyMapsThePlaneOntoItsRows)
{
  // One pixel marked at (20, 30); the copy reads x 8..39, y 4..59 and doubles its rows. The copy
  // filter reads the rows above and below, so source rows 29..31 (copy rows 25..27) carry it.
  Coverage::Mark(20, 30);
  ASSERT_TRUE(Coverage::IsMarked(20, 30));

  const int width = 32;
  const int rows = 112;
  const std::vector<u8> mapped = Coverage::MapDisplayCopy({8, 4, 40, 60}, rows);
  ASSERT_EQ(mapped.size(), static_cast<std::size_t>(width * rows));
  std::vector<int> marked_rows;
  for (int r = 0; r < rows; ++r)
  {
    for (int c = 0; c < width; ++c)
    {
      if (mapped[static_cast<std::size_t>(r) * width + c] != 0)
      {
        EXPECT_EQ(c, 12) << "row " << r;
        if (marked_rows.empty() || marked_rows.back() != r)
          marked_rows.push_back(r);
      }
    }
  }
  // Doubled rows 2 * 25 .. 2 * 27 + 1, give or take the nearest row's rounding.
  ASSERT_FALSE(marked_rows.empty());
  EXPECT_GE(marked_rows.front(), 49);
  EXPECT_LE(marked_rows.back(), 55);
  EXPECT_EQ(marked_rows.back() - marked_rows.front() + 1, static_cast<int>(marked_rows.size()));
  EXPECT_GE(marked_rows.size(), 5u);
}
} // namespace
