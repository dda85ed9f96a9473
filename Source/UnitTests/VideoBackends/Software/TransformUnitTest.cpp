#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "TestSupport/AlertRecorder.h"
#include "VideoBackends/Software/TransformUnit.h"
#include "VideoBackends/Software/VertexRecords.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/XFMemory.h"

namespace
{
using namespace Software;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Colour and alpha control: material and ambient from the registers, lighting on.
constexpr u32 kLit = 1u << 1;
constexpr u32 kMaterialFromVertex = 1u << 0;

class TransformUnitTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_saved_xf = xfmem;
    m_saved_bp = bpmem;
    xfmem.fill(0);
    bpmem.fill(0);
    // Identity position matrix 0 and normal matrix 0, texture matrix at row 8 (words 32-43).
    SetIdentity(XFMEM_POSMATRICES, 4);
    SetIdentity(XFMEM_NORMALMATRICES, 3);
    SetIdentity(XFMEM_POSMATRICES + 32, 4);
    // Orthographic identity projection.
    SetFloat(XFMEM_SETPROJECTION + 0, 1.0f);
    SetFloat(XFMEM_SETPROJECTION + 2, 1.0f);
    SetFloat(XFMEM_SETPROJECTION + 4, 1.0f);
    xfmem[XFMEM_SETPROJECTIONTYPE] = 1;
  }
  void TearDown() override
  {
    xfmem = m_saved_xf;
    bpmem = m_saved_bp;
  }

  static void SetFloat(u32 address, float value) { xfmem[address] = std::bit_cast<u32>(value); }
  static void SetIdentity(u32 base, u32 columns)
  {
    for (u32 row = 0; row < 3; ++row)
      SetFloat(base + row * columns + row, 1.0f);
  }
  // Light n: colour 0xRRGGBBAA, position, direction, cosine and distance attenuation.
  static void SetLight(u32 n, u32 color, std::array<float, 3> position,
                       std::array<float, 3> cos_att, std::array<float, 3> dist_att,
                       std::array<float, 3> direction = {0, 0, 0})
  {
    const u32 base = XFMEM_LIGHTS + 16 * n;
    xfmem[base + 3] = color;
    for (u32 i = 0; i < 3; ++i)
    {
      SetFloat(base + 4 + i, cos_att[i]);
      SetFloat(base + 7 + i, dist_att[i]);
      SetFloat(base + 10 + i, position[i]);
      SetFloat(base + 13 + i, direction[i]);
    }
  }

  // Runs the four steps in the loader's order.
  TransformedVertex Transform(const LoadedVertex& in)
  {
    TransformedVertex out{};
    TransformUnit::TransformPosition(&in, &out);
    TransformUnit::TransformNormal(&in, &out);
    TransformUnit::TransformColor(&in, &out);
    TransformUnit::TransformTexCoord(&in, &out);
    return out;
  }

  static LoadedVertex Vertex(float x, float y, float z)
  {
    LoadedVertex v{};
    v.position = {x, y, z};
    v.normal[0] = {0, 0, 1};
    return v;
  }

  AlertRecorder m_alerts;

private:
  std::array<u32, XFMEM_SIZE> m_saved_xf;
  std::array<u32, 256> m_saved_bp;
};

