/*
 * Loads transform registers the way the command stream does, has the vertex shader manager turn
 * them into shader constants, and compares the result with values worked out by hand. Most tests
 * follow one path: a load writes register memory and marks what changed, then Draw consumes those
 * marks and rewrites the constants they concern. Register memory, the global configuration, the
 * backend information and the framebuffer manager are shared state, so options are set before the
 * Draw that reads them. The last two tests take the same state through savestates, one of them
 * with altered contents.
 */
#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Swap.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/SavestateBuffer.h"
#include "TestSupport/Video/VideoFixture.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Presentation/FramebufferManager.h"
#include "VideoCommon/Presentation/Statistics.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Registers/XFStateManager.h"
#include "VideoCommon/Registers/XFStructs.h"
#include "VideoCommon/Shaders/VertexShaderManager.h"

namespace
{
class VertexShaderManagerTest : public VideoFixture
{
protected:
  // Runs before the base class shuts the backend down. The viewport test resizes the EFB, so scale
  // 1 is put back here.
  void TearDown() override
  {
    g_framebuffer_manager->RecreateEFBFramebuffer(1);
    VideoFixture::TearDown();
  }

  VertexShaderManager& Vertex() { return m_console->GetVertexShaderManager(); }
  const VertexShaderConstants& Constants() { return Vertex().constants; }
  XFStateManager& XF() { return m_console->GetXFStateManager(); }

  // An XF load of words as the command stream carries them (big-endian).
  void Load(u16 base, const std::vector<u32>& words)
  {
    // The swap gives the byte order LoadXFReg reads: 0x11223344 has to lie in memory as 11 22 33
    // 44. The count is passed as a u8, so one call can carry at most 255 words.
    std::vector<u32> stream;
    for (u32 word : words)
      stream.push_back(Common::swap32(word));
    LoadXFReg(*m_console, base, static_cast<u8>(words.size()),
              reinterpret_cast<const u8*>(stream.data()));
  }
  // Registers hold raw bits, so each float is passed on by bit pattern, not converted: 1.5f
  // becomes 0x3FC00000.
  void LoadFloats(u16 base, const std::vector<float>& values)
  {
    std::vector<u32> words;
    for (float value : values)
      words.push_back(std::bit_cast<u32>(value));
    Load(base, words);
  }
  // Only brings the constants up to date with the pending register changes; no geometry is
  // submitted.
  void Draw() { Vertex().SetConstants({}, XF()); }
};

// The six values all differ, so a parameter that lands in the wrong matrix cell shows up in an
// exact comparison.
constexpr float kP[6] = {1.5f, 0.25f, 2.0f, -0.5f, -1.0001f, -0.10001f};
} // namespace

TEST_F(VertexShaderManagerTest, ProjectionReproducesTheGXMatrices)
{
  // Type 0 is the perspective form: parameters 1 and 3 sit in the z column and the last row makes
  // w equal to -z. Type 1 is orthographic: the same parameters move to the translation column and
  // w stays 1.
  struct Case
  {
    u32 type;
    std::array<float, 16> matrix;
  };
  const Case cases[] = {
      {0, {kP[0], 0, kP[1], 0, 0, kP[2], kP[3], 0, 0, 0, kP[4], kP[5], 0, 0, -1, 0}},
      {1, {kP[0], 0, 0, kP[1], 0, kP[2], 0, kP[3], 0, 0, kP[4], kP[5], 0, 0, 0, 1}},
  };
  for (const Case& c : cases)
  {
    LoadFloats(XFMEM_SETPROJECTION, {kP[0], kP[1], kP[2], kP[3], kP[4], kP[5]});
    Load(XFMEM_SETPROJECTIONTYPE, {c.type});
    // Cleared after the loads, so the flag checked below can only have been set by Draw.
    Vertex().dirty = false;
    Draw();
    EXPECT_TRUE(Vertex().dirty);
    // Draw has to consume the change mark; otherwise the idle Draw at the end of this test would
    // rebuild the matrix again.
    EXPECT_FALSE(XF().DidProjectionChange());
    EXPECT_EQ(Vertex().GetProjectionMatrix(), c.matrix) << c.type;
    for (int row = 0; row < 4; ++row)
    {
      for (int col = 0; col < 4; ++col)
        EXPECT_EQ(Constants().cproj[row][col], c.matrix[4 * row + col]) << row << col;
    }
    EXPECT_EQ(g_stats.projection, c.matrix);
    EXPECT_EQ(g_stats.raw_projection[3], kP[3]);
  }

  // Nothing changed: no rebuild, no upload.
  Vertex().dirty = false;
  Draw();
  EXPECT_FALSE(Vertex().dirty);
}

