/*
 * Feeds hand-made runs of vertices to the vertex manager and checks when it batches, flushes,
 * refuses or drops them, and what it counts. The fixture's helpers do the feeding: one adds a run
 * to the open batch, another flushes after each triangle so that a test can steer the draw counter
 * exactly. Backend features and configuration are globals that tests overwrite, so the fixture
 * saves them before each test and restores them afterwards. Further tests cover frame-end
 * scheduling of command buffer kicks, aspect ratio statistics, the depth plane, savestates and
 * utility uploads.
 */
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/SavestateBuffer.h"
#include "TestSupport/Video/VideoFixture.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Backend/VideoEvents.h"
#include "VideoCommon/Fifo/OpcodeDecoding.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Shaders/GeometryShaderManager.h"
#include "VideoCommon/Shaders/PixelShaderManager.h"
#include "VideoCommon/Shaders/VertexShaderManager.h"
#include "VideoCommon/Vertex/VertexLoaderManager.h"

namespace
{
using OpcodeDecoder::Primitive;
constexpr u32 kStride = 12;

class VertexManagerBaseTest : public VideoFixture
{
protected:
  void SetUp() override
  {
    VideoFixture::SetUp();
    // Saved after the base set-up, so the values put back are the ones the base fixture works
    // with, and restored before its tear-down runs.
    m_saved_info = g_backend_info;
    m_saved_config = g_active_config;
  }
  void TearDown() override
  {
    g_backend_info = m_saved_info;
    g_active_config = m_saved_config;
    // g_config is not among the saved globals, so this flag is reset by hand.
    g_config.bPreferVSForLinePointExpansion = false;
    VideoFixture::TearDown();
  }

  // A run of n vertices, as the loader manager hands one over.
  void Run(Primitive primitive, u32 n, bool cull_all = false)
  {
    // Must come first: asking for room may flush the open batch, which decides the batch that the
    // indices and vertices go into. A failed assertion leaves only this helper, not the test that
    // called it.
    const auto region = Manager().PrepareForAdditionalData(primitive, n, kStride, cull_all);
    ASSERT_NE(region.current, nullptr);
    Manager().AddIndices(primitive, n);
    Manager().AddVertices(n, kStride);
  }

  // Draws batches of one triangle each.
  void Draw(u32 draws)
  {
    // Flushing after each triangle makes every pass one draw, so the draw counter rises by exactly
    // the number asked for.
    for (u32 i = 0; i < draws; ++i)
    {
      Run(Primitive::GX_DRAW_TRIANGLES, 3);
      Manager().Flush();
    }
  }

  void Configure(bool restart, bool vs_expand)
  {
    // Geometry shaders are offered only when vertex shader expansion is not, so a test has one way
    // of expanding lines and points at a time. The refresh lets the index generator take up the
    // changed features.
    g_backend_info.bSupportsPrimitiveRestart = restart;
    g_backend_info.bSupportsVSLinePointExpand = vs_expand;
    g_backend_info.bSupportsGeometryShaders = !vs_expand;
    Manager().RefreshIndexGenerator();
  }

private:
  BackendInfo m_saved_info;
  VideoConfig m_saved_config;
};

void SetXFFloat(u32 address, float value)
{
  // XF memory holds raw words. A plain assignment would convert the number, storing 320.0f as the
  // integer 320 instead of its bit pattern.
  xfmem[address] = std::bit_cast<u32>(value);
}
} // namespace

