#include <array>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "SoftwareRenderFixture.h"
#include "VideoBackends/Software/Rasterizer.h"
#include "VideoBackends/Software/SWBoundingBox.h"
#include "VideoBackends/Software/SWEfbInterface.h"
#include "VideoBackends/Software/VertexRecords.h"
#include "VideoCommon/Backend/ConsoleServices.h"
#include "VideoCommon/Backend/Rectangle.h"
#include "VideoCommon/Fifo/OpcodeDecoding.h"
#include "VideoCommon/Presentation/Statistics.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Shaders/PixelShaderManager.h"
#include "VideoCommon/Textures/TextureDecoder.h"

namespace
{
using namespace SoftwareRender;
using OpcodeDecoder::Primitive;
namespace Efb = Software::EfbInterface;

class Store : public Software::SWBoundingBox
{
public:
  using SWBoundingBox::Read;
  using SWBoundingBox::Write;
};

// Everything a draw leaves behind that the guest or the statistics can see.
struct Outcome
{
  std::vector<u8> color;
  std::vector<u8> depth;
  std::array<u32, 3> stats{};
  std::array<u32, Efb::NUM_PERF_COUNTERS> perf{};
  std::vector<s32> bbox;
};

// A large triangle is drawn by several threads, each a band of its rows; the planes, counters
// and bounding box must come out as when the video thread draws it alone.
class RasterizerThreadsTest : public SoftwareRenderTest
{
public:
  void RunDraw(const Draw& draw) { Run(draw); }
  static void Registers(const Draw& draw) { ApplyRegisters(draw); }
  // A triangle straight into the rasterizer at EFB positions (x, y), with texture coordinates
  // (s, t) at each vertex.
  static void Textured(const std::array<std::array<float, 4>, 3>& xyst)
  {
    std::array<Software::TransformedVertex, 3> v{};
    for (std::size_t i = 0; i < 3; ++i)
    {
      // Screen positions carry the scissor offset.
      v[i].screenPosition = {xyst[i][0] + kOrigin, xyst[i][1] + kOrigin,
                             1000.0f * static_cast<float>(i)};
      v[i].projectedPosition = {0.0f, 0.0f, 0.0f, 1.0f + 0.5f * static_cast<float>(i)};
      v[i].color[0] = {static_cast<u8>(80 * i), 200, 30, 255};
      v[i].texCoords[0] = {xyst[i][2], xyst[i][3], 1.0f};
    }
    Software::Rasterizer::DrawTriangleFrontFace(&v[0], &v[1], &v[2]);
  }

protected:
  void SetUp() override
  {
    SoftwareRenderTest::SetUp();
    m_saved_bbox = std::move(g_bounding_box);
    auto store = std::make_unique<Store>();
    m_store = store.get();
    g_bounding_box = std::move(store);
    g_bounding_box->Enable(m_console->GetPixelShaderManager());
  }

  void TearDown() override
  {
    Software::Rasterizer::SetDefaultBandThreads();
    g_bounding_box = std::move(m_saved_bbox);
    SoftwareRenderTest::TearDown();
  }

  // Draws three times from the same cleared planes. Each performance counter advances once
  // every third event, whatever its remainder, so three runs advance it by the event count
  // exactly and leave the remainder as it was for the next path.
  Outcome Measure(const std::function<void(RasterizerThreadsTest&)>& draw)
  {
    Efb::ResetPerfQuery();
    g_stats.this_frame.rasterized_pixels = 0;
    g_stats.this_frame.tev_pixels_in = 0;
    g_stats.this_frame.tev_pixels_out = 0;
    m_store->Write(0, std::vector<s32>{1023, 0, 1023, 0});
    s_tex_mem.fill(0);
    for (int i = 0; i < 3; ++i)
    {
      ClearEfb(0x800000);
      std::fill_n(Efb::PixelPointer(0, 0, false), Efb::PLANE_BYTES, u8{0x40});
      draw(*this);
    }
    Outcome out;
    out.color = Plane(false);
    out.depth = Plane(true);
    out.stats = {g_stats.this_frame.rasterized_pixels, g_stats.this_frame.tev_pixels_in,
                 g_stats.this_frame.tev_pixels_out};
    for (u32 i = 0; i < Efb::NUM_PERF_COUNTERS; ++i)
      out.perf[i] = Efb::GetPerfQueryResult(static_cast<PerfQueryType>(i));
    out.bbox = m_store->Read(0, 4);
    return out;
  }

