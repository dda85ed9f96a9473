#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/Video/VideoFixture.h"
#include "VideoBackends/Software/Rasterizer.h"
#include "VideoBackends/Software/SWVertexLoader.h"
#include "VideoCommon/ConstantManager.h"
#include "VideoCommon/NativeVertexFormat.h"
#include "VideoCommon/OpcodeDecoding.h"
#include "VideoCommon/Statistics.h"
#include "VideoCommon/VertexShaderManager.h"
#include "VideoCommon/VideoConfig.h"
#include "VideoCommon/XFMemory.h"

namespace
{
using OpcodeDecoder::Primitive;
using Software::ReadVertexAttribute;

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
  std::array<float, 3> position = {9, 9, 9};
  ReadVertexAttribute(position.data(), xy.data(), Attribute(ComponentFormat::Float, 2, 0), 0, 3,
                      false);
  EXPECT_EQ(position, (std::array<float, 3>{1.5f, -2.0f, 0.0f}));

  // Three colour bytes land reversed in bytes 3, 2, 1; alpha (component 3) is filled with 1.
  const std::vector<u8> rgb = {0x00, 0x11, 0x22, 0x33};
  std::array<u8, 4> color = {9, 9, 9, 9};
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
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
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
  m_loader.ReadVertex(decl, 0);
  // The register's memory image: bytes A, B, G, R.
  const std::array<u8, 4> missing = {0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(m_loader.GetLoadedVertex().color[0], missing);
  EXPECT_EQ(m_loader.GetLoadedVertex().color[1], missing);
  EXPECT_EQ(m_loader.GetLoadedVertex().position, (std::array<float, 3>{1, 2, 3}));

  decl.colors[1] = Attribute(ComponentFormat::UByte, 4, 12);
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
  m_loader.ReadVertex(decl, 0);
  EXPECT_EQ(m_loader.GetLoadedVertex().texCoords[3], (std::array<float, 2>{0.5f, 0.25f}));
  EXPECT_EQ(m_loader.GetLoadedVertex().texMtx[3], 12);
}

TEST_F(SWVertexLoaderTest, DisabledNormalsComeFromTheCachedOnes)
{
  VertexShaderConstants& constants = m_console->GetVertexShaderManager().constants;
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
  m_loader.DrawCurrentBatch(0, 0, 0);
  EXPECT_EQ(g_stats.this_frame.num_drawn_objects, 1u);
  EXPECT_EQ(g_stats.this_frame.num_vertices_loaded, 0u);
}
} // namespace