// The width factor multiplies row 0 and the height factor row 1, for example 1.5 * 0.75 = 1.125 in
// the first cell. The depth row is left as loaded.
TEST_F(VertexShaderManagerTest, WidescreenScalesStretchOnlyThePerspective)
{
  g_active_config.fAspectRatioHackW = 0.75f;
  g_active_config.fAspectRatioHackH = 0.5f;
  LoadFloats(XFMEM_SETPROJECTION, {kP[0], kP[1], kP[2], kP[3], kP[4], kP[5]});
  Load(XFMEM_SETPROJECTIONTYPE, {0});
  Draw();
  const std::array<float, 16>& m = Vertex().GetProjectionMatrix();
  EXPECT_EQ(m[0], kP[0] * 0.75f);
  EXPECT_EQ(m[2], kP[1] * 0.75f);
  EXPECT_EQ(m[5], kP[2] * 0.5f);
  EXPECT_EQ(m[6], kP[3] * 0.5f);
  EXPECT_EQ(m[10], kP[4]);

  // Only the type is loaded again; the six parameters are still in register memory. The first cell
  // is back at 1.5 although both factors are still set.
  Load(XFMEM_SETPROJECTIONTYPE, {1});
  Draw();
  EXPECT_EQ(Vertex().GetProjectionMatrix()[0], kP[0]);
}

TEST_F(VertexShaderManagerTest, UnknownProjectionTypeKeepsThePreviousMatrix)
{
  LoadFloats(XFMEM_SETPROJECTION, {kP[0], kP[1], kP[2], kP[3], kP[4], kP[5]});
  Load(XFMEM_SETPROJECTIONTYPE, {1});
  Draw();
  // A copy, so the later comparison is with the matrix as it was before the bad type arrived.
  const std::array<float, 16> before = Vertex().GetProjectionMatrix();

  LogCapture log({"Video"});
  // The nines would be visible in the matrix if any part of it were rebuilt for type 2.
  LoadFloats(XFMEM_SETPROJECTION, {9, 9, 9, 9, 9, 9});
  Load(XFMEM_SETPROJECTIONTYPE, {2});
  Draw();
  EXPECT_NE(log.Take().find("Unknown projection type: "), std::string::npos);
  EXPECT_EQ(Vertex().GetProjectionMatrix(), before);
}

TEST_F(VertexShaderManagerTest, ProjectionOnlyUpdateServesCulling)
{
  LoadFloats(XFMEM_SETPROJECTION, {kP[0], kP[1], kP[2], kP[3], kP[4], kP[5]});
  Load(XFMEM_SETPROJECTIONTYPE, {0});
  // Consumes the projection mark without a full constant update, so clip-space positions can be
  // computed before any Draw.
  Vertex().UpdateProjectionOnly(XF());
  EXPECT_FALSE(XF().DidProjectionChange());
  EXPECT_EQ(Constants().cproj[3][2], -1.0f);

  // Position matrix 2 translates by (10, 20, 30); the point goes through it, then the projection.
  LoadFloats(XFMEM_POSMATRICES + 4 * 2, {1, 0, 0, 10, 0, 1, 0, 20, 0, 0, 1, 30});
  const float position[3] = {1, 2, 3};
  float clip[4];
  // Matrix indices count rows of four floats, so matrix 2 starts at float 8. The extra bit 0x40
  // lies above the six index bits and must not change which matrix is used. No Draw has run since
  // the matrix was loaded.
  Vertex().TransformToClipSpace(position, clip, 2 | 0x40);
  // The point after the translation: 1 + 10, 2 + 20, 3 + 30.
  const float view[4] = {11, 22, 33, 1};
  const std::array<float, 16>& m = Vertex().GetProjectionMatrix();
  for (int row = 0; row < 4; ++row)
  {
    const float expected = m[4 * row] * view[0] + m[4 * row + 1] * view[1] +
                           m[4 * row + 2] * view[2] + m[4 * row + 3] * view[3];
    EXPECT_FLOAT_EQ(clip[row], expected) << row;
  }
  // The perspective row gives w = -z, here -33.
  EXPECT_FLOAT_EQ(clip[3], -33.0f);
}