TEST_F(VertexManagerBaseTest, FrameEndSchedulesKicksBetweenEFBAccesses)
{
  g_active_config.iCommandBufferExecuteInterval = 100;
  for (const u32 access : {5u, 30u, 500u})
  {
    // Draws only the difference to the counter, here 5, 25 and 470 draws, so each access falls on
    // the listed draw.
    Draw(access - Manager().DrawCounter());
    Manager().OnCPUEFBAccess();
    // A second access at the same draw is the same entry.
    Manager().OnCPUEFBAccess();
  }
  VideoEvents::FrameEndEvent.Trigger(*m_console);
  // The access at 5 brings no kick. The 30 draws up to the second access get one in their middle,
  // at 15. The 470 draws after it get one per interval: 30 + 100 = 130, then 230, 330 and 430; the
  // next, 530, would lie beyond the access at 500.
  EXPECT_EQ(Manager().ScheduledKicks(), (std::vector<u32>{15, 130, 230, 330, 430}));
  EXPECT_EQ(Manager().DrawCounter(), 0u);

  // A frame without accesses schedules nothing; an interval of 0 schedules nothing either.
  VideoEvents::FrameEndEvent.Trigger(*m_console);
  EXPECT_TRUE(Manager().ScheduledKicks().empty());
  g_active_config.iCommandBufferExecuteInterval = 0;
  Draw(50);
  Manager().OnCPUEFBAccess();
  VideoEvents::FrameEndEvent.Trigger(*m_console);
  EXPECT_TRUE(Manager().ScheduledKicks().empty());
}

TEST_F(VertexManagerBaseTest, EFBCopiesKickOnlyAfterEnoughDraws)
{
  g_active_config.bDeferEFBCopies = true;
  Draw(12);
  Manager().OnEFBCopyToRAM();
  // Twelve draws came before this copy, which is enough to kick at once, so nothing stays pending.
  EXPECT_FALSE(Manager().PendingEFBCopyKick());

  // Too soon after that: the kick waits until more than ten draws have passed.
  Draw(3);
  Manager().OnEFBCopyToRAM();
  EXPECT_TRUE(Manager().PendingEFBCopyKick());
  // The wait is counted from the second copy, made at draw 15: at draw 25 ten draws have passed
  // and the kick still waits, at draw 26 it goes out.
  Draw(10);
  EXPECT_TRUE(Manager().PendingEFBCopyKick());
  Draw(1);
  EXPECT_FALSE(Manager().PendingEFBCopyKick());

  // Without deferred copies a copy counts as a CPU access of the EFB.
  g_active_config.bDeferEFBCopies = false;
  g_active_config.iCommandBufferExecuteInterval = 100;
  Manager().OnEFBCopyToRAM();
  VideoEvents::FrameEndEvent.Trigger(*m_console);
  // The copy at draw 26 is recorded as an access, and the middle of those 26 draws is 13.
  EXPECT_EQ(Manager().ScheduledKicks(), (std::vector<u32>{13}));
}

TEST_F(VertexManagerBaseTest, RemainingIndicesOfAnEmptyBatch)
{
  struct Case
  {
    Primitive primitive;
    bool restart;
    bool vs_expand;
    // Counted in vertices that can still be added, not in free entries of the index buffer.
    u32 remaining;
  };
  constexpr u32 len = VertexManagerBase::MAXIBUFFERSIZE;
  // Dividing first keeps only whole primitives. With restart a triangle costs 3 indices and a
  // restart value, thus len / 4 * 3; a strip costs one value in all, thus len - 1. Without restart
  // a strip of n vertices becomes n - 2 triangles of 3 indices, thus len / 3 + 2. Expanded lines
  // and points become quads, at 5 indices with restart and 6 without.
  const std::vector<Case> cases = {
      {Primitive::GX_DRAW_QUADS, true, false, len / 5 * 4},
      {Primitive::GX_DRAW_QUADS_2, false, false, len / 6 * 4},
      {Primitive::GX_DRAW_TRIANGLES, true, false, len / 4 * 3},
      {Primitive::GX_DRAW_TRIANGLES, false, false, len},
      {Primitive::GX_DRAW_TRIANGLE_STRIP, true, false, len - 1},
      {Primitive::GX_DRAW_TRIANGLE_STRIP, false, false, len / 3 + 2},
      {Primitive::GX_DRAW_TRIANGLE_FAN, true, false, len / 6 * 4 + 1},
      {Primitive::GX_DRAW_TRIANGLE_FAN, false, false, len / 3 + 2},
      {Primitive::GX_DRAW_LINES, true, false, len},
      {Primitive::GX_DRAW_LINE_STRIP, true, false, len / 2 + 1},
      {Primitive::GX_DRAW_POINTS, false, false, len},
      {Primitive::GX_DRAW_LINES, true, true, len / 5 * 2},
      {Primitive::GX_DRAW_LINE_STRIP, true, true, len / 5 + 1},
      {Primitive::GX_DRAW_POINTS, true, true, len / 5},
      {Primitive::GX_DRAW_LINES, false, true, len / 6 * 2},
      {Primitive::GX_DRAW_LINE_STRIP, false, true, len / 6 + 1},
      {Primitive::GX_DRAW_POINTS, false, true, len / 6},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(static_cast<int>(c.primitive));
    SCOPED_TRACE(c.restart);
    SCOPED_TRACE(c.vs_expand);
    // Set anew for each case, since the result depends on the features as well as on the
    // primitive.
    Configure(c.restart, c.vs_expand);
    EXPECT_EQ(Manager().GetRemainingIndices(c.primitive), c.remaining);
  }

  // With primitive restart quads take five indices per four vertices, without six.
  Configure(true, false);
  Run(Primitive::GX_DRAW_QUADS, 8);
  // Two quads of 5 indices. The 10 are taken off the buffer before the triangles are worked out.
  EXPECT_EQ(Manager().BatchIndices().size(), 10u);
  EXPECT_EQ(Manager().GetRemainingIndices(Primitive::GX_DRAW_TRIANGLES), (len - 10) / 4 * 3);
  // Ends the batch so the next count starts from zero: two quads of 6 indices give 12, not 22.
  Manager().Flush();
  Configure(false, false);
  Run(Primitive::GX_DRAW_QUADS, 8);
  EXPECT_EQ(Manager().BatchIndices().size(), 12u);
}