  Store* m_store = nullptr;
  std::unique_ptr<BoundingBox> m_saved_bbox;
};

// An I8 texture of 32 x 8 texels preloaded in TMEM, sampled bilinearly with repeat by stage 0
// and multiplied by the vertex colour.
void UseTexture()
{
  for (u32 y = 0; y < 8; ++y)
    for (u32 x = 0; x < 32; ++x)
      s_tex_mem[((y / 4) * 4 + x / 8) * 32 + (y % 4) * 8 + x % 8] = static_cast<u8>(x * 7 + y * 29);
  bpmem[BPMEM_TX_SETMODE0] = 1 | 1u << 2 | 1u << 4;
  bpmem[0x88] = 31 | (7u << 10) | static_cast<u32>(TextureFormat::I8) << 20;
  bpmem[0x8C] = 1u << 21;
  bpmem[BPMEM_GENMODE] = 1 | kGenModeOneColor;
  bpmem[BPMEM_TREF] = 1u << 6;
  // Colour: texc x rasc; alpha: texa.
  bpmem[BPMEM_TEV_COLOR_ENV] = 15 | 8u << 4 | 10u << 8 | 15u << 12 | 1u << 19;
  bpmem[BPMEM_TEV_COLOR_ENV + 1] = 7u << 4 | 7u << 7 | 7u << 10 | 4u << 13 | 1u << 19;
}

// Triangles given as (x, y, s, t) at each vertex, textured as UseTexture sets up.
void DrawTextured(const std::vector<std::array<std::array<float, 4>, 3>>& triangles)
{
  RasterizerThreadsTest::Registers(Draw{});
  UseTexture();
  Software::Rasterizer::RefreshTevKonst();
  for (const std::array<std::array<float, 4>, 3>& triangle : triangles)
    RasterizerThreadsTest::Textured(triangle);
}

struct ThreadCase
{
  std::string name;
  std::function<void(RasterizerThreadsTest&)> draw;
};

Draw Gouraud(std::vector<InputVertex> vertices, Primitive primitive = Primitive::GX_DRAW_TRIANGLES)
{
  return Primitives(std::move(vertices), primitive);
}

std::vector<ThreadCase> Cases()
{
  const Draw big = Gouraud({At(3, 1, -0.2f, 0xFF102080), At(637, 40, -0.9f, 0x20F0C010),
                            At(60, 526, -0.5f, 0x8040FFFF)});
  std::vector<ThreadCase> cases;
  cases.push_back({"a large triangle", [big](RasterizerThreadsTest& t) { t.RunDraw(big); }});
  cases.push_back({"the whole EFB, two triangles sharing an edge", [](RasterizerThreadsTest& t)
                   {
                     t.RunDraw(
                         Gouraud({At(0, 0, -0.5f, 0xFF0000FF), At(640, 0, -0.5f, 0x00FF00FF),
                                  At(0, 528, -0.5f, 0x0000FFFF), At(640, 0, -0.5f, 0x00FF00FF),
                                  At(640, 528, -0.5f, 0xFFFFFFFF), At(0, 528, -0.5f, 0x0000FFFF)}));
                   }});
  // Small triangles: one or two block rows, and a few more than four.
  cases.push_back({"small triangles", [](RasterizerThreadsTest& t)
                   {
                     std::vector<InputVertex> v;
                     for (int i = 0; i < 40; ++i)
                     {
                       const float x = static_cast<float>(13 * i % 600) + 5.5f;
                       const float y = static_cast<float>(29 * i % 500) + 3.25f;
                       const float h = static_cast<float>(i % 12) + 0.75f;
                       v.push_back(At(x, y, -0.3f, 0xFFFFFFFF - 0x01030500u * i));
                       v.push_back(At(x + h + 3, y + 1, -0.6f, 0x30C0A0FF));
                       v.push_back(At(x + 1, y + h, -0.4f, 0x9090FFFF));
                     }
                     t.RunDraw(Gouraud(std::move(v)));
                   }});
  for (const bool early : {false, true})
  {
    cases.push_back(
        {early ? "early depth test" : "late depth test", [early](RasterizerThreadsTest& t)
         {
           Draw draw = Gouraud({At(10, 20, -0.8f, 0xFF0000FF), At(630, 60, -0.1f, 0x00FF00FF),
                                At(200, 520, -0.5f, 0x0000FFFF), At(600, 10, -0.2f, 0xFFFF00FF),
                                At(500, 510, -0.9f, 0x00FFFFFF), At(20, 300, -0.4f, 0xFF00FFFF)});
           draw.zmode = DepthMode(1);
           draw.zcompare = early ? kEarlyDepth : 0;
           t.RunDraw(draw);
         }});
  }
  cases.push_back(
      {"alpha test and blending over a dithered RGBA6 plane", [](RasterizerThreadsTest& t)
       {
         Draw draw = Gouraud({At(0, 0, -0.5f, 0xFF000000), At(640, 100, -0.5f, 0x00FF00FF),
                              At(100, 528, -0.5f, 0x0000FF80), At(640, 528, -0.6f, 0xFFFFFF00),
                              At(0, 200, -0.6f, 0x80FF20FF), At(500, 0, -0.6f, 0x2080FFC0)});
         draw.zcompare = 1; // RGBA6_Z24
         RasterizerThreadsTest::Registers(draw);
         // Passes when alpha > 0x30; blends src alpha over 1 - src alpha; dither.
         bpmem[BPMEM_ALPHACOMPARE] = 0x30 | 4u << 16 | 7u << 19;
         bpmem[BPMEM_BLENDMODE] = 1 | 1u << 2 | 1u << 3 | 1u << 4 | 5u << 5 | 4u << 8;
         t.RunDraw(draw);
       }});
  cases.push_back({"lines and points", [](RasterizerThreadsTest& t)
                   {
                     Draw lines =
                         Gouraud({At(5, 5, -0.5f, 0xFF0000FF), At(620, 500, -0.5f, 0x00FF00FF),
                                  At(320, 2, -0.3f, 0x0000FFFF), At(330, 525, -0.3f, 0xFFFFFFFF)},
                                 Primitive::GX_DRAW_LINES);
                     // Widths in sixths of a pixel: 40-pixel lines and 40-pixel points.
                     lines.lineptwidth = 240 | 60u << 8;
                     t.RunDraw(lines);
                     Draw points =
                         Gouraud({At(100, 100, -0.5f, 0xFFFF00FF), At(400, 300, -0.5f, 0x00FFFFFF)},
                                 Primitive::GX_DRAW_POINTS);
                     points.lineptwidth = 240 | 240u << 8;
                     t.RunDraw(points);
                   }});
  cases.push_back({"a textured triangle", [](RasterizerThreadsTest&)
                   {
                     DrawTextured({{{{2.0f, 3.0f, 0.0f, 0.0f},
                                     {630.0f, 20.0f, 70.0f, 3.0f},
                                     {40.0f, 520.0f, 5.0f, 50.0f}}},
                                   {{{40.0f, 520.0f, 5.0f, 50.0f},
                                     {630.0f, 20.0f, 70.0f, 3.0f},
                                     {2.0f, 3.0f, 0.0f, 0.0f}}}});
                   }});
  return cases;
}

TEST_F(RasterizerThreadsTest, BandsDrawTheBytesAndCountsOfOneThread)
{
  for (const ThreadCase& c : Cases())
  {
    SCOPED_TRACE(c.name);
    Software::Rasterizer::SetBandThreads(1);
    const Outcome alone = Measure(c.draw);
    ASSERT_GT(alone.stats[0], 0u) << "the case draws nothing";
    for (const u32 threads : {2u, 3u, 4u, 8u})
    {
      SCOPED_TRACE(threads);
      // Every triangle of more than one block row per thread is shared out.
      Software::Rasterizer::SetBandThreads(threads, 0);
      const Outcome banded = Measure(c.draw);
      EXPECT_TRUE(banded.color == alone.color) << "colour planes differ";
      EXPECT_TRUE(banded.depth == alone.depth) << "depth planes differ";
      EXPECT_EQ(banded.stats, alone.stats);
      EXPECT_EQ(banded.perf, alone.perf);
      EXPECT_EQ(banded.bbox, alone.bbox);
    }
  }
}

// The perspective-corrected texture coordinates of each pixel of a block, sampled bilinearly
// from a texture that differs at every texel: the planes' bytes, kept as a digest, are those the
// rasterizer gave when each pixel's coordinates were computed one pixel at a time.
TEST_F(RasterizerThreadsTest, TexturedPixelsKeepTheirBytes)
{
  Software::Rasterizer::SetBandThreads(1);
  const Outcome out = Measure(
      [](RasterizerThreadsTest&)
      {
        DrawTextured({{{{2.0f, 3.0f, 0.0f, 0.0f},
                        {630.0f, 20.0f, 70.0f, 3.0f},
                        {40.0f, 520.0f, 5.0f, 50.0f}}},
                      {{{41.5f, 519.25f, 5.0f, 50.0f},
                        {631.0f, 21.75f, -20.0f, 31.0f},
                        {2.0f, 3.0f, 0.0f, 0.0f}}}});
      });
  u64 digest = 14695981039346656037ull;
  for (const std::vector<u8>* plane : {&out.color, &out.depth})
  {
    for (const u8 byte : *plane)
      digest = (digest ^ byte) * 1099511628211ull;
  }
  EXPECT_EQ(digest, 9986461123385593891ull);
}

// A pattern of colours and depths that differs between neighbouring rows and columns.
void FillPattern()
{
  u8* color = Efb::PixelPointer(0, 0, false);
  u8* depth = Efb::PixelPointer(0, 0, true);
  for (u32 i = 0; i < Efb::PLANE_BYTES; ++i)
  {
    color[i] = static_cast<u8>(i * 37 + i / 1920 * 11);
    depth[i] = static_cast<u8>(i * 13 + i / 1920 * 5);
  }
}

TEST_F(RasterizerThreadsTest, ClearsAndXfbCopiesInBandsMatchOneThread)
{
  struct Copy
  {
    const char* name;
    u32 zcompare;
    Rectangle rect;
    u32 copy_control;
  };
  // Clamped and unclamped filters, RGB8 and RGBA6 sources, a rectangle past the planes.
  const std::array<Copy, 4> copies = {{{"whole EFB", 0, {0, 0, 640, 528}, 3},
                                       {"unclamped RGBA6 rows", 1, {32, 17, 600, 401}, 0},
                                       {"past the planes", 0, {100, 300, 700, 600}, 1},
                                       {"odd width", 0, {3, 5, 300, 500}, 2}}};
  for (const Copy& copy : copies)
  {
    SCOPED_TRACE(copy.name);
    bpmem[BPMEM_ZCOMPARE] = copy.zcompare;
    bpmem[BPMEM_COPYFILTER0] = 5 | 9u << 6 | 13u << 12 | 20u << 18;
    bpmem[BPMEM_COPYFILTER1] = 13 | 9u << 6 | 5u << 12;
    bpmem[BPMEM_TRIGGER_EFB_COPY] = copy.copy_control;
    // Clear a rectangle with colour and alpha updates on, the depth written.
    bpmem[BPMEM_EFB_TL] = 7 | 21u << 10;
    bpmem[BPMEM_EFB_WH] = 500 | 400u << 10;
    bpmem[BPMEM_CLEAR_AR] = 0x5A12;
    bpmem[BPMEM_CLEAR_GB] = 0x3478;
    bpmem[BPMEM_CLEAR_Z] = 0x123456;
    bpmem[BPMEM_ZMODE] = DepthMode(7);
    bpmem[BPMEM_BLENDMODE] = 1u << 3 | 1u << 4;

    std::vector<std::vector<u8>> outcomes;
    for (const u32 threads : {1u, 3u, 4u})
    {
      Software::Rasterizer::SetBandThreads(threads, 0);
      FillPattern();
      // Copy before and after the clear, so that the copy reads both.
      std::vector<u8> out(2 * 640 * 2 * 528, 0xEE);
      Efb::WriteXfbCopy(std::span(out).first(out.size() / 2), 640, copy.rect, 1.0f, 1.7f);
      Efb::ClearRect();
      Efb::WriteXfbCopy(std::span(out).last(out.size() / 2), 640, copy.rect, 1.0f, 1.7f);
      const std::vector<u8> color = Plane(false);
      const std::vector<u8> depth = Plane(true);
      out.insert(out.end(), color.begin(), color.end());
      out.insert(out.end(), depth.begin(), depth.end());
      outcomes.push_back(std::move(out));
    }
    EXPECT_TRUE(outcomes[1] == outcomes[0]) << "three threads differ from one";
    EXPECT_TRUE(outcomes[2] == outcomes[0]) << "four threads differ from one";
  }
}
} // namespace