TEST_F(VertexShaderManagerTest, LightsArePreparedForTheShader)
{
  // Light 3: colour, attenuation all zero, direction (0, 3, 4).
  const u16 base = XFMEM_LIGHTS + 16 * 3;
  // A light takes 16 words: colour at 3, cosine attenuation from 4, distance attenuation from 7,
  // position from 10 and direction from 13. The twelve floats loaded next fill words 4 to 15.
  Load(base + 3, {0x11223344});
  LoadFloats(base + 4, {0.5f, 0.25f, 0.125f, 0, 0, 0, 7, 8, 9, 0, 3, 4});
  // Light 5: degenerate direction, tiny but not all-zero attenuation.
  LoadFloats(XFMEM_LIGHTS + 16 * 5 + 7, {0, 0.00002f, 0, 0, 0, 0, 0, 0, 0});
  Draw();

  const Light& light = Constants().clights[3];
  EXPECT_EQ(light.color, (int4{0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(light.cosatt, (float4{0.5f, 0.25f, 0.125f, 0}));
  // The bit pattern of 0.00001f: a distance attenuation of all zeros gets this small first factor
  // instead of 0.
  EXPECT_EQ(std::bit_cast<u32>(light.distatt[0]), 0x3727C5ACu);
  EXPECT_EQ(light.distatt[1], 0.0f);
  EXPECT_EQ(light.pos, (float4{7, 8, 9, 0}));
  // Directions are normalised: the length of (0, 3, 4) is 5, which gives 0.6 and 0.8.
  EXPECT_EQ(light.dir, (float4{0, 0.6f, 0.8f, 0}));

  const Light& degenerate = Constants().clights[5];
  EXPECT_EQ(degenerate.dir, (float4{})) << "NaN becomes 0";
  // One non-zero factor is enough for the attenuation to be passed on unchanged, however small it
  // is.
  EXPECT_EQ(degenerate.distatt, (float4{0, 0.00002f, 0, 0}));
  EXPECT_EQ(XF().GetLightsChanged(), XFStateManager::Range{});
}

TEST_F(VertexShaderManagerTest, MatrixWritesCopyOnlyTheRowsTheyTouch)
{
  // Uses up the changes pending from the setup, which could otherwise overwrite the markers
  // planted next.
  Draw();
  // Markers written straight into the constants, on both sides of the row about to be loaded. They
  // survive only if the copy is limited to row 1. Normal matrix rows have three floats in register
  // memory, hence the offset 3, and four in the constants, the last being 0.
  Vertex().constants.cnmtx[0][0] = 42;
  Vertex().constants.cnmtx[2][0] = 43;
  LoadFloats(XFMEM_NORMALMATRICES + 3, {1, 2, 3});
  Draw();
  EXPECT_EQ(Constants().cnmtx[1], (float4{1, 2, 3, 0}));
  EXPECT_EQ(Constants().cnmtx[0][0], 42);
  EXPECT_EQ(Constants().cnmtx[2][0], 43);

  LoadFloats(XFMEM_POSTMATRICES + 8, {5, 6, 7, 8});
  LoadFloats(XFMEM_POSMATRICES + 4 * 63, {1, 1, 1, 1});
  Draw();
  EXPECT_EQ(Constants().cpostmtx[2], (float4{5, 6, 7, 8}));
  EXPECT_EQ(Constants().ctrmtx[63], (float4{1, 1, 1, 1}));
}

TEST_F(VertexShaderManagerTest, MatrixIndicesSelectTheCurrentMatrices)
{
  // Position/normal matrix 5 and texture matrix A0 = 9, B3 = 12.
  LoadFloats(XFMEM_POSMATRICES + 4 * 5, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  LoadFloats(XFMEM_NORMALMATRICES + 3 * 5, {-1, -2, -3, -4, -5, -6, -7, -8, -9});
  LoadFloats(XFMEM_POSMATRICES + 4 * 9, {21, 22, 23, 24});
  LoadFloats(XFMEM_POSMATRICES + 4 * 12, {31, 32, 33, 34});
  // Each index is a six-bit field, the position index lowest: 5 | 9 << 6 is 0x245. The fourth
  // field of the second register belongs to texture matrix 4 + 3 = 7, whose three rows start at
  // 21, written as 12 + 9 below.
  Load(XFMEM_SETMATRIXINDA, {5 | 9u << 6});
  Load(XFMEM_SETMATRIXINDB, {12u << 18});
  Draw();
  EXPECT_EQ(Constants().cpnmtx[0], (float4{1, 2, 3, 4}));
  EXPECT_EQ(Constants().cpnmtx[2], (float4{9, 10, 11, 12}));
  // Index 5 also selects the normal matrix, which follows the three position rows. It starts at
  // float 15, not 20, because its rows are shorter.
  EXPECT_EQ(Constants().cpnmtx[3], (float4{-1, -2, -3, 0}));
  EXPECT_EQ(Constants().cpnmtx[5], (float4{-7, -8, -9, 0}));
  EXPECT_EQ(Constants().ctexmtx[0], (float4{21, 22, 23, 24}));
  EXPECT_EQ(Constants().ctexmtx[12 + 9], (float4{31, 32, 33, 34}));
}

TEST_F(VertexShaderManagerTest, RegistersPackMaterialsChannelsAndTexgens)
{
  Load(XFMEM_SETCHAN1_MATCOLOR, {0xA0B0C0D0});
  // The extra bit 4 must be masked off, leaving a count of 2.
  Load(XFMEM_SETNUMCHAN, {2 | 4});
  Load(XFMEM_SETCHAN1_COLOR, {0x701});
  Load(XFMEM_SETCHAN0_ALPHA, {0x702});
  Load(XFMEM_DUALTEX, {1});
  Load(XFMEM_SETTEXMTXINFO + 7, {0x1234});
  Load(XFMEM_SETPOSTMTXINFO + 7, {0x5678});
  g_active_config.iMissingColorValue = 0xFF003380;
  Draw();
  EXPECT_EQ(Constants().cmtrl[3], (int4{0xA0, 0xB0, 0xC0, 0xD0}));
  EXPECT_EQ(Constants().xfmem_numColorChans, 2u);
  // A row of xfmem_pack1 is shared: components 0 and 1 describe the texgen with that number, 2 and
  // 3 the colour and alpha control of the channel with that number.
  EXPECT_EQ(Constants().xfmem_pack1[1][2], 0x701u);
  EXPECT_EQ(Constants().xfmem_pack1[0][3], 0x702u);
  EXPECT_EQ(Constants().xfmem_dualTexInfo, 1u);
  EXPECT_EQ(Constants().xfmem_pack1[7][0], 0x1234u);
  EXPECT_EQ(Constants().xfmem_pack1[7][1], 0x5678u);
  EXPECT_EQ(Constants().missing_color_hex, 0xFF003380u);
  EXPECT_EQ(Constants().missing_color_value, (float4{1.0f, 0.0f, 0x33 / 255.0f, 0x80 / 255.0f}));
}

TEST_F(VertexShaderManagerTest, ViewportGivesPixelCentreAndDepthFactors)
{
  struct Case
  {
    int efb_scale;
    bool vertex_rounding;
    bool vertex_depth;   // depth clamp without unrestricted ranges, z range beyond 24 bits
    bool reversed_depth; // backend reverses depth ranges
    float z_range;
    float expected_scale;
    float expected_z, expected_w;
  };
  const Case cases[] = {
      {1, false, false, false, 100.0f, 1.0f, 1.0f, 0.0f},
      {2, false, false, false, 100.0f, 2.0f, 1.0f, 0.0f},
      {2, true, false, false, 100.0f, 1.0f, 1.0f, 0.0f},
      {1, false, true, false, 2.0f * 16777215.0f, 1.0f, 2.0f, 1.0f - 0.5f},
      {1, false, true, true, -2.0f * 16777215.0f, 1.0f, 2.0f, 0.5f},
  };
  for (const Case& c : cases)
  {
    // The framebuffer and the configured scale are changed together so that they agree when Draw
    // computes the constants.
    g_framebuffer_manager->RecreateEFBFramebuffer(c.efb_scale);
    g_active_config.iEFBScale = c.efb_scale;
    g_active_config.bVertexRounding = c.vertex_rounding;
    g_backend_info.bSupportsDepthClamp = c.vertex_depth;
    g_backend_info.bSupportsUnrestrictedDepthRange = false;
    g_backend_info.bSupportsReversedDepthRange = c.reversed_depth;
    // width 320, height -240, z range, x origin, y origin, far z = 2^24 - 1 / 2.
    LoadFloats(XFMEM_SETVIEWPORT, {320, -240, c.z_range, 342, 342, 16777215.0f / 2});
    Draw();
    // The registers hold half sizes, so 320 and -240 mean 640 and -480. At scale 2 the width
    // becomes 1280 and the offset halves; with vertex rounding the expected scale is 1 even at EFB
    // scale 2.
    const float sx = 640 * c.expected_scale;
    const float sy = -480 * c.expected_scale;
    EXPECT_FLOAT_EQ(Constants().cpixelcenter[0], 2.0f / sx * 0.08333331f) << c.efb_scale;
    EXPECT_FLOAT_EQ(Constants().cpixelcenter[1], 2.0f / sy * 0.08333331f) << c.efb_scale;
    // A z range of 33554430 over 16777215 gives the factor 2, positive for the reversed range too.
    // Far z is half of 16777215, hence the 0.5. When the shader doesn't handle depth the pair is 1
    // and 0.
    EXPECT_FLOAT_EQ(Constants().cpixelcenter[2], c.expected_z) << c.z_range;
    EXPECT_FLOAT_EQ(Constants().cpixelcenter[3], c.expected_w) << c.z_range;
    EXPECT_EQ(Constants().cviewport, (std::array<float, 2>{640, -480}));
  }
}

TEST_F(VertexShaderManagerTest, SaveLoadSaveGivesTheSameBytes)
{
  LoadFloats(XFMEM_SETPROJECTION, {kP[0], kP[1], kP[2], kP[3], kP[4], kP[5]});
  Load(XFMEM_LIGHTS + 3, {0x11223344});
  Draw();
  const auto save = [this](PointerWrap& p) { Vertex().DoState(p); };
  std::vector<u8> first = SaveToBuffer(save);
  const std::array<float, 16> projection = Vertex().GetProjectionMatrix();

  // Wipes the state between save and load, so the matrix and light colour checked below can only
  // come from the buffer.
  Vertex().Init();
  Vertex().dirty = false;
  ASSERT_TRUE(LoadFromBuffer(first, save));
  // The restored constants still have to reach the GPU, so a load must mark them for upload.
  EXPECT_TRUE(Vertex().dirty);
  EXPECT_EQ(Vertex().GetProjectionMatrix(), projection);
  EXPECT_EQ(Constants().clights[0].color, (int4{0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(SaveToBuffer(save), first);
}

// Changed ranges read from a savestate may be anything; the copies stay inside the record.
TEST_F(VertexShaderManagerTest, RangesFromASavestateAreClampedToTheRecord)
{
  const auto xf_state = [this](PointerWrap& p) { XF().DoState(p); };
  std::vector<u8> state = SaveToBuffer(xf_state);
  // Four ranges {first, end} of two 32-bit words each lead the state.
  ASSERT_GE(state.size(), 32u);
  for (int range = 0; range < 4; ++range)
  {
    // The ends lie far beyond the register memory, and the fourth range also starts far below
    // zero.
    const s32 words[2] = {range == 3 ? -0x40000000 : 0x10, 0x7FFFFFF0};
    std::memcpy(state.data() + 8 * range, words, sizeof(words));
  }
  ASSERT_TRUE(LoadFromBuffer(state, xf_state));
  // This load marks row 63 as changed, and the reset removes that mark. The second state load then
  // brings the oversized range back, so only that range can carry the row into the constants.
  LoadFloats(XFMEM_POSMATRICES + 4 * 63, {4, 3, 2, 1});
  XF().ResetTransformMatrixChanges();
  ASSERT_TRUE(LoadFromBuffer(state, xf_state));
  Draw();
  EXPECT_EQ(Constants().ctrmtx[63], (float4{4, 3, 2, 1}));
  EXPECT_EQ(XF().GetTransformMatrixChanges(), XFStateManager::Range{});
  EXPECT_EQ(XF().GetLightsChanged(), XFStateManager::Range{});
}