TEST_F(VertexManagerBaseTest, LackOfRoomFlushesAndATooLargeRunIsRefused)
{
  Configure(true, false);
  // 0xFFF0 points leave 15 vertex indices in the batch: 100 more go into a new batch.
  Run(Primitive::GX_DRAW_POINTS, 0xFFF0);
  // 65520 + 15 = 65535 vertices are numbered 0 to 0xFFFE, which keeps 0xFFFF, the 16-bit restart
  // value, free.
  Run(Primitive::GX_DRAW_POINTS, 15);
  EXPECT_EQ(Manager().BatchVertices(), 0xFFFFu);
  Run(Primitive::GX_DRAW_POINTS, 100);
  EXPECT_EQ(Manager().BatchVertices(), 100u);
  EXPECT_EQ(Manager().DrawCounter(), 1u);

  // Vertex room counts 4 bytes beyond the vertices: 2048 bytes are left, enough for one more
  // 1024-byte vertex and 4 bytes short of two.
  Manager().Flush();
  // For a buffer of k * 1024 bytes this is k - 1. Adding one vertex fewer, k - 2, leaves 2048
  // bytes: one vertex needs 1024 + 4, two need 2048 + 4.
  const u32 room_vertices = (VertexManagerBase::MAXVBUFFERSIZE - 4) / 1024;
  Manager().PrepareForAdditionalData(Primitive::GX_DRAW_POINTS, room_vertices, 1024, false);
  Manager().AddVertices(room_vertices - 1, 1024);
  Manager().AddIndices(Primitive::GX_DRAW_POINTS, room_vertices - 1);
  // Asking for room without adding anything leaves the batch as it was, so the unchanged count
  // shows that no flush took place.
  Manager().PrepareForAdditionalData(Primitive::GX_DRAW_POINTS, 1, 1024, false);
  EXPECT_EQ(Manager().BatchVertices(), room_vertices - 1);
  Manager().PrepareForAdditionalData(Primitive::GX_DRAW_POINTS, 2, 1024, false);
  EXPECT_EQ(Manager().BatchVertices(), 0u) << "flushed for want of room";

  // Under expansion a line strip of 0x4000 vertices cannot fit even an empty batch: the
  // manager alerts and hands out no room.
  Configure(true, true);
  // Clears earlier alerts so the one expected below can come only from this request. Its limit,
  // 16383, is 65535 / 4 rounded down, and 0x4000 is one more.
  m_alerts.clear();
  const auto region =
      Manager().PrepareForAdditionalData(Primitive::GX_DRAW_LINE_STRIP, 0x4000, kStride, false);
  EXPECT_EQ(region.current, nullptr);
  EXPECT_TRUE(m_alerts.Saw("VertexManager: Too few remaining index values (16384 > 16383). "
                           "32-bit indices or primitive breaking needed."));
}

