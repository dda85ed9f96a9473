#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "SoftwareRenderFixture.h"
#include "VideoBackends/Software/Rasterizer.h"
#include "VideoCommon/Fifo/OpcodeDecoding.h"
#include "VideoCommon/Presentation/Statistics.h"

namespace
{
using namespace SoftwareRender;
using OpcodeDecoder::Primitive;

constexpr u32 kWhite = 0xFFFFFFFF;

class ClipperTest : public SoftwareRenderTest
{
protected:
  void SetUp() override
  {
    SoftwareRenderTest::SetUp();
    ClearEfb(0xFFFFFF);
    g_stats.ResetFrame();
  }
  static Draw Triangle(float x, float y, float size, float z0 = -0.5f)
  {
    return Primitives(
        {At(x, y, z0, kWhite), At(x + size, y, -0.5f, kWhite), At(x, y + size, -0.5f, kWhite)});
  }
};

TEST_F(ClipperTest, RejectedTrianglesLeaveTheDepthPlane)
{
  const Software::AttributeSlope before = Software::Rasterizer::GetDepthSlope();
  // All three vertices right of x = 1.
  Run(Triangle(700, 10, 30));
  EXPECT_EQ(g_stats.this_frame.num_triangles_rejected, 1u);
  EXPECT_EQ(Software::Rasterizer::GetDepthSlope().f0, before.f0);
  EXPECT_EQ(LitPixels(), 0u);
}

TEST_F(ClipperTest, CulledTrianglesSetTheDepthPlaneUnlessFrozen)
{
  Draw culled = Triangle(10, 10, 30, -0.25f);
  culled.genmode |= CullModeBits(3);
  culled.genmode |= kZFreeze;
  Run(culled);
  EXPECT_EQ(g_stats.this_frame.num_triangles_culled, 1u);
  EXPECT_EQ(Software::Rasterizer::GetDepthSlope().f0, 1.0f);

  culled.genmode &= ~kZFreeze;
  Run(culled);
  EXPECT_EQ(g_stats.this_frame.num_triangles_culled, 2u);
  EXPECT_EQ(Software::Rasterizer::GetDepthSlope().f0, 0.75f * 16777215.0f);
  EXPECT_EQ(LitPixels(), 0u);
}

TEST_F(ClipperTest, PlaneFourNeverCutsVerticesWithNonNegativeW)
{
  // Orthographic w is 1: a vertex with z > 0 sets code bit 4, yet the plane's distance is w.
  Run(Triangle(10, 10, 40));
  const u32 full = LitPixels();
  ClearEfb(0xFFFFFF);
  Run(Triangle(10, 10, 40, 0.5f));
  EXPECT_EQ(g_stats.this_frame.num_triangles_clipped, 1u);
  EXPECT_EQ(LitPixels(), full);
}

TEST_F(ClipperTest, DisabledClippingDrawsUnclipped)
{
  // Crossing x = 1: clipped, the triangle ends at the right edge; unclipped it is also cut
  // there, by the scissor, but not counted as clipped.
  Draw crossing = Triangle(600, 10, 100);
  Run(crossing);
  EXPECT_EQ(g_stats.this_frame.num_triangles_clipped, 1u);
  const u32 clipped = LitPixels();
  ClearEfb(0xFFFFFF);
  crossing.clip_disable = 1;
  Run(crossing);
  EXPECT_EQ(g_stats.this_frame.num_triangles_clipped, 1u);
  EXPECT_EQ(LitPixels(), clipped);
  EXPECT_EQ(ColorAt(639, 12), 0xFFFFFFu);
}

TEST_F(ClipperTest, LinesWidenAcrossTheirMajorAxis)
{
  struct Case
  {
    const char* name;
    float x0, y0, x1, y1;
    u32 width;
    u32 pixels;
  };
  // Width is in sixths of a pixel: 6 gives one pixel across, 12 two.
  const Case cases[] = {
      {"horizontal, one pixel", 20.0f, 20.5f, 60.0f, 20.5f, 6, 40},
      {"horizontal, two pixels", 20.0f, 40.0f, 60.0f, 40.0f, 12, 80},
      {"vertical, one pixel", 100.5f, 20.0f, 100.5f, 50.0f, 6, 30},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    ClearEfb(0xFFFFFF);
    Draw line = Primitives({At(c.x0, c.y0, -0.5f, kWhite), At(c.x1, c.y1, -0.5f, kWhite)},
                           Primitive::GX_DRAW_LINES);
    line.lineptwidth = c.width;
    Run(line);
    EXPECT_EQ(LitPixels(), c.pixels);
  }
  // The one-pixel horizontal line covers row 20 only.
  ClearEfb(0xFFFFFF);
  Draw line = Primitives({At(20.0f, 20.5f, -0.5f, kWhite), At(60.0f, 20.5f, -0.5f, kWhite)},
                         Primitive::GX_DRAW_LINES);
  Run(line);
  EXPECT_EQ(ColorAt(30, 20), 0xFFFFFFu);
  EXPECT_EQ(ColorAt(30, 19), 0u);
  EXPECT_EQ(ColorAt(30, 21), 0u);
}

TEST_F(ClipperTest, LinesOutsideOnePlaneDrawNothing)
{
  Run(Primitives({At(-100, 20, -0.5f, kWhite), At(-10, 80, -0.5f, kWhite)},
                 Primitive::GX_DRAW_LINES));
  EXPECT_EQ(LitPixels(), 0u);
  // One endpoint inside: drawn up to the plane.
  Run(Primitives({At(-100, 20.5f, -0.5f, kWhite), At(10, 20.5f, -0.5f, kWhite)},
                 Primitive::GX_DRAW_LINES));
  EXPECT_EQ(LitPixels(), 10u);
}
} // namespace
