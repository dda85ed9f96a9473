/*
 * Checks the software rasterizer in two ways. The first draws shared cases here and in a Python
 * model, then compares the raw colour and depth planes of both. The second feeds it extreme input
 * (depth out of range, NaN and infinite vertices, oversized counts, an empty scissor) and probes
 * the result. Drawing goes through the fixture's Run into the global EFB planes, which keep their
 * contents from draw to draw, so each reference case and each edge test clears them first.
 */
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "ReferenceCases.h"
#include "SoftwareRenderFixture.h"
#include "TestSupport/PeerProcess.h"
#include "VideoBackends/Software/Rasterizer.h"
#include "VideoBackends/Software/SWEfbInterface.h"
#include "VideoCommon/Fifo/OpcodeDecoding.h"
#include "VideoCommon/Registers/BPFunctions.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/XFMemory.h"

namespace
{
using namespace SoftwareRender;
using OpcodeDecoder::Primitive;

// The reference renderer draws the same streams; the planes must agree byte for byte.
class RasterizerTest : public SoftwareRenderTest
{
};

// A file that cannot be opened gives an empty vector, so the plane comparison fails with a size
// mismatch instead of an exception.
std::vector<u8> ReadFile(const std::string& path)
{
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The first pixel at which two planes differ, as text.
std::string FirstDifference(const std::vector<u8>& expected, const std::vector<u8>& actual)
{
  if (expected.size() != actual.size())
    return fmt::format("sizes {} and {}", expected.size(), actual.size());
  // Both planes hold three bytes per pixel in rows of 640. The three-byte compare stays in bounds
  // because a plane's size is a multiple of three.
  for (std::size_t i = 0; i < expected.size(); i += 3)
  {
    if (std::memcmp(&expected[i], &actual[i], 3) != 0)
    {
      // Byte 1923 is pixel 641, reported as (1, 1).
      const std::size_t pixel = i / 3;
      return fmt::format("pixel ({}, {}): expected {:02x}{:02x}{:02x}, got {:02x}{:02x}{:02x}",
                         pixel % 640, pixel / 640, expected[i + 2], expected[i + 1], expected[i],
                         actual[i + 2], actual[i + 1], actual[i]);
    }
  }
  return "none";
}

// The cases travel to the script as one JSON file. It answers with a colour and a depth file for
// each case, named by the case's position in the list, so both sides must keep the same order.
TEST_F(RasterizerTest, MatchesThePythonReference)
{
  const std::vector<RenderCase> cases = ReferenceCases();
  const std::string json = CaseFileJson(cases);
  TestPeer::ScratchDir scratch;
  const std::string file =
      scratch.Write("cases.json", std::span(reinterpret_cast<const u8*>(json.data()), json.size()));
  bool ok = false;
  const std::string report =
      TestPeer::Run(fmt::format("python3 '{}/VideoBackends/Software/rasterizer_reference.py' "
                                "render '{}' '{}'",
                                VELMORA_TEST_SOURCE_DIR, file, scratch.Path().string()),
                    &ok);
  // Stops the test here, because without the script's output every case below would fail and hide
  // the report.
  ASSERT_TRUE(ok) << report;

  for (std::size_t i = 0; i < cases.size(); ++i)
  {
    SCOPED_TRACE(cases[i].name);
    // Runs once per case, not per draw: later draws of a case depend on what earlier ones left
    // behind.
    Software::Rasterizer::Init(*m_console);
    ClearEfb(cases[i].depth_clear);
    for (const Draw& draw : cases[i].draws)
      Run(draw);
    // Keeps a case from passing merely because both renderers drew nothing.
    EXPECT_NE(LitPixels(), 0u);
    const std::vector<u8> color = ReadFile(scratch.File(fmt::format("{}.color", i)));
    const std::vector<u8> depth = ReadFile(scratch.File(fmt::format("{}.depth", i)));
    // A plain boolean check keeps the test log from printing whole planes. The message, and so the
    // search for the first difference, is evaluated only on failure.
    EXPECT_TRUE(color == Plane(false)) << "colour: " << FirstDifference(color, Plane(false));
    EXPECT_TRUE(depth == Plane(true)) << "depth: " << FirstDifference(depth, Plane(true));
  }
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

class RasterizerEdgeTest : public SoftwareRenderTest
{
protected:
  void SetUp() override
  {
    SoftwareRenderTest::SetUp();
    // A value strictly between 0 and 0xFFFFFF, so a saturated pixel cannot be mistaken for an
    // untouched one.
    ClearEfb(0x123456);
  }
  static u32 DepthAt(u32 x, u32 y)
  {
    const std::vector<u8> depth = Plane(true);
    // Depth is stored low byte first. Pixel (11, 11) is pixel 7051 of the plane and starts at byte
    // 21153.
    const std::size_t i = (y * 640 + x) * 3;
    return depth[i] | depth[i + 1] << 8 | depth[i + 2] << 16;
  }
};

TEST_F(RasterizerEdgeTest, DepthOutsideTheRangeSaturates)
{
  // Unclipped, a depth past either end of the range is clamped per pixel (one vertex beyond,
  // so that the triangle is not rejected whole).
  Draw high = Primitives(
      {At(10, 10, 0.5f, 0xFF0000FF), At(50, 10, -0.5f, 0xFF0000FF), At(10, 50, -0.5f, 0xFF0000FF)});
  Draw low = Primitives({At(60, 10, -3.0f, 0xFF0000FF), At(100, 10, -0.5f, 0xFF0000FF),
                         At(60, 50, -0.5f, 0xFF0000FF)});
  for (Draw* draw : {&high, &low})
  {
    // With clipping on, the part beyond the range would be cut away before any pixel could be
    // clamped.
    draw->clip_disable = 1;
    draw->zmode = DepthMode(7);
    Run(*draw);
  }
  EXPECT_EQ(DepthAt(11, 11), 0xFFFFFFu);
  EXPECT_EQ(DepthAt(61, 11), 0u);
  // Further in, the planes are within range again.
  EXPECT_LT(DepthAt(40, 12), 0xFFFFFFu);
  // Interpolated at the pixel centre, z is -3 + 2.5 * (30.5 + 2.5) / 40, about -0.94, just inside
  // the lower limit of -1.
  EXPECT_GT(DepthAt(90, 12), 0u);
}

TEST_F(RasterizerEdgeTest, NonFiniteVerticesDrawWithinTheEfb)
{
  // Guest vertices can be NaN or infinite anywhere; every conversion to an integer saturates
  // (NaN gives 0) and nothing outside the planes is touched.
  const float values[] = {kNaN, kInf, -kInf, 1e30f, -1e30f};
  for (float bad : values)
  {
    for (u32 clip_disable : {0u, 1u})
    {
      SCOPED_TRACE(bad);
      // Moves the bad vertex through all three positions, since setup may treat the first vertex
      // differently from the others.
      for (u32 corner = 0; corner < 3; ++corner)
      {
        std::vector<InputVertex> vertices = {At(10, 10, -0.5f, 0xFFFFFFFF),
                                             At(50, 10, -0.5f, 0xFFFFFFFF),
                                             At(10, 50, -0.5f, 0xFFFFFFFF)};
        vertices[corner].x = bad;
        vertices[corner].z = bad;
        Draw triangle = Primitives(vertices);
        triangle.clip_disable = clip_disable;
        triangle.zmode = DepthMode(7);
        Run(triangle);
        // For corner 0 both ends of the line are the bad vertex; otherwise the line runs from a
        // finite start to a bad end.
        Draw line = Primitives({vertices[0], vertices[corner]}, Primitive::GX_DRAW_LINES);
        line.clip_disable = clip_disable;
        Run(line);
        Draw point = Primitives({vertices[corner]}, Primitive::GX_DRAW_POINTS);
        Run(point);
      }
    }
  }
  // Getting this far is the result. Which pixels such shapes cover is not pinned down.
  SUCCEED();
}

TEST_F(RasterizerEdgeTest, GuestCountsBeyondTheRecordsAreClamped)
{
  // BP 0x00 with 15 texture coordinates, 7 colour channels, 16 TEV stages and 7 indirect
  // stages, XF asking for 15 coordinates: the arrays hold 8, 2, 16 and 4.
  xfmem[XFMEM_SETNUMTEXGENS] = 15;
  for (u32 i = 0; i < 8; ++i)
    bpmem[BPMEM_SU_SSIZE + 2 * i] = 1u << 18 | 1u << 19;
  Draw draw = Primitives({At(10, 10, -0.5f, 0xFF00FFFF), At(50, 10, -0.5f, 0xFF00FFFF),
                          At(10, 50, -0.5f, 0xFF00FFFF)});
  // The stage field holds the count less one, so 15 asks for 16 stages; the other fields hold
  // plain counts.
  draw.genmode = 15 | 7u << 4 | 15u << 10 | 7u << 16;
  draw.lineptwidth = 12 | 12 << 8 | 5u << 16 | 5u << 19;
  Run(draw);
  Run(Primitives({At(60, 10, -0.5f, 0xFF00FFFF), At(90, 30, -0.5f, 0xFF00FFFF)},
                 Primitive::GX_DRAW_LINES));
  Draw points = Primitives({At(100, 10, -0.5f, 0xFF00FFFF)}, Primitive::GX_DRAW_POINTS);
  points.genmode = draw.genmode;
  points.lineptwidth = draw.lineptwidth;
  Run(points);
  // Excess counts are cut down, not answered by dropping the draw, so pixels must still appear.
  EXPECT_NE(LitPixels(), 0u);
}

TEST_F(RasterizerEdgeTest, AnEmptyScissorDrawsNothing)
{
  Draw draw = Primitives({At(10, 10, -0.5f, 0xFFFFFFFF), At(50, 10, -0.5f, 0xFFFFFFFF),
                          At(10, 50, -0.5f, 0xFFFFFFFF)});
  // Bottom-right above and left of top-left.
  draw.scissor_tl = (kOrigin + 100) << 12 | (kOrigin + 100);
  // Each register packs x from bit 12 up and y in the low bits. Here both coordinates end at 50
  // but start at 100.
  draw.scissor_br = (kOrigin + 50) << 12 | (kOrigin + 50);
  Run(draw);
  EXPECT_EQ(LitPixels(), 0u);
}
} // namespace