TEST_F(VertexManagerBaseTest, OnlyAChangeOfPrimitiveClassFlushes)
{
  Configure(true, false);
  Run(Primitive::GX_DRAW_QUADS, 4);
  Run(Primitive::GX_DRAW_TRIANGLES, 3);
  Run(Primitive::GX_DRAW_TRIANGLE_FAN, 5);
  Run(Primitive::GX_DRAW_TRIANGLE_STRIP, 4);
  // With primitive restart all four kinds are drawn as triangle strips, so they share a batch: 4 +
  // 3 + 5 + 4 = 16.
  EXPECT_EQ(Manager().BatchVertices(), 16u);
  EXPECT_EQ(Manager().GetCurrentPrimitiveType(), PrimitiveType::TriangleStrip);

  // Cleared by hand so that the change to lines has to set it again.
  Manager().m_rasterization_changed = false;
  Run(Primitive::GX_DRAW_LINES, 2);
  EXPECT_EQ(Manager().BatchVertices(), 2u);
  EXPECT_EQ(Manager().GetCurrentPrimitiveType(), PrimitiveType::Lines);
  EXPECT_TRUE(Manager().m_rasterization_changed);
  Run(Primitive::GX_DRAW_LINE_STRIP, 3);
  // Lines and line strips are one class, so the strip joins the open batch: 2 + 3 = 5.
  EXPECT_EQ(Manager().BatchVertices(), 5u);
  Run(Primitive::GX_DRAW_POINTS, 1);
  EXPECT_EQ(Manager().GetCurrentPrimitiveType(), PrimitiveType::Points);
  EXPECT_EQ(Manager().BatchVertices(), 1u);
}

TEST_F(VertexManagerBaseTest, CulledBatchesStayInCPUMemoryAndAreNotCounted)
{
  const u32 resets = Manager().buffer_resets;
  Run(Primitive::GX_DRAW_TRIANGLES, 3, true);
  EXPECT_TRUE(Manager().IsCullAllBatch());
  // The backend's buffers are not reset for a culled run, which is how the test sees that the data
  // stayed in CPU memory.
  EXPECT_EQ(Manager().buffer_resets, resets);
  Manager().Flush();
  EXPECT_EQ(Manager().DrawCounter(), 0u);

  // A visible run moves the batch into the backend's buffers before its indices are added.
  Manager().PrepareForAdditionalData(Primitive::GX_DRAW_TRIANGLES, 3, kStride, true);
  // The switch resets the backend's buffers once and returns the start of the batch, as nothing
  // has been added yet.
  const auto region = Manager().SwitchToGpuBuffer(kStride);
  EXPECT_FALSE(Manager().IsCullAllBatch());
  EXPECT_EQ(Manager().buffer_resets, resets + 1);
  EXPECT_EQ(region.current, Manager().BatchStart());
  Manager().AddIndices(Primitive::GX_DRAW_TRIANGLES, 3);
  Manager().AddVertices(3, kStride);
  Manager().Flush();
  EXPECT_EQ(Manager().DrawCounter(), 1u);
}

TEST_F(VertexManagerBaseTest, MismatchedXFAndBPDropTheBatch)
{
  xfmem[XFMEM_SETNUMTEXGENS] = 2;
  xfmem[XFMEM_SETNUMCHAN] = 1;
  // The low four bits hold one texgen and the bits from 4 up hold two colours, against two texgens
  // and one colour in XF. Both pairs differ, so both quirks are expected.
  bpmem[BPMEM_GENMODE] = 1 | (2 << 4);
  Run(Primitive::GX_DRAW_TRIANGLES, 3);
  // Has to exist before the flush, which writes the message.
  LogCapture capture({"Video"});
  Manager().Flush();
  EXPECT_TRUE(Manager().IsFlushed());
  EXPECT_EQ(Manager().DrawCounter(), 0u);
  EXPECT_TRUE(Reported(GameQuirk::MismatchedGPUTexgensBetweenXFAndBP));
  EXPECT_TRUE(Reported(GameQuirk::MismatchedGPUColorsBetweenXFAndBP));
  EXPECT_TRUE(capture.Contains("Mismatched configuration between XF and BP stages - 2/1 texgens, "
                               "1/2 colors. Skipping draw. Please report on the issue tracker."));
}