TEST_F(TransformUnitTest, ProjectionsGiveTheirClipW)
{
  // Position matrix 3 (rows of four words from word 12) translates by (1, 2, 3); the vertex selects
  // it.
  SetIdentity(XFMEM_POSMATRICES + 12, 4);
  SetFloat(XFMEM_POSMATRICES + 12 + 3, 1.0f);
  SetFloat(XFMEM_POSMATRICES + 12 + 7, 2.0f);
  SetFloat(XFMEM_POSMATRICES + 12 + 11, -3.0f);
  LoadedVertex in = Vertex(0.5f, 0.25f, -1.0f);
  in.posMtx = 3;

  const TransformedVertex ortho = Transform(in);
  EXPECT_EQ(ortho.mvPosition, (std::array<float, 3>{1.5f, 2.25f, -4.0f}));
  EXPECT_EQ(ortho.projectedPosition, (std::array<float, 4>{1.5f, 2.25f, -4.0f, 1.0f}));

  xfmem[XFMEM_SETPROJECTIONTYPE] = 0;
  SetFloat(XFMEM_SETPROJECTION + 1, 0.5f);
  SetFloat(XFMEM_SETPROJECTION + 5, 2.0f);
  const TransformedVertex perspective = Transform(in);
  EXPECT_EQ(perspective.projectedPosition[0], 1.5f * 1.0f + 0.5f * -4.0f);
  EXPECT_EQ(perspective.projectedPosition[3], 4.0f);
  // (p4 z + p5) scaled by the float just below 1 - 2^-23.
  EXPECT_EQ(perspective.projectedPosition[2], -2.0f * std::bit_cast<float>(0x3F7FFFFEu));
}

TEST_F(TransformUnitTest, LightSumScalesTheMaterial)
{
  struct Case
  {
    u32 ambient_byte;
    u32 material_byte;
    u8 expected;
  };
  // L + (L >> 7) makes 255 an exact 1.0; below 128 the scale is L / 256.
  const Case cases[] = {
      {255, 255, 255}, {255, 77, 77}, {127, 255, 126}, {128, 255, 128}, {0, 255, 0}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.ambient_byte);
    xfmem[XFMEM_SETCHAN0_COLOR] = kLit;
    xfmem[XFMEM_SETCHAN0_ALPHA] = kLit;
    xfmem[XFMEM_SETCHAN0_AMBCOLOR] = c.ambient_byte * 0x01010101u;
    xfmem[XFMEM_SETCHAN0_MATCOLOR] = c.material_byte * 0x01010101u;
    const TransformedVertex out = Transform(Vertex(0, 0, 0));
    EXPECT_EQ(out.color[0], (std::array<u8, 4>{c.expected, c.expected, c.expected, c.expected}));
  }
}

