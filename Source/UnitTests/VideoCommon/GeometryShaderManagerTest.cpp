/*
 * Checks how register writes, config settings and savestates end up in the geometry shader
 * constants. Writes through LoadBPReg reach the line and point constants at once, whereas stereo,
 * viewport and expansion values are worked out when SetConstants runs for a draw. Tests that store
 * into xfmem directly must therefore signal the change themselves before calling it.
 */
#include <bit>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport/SavestateBuffer.h"
#include "TestSupport/Video/VideoFixture.h"
#include "VideoCommon/Backend/RenderState.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/BPStructs.h"
#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Registers/XFStructs.h"
#include "VideoCommon/Shaders/GeometryShaderManager.h"

namespace
{
class GeometryShaderManagerTest : public VideoFixture
{
protected:
  GeometryShaderManager& Geometry() { return m_console->GetGeometryShaderManager(); }
  const GeometryShaderConstants& Constants() { return Geometry().constants; }
  // Goes through the register handler, which also updates the constants; a plain store into bpmem
  // would not.
  void Write(u8 reg, u32 value) { LoadBPReg(*m_console, reg, value, 0); }
};

// Packs eight bits each for the line and point size and three bits for each texture offset.
// Nothing is masked, so a value that is too large would spill into its neighbour.
u32 LinePointSize(u32 line, u32 point, u32 line_offset, u32 point_offset)
{
  return line | point << 8 | line_offset << 16 | point_offset << 19;
}
} // namespace

TEST_F(GeometryShaderManagerTest, LineAndPointSizesAndTextureOffsets)
{
  struct Case
  {
    u32 field;
    s32 offset;
  };
  // Fields 1 to 5 give the divisor 32 >> field, so 1 gives 16 and 5 gives 1. Field 0 turns the
  // offset off, and 6 and 7 act like 5.
  const Case cases[] = {{0, 0}, {1, 16}, {2, 8}, {3, 4}, {4, 2}, {5, 1}, {6, 1}, {7, 1}};
  for (const Case& c : cases)
  {
    // Sizes count sixths of a pixel, so 6 and 12 become 1.0 and 2.0. The point field runs opposite
    // to the line field, so swapped fields would show: field 1 expects 16 for lines and 1 for
    // points.
    Write(BPMEM_LINEPTWIDTH, LinePointSize(6, 12, c.field, 7 - c.field));
    EXPECT_EQ(Constants().clinept[2], 1.0f);
    EXPECT_EQ(Constants().clinept[3], 2.0f);
    EXPECT_EQ(Constants().ctexoffset[2], c.offset) << c.field;
    EXPECT_EQ(Constants().ctexoffset[3], cases[7 - c.field].offset) << c.field;
  }

  // Texture coordinate 2 takes the line offset, 5 the point offset.
  Write(BPMEM_SU_SSIZE + 2 * 2, 1u << 18);
  // Each texture coordinate owns two registers, hence the factor of two.
  Write(BPMEM_SU_SSIZE + 2 * 5, 1u << 19);
  EXPECT_EQ(Constants().ctexoffset[0], 1 << 2);
  EXPECT_EQ(Constants().ctexoffset[1], 1 << 5);
  Write(BPMEM_SU_SSIZE + 2 * 2, 0);
  EXPECT_EQ(Constants().ctexoffset[0], 0);
}

TEST_F(GeometryShaderManagerTest, StereoTakesAProjectionChangeRecordedWhileOff)
{
  g_active_config.stereo_mode = 1;
  g_active_config.iStereoDepth = 0.25f;
  g_active_config.iStereoConvergence = 3.0f;
  Geometry().SetConstants(PrimitiveType::Triangles);
  EXPECT_EQ(Constants().cstereo[0], -0.25f);
  EXPECT_EQ(Constants().cstereo[1], 0.25f);
  EXPECT_EQ(Constants().cstereo[2], 3.0f);

  // A projection write while stereo is off is kept for the next draw with stereo on.
  g_active_config.stereo_mode = 0;
  // Zero reads the same in any byte order, so the value can be passed as raw bytes.
  const u32 perspective = 0;
  LoadXFReg(*m_console, XFMEM_SETPROJECTIONTYPE, 1, reinterpret_cast<const u8*>(&perspective));
  Geometry().SetConstants(PrimitiveType::Triangles);
  g_active_config.stereo_mode = 1;
  g_active_config.iStereoDepth = 0.5f;
  g_active_config.bStereoSwapEyes = true;
  // No projection write happens in between, so this draw relies on the one recorded while stereo
  // was off. Swapping the eyes flips both signs.
  Geometry().SetConstants(PrimitiveType::Triangles);
  EXPECT_EQ(Constants().cstereo[0], 0.5f);
  EXPECT_EQ(Constants().cstereo[1], -0.5f);

  xfmem[XFMEM_SETPROJECTIONTYPE] = 1;
  // The line above bypasses LoadXFReg, so the change has to be announced by hand.
  Geometry().SetProjectionChanged();
  Geometry().SetConstants(PrimitiveType::Triangles);
  EXPECT_EQ(Constants().cstereo[0], 0.0f) << "orthographic scenes have no eye offset";
  EXPECT_EQ(Constants().cstereo[1], 0.0f);
}