TEST_F(VertexManagerBaseTest, FlushStatisticsSortDrawsByAspectRatio)
{
  // Statistics are gathered only for a console that is not a Wii, so the override must be off
  // before the first draw.
  m_console->wii_override = false;
  // Viewport 640x480 (stored as half sizes, height negative).
  SetXFFloat(XFMEM_SETVIEWPORT + 0, 320.0f);
  SetXFFloat(XFMEM_SETVIEWPORT + 1, -240.0f);
  struct Case
  {
    float p2;
    u32 projection_type;
  };
  // |(P2 / P0) / (4/3)|: 4/3 widescreen (anamorphic), 1 standard, 2 other.
  for (const Case c : {Case{16.0f / 9.0f, 0}, Case{4.0f / 3.0f, 0}, Case{8.0f / 3.0f, 1}})
  {
    SetXFFloat(XFMEM_SETPROJECTION + 0, 1.0f);
    SetXFFloat(XFMEM_SETPROJECTION + 2, c.p2);
    xfmem[XFMEM_SETPROJECTIONTYPE] = c.projection_type;
    Run(Primitive::GX_DRAW_TRIANGLES, 6);
    Manager().Flush();
  }
  const VertexManagerBase::FlushStatistics statistics = Manager().TakeFlushStatistics();
  EXPECT_EQ(statistics.perspective.anamorphic_flush_count, 1u);
  EXPECT_EQ(statistics.perspective.normal_flush_count, 1u);
  // Counts indices: the run has 6 vertices, but two triangles take 4 entries each once the restart
  // value is included.
  EXPECT_EQ(statistics.perspective.normal_vertex_count, 8u);
  EXPECT_EQ(statistics.orthographic.other_flush_count, 1u);
  EXPECT_EQ(statistics.perspective.average_ratio.count, 2u);
  // Only the two perspective draws enter this mean, (1.333 + 1) / 2 = 1.167; the orthographic one
  // is kept apart.
  EXPECT_NEAR(statistics.perspective.average_ratio.mean, (4.0f / 3.0f + 1.0f) / 2, 1e-5);
  // Taking the statistics also resets them.
  EXPECT_EQ(Manager().TakeFlushStatistics().perspective.normal_flush_count, 0u);

  // A Wii draws nothing into the heuristic.
  m_console->wii_override = true;
  Run(Primitive::GX_DRAW_TRIANGLES, 3);
  Manager().Flush();
  // The orthographic projection with ratio 2 is still set, so a counted draw would appear in
  // exactly this field.
  EXPECT_EQ(Manager().TakeFlushStatistics().orthographic.other_flush_count, 0u);
}

TEST_F(VertexManagerBaseTest, DepthSlopeOfTheLastTriangle)
{
  // The plane z = 2x + 3y + 5.
  Manager().SetDepthSlope({{{0, 0, 5}, {1, 0, 7}, {0, 1, 8}}});
  EXPECT_FLOAT_EQ(Manager().GetZSlope().dfdx, 2.0f);
  EXPECT_FLOAT_EQ(Manager().GetZSlope().dfdy, 3.0f);
  EXPECT_FLOAT_EQ(Manager().GetZSlope().f0, 5.0f);
  EXPECT_TRUE(Manager().GetZSlope().dirty);

  // A degenerate triangle (c = 0) leaves the plane in force.
  Manager().SetDepthSlope({{{0, 0, 1}, {1, 1, 9}, {2, 2, 4}}});
  EXPECT_FLOAT_EQ(Manager().GetZSlope().dfdx, 2.0f);
  EXPECT_FLOAT_EQ(Manager().GetZSlope().f0, 5.0f);
}