TEST_F(TransformUnitTest, ChannelSourcesAndByteOrder)
{
  // Channel 1 unlit from the vertex's colour (bytes A, B, G, R); channel 0 unlit from the
  // material register 0xRRGGBBAA.
  xfmem[XFMEM_SETCHAN1_COLOR] = kMaterialFromVertex;
  xfmem[XFMEM_SETCHAN1_ALPHA] = kMaterialFromVertex;
  xfmem[XFMEM_SETCHAN0_MATCOLOR] = 0x11223344;
  LoadedVertex in = Vertex(0, 0, 0);
  in.color[1] = {0xAA, 0xBB, 0xCC, 0xDD};
  const TransformedVertex out = Transform(in);
  EXPECT_EQ(out.color[0], (std::array<u8, 4>{0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(out.color[1], (std::array<u8, 4>{0xDD, 0xCC, 0xBB, 0xAA}));
}

TEST_F(TransformUnitTest, LightAttenuationAndDiffuse)
{
  // Channel 0 colour lit by light 0 (red 200) only, ambient 0, material white: the result's red
  // byte is 255 * (L + 1) / 256 for the light sum L = 200 times the factor.
  constexpr u32 kLight0 = 1u << 2;
  constexpr u32 kDiffuseNone = 0, kDiffuseClamp = 2u << 7, kDiffuseBad = 3u << 7;
  constexpr u32 kSpot = 3u << 9, kDirectional = 2u << 9;
  struct Case
  {
    const char* name;
    u32 control;
    std::array<float, 3> position;
    std::array<float, 3> cos_att;
    std::array<float, 3> dist_att;
    u8 expected_red;
    bool alert;
  };
  const Case cases[] = {
      // Spot with all distance terms 0: GuardedDivide gives 1 for a positive cosine term...
      {"spot, zero distance terms",
       kLit | kLight0 | kDiffuseNone | kSpot,
       {0, 0, 5},
       {1, 0, 0},
       {0, 0, 0},
       200,
       false},
      // ...and 0 otherwise.
      {"spot, zero cosine term",
       kLit | kLight0 | kDiffuseNone | kSpot,
       {0, 0, 5},
       {0, 0, 0},
       {0, 0, 0},
       0,
       false},
      // Distance attenuation 1 / (k2 d^2) with d = 2: a quarter.
      {"spot, quadratic distance",
       kLit | kLight0 | kDiffuseNone | kSpot,
       {0, 0, 2},
       {1, 0, 0},
       {0, 0, 1},
       49,
       false},
      // A light behind the surface contributes nothing once clamped.
      {"clamped diffuse from behind",
       kLit | kLight0 | kDiffuseClamp | kDirectional,
       {0, 0, -5},
       {1, 0, 0},
       {1, 0, 0},
       0,
       false},
      {"clamped diffuse in front",
       kLit | kLight0 | kDiffuseClamp | kDirectional,
       {0, 0, 5},
       {1, 0, 0},
       {1, 0, 0},
       200,
       false},
      // The invalid diffuse function adds nothing and says so.
      {"invalid diffuse function",
       kLit | kLight0 | kDiffuseBad | kDirectional,
       {0, 0, 5},
       {1, 0, 0},
       {1, 0, 0},
       0,
       true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    m_alerts.clear();
    xfmem[XFMEM_SETCHAN0_COLOR] = c.control;
    xfmem[XFMEM_SETCHAN0_MATCOLOR] = 0xFFFFFFFF;
    SetLight(0, 0xC8000000, c.position, c.cos_att, c.dist_att, {0, 0, -1});
    const TransformedVertex out = Transform(Vertex(0, 0, 0));
    // L = 200 scales 255 by (200 + 1) / 256: 200; L = 50: 49.
    EXPECT_EQ(out.color[0][0], c.expected_red);
    EXPECT_EQ(!m_alerts.texts().empty(), c.alert);
  }
}

TEST_F(TransformUnitTest, NonFiniteLightSumsSaturate)
{
  // Guest lights can be anything: an infinite colour sum saturates, a NaN one counts as 0.
  constexpr u32 kLight0 = 1u << 2;
  constexpr u32 kSpot = 3u << 9;
  xfmem[XFMEM_SETCHAN0_COLOR] = kLit | kLight0 | kSpot;
  xfmem[XFMEM_SETCHAN0_MATCOLOR] = 0xFFFFFFFF;
  SetLight(0, 0xFF000000, {0, 0, 1}, {kInf, 0, 0}, {1, 0, 0});
  EXPECT_EQ(Transform(Vertex(0, 0, 0)).color[0][0], 255);
  SetLight(0, 0xFF000000, {kNaN, 0, 1}, {1, 0, 0}, {1, 0, 0});
  EXPECT_EQ(Transform(Vertex(0, 0, 0)).color[0][0], 0);
}

TEST_F(TransformUnitTest, RegularTexCoords)
{
  xfmem[XFMEM_SETNUMTEXGENS] = 1;
  // Coordinate 0 through the texture matrix at row 8 from texture coordinate 0 (source row 5).
  constexpr u32 kTex0Row = 5u << 7;
  constexpr u32 kStq = 1u << 1;
  LoadedVertex in = Vertex(0, 0, 0);
  in.texMtx[0] = 8;
  in.texCoords[0] = {0.25f, 0.75f};

  xfmem[XFMEM_SETTEXMTXINFO] = kTex0Row;
  EXPECT_EQ(Transform(in).texCoords[0], (std::array<float, 3>{0.25f, 0.75f, 1.0f}));

  // BP 0x30/0x31 scale s and t by their fields plus one.
  bpmem[BPMEM_SU_SSIZE] = 63;
  bpmem[BPMEM_SU_SSIZE + 1] = 31;
  EXPECT_EQ(Transform(in).texCoords[0], (std::array<float, 3>{16.0f, 24.0f, 1.0f}));
  bpmem[BPMEM_SU_SSIZE] = bpmem[BPMEM_SU_SSIZE + 1] = 0;

  // A NaN source component reads as 1.
  in.texCoords[0] = {kNaN, 0.5f};
  EXPECT_EQ(Transform(in).texCoords[0], (std::array<float, 3>{1.0f, 0.5f, 1.0f}));

  // A q of exactly 0 halves s and t and clamps them to [-1, 1].
  xfmem[XFMEM_SETTEXMTXINFO] = kTex0Row | kStq;
  SetFloat(XFMEM_POSMATRICES + 32 + 10, 0.0f);
  in.texCoords[0] = {5.0f, 0.5f};
  EXPECT_EQ(Transform(in).texCoords[0], (std::array<float, 3>{1.0f, 0.25f, 0.0f}));
}

// The post-transform matrix at row 63 continues at rows 0 and 1 of the post-transform memory,
// as the hardware backends' vertex shaders read it; the lights after that memory stay unread.
TEST_F(TransformUnitTest, PostTransformMatricesWrapAtTheLastRow)
{
  xfmem[XFMEM_SETNUMTEXGENS] = 1;
  xfmem[XFMEM_SETTEXMTXINFO] = 5u << 7 | 1u << 1; // From texture coordinate 0, STQ.
  xfmem[XFMEM_DUALTEX] = 1;
  xfmem[XFMEM_SETPOSTMTXINFO] = 63;
  // Row 63: s = x + 1; row 0: t = 2y; row 1: q = 4.
  SetFloat(XFMEM_POSTMATRICES + 63 * 4 + 0, 1.0f);
  SetFloat(XFMEM_POSTMATRICES + 63 * 4 + 3, 1.0f);
  SetFloat(XFMEM_POSTMATRICES + 0 * 4 + 1, 2.0f);
  SetFloat(XFMEM_POSTMATRICES + 1 * 4 + 3, 4.0f);
  SetFloat(XFMEM_LIGHTS + 3, 100.0f);
  LoadedVertex in = Vertex(0, 0, 0);
  in.texMtx[0] = 8;
  in.texCoords[0] = {0.5f, 3.0f};
  EXPECT_EQ(Transform(in).texCoords[0], (std::array<float, 3>{1.5f, 6.0f, 4.0f}));
}

TEST_F(TransformUnitTest, ColorChannelTexCoordsUseTheLitColor)
{
  xfmem[XFMEM_SETNUMTEXGENS] = 1;
  xfmem[XFMEM_SETTEXMTXINFO] = 3u << 4; // Colour channel 1.
  xfmem[XFMEM_SETCHAN1_MATCOLOR] = 0x33FF0000;
  const TransformedVertex out = Transform(Vertex(0, 0, 0));
  EXPECT_EQ(out.texCoords[0], (std::array<float, 3>{0x33 / 255.0f, 1.0f, 1.0f}));
}

TEST_F(TransformUnitTest, GuestCountsBeyondTheRecordsAreClamped)
{
  // 15 coordinates asked for, eight exist: the ninth and later are never touched.
  xfmem[XFMEM_SETNUMTEXGENS] = 15;
  for (u32 i = 0; i < 8; ++i)
    xfmem[XFMEM_SETTEXMTXINFO + i] = (5u + i) << 7;
  LoadedVertex in = Vertex(0, 0, 0);
  for (u32 i = 0; i < 8; ++i)
  {
    in.texMtx[i] = 8;
    in.texCoords[i] = {static_cast<float>(i), 1.0f};
  }
  const TransformedVertex out = Transform(in);
  for (u32 i = 0; i < 8; ++i)
    EXPECT_EQ(out.texCoords[i][0], static_cast<float>(i));
}
} // namespace