TEST_F(GeometryShaderManagerTest, VertexShaderExpansionFollowsThePrimitiveClass)
{
  struct Case
  {
    bool vs_expand, geometry_shaders, prefer_vs;
    PrimitiveType prim;
    u32 expected;
  };
  // Expansion needs backend support and either no geometry shaders or the preference for vertex
  // shaders. The result is 1 for points, 2 for lines and 0 otherwise.
  const Case cases[] = {
      {true, false, false, PrimitiveType::Points, 1},
      {true, false, false, PrimitiveType::Lines, 2},
      {true, true, true, PrimitiveType::Lines, 2},
      {true, false, false, PrimitiveType::TriangleStrip, 0},
      {true, true, false, PrimitiveType::Points, 0},
      {false, false, true, PrimitiveType::Points, 0},
  };
  for (const Case& c : cases)
  {
    // Keeps a value left by the previous row from satisfying this one.
    Geometry().constants.vs_expand = 0;
    g_backend_info.bSupportsVSLinePointExpand = c.vs_expand;
    g_backend_info.bSupportsGeometryShaders = c.geometry_shaders;
    g_active_config.bPreferVSForLinePointExpansion = c.prefer_vs;
    Geometry().SetConstants(c.prim);
    EXPECT_EQ(Constants().vs_expand, c.expected) << static_cast<u32>(c.prim);
  }
}

TEST_F(GeometryShaderManagerTest, ViewportSetsTheLineScale)
{
  // The registers hold the bits of a float. Both scales come out as twice the magnitude, 640 and
  // 480, even though the height is negative.
  xfmem[XFMEM_SETVIEWPORT] = std::bit_cast<u32>(320.0f);
  xfmem[XFMEM_SETVIEWPORT + 1] = std::bit_cast<u32>(-240.0f);
  Geometry().SetViewportChanged();
  // Cleared after the change is signalled, so the flag seen below must come from SetConstants.
  Geometry().dirty = false;
  Geometry().SetConstants(PrimitiveType::Lines);
  EXPECT_TRUE(Geometry().dirty);
  EXPECT_EQ(Constants().clinept[0], 640.0f);
  EXPECT_EQ(Constants().clinept[1], 480.0f);
}

TEST_F(GeometryShaderManagerTest, LoadRecomputesLineWidthsFromTheRegisters)
{
  Write(BPMEM_LINEPTWIDTH, LinePointSize(12, 6, 1, 2));
  const auto save = [this](PointerWrap& p) { Geometry().DoState(p); };
  std::vector<u8> first = SaveToBuffer(save);

  // The registers are loaded before the constants; the sizes come from them.
  bpmem[BPMEM_LINEPTWIDTH] = LinePointSize(24, 6, 1, 2);
  ASSERT_TRUE(LoadFromBuffer(first, save));
  // 24 / 6 = 4.0 comes from the register; the saved constants held 12 / 6 = 2.0.
  EXPECT_EQ(Constants().clinept[2], 4.0f);
  EXPECT_TRUE(Geometry().dirty);

  // With the register back at its saved value, the recomputed widths match the stored ones and a
  // second save must give identical bytes.
  bpmem[BPMEM_LINEPTWIDTH] = LinePointSize(12, 6, 1, 2);
  ASSERT_TRUE(LoadFromBuffer(first, save));
  EXPECT_EQ(SaveToBuffer(save), first);
}
