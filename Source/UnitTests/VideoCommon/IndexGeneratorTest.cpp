/*
 * Checks the index lists IndexGenerator writes for each primitive, with and without primitive
 * restart and with lines and points expanded to four corners per vertex. The fixture sets the
 * global capability flags, restarts the generator on a buffer filled with a marker value, and
 * returns the slice each call added. Configure therefore has to come before SkipVertices and Add.
 * Short runs are compared with lists written out here, and a large grid of runs goes through a
 * JSON file to a reference model. The remaining tests cover logging and how much room a batch has
 * left.
 */
#include <array>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/Video/VertexReferenceCase.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Fifo/OpcodeDecoding.h"
#include "VideoCommon/Vertex/IndexGenerator.h"

namespace
{
using OpcodeDecoder::Primitive;
// Short name that keeps the expected lists readable; it ends a strip wherever restart is on.
constexpr u16 R = IndexGenerator::kRestartIndex;

// The generator with the backend capabilities and the preference it reads, put back afterwards.
class IndexGeneratorTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_saved_info = g_backend_info;
    m_saved_prefer = g_config.bPreferVSForLinePointExpansion;
  }
  void TearDown() override
  {
    g_backend_info = m_saved_info;
    g_config.bPreferVSForLinePointExpansion = m_saved_prefer;
  }

  void Configure(bool restart, bool vs_expand)
  {
    // The flags must be set before Init, which chooses the index patterns from them. Start then
    // begins a new batch at vertex 0; Init alone keeps the current vertex count.
    g_backend_info.bSupportsPrimitiveRestart = restart;
    g_backend_info.bSupportsVSLinePointExpand = vs_expand;
    // With geometry shaders present, the user preference below decides whether lines and points
    // are expanded.
    g_backend_info.bSupportsGeometryShaders = true;
    g_config.bPreferVSForLinePointExpansion = vs_expand;
    m_generator.Init();
    // The marker value shows writes past the end of a run. The buffer gets its full size before
    // Start receives its raw pointer, so it must not be resized during a batch.
    m_buffer.assign(0x20000, 0xABCD);
    m_generator.Start(m_buffer.data());
  }

  // Advances the next vertex index to first (the indices of earlier runs are not kept).
  void SkipVertices(u32 first) { m_generator.AddExternalIndices(m_buffer.data(), 0, first); }

  std::vector<u16> Add(Primitive primitive, u32 n)
  {
    // GetIndexLen counts from the start of the batch, so the difference between before and after
    // is this call's output. If 4 indices exist and 5 are added, entries 4 to 8 are returned.
    const u32 before = m_generator.GetIndexLen();
    m_generator.AddIndices(static_cast<u32>(primitive), n);
    return {m_buffer.begin() + before, m_buffer.begin() + m_generator.GetIndexLen()};
  }

  IndexGenerator m_generator;
  std::vector<u16> m_buffer;

private:
  BackendInfo m_saved_info;
  bool m_saved_prefer = false;
};

// One call on a fresh batch: n vertices go in, and indices is the complete output, including
// restart markers.
struct PatternCase
{
  const char* name;
  Primitive primitive;
  bool restart;
  bool vs_expand;
  u32 n;
  std::vector<u16> indices;
};

// Corner id of vertex k under expansion.
constexpr u16 C(u32 k, u32 j)
{
  // Four ids are reserved for each vertex, so C(1, 2) is 6. The cast wraps at 16 bits.
  return static_cast<u16>(4 * k + j);
}
} // namespace

