/*
 * Checks how the software backend turns vertex bytes into the values it draws with, from single
 * components up to a whole batch. The first tests call ReadVertexAttribute on hand-built
 * attributes. SWVertexLoaderTest copies raw vertices into a loader's batch with Load and decodes
 * them one at a time with ReadVertex. SWVertexLoaderStreamTest puts a loader in place of the
 * global vertex manager, feeds it guest data through VertexLoaderManager and compares the drawn
 * planes with a direct run of the same vertices. Both fixtures change globals and put them back in
 * TearDown.
 */
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "SoftwareRenderFixture.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/Video/VideoFixture.h"
#include "VideoBackends/Software/Rasterizer.h"
#include "VideoBackends/Software/SWVertexLoader.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Fifo/OpcodeDecoding.h"
#include "VideoCommon/Presentation/Statistics.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Shaders/ConstantManager.h"
#include "VideoCommon/Shaders/VertexShaderManager.h"
#include "VideoCommon/Vertex/NativeVertexFormat.h"
#include "VideoCommon/Vertex/VertexLoaderManager.h"

namespace
{
using OpcodeDecoder::Primitive;
using Software::ReadVertexAttribute;

// Starts from a zeroed struct, so fields not assigned here are 0. The offset counts bytes from the
// start of the vertex.
VertexAttribute Attribute(ComponentFormat type, int components, int offset, bool integer = false)
{
  VertexAttribute a{};
  a.type = type;
  a.components = components;
  a.offset = offset;
  a.enable = true;
  a.integer = integer;
  return a;
}

// Keeps host byte order, the form the loader reads from its batch, unlike the big-endian guest
// data that Stream builds.
template <typename T> std::vector<u8> Bytes(std::initializer_list<T> values)
{
  std::vector<u8> bytes(values.size() * sizeof(T));
  std::memcpy(bytes.data(), values.begin(), bytes.size());
  return bytes;
}

TEST(SWVertexAttributeTest, ComponentsScaleToFloats)
{
  struct Case
  {
    const char* name;
    ComponentFormat type;
    std::vector<u8> data;
    float expected;
  };
  // Signed types multiply by 1/127 or 1/32767, so the most negative value goes slightly below -1
  // instead of being clamped. The products are spelled out because the comparison is exact, and
  // -128 / 127.0f may round differently.
  const Case cases[] = {
      {"u8 255", ComponentFormat::UByte, {255}, 1.0f},
      {"u16 65535", ComponentFormat::UShort, Bytes<u16>({65535}), 1.0f},
      {"s8 -128", ComponentFormat::Byte, {0x80}, -128 * (1.0f / 127.0f)},
      {"s16 -32768", ComponentFormat::Short, Bytes<s16>({-32768}), -32768 * (1.0f / 32767.0f)},
      {"float", ComponentFormat::Float, Bytes<float>({-2.5f}), -2.5f},
      {"type 7 reads a float", ComponentFormat::InvalidFloat7, Bytes<float>({3.0f}), 3.0f},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    float out = 0.0f;
    ReadVertexAttribute(&out, c.data.data(), Attribute(c.type, 1, 0), 0, 1, false);
    EXPECT_EQ(out, c.expected);
  }
  EXPECT_NEAR(-128 * (1.0f / 127.0f), -1.0079f, 1e-4);
}

TEST(SWVertexAttributeTest, MissingComponentsAndReversal)
{
  // Two position components: z is 0.
  const std::vector<u8> xy = Bytes<float>({1.5f, -2.0f});
  // The 9s reveal what is written: all three elements must change although the source holds two.
  std::array<float, 3> position = {9, 9, 9};
  ReadVertexAttribute(position.data(), xy.data(), Attribute(ComponentFormat::Float, 2, 0), 0, 3,
                      false);
  EXPECT_EQ(position, (std::array<float, 3>{1.5f, -2.0f, 0.0f}));

  // Three colour bytes land reversed in bytes 3, 2, 1; alpha (component 3) is filled with 1.
  const std::vector<u8> rgb = {0x00, 0x11, 0x22, 0x33};
  std::array<u8, 4> color = {9, 9, 9, 9};
  // With reversal, component i goes to byte 3 - i: 0x11 to byte 3, 0x33 to byte 1. The missing
  // alpha goes to byte 0 as the raw value 1, not 255. Offset 1 skips the leading 0x00.
  ReadVertexAttribute(color.data(), rgb.data(), Attribute(ComponentFormat::UByte, 3, 1), 0, 4,
                      true);
  EXPECT_EQ(color, (std::array<u8, 4>{1, 0x33, 0x22, 0x11}));

  // A disabled attribute writes nothing.
  VertexAttribute disabled = Attribute(ComponentFormat::Float, 3, 0);
  disabled.enable = false;
  ReadVertexAttribute(position.data(), xy.data(), disabled, 0, 3, false);
  EXPECT_EQ(position, (std::array<float, 3>{1.5f, -2.0f, 0.0f}));
}

TEST(SWVertexAttributeTest, BytesFromWiderComponents)
{
  struct Case
  {
    const char* name;
    ComponentFormat type;
    std::vector<u8> data;
    u8 expected;
  };
  // 16-bit values keep their low byte; floats truncate toward zero and keep the low byte,
  // saturating first, so NaN and huge values are defined.
  const Case cases[] = {
      {"u16", ComponentFormat::UShort, Bytes<u16>({0x1234}), 0x34},
      {"float", ComponentFormat::Float, Bytes<float>({300.9f}), 300 & 0xFF},
      {"negative float", ComponentFormat::Float, Bytes<float>({-1.5f}), 0xFF},
      {"NaN", ComponentFormat::Float, Bytes<float>({std::numeric_limits<float>::quiet_NaN()}), 0},
      {"huge", ComponentFormat::Float, Bytes<float>({1e20f}), 0xFF},
      {"infinite", ComponentFormat::Float, Bytes<float>({-std::numeric_limits<float>::infinity()}),
       0},
  };
  // 300.9 becomes 300 = 0x12C, of which 0x2C stays; -1.5 becomes -1, whose low byte is 0xFF.
  // Saturating to the largest integer also leaves 0xFF, to the smallest 0.
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // 0xAA is none of the expected results, so a read that writes nothing fails.
    u8 out = 0xAA;
    ReadVertexAttribute(&out, c.data.data(), Attribute(c.type, 1, 0), 0, 1, false);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(SWVertexAttributeTest, IntegerFloatsRaiseTheAssertionAndKeepTheValue)
{
  AlertRecorder alerts;
  const std::vector<u8> data = Bytes<float>({7.0f});
  float out = 0.0f;
  ReadVertexAttribute(&out, data.data(), Attribute(ComponentFormat::Float, 1, 0, true), 0, 1,
                      false);
  EXPECT_TRUE(alerts.Saw("only non-float values are allowed to be streamed as integer"));
  EXPECT_EQ(out, 7.0f);
}

class SWVertexLoaderTest : public VideoFixture
{
protected:
  void SetUp() override
  {
    VideoFixture::SetUp();
    m_saved_color = g_active_config.iMissingColorValue;
    ASSERT_TRUE(m_loader.Initialize(*m_console));
  }
  void TearDown() override
  {
    g_active_config.iMissingColorValue = m_saved_color;
    VideoFixture::TearDown();
  }

  // Copies the vertices into the batch the loader draws from.
  void Load(const std::vector<u8>& vertices, u32 stride, u32 count)
  {
    // Space is reserved before anything is written, and indices and vertices are added after the
    // copy. The vector should hold exactly count * stride bytes: the copy takes its whole size,
    // while the reservation is made for count vertices.
    const auto region =
        m_loader.PrepareForAdditionalData(Primitive::GX_DRAW_POINTS, count, stride, true);
    ASSERT_NE(region.current, nullptr);
    std::memcpy(region.current, vertices.data(), vertices.size());
    m_loader.AddIndices(Primitive::GX_DRAW_POINTS, count);
    m_loader.AddVertices(count, stride);
  }

  Software::SWVertexLoader m_loader;

private:
  u32 m_saved_color = 0;
};

TEST_F(SWVertexLoaderTest, MissingColorsTakeTheSetting)
{
  g_active_config.iMissingColorValue = 0x11223344;
  // Vertex 0: position only. Vertex 1: colour attribute 1 alone, bytes R G B A in the stream.
  std::vector<u8> data = Bytes<float>({1, 2, 3});
  data.insert(data.end(), {0xAA, 0xBB, 0xCC, 0xDD});
  std::vector<u8> vertices = data;
  vertices.insert(vertices.end(), data.begin(), data.end());
  Load(vertices, 16, 2);

  VertexDeclaration decl{};
  decl.stride = 16;
  decl.position = Attribute(ComponentFormat::Float, 3, 0);
  // With neither colour enabled both slots take the setting, and the colour bytes in the vertex
  // are ignored.
  m_loader.ReadVertex(decl, 0);
  // The register's memory image: bytes A, B, G, R.
  const std::array<u8, 4> missing = {0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(m_loader.GetLoadedVertex().color[0], missing);
  EXPECT_EQ(m_loader.GetLoadedVertex().color[1], missing);
  EXPECT_EQ(m_loader.GetLoadedVertex().position, (std::array<float, 3>{1, 2, 3}));

  decl.colors[1] = Attribute(ComponentFormat::UByte, 4, 12);
  // A lone colour 1 moves into slot 0 and slot 1 takes the setting. The bytes are reversed on the
  // way, so AA BB CC DD is stored as DD CC BB AA.
  m_loader.ReadVertex(decl, 1);
  EXPECT_EQ(m_loader.GetLoadedVertex().color[0], (std::array<u8, 4>{0xDD, 0xCC, 0xBB, 0xAA}));
  EXPECT_EQ(m_loader.GetLoadedVertex().color[1], missing);
}

TEST_F(SWVertexLoaderTest, ThirdTexCoordComponentIsTheMatrixIndex)
{
  const std::vector<u8> vertex = Bytes<float>({0.5f, 0.25f, 12.0f});
  Load(vertex, 12, 1);
  VertexDeclaration decl{};
  decl.stride = 12;
  decl.texcoords[3] = Attribute(ComponentFormat::Float, 3, 0);
  // Three floats are read but the coordinate keeps two; the third, 12.0, becomes the integer
  // matrix index of the same slot.
  m_loader.ReadVertex(decl, 0);
  EXPECT_EQ(m_loader.GetLoadedVertex().texCoords[3], (std::array<float, 2>{0.5f, 0.25f}));
  EXPECT_EQ(m_loader.GetLoadedVertex().texMtx[3], 12);
}

TEST_F(SWVertexLoaderTest, DisabledNormalsComeFromTheCachedOnes)
{
  VertexShaderConstants& constants = m_console->GetVertexShaderManager().constants;
  // The cached normal differs from the one in the vertex, so slot 0 shows that an enabled
  // attribute wins. Slots 1 and 2 are filled from the tangent and the binormal.
  constants.cnormal = {0.0f, 1.0f, 0.0f, 0.0f};
  constants.ctangent = {1.0f, 0.0f, 0.0f, 0.0f};
  constants.cbinormal = {0.0f, 0.0f, 1.0f, 0.0f};
  const std::vector<u8> vertex = Bytes<float>({0.6f, 0.8f, 0.0f});
  Load(vertex, 12, 1);
  VertexDeclaration decl{};
  decl.stride = 12;
  decl.normals[0] = Attribute(ComponentFormat::Float, 3, 0);
  m_loader.ReadVertex(decl, 0);
  const Software::LoadedVertex& v = m_loader.GetLoadedVertex();
  EXPECT_EQ(v.normal[0], (std::array<float, 3>{0.6f, 0.8f, 0.0f}));
  EXPECT_EQ(v.normal[1], (std::array<float, 3>{1.0f, 0.0f, 0.0f}));
  EXPECT_EQ(v.normal[2], (std::array<float, 3>{0.0f, 0.0f, 1.0f}));
}

TEST_F(SWVertexLoaderTest, AnEmptyBatchDrawsNothing)
{
  Software::Rasterizer::Init(*m_console);
  g_stats.ResetFrame();
  // The object is counted even though the batch holds no vertices.
  m_loader.DrawCurrentBatch(0, 0, 0);
  EXPECT_EQ(g_stats.this_frame.num_drawn_objects, 1u);
  EXPECT_EQ(g_stats.this_frame.num_vertices_loaded, 0u);
}
} // namespace

namespace
{
using namespace SoftwareRender;

// GX streams through the vertex loaders into this manager's batch, drawn by DrawCurrentBatch.
class SWVertexLoaderStreamTest : public SoftwareRenderTest
{
protected:
  void SetUp() override
  {
    SoftwareRenderTest::SetUp();
    m_saved_info = g_backend_info;
    g_backend_info.bSupportsPrimitiveRestart = false;
    g_backend_info.bSupportsVSLinePointExpand = false;
    // The previous manager is kept aside, not destroyed, since TearDown hands it back before the
    // base class cleans up.
    m_saved_manager = std::move(g_vertex_manager);
    auto loader = std::make_unique<Software::SWVertexLoader>();
    ASSERT_TRUE(loader->Initialize(*m_console));
    // Taken before ownership moves to g_vertex_manager, and valid only until TearDown replaces
    // that manager.
    m_loader = loader.get();
    g_vertex_manager = std::move(loader);
    VertexLoaderManager::Clear();
    VertexLoaderManager::Init();
    // Direct float positions and direct RGBA8888 colour 0; XF expects one colour.
    m_saved_cp = g_main_cp_state;
    g_main_cp_state.vtx_desc.low.hex = 1u << 9 | 1u << 13;
    g_main_cp_state.vtx_attr[0].g0.hex = 1 | 4u << 1 | 1u << 13 | 5u << 14;
    // The state above was assigned directly, not through register writes, so the vertex formats
    // and array bases have to be marked as changed by hand.
    VertexLoaderManager::s_main_group_dirty = 0xFF;
    VertexLoaderManager::s_array_bases_dirty = true;
    xfmem[XFMEM_VTXSPECS] = 1;
  }
  void TearDown() override
  {
    // The vertex loaders are cleared first; the next line destroys the software loader and leaves
    // m_loader dangling.
    VertexLoaderManager::Clear();
    g_vertex_manager = std::move(m_saved_manager);
    g_main_cp_state = m_saved_cp;
    g_backend_info = m_saved_info;
    SoftwareRenderTest::TearDown();
  }

  // The guest's bytes of the vertices: big-endian floats, then R, G, B, A.
  static std::vector<u8> Stream(const std::vector<InputVertex>& vertices)
  {
    std::vector<u8> bytes;
    for (const InputVertex& v : vertices)
    {
      for (float f : {v.x, v.y, v.z})
      {
        // Shifting out the top byte first gives the same order on any host: 1.0f is 0x3F800000 and
        // becomes 3F 80 00 00. With the colour, a vertex takes 3 * 4 + 4 = 16 bytes, matching the
        // description set in SetUp.
        const u32 bits = std::bit_cast<u32>(f);
        for (int shift = 24; shift >= 0; shift -= 8)
          bytes.push_back(static_cast<u8>(bits >> shift));
      }
      for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<u8>(v.rgba >> shift));
    }
    return bytes;
  }

  Software::SWVertexLoader* m_loader = nullptr;

private:
  std::unique_ptr<VertexManagerBase> m_saved_manager;
  CPState m_saved_cp;
  BackendInfo m_saved_info;
};

TEST_F(SWVertexLoaderStreamTest, AGXStreamDrawsLikeItsLoadedVertices)
{
  const Draw draw = Primitives({At(10.25f, 10, -0.2f, 0xFF0000FF), At(80, 12.5f, -0.7f, 0x00FF00FF),
                                At(15, 70.75f, -0.4f, 0x0000FFFF), At(90, 20, -0.5f, 0xFFFFFFFF),
                                At(120, 60, -0.5f, 0x808080FF), At(85, 75, -0.1f, 0x102030FF)});
  ApplyRegisters(draw);
  ClearEfb(0);
  std::vector<u8> stream = Stream(draw.vertices);
  const int count = static_cast<int>(draw.vertices.size());
  // The result is the number of bytes consumed, here 6 * 16 = 96. Format 0 is the one SetUp filled
  // in.
  ASSERT_EQ(VertexLoaderManager::RunVertices(*m_console, 0, draw.primitive, count, stream.data()),
            static_cast<int>(stream.size()));
  g_stats.ResetFrame();
  m_loader->DrawCurrentBatch(0, 0, 0);
  EXPECT_EQ(g_stats.this_frame.num_vertices_loaded, 6u);
  const std::vector<u8> color = Plane(false);
  const std::vector<u8> depth = Plane(true);
  // Keeps two empty images from passing as equal below.
  EXPECT_NE(LitPixels(), 0u);

  ClearEfb(0);
  // With the EFB cleared and the rasterizer initialized again, the second run starts like the
  // first, so a difference points to the vertex path.
  Software::Rasterizer::Init(*m_console);
  Run(draw);
  EXPECT_TRUE(color == Plane(false));
  EXPECT_TRUE(depth == Plane(true));
}
} // namespace
