/*
 * Draws short primitive runs through the software renderer's setup unit and checks the outcome
 * through the global frame counters, plus one captured log and one pixel count. The fixture's Run
 * feeds the vertices one by one, and the unit assembles triangles from them. The counters add up
 * across runs, so g_stats.ResetFrame has to come before each run whose counts are read.
 */
#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "SoftwareRenderFixture.h"
#include "TestSupport/LogCapture.h"
#include "VideoCommon/Fifo/OpcodeDecoding.h"
#include "VideoCommon/Presentation/Statistics.h"

namespace
{
using namespace SoftwareRender;
using OpcodeDecoder::Primitive;

constexpr u32 kWhite = 0xFFFFFFFF;

class SetupUnitTest : public SoftwareRenderTest
{
protected:
  void SetUp() override
  {
    SoftwareRenderTest::SetUp();
    // Black colour in the whole EFB, so pixels found lit afterwards come from the test's own draw,
    // and the largest 24-bit depth behind them.
    ClearEfb(0xFFFFFF);
  }

  // Triangles culled when the run is drawn with front faces culled and with back faces culled.
  std::pair<u32, u32> CulledByFacing(Draw draw)
  {
    std::pair<u32, u32> culled;
    for (u32 mode : {1u, 2u})
    {
      g_stats.ResetFrame();
      // The draw is a by-value copy, so the caller's case keeps its own genmode.
      draw.genmode = kGenModeOneColor | CullModeBits(mode);
      Run(draw);
      (mode == 1 ? culled.first : culled.second) = g_stats.this_frame.num_triangles_culled;
    }
    return culled;
  }
};

TEST_F(SetupUnitTest, StripsFansAndQuadsKeepOneWinding)
{
  struct Case
  {
    const char* name;
    Draw draw;
    u32 triangles;
  };
  const Case cases[] = {
      {"strip of five",
       Primitives({At(10, 10, -0.5f, kWhite), At(10, 40, -0.5f, kWhite), At(40, 10, -0.5f, kWhite),
                   At(40, 40, -0.5f, kWhite), At(70, 10, -0.5f, kWhite)},
                  Primitive::GX_DRAW_TRIANGLE_STRIP),
       3},
      {"fan of five",
       Primitives({At(100, 100, -0.5f, kWhite), At(140, 100, -0.5f, kWhite),
                   At(130, 130, -0.5f, kWhite), At(100, 140, -0.5f, kWhite),
                   At(70, 130, -0.5f, kWhite)},
                  Primitive::GX_DRAW_TRIANGLE_FAN),
       3},
      {"two quads",
       Primitives({At(10, 100, -0.5f, kWhite), At(40, 100, -0.5f, kWhite),
                   At(40, 130, -0.5f, kWhite), At(10, 130, -0.5f, kWhite),
                   At(50, 100, -0.5f, kWhite), At(80, 100, -0.5f, kWhite),
                   At(80, 130, -0.5f, kWhite), At(50, 130, -0.5f, kWhite)},
                  Primitive::GX_DRAW_QUADS),
       4},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const auto [front, back] = CulledByFacing(c.draw);
    // Every triangle of the run faces the same way: one mode culls all, the other none.
    EXPECT_EQ(front + back, c.triangles);
    // The sum alone misses a winding error: a strip of five that did not swap every second
    // triangle would give 2 and 1, which still add up to 3.
    EXPECT_TRUE(front == 0 || back == 0);
  }
}

TEST_F(SetupUnitTest, TriangleCounts)
{
  struct Case
  {
    const char* name;
    Primitive primitive;
    u32 vertices;
    u32 triangles_in;
    // Seven vertices give two triangles with one vertex left over, nine give two quads, and five
    // give two lines but four line strip segments, so 4 and 8 triangles.
    u32 drawn;
  };
  // Lines and points become two triangles each; partial primitives draw nothing.
  const Case cases[] = {
      {"triangles", Primitive::GX_DRAW_TRIANGLES, 7, 2, 2},
      {"strip", Primitive::GX_DRAW_TRIANGLE_STRIP, 6, 4, 4},
      {"fan", Primitive::GX_DRAW_TRIANGLE_FAN, 6, 4, 4},
      {"quads", Primitive::GX_DRAW_QUADS, 9, 4, 4},
      {"lines", Primitive::GX_DRAW_LINES, 5, 0, 4},
      {"line strip", Primitive::GX_DRAW_LINE_STRIP, 5, 0, 8},
      {"points", Primitive::GX_DRAW_POINTS, 3, 0, 6},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    g_stats.ResetFrame();
    std::vector<InputVertex> vertices;
    // The rows alternate between y = 10 and y = 30, so neighbouring vertices never share a row and
    // no triangle collapses to zero area.
    for (u32 i = 0; i < c.vertices; ++i)
      vertices.push_back(At(10.0f + 20.0f * i, 10.0f + (i & 1) * 20.0f, -0.5f, kWhite));
    Run(Primitives(vertices, c.primitive));
    EXPECT_EQ(g_stats.this_frame.num_triangles_in, c.triangles_in);
    EXPECT_EQ(g_stats.this_frame.num_triangles_drawn, c.drawn);
  }
}

TEST_F(SetupUnitTest, SecondQuadFormWarnsPerVertex)
{
  LogCapture log({"Video"});
  Run(Primitives({At(10, 10, -0.5f, kWhite), At(40, 10, -0.5f, kWhite), At(40, 40, -0.5f, kWhite),
                  At(10, 40, -0.5f, kWhite)},
                 Primitive::GX_DRAW_QUADS_2));
  EXPECT_EQ(log.Count("Non-standard primitive drawing command GL_DRAW_QUADS_2"), 4u);
  // The warning does not stop the draw: the quad still reaches the EFB.
  EXPECT_NE(LitPixels(), 0u);
}
} // namespace