TEST_F(IndexGeneratorTest, PatternsOfEveryPrimitive)
{
  // With restart, shapes become short strips. A quad is 1, 2, 0, 3, which gives the triangles
  // (1,2,0) and (2,0,3). A fan packs three triangles into five indices: 1, 2, 0, 3, 4 also adds
  // (0,3,4), and the next group starts from vertex 4. Without restart, every second strip triangle
  // swaps two indices, as in 1, 3, 2, to keep its winding. An expanded line takes corners 0 and 1
  // of its first vertex and 2 and 3 of its second.
  const std::vector<PatternCase> cases = {
      {"quads and a leftover triangle",
       Primitive::GX_DRAW_QUADS,
       false,
       false,
       7,
       {0, 1, 2, 0, 2, 3, 4, 5, 6}},
      {"quads ignore two leftovers", Primitive::GX_DRAW_QUADS, false, false, 6, {0, 1, 2, 0, 2, 3}},
      {"quads restart", Primitive::GX_DRAW_QUADS, true, false, 7, {1, 2, 0, 3, R, 4, 5, 6, R}},
      {"quads_2 as quads", Primitive::GX_DRAW_QUADS_2, true, false, 4, {1, 2, 0, 3, R}},
      {"triangles", Primitive::GX_DRAW_TRIANGLES, false, false, 7, {0, 1, 2, 3, 4, 5}},
      {"triangles restart", Primitive::GX_DRAW_TRIANGLES, true, false, 6, {0, 1, 2, R, 3, 4, 5, R}},
      {"strip", Primitive::GX_DRAW_TRIANGLE_STRIP, false, false, 5, {0, 1, 2, 1, 3, 2, 2, 3, 4}},
      {"strip restart", Primitive::GX_DRAW_TRIANGLE_STRIP, true, false, 5, {0, 1, 2, 3, 4, R}},
      {"fan", Primitive::GX_DRAW_TRIANGLE_FAN, false, false, 5, {0, 1, 2, 0, 2, 3, 0, 3, 4}},
      {"fan of six restart",
       Primitive::GX_DRAW_TRIANGLE_FAN,
       true,
       false,
       6,
       {1, 2, 0, 3, 4, R, 0, 4, 5, R}},
      {"fan of five restart", Primitive::GX_DRAW_TRIANGLE_FAN, true, false, 5, {1, 2, 0, 3, 4, R}},
      {"fan of four restart", Primitive::GX_DRAW_TRIANGLE_FAN, true, false, 4, {1, 2, 0, 3, R}},
      {"fan of eight restart",
       Primitive::GX_DRAW_TRIANGLE_FAN,
       true,
       false,
       8,
       {1, 2, 0, 3, 4, R, 4, 5, 0, 6, 7, R}},
      {"lines ignore an odd vertex", Primitive::GX_DRAW_LINES, true, false, 5, {0, 1, 2, 3}},
      {"line strip", Primitive::GX_DRAW_LINE_STRIP, false, false, 4, {0, 1, 1, 2, 2, 3}},
      {"points", Primitive::GX_DRAW_POINTS, false, false, 3, {0, 1, 2}},
      {"expanded lines",
       Primitive::GX_DRAW_LINES,
       false,
       true,
       3,
       {C(0, 0), C(0, 1), C(1, 2), C(0, 1), C(1, 2), C(1, 3)}},
      {"expanded lines restart",
       Primitive::GX_DRAW_LINES,
       true,
       true,
       4,
       {C(0, 0), C(0, 1), C(1, 2), C(1, 3), R, C(2, 0), C(2, 1), C(3, 2), C(3, 3), R}},
      {"expanded line strip restart",
       Primitive::GX_DRAW_LINE_STRIP,
       true,
       true,
       3,
       {C(0, 0), C(0, 1), C(1, 2), C(1, 3), R, C(1, 0), C(1, 1), C(2, 2), C(2, 3), R}},
      {"expanded points",
       Primitive::GX_DRAW_POINTS,
       false,
       true,
       2,
       {C(0, 0), C(0, 1), C(0, 2), C(0, 1), C(0, 2), C(0, 3), C(1, 0), C(1, 1), C(1, 2), C(1, 1),
        C(1, 2), C(1, 3)}},
      {"expanded points restart",
       Primitive::GX_DRAW_POINTS,
       true,
       true,
       1,
       {C(0, 0), C(0, 1), C(0, 2), C(0, 3), R}},
      {"no vertices", Primitive::GX_DRAW_TRIANGLE_STRIP, false, false, 0, {}},
  };
  for (const PatternCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    Configure(c.restart, c.vs_expand);
    EXPECT_EQ(Add(c.primitive, c.n), c.indices);
    // Dropped leftovers still count as vertices: six vertices drawn as quads index only four of
    // them but advance the count by 6.
    EXPECT_EQ(m_generator.GetNumVerts(), c.n);
  }
}

TEST_F(IndexGeneratorTest, RunsContinueFromTheBatchAndWrapAt16Bits)
{
  Configure(true, false);
  // The first run takes vertices 10 to 12, so the fan is centred on 13. The totals are 10 + 3 + 4
  // = 17 vertices and 4 + 5 = 9 indices.
  SkipVertices(10);
  EXPECT_EQ(Add(Primitive::GX_DRAW_TRIANGLES, 3), (std::vector<u16>{10, 11, 12, R}));
  EXPECT_EQ(Add(Primitive::GX_DRAW_TRIANGLE_FAN, 4), (std::vector<u16>{14, 15, 13, 16, R}));
  EXPECT_EQ(m_generator.GetNumVerts(), 17u);
  EXPECT_EQ(m_generator.GetIndexLen(), 9u);

  // The vector stores of the contiguous runs give the scalar values, across the 16-bit wrap
  // and for a tail shorter than one store.
  for (const Primitive primitive : {Primitive::GX_DRAW_TRIANGLE_STRIP, Primitive::GX_DRAW_POINTS})
  {
    // Reconfiguring refills the buffer for each primitive. After the loop it holds only the points
    // run, which makes entry 37 the first one past it.
    Configure(true, false);
    // Vertex 16 of the run is 0xFFF0 + 16, which wraps to 0.
    SkipVertices(0xFFF0);
    const std::vector<u16> run = Add(primitive, 37);
    ASSERT_GE(run.size(), 37u);
    for (u32 i = 0; i < 37; ++i)
      EXPECT_EQ(run[i], static_cast<u16>(0xFFF0 + i)) << i;
    // The strip ends with one restart marker, and points have none.
    EXPECT_EQ(run.size(), primitive == Primitive::GX_DRAW_POINTS ? 37u : 38u);
  }
  // Nothing is written past the run.
  EXPECT_EQ(m_buffer[37], 0xABCD);
}