TEST_F(VertexManagerBaseTest, SavestateHoldsTheDepthPlaneAndTheNormalCaches)
{
  Manager().SetDepthSlope({{{0, 0, 5}, {1, 0, 7}, {0, 1, 8}}});
  VertexLoaderManager::normal_cache = {1, 2, 3, 0};
  VertexLoaderManager::binormal_cache = {7, 8, 9, 0};
  auto do_state = [](PointerWrap& p) { g_vertex_manager->DoState(p); };
  std::vector<u8> saved = SaveToBuffer(do_state);
  // Pins the layout: a field added to or removed from the state changes the size.
  EXPECT_EQ(saved.size(), 64u);

  // Puts other values in place, a y slope of 1 and an empty normal cache, so the checks below pass
  // only if the load really brings the old ones back.
  Manager().SetDepthSlope({{{0, 0, 0}, {1, 0, 1}, {0, 1, 1}}});
  VertexLoaderManager::normal_cache = {};
  // Leaves a batch open, to show what a load does with it.
  Run(Primitive::GX_DRAW_TRIANGLES, 3);
  ASSERT_TRUE(LoadFromBuffer(saved, do_state));
  EXPECT_TRUE(Manager().IsFlushed()) << "a load draws the open batch first";
  EXPECT_FLOAT_EQ(Manager().GetZSlope().dfdy, 3.0f);
  EXPECT_EQ(VertexLoaderManager::normal_cache, (std::array<float, 4>{1, 2, 3, 0}));
  // Saving again compares the whole state at once, including what is not checked singly.
  EXPECT_EQ(SaveToBuffer(do_state), saved);
}

TEST_F(VertexManagerBaseTest, UtilityDrawsGetABatchOfTheirOwn)
{
  const std::array<float, 6> vertices = {1, 2, 3, 4, 5, 6};
  const std::array<u16, 4> indices = {0, 1, 1, 0};
  // 99 is a value the upload must overwrite, so the zeros below are known to come from it.
  u32 base_vertex = 99;
  u32 base_index = 99;
  Manager().UploadUtilityVertices(vertices.data(), 8, 3, indices.data(), 4, &base_vertex,
                                  &base_index);
  EXPECT_EQ(base_vertex, 0u);
  EXPECT_EQ(base_index, 0u);
  EXPECT_EQ(std::memcmp(Manager().BatchStart(), vertices.data(), sizeof(vertices)), 0);
  EXPECT_EQ(Manager().BatchIndices(), (std::vector<u16>{0, 1, 1, 0}));
  ASSERT_EQ(Manager().commits.size(), 1u);
  EXPECT_EQ(Manager().commits[0], (RecordingVertexManager::Commit{3, 8, 4}));

  // While a batch is open that is a programming error; overlong vertices are not copied.
  Run(Primitive::GX_DRAW_TRIANGLES, 3);
  m_alerts.clear();
  // Two vertices of the full buffer size need twice the room there is, so the size check fires in
  // addition to the one for the open batch.
  Manager().UploadUtilityVertices(vertices.data(), VertexManagerBase::MAXVBUFFERSIZE, 2, nullptr, 0,
                                  &base_vertex, &base_index);
  EXPECT_TRUE(m_alerts.Saw("m_is_flushed"));
  EXPECT_TRUE(m_alerts.Saw("(m_cur_buffer_pointer + copy_size) <= m_end_buffer_pointer"));
  EXPECT_EQ(Manager().BatchCurrent(), Manager().BatchStart());
}

TEST_F(VertexManagerBaseTest, InvalidatedConstantsAreUploadedAgain)
{
  // Cleared first, so that a flag found set afterwards can only come from the invalidation.
  m_system.GetVertexShaderManager().dirty = false;
  m_system.GetGeometryShaderManager().dirty = false;
  m_system.GetPixelShaderManager().dirty = false;
  Manager().InvalidateConstants();
  EXPECT_TRUE(m_system.GetVertexShaderManager().dirty);
  EXPECT_TRUE(m_system.GetGeometryShaderManager().dirty);
  EXPECT_TRUE(m_system.GetPixelShaderManager().dirty);
}