// Every pattern, with and without restart and expansion, for runs short and long enough for the
// vector stores' whole groups and their tails, from a batch's start and across the 16-bit wrap,
// as the Python reference model writes it from the pattern tables.
TEST_F(IndexGeneratorTest, EveryPatternEqualsTheReferenceModel)
{
  // All draws are gathered into one case, so the external checker runs once for the whole grid.
  VertexReferenceCase patterns;
  patterns.name = "patterns";
  for (const bool restart : {false, true})
  {
    for (const bool vs_expand : {false, true})
    {
      for (u32 primitive = 0; primitive < 8; ++primitive)
      {
        // 0xFFE3 lies 29 below 0x10000, so unexpanded runs of 31 vertices or more cross the wrap.
        for (const u32 v : {0u, 7u, 0xFFE3u})
        {
          for (const u32 n :
               {0u,  1u,  2u,  3u,  4u,  5u,  6u,  7u,  8u,  9u,  15u, 16u, 17u, 23u, 24u,  25u,
                31u, 32u, 33u, 34u, 35u, 47u, 48u, 49u, 63u, 64u, 65u, 66u, 67u, 97u, 130u, 203u})
          {
            Configure(restart, vs_expand);
            SkipVertices(v);
            std::vector<u16> got = Add(static_cast<Primitive>(primitive), n);
            // This has to hold before the next line reads the buffer at that position.
            ASSERT_LT(m_generator.GetIndexLen(), m_buffer.size());
            ASSERT_EQ(m_buffer[m_generator.GetIndexLen()], 0xABCD) << "written past the run";
            patterns.draws.push_back({primitive, n, v, restart, vs_expand, std::move(got)});
          }
        }
      }
    }
  }
  const std::string json = ReferenceCaseFile(std::span(&patterns, 1));
  // The folder must outlive the check below, which reads the file from it.
  TestPeer::ScratchDir scratch;
  const std::string file = scratch.Write(
      "patterns.json", std::span(reinterpret_cast<const u8*>(json.data()), json.size()));
  // Starts as false so that a checker which never sets it counts as a failure.
  bool ok = false;
  const std::string report = CheckWithReferenceDecoder(file, &ok);
  EXPECT_TRUE(ok) << report;
}

TEST_F(IndexGeneratorTest, Quads2LogsEveryCall)
{
  Configure(false, false);
  LogCapture capture({"Video"});
  Add(Primitive::GX_DRAW_QUADS_2, 4);
  Add(Primitive::GX_DRAW_QUADS_2, 4);
  // Two calls give two messages, so the warning is not limited to the first use.
  EXPECT_EQ(capture.Count("Non-standard primitive drawing command GL_DRAW_QUADS_2"), 2u);
}

TEST_F(IndexGeneratorTest, RemainingIndices)
{
  Configure(true, false);
  SkipVertices(100);
  // Without expansion the limit is the 16-bit index range: 65535 - 100 = 65435.
  EXPECT_EQ(m_generator.GetRemainingIndices(static_cast<u32>(Primitive::GX_DRAW_LINES)),
            0xFFFFu - 100);

  Configure(true, true);
  SkipVertices(100);
  // Four corner ids per vertex leave a quarter of the range, so the largest vertex index is 0x3FFF
  // and 16383 - 100 = 16283 remain.
  EXPECT_EQ(m_generator.GetRemainingIndices(static_cast<u32>(Primitive::GX_DRAW_LINES)),
            0x3FFFu - 100);
  EXPECT_EQ(m_generator.GetRemainingIndices(static_cast<u32>(Primitive::GX_DRAW_POINTS)),
            0x3FFFu - 100);
  // Triangles are never expanded here, so they keep the full range even with expansion on.
  EXPECT_EQ(m_generator.GetRemainingIndices(static_cast<u32>(Primitive::GX_DRAW_TRIANGLES)),
            0xFFFFu - 100);

  // Expansion is used only where the backend has no geometry shaders or the user prefers it.
  g_backend_info.bSupportsGeometryShaders = true;
  g_config.bPreferVSForLinePointExpansion = false;
  // Init picks up the changed flags but leaves the 100 skipped vertices in place, as the expected
  // value shows.
  m_generator.Init();
  EXPECT_EQ(m_generator.GetRemainingIndices(static_cast<u32>(Primitive::GX_DRAW_LINES)),
            0xFFFFu - 100);
  g_backend_info.bSupportsGeometryShaders = false;
  m_generator.Init();
  EXPECT_EQ(m_generator.GetRemainingIndices(static_cast<u32>(Primitive::GX_DRAW_LINES)),
            0x3FFFu - 100);

  // Past the largest index: an alert and no room, so that the caller flushes.
  SkipVertices(0x4000);
  // The base is now 100 + 16384 = 16484. The recorder has to exist before the call that raises the
  // alert.
  AlertRecorder alerts;
  EXPECT_EQ(m_generator.GetRemainingIndices(static_cast<u32>(Primitive::GX_DRAW_POINTS)), 0u);
  EXPECT_TRUE(alerts.Saw("GetRemainingIndices would overflow; we've already written too many "
                         "indices? base index 16484 > max index 16383"));
}
