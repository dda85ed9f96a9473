#include "VideoBackends/Software/Tev.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport/Video/VideoFixture.h"
#include "VideoBackends/Software/SWEfbInterface.h"
#include "VideoCommon/Presentation/Statistics.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Shaders/PixelShaderManager.h"
#include "VideoCommon/Textures/TextureDecoder.h"

namespace EfbInterface = Software::EfbInterface;

namespace
{
// Argument numbers of the colour combiner.
enum : u32
{
  kPrev = 0,
  kC0 = 2,
  kC1 = 4,
  kTexRGB = 8,
  kRasRGB = 10,
  kOne = 12,
  kHalf = 13,
  kKonst = 14,
  kZero = 15,
};

struct Env
{
  u32 a = kZero, b = kZero, c = kZero, d = kZero;
  u32 bias = 0, op = 0, clamp = 0, scale = 0, dest = 0;
  u32 Word() const
  {
    return d | (c << 4) | (b << 8) | (a << 12) | (bias << 16) | (op << 18) | (clamp << 19) |
           (scale << 20) | (dest << 22);
  }
};

constexpr u32 kAlwaysPasses = (7u << 16) | (7u << 19);
// Alpha combiner: prev's alpha unchanged (a, b, c zero, d prev).
constexpr u32 kAlphaPassThrough = (7u << 13) | (7u << 10) | (7u << 7);

// One pixel through the TEV into an RGB8 EFB, with the console of a started video backend.
class TevTest : public VideoFixture
{
protected:
  void SetUp() override
  {
    VideoFixture::SetUp();
    bpmem.fill(0);
    bpmem[BPMEM_BLENDMODE] = (1u << 3) | (1u << 4);
    bpmem[BPMEM_ALPHACOMPARE] = kAlwaysPasses;
    bpmem[BPMEM_TEV_COLOR_ENV + 1] = kAlphaPassThrough;
    m_tev.InitTables();
  }

  PixelShaderConstants& Constants() { return m_console->GetPixelShaderManager().constants; }
  void SetRegister(int index, s32 r, s32 g, s32 b, s32 a)
  {
    Constants().color[index] = {r, g, b, a};
  }
  void SetColorEnv(u32 stage, const Env& env)
  {
    bpmem[BPMEM_TEV_COLOR_ENV + 2 * stage] = env.Word();
  }

  // Draws (x, y) over a cleared pixel; returns its colour as R, G, B (A is 0xFF in RGB8).
  u32 DrawAt(u16 x = 4, u16 y = 6, s32 z = 0)
  {
    const u32 saved_blend = bpmem[BPMEM_BLENDMODE];
    const u32 offset = (static_cast<u32>(y) * EfbInterface::EFB_WIDTH + x) * 3;
    EfbInterface::StoreColorAndAlpha(offset, 0xDEADBE00);
    bpmem[BPMEM_BLENDMODE] = saved_blend;
    m_tev.Position = {x, y, z};
    m_tev.Draw(*m_console);
    return EfbInterface::ReadPixelColor(offset) >> 8;
  }
  static constexpr u32 kUntouched = 0xDEADBE;

  Software::Tev m_tev;
};

TEST_F(TevTest, RegularCombiner)
{
  struct Case
  {
    const char* name;
    s32 c0;
    Env env;
    u32 expected;
  };
  const Case cases[] = {
      // c = 255 widens to 256 and selects b exactly.
      {"c selects b", 0, {.a = kZero, .b = kOne, .c = kOne, .d = kZero}, 255},
      {"half", 0, {.a = kZero, .b = kOne, .c = kHalf, .d = kZero}, 128},
      // Subtracting rounds with 127, which keeps a zero lerp at zero.
      {"subtract", 10, {.d = kC0, .op = 1}, 10},
      {"subtract lerp", 100, {.a = kZero, .b = kC0, .c = kOne, .d = kZero, .op = 1, .clamp = 1}, 0},
      // Scale 3 halves arithmetically, without rounding.
      {"halve", 1, {.d = kC0, .scale = 3}, 0},
      {"halve 3", 3, {.d = kC0, .scale = 3}, 1},
      {"double", 100, {.a = kZero, .b = kC0, .c = kOne, .d = kZero, .scale = 1}, 200},
      {"quadruple bias", 10, {.d = kC0, .bias = 1, .scale = 2}, (138 * 4) & 0xFF},
      {"bias up", 10, {.d = kC0, .bias = 1}, 138},
      // Without the clamp the register keeps [-1024, 1023] and the output wraps.
      {"wraps", 300, {.d = kC0}, 44},
      {"clamps", 300, {.d = kC0, .clamp = 1}, 255},
      {"negative wraps", 10, {.d = kC0, .bias = 2}, 0x8A},
      {"negative clamps", 10, {.d = kC0, .bias = 2, .clamp = 1}, 0},
  };
  for (const Case& c : cases)
  {
    SetRegister(1, c.c0, c.c0, c.c0, 255);
    SetColorEnv(0, c.env);
    EXPECT_EQ(DrawAt(), c.expected * 0x010101u) << c.name;
  }
}

TEST_F(TevTest, CompareCombiner)
{
  struct Case
  {
    const char* name;
    std::array<s32, 3> a, b;
    u32 op, mode;
    u32 expected;
  };
  const Case cases[] = {
      {"R8 greater", {5, 0, 0}, {3, 9, 9}, 0, 0, 0xFFFFFF},
      {"R8 equal fails", {5, 0, 0}, {3, 0, 0}, 1, 0, 0x000000},
      {"GR16 greater", {0, 2, 0}, {255, 1, 0}, 0, 1, 0xFFFFFF},
      {"GR16 equal", {7, 2, 0}, {7, 2, 200}, 1, 1, 0xFFFFFF},
      {"BGR24 greater", {0, 0, 2}, {255, 255, 1}, 0, 2, 0xFFFFFF},
      {"BGR24 not greater", {0, 0, 1}, {255, 255, 1}, 0, 2, 0x000000},
      // Each component compares its own inputs.
      {"RGB8 greater", {5, 1, 9}, {3, 1, 10}, 0, 3, 0xFF0000},
      {"RGB8 equal", {5, 1, 9}, {3, 1, 10}, 1, 3, 0x00FF00},
  };
  for (const Case& c : cases)
  {
    SetRegister(1, c.a[0], c.a[1], c.a[2], 255);
    SetRegister(2, c.b[0], c.b[1], c.b[2], 255);
    SetColorEnv(
        0, {.a = kC0, .b = kC1, .c = kOne, .d = kZero, .bias = 3, .op = c.op, .scale = c.mode});
    EXPECT_EQ(DrawAt(), c.expected) << c.name;
  }
}

TEST_F(TevTest, InputsAreReadBeforeAnyOutputIsWritten)
{
  // The alpha combiner writes prev's alpha (c0's 200) while the colour combiner reads prev.aaa:
  // it sees the old 10.
  SetRegister(0, 0, 0, 0, 10);
  SetRegister(1, 0, 0, 0, 200);
  bpmem[BPMEM_TEV_COLOR_ENV + 1] = (7u << 13) | (1u << 10) | (6u << 7) | (7u << 4);
  SetColorEnv(0, {.d = 1});
  EXPECT_EQ(DrawAt(), 0x0A0A0Au);

  // Two stages: the second reads the first's result.
  bpmem[BPMEM_GENMODE] = 1u << 10;
  bpmem[BPMEM_TEV_COLOR_ENV + 1] = kAlphaPassThrough;
  bpmem[BPMEM_TEV_COLOR_ENV + 3] = kAlphaPassThrough;
  SetRegister(0, 1, 1, 1, 255);
  SetRegister(1, 40, 40, 40, 255);
  SetColorEnv(0, {.d = kC0, .bias = 1, .dest = 0});
  SetColorEnv(1, {.a = kPrev, .b = kC0, .c = kHalf, .d = kPrev, .dest = 1});
  // prev = 40 + 128 = 168; HALF widens to 129: 168 + ((127 * 168 + 129 * 40 + 128) >> 8).
  EXPECT_EQ(DrawAt(), ((168 + 104) & 0xFF) * 0x010101u);
}

TEST_F(TevTest, KonstSelections)
{
  Constants().k[1] = {10, 20, 30, 40};
  m_tev.LoadKonstColors(*m_console);
  struct Case
  {
    u32 selection;
    u32 expected;
  };
  const Case cases[] = {{0, 0xFFFFFF},  {3, 0x9F9F9F},  {7, 0x202020},
                        {9, 0x000000},  {13, 0x0A141E}, {17, 0x0A0A0A},
                        {21, 0x141414}, {25, 0x1E1E1E}, {29, 0x282828}};
  for (const Case& c : cases)
  {
    bpmem[BPMEM_TEV_KSEL] = c.selection << 4;
    SetColorEnv(0, {.d = kKonst});
    EXPECT_EQ(DrawAt(), c.expected) << c.selection;
  }
}

TEST_F(TevTest, RasColourFollowsTheSwapTable)
{
  m_tev.Color[0] = {1, 2, 3, 4};
  bpmem[BPMEM_TEV_KSEL] = 0 | (1u << 2);
  bpmem[BPMEM_TEV_KSEL + 1] = 2 | (3u << 2);
  bpmem[BPMEM_TEV_KSEL + 2] = 2 | (1u << 2);
  bpmem[BPMEM_TEV_KSEL + 3] = 0 | (3u << 2);
  SetColorEnv(0, {.d = kRasRGB});
  EXPECT_EQ(DrawAt(), 0x010203u);
  bpmem[BPMEM_TEV_COLOR_ENV + 1] |= 1;
  EXPECT_EQ(DrawAt(), 0x030201u);

  // Channel 7 is zero; 3 has no meaning, is reported and also gives zero.
  bpmem[BPMEM_TREF] = 7u << 7;
  EXPECT_EQ(DrawAt(), 0u);
  bpmem[BPMEM_TREF] = 3u << 7;
  EXPECT_EQ(DrawAt(), 0u);
  EXPECT_TRUE(m_alerts.Saw("Invalid ras color channel: Invalid (3)"));
}

TEST_F(TevTest, AlphaTestLogic)
{
  // Output alpha 100; function 0 "Greater than 50" passes, function 1 "Less than 50" fails.
  SetRegister(0, 0, 0, 0, 100);
  const u32 pass = (4u << 16) | 50;
  const u32 fail = (1u << 19) | (50u << 8);
  struct Case
  {
    const char* name;
    u32 functions;
    u32 logic;
    bool written;
  };
  const Case cases[] = {
      {"and", pass | fail, 0, false},
      {"or", pass | fail, 1, true},
      {"xor", pass | fail, 2, true},
      {"xnor", pass | fail, 3, false},
      {"xnor both fail", 0, 3, true},
      {"and both pass", kAlwaysPasses, 0, true},
      {"xor both pass", kAlwaysPasses, 2, false},
  };
  SetColorEnv(0, {.d = kOne});
  for (const Case& c : cases)
  {
    bpmem[BPMEM_ALPHACOMPARE] = c.functions | (c.logic << 22);
    EXPECT_EQ(DrawAt(), c.written ? 0xFFFFFFu : kUntouched) << c.name;
  }
}

// A float in the 20-bit form of the fog A and C registers.
u32 FogFloat(float value)
{
  u32 bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits >> 12;
}

TEST_F(TevTest, FogTypes)
{
  SetRegister(0, 0, 0, 0, 255);
  SetColorEnv(0, {.d = kHalf});
  bpmem[BPMEM_FOGCOLOR] = 0xFF4020;
  struct Case
  {
    const char* name;
    u32 type;
    float a;
    s32 z;
    u32 expected;
  };
  constexpr u32 kFog = 0xFF4020;
  constexpr u32 kHalfGrey = 0x808080;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float huge = std::numeric_limits<float>::max();
  const Case cases[] = {
      // Orthographic: ze = A * z / 16777215; C = 0.
      {"backwards exponential at 1", 6, 1.0f, 0xFFFFFF, kFog},
      {"exponential at 0", 4, 1.0f, 0, kHalfGrey},
      {"linear at half", 2, 1.0f, 0x800000, 0xBF6050},
      {"exponential at 1", 4, 1.0f, 0xFFFFFF, 0xFE4020},
      // At ze - C = 0.5: 1 - 2^-2 (f 192), 2^-2 (64) and 2^-4 (16).
      {"exponential squared at half", 5, 1.0f, 0x800000, 0xDF5038},
      {"backwards exponential squared at half", 7, 1.0f, 0x800000, 0x9F7068},
      {"backwards exponential at half", 6, 1.0f, 0x800000, 0x877C7A},
      {"backwards exponential squared at 1", 7, 1.0f, 0xFFFFFF, kFog},
      // NaN and huge fog values saturate instead of reaching the integer conversion.
      {"NaN", 2, nan, 0x800000, kHalfGrey},
      {"huge", 2, huge, 0xFFFFFF, kFog},
  };
  for (const Case& c : cases)
  {
    bpmem[BPMEM_FOGPARAM0] = FogFloat(c.a);
    bpmem[BPMEM_FOGPARAM3] = (c.type << 21) | (1u << 20);
    EXPECT_EQ(DrawAt(4, 6, c.z), c.expected) << c.name;
  }
}

TEST_F(TevTest, PerspectiveFogWithAZeroDivisorSaturates)
{
  SetColorEnv(0, {.d = kHalf});
  bpmem[BPMEM_FOGCOLOR] = 0x000000;
  bpmem[BPMEM_FOGPARAM0] = FogFloat(1.0f);
  bpmem[BPMEM_FOGPARAM3] = 2u << 21;
  bpmem[BPMEM_FOGBMAGNITUDE] = 0;
  bpmem[BPMEM_FOGBEXPONENT] = 0;
  EXPECT_EQ(DrawAt(4, 6, 0), 0u);
  // The range adjustment divides by the viewport width and a factor, both 0 here.
  bpmem[BPMEM_FOGRANGE] = 1u << 10;
  bpmem[BPMEM_FOGBMAGNITUDE] = 0x800000;
  EXPECT_NE(DrawAt(4, 6, 0), kUntouched);
}

TEST_F(TevTest, LateDepthTestAndCounters)
{
  SetColorEnv(0, {.d = kOne});
  bpmem[BPMEM_ZMODE] = 1 | (7u << 1) | (1u << 4);
  EXPECT_EQ(DrawAt(8, 8, 500), 0xFFFFFFu);
  EXPECT_EQ(EfbInterface::PeekDepthAt(8, 8), 500u);

  bpmem[BPMEM_ZMODE] = 1 | (static_cast<u32>(CompareMode::Less) << 1) | (1u << 4);
  const u32 in_before = g_stats.this_frame.tev_pixels_in;
  const u32 out_before = g_stats.this_frame.tev_pixels_out;
  EXPECT_EQ(DrawAt(8, 8, 600), kUntouched);
  EXPECT_EQ(DrawAt(8, 8, 400), 0xFFFFFFu);
  EXPECT_EQ(g_stats.this_frame.tev_pixels_in, in_before + 2);
  EXPECT_EQ(g_stats.this_frame.tev_pixels_out, out_before + 1);

  // With early depth the TEV leaves the test to the rasterizer.
  bpmem[BPMEM_ZCOMPARE] = 1u << 6;
  EXPECT_EQ(DrawAt(8, 8, 900), 0xFFFFFFu);
  EXPECT_EQ(EfbInterface::PeekDepthAt(8, 8), 400u);
}

TEST_F(TevTest, PositionsOutsideTheFramebufferAreReportedAndDropped)
{
  SetColorEnv(0, {.d = kOne});
  m_tev.Position = {640, 0, 0};
  m_tev.Draw(*m_console);
  m_tev.Position = {0, -1, 0};
  m_tev.Draw(*m_console);
  EXPECT_TRUE(m_alerts.Saw("Position[0] >= 0 && Position[0] < s32(EFB_WIDTH)"));
  EXPECT_TRUE(m_alerts.Saw("Position[1] >= 0 && Position[1] < s32(EFB_HEIGHT)"));
}

TEST_F(TevTest, MaximumGuestCountsStayInsideTheArrays)
{
  // 15 coordinates, 7 colour channels, 16 stages, 7 indirect stages: more than the hardware
  // has of each; every stage textured, every indirect stage with a matrix.
  bpmem[BPMEM_GENMODE] = 15 | (7u << 4) | (15u << 10) | (7u << 16);
  for (u32 i = 0; i < 8; ++i)
    bpmem[BPMEM_TREF + i] = (7 | (7u << 3) | (1u << 6) | (1u << 7)) * 0x1001;
  bpmem[BPMEM_IREF] = 0xFFFFFF;
  for (u32 i = 0; i < 16; ++i)
  {
    bpmem[BPMEM_IND_CMD + i] = 3 | (3u << 7) | (3u << 9) | (1u << 20);
    SetColorEnv(i, {.d = kTexRGB});
  }
  for (auto& uv : m_tev.Uv)
    uv = {0x7FFFFF, -0x800000};
  EXPECT_NE(DrawAt(), kUntouched);
}

// Stages that sample an I8 texture preloaded in TMEM: map 0 is 32 x 8 with texel (x, y) =
// x + 32 y, map 1 a constant 128 for the indirect stages.
class TevTextureTest : public TevTest
{
protected:
  void SetUp() override
  {
    TevTest::SetUp();
    s_tex_mem.fill(0);
    for (u32 y = 0; y < 8; ++y)
      for (u32 x = 0; x < 32; ++x)
        s_tex_mem[((y / 4) * 4 + x / 8) * 32 + (y % 4) * 8 + x % 8] = static_cast<u8>(x + 32 * y);
    std::fill_n(&s_tex_mem[kIndirectLine * TMEM_LINE_SIZE], 32, u8{128});
    const u32 i8 = static_cast<u32>(TextureFormat::I8) << 20;
    bpmem[BPMEM_TX_SETMODE0] = 0;
    bpmem[0x88] = 31 | (7u << 10) | i8;
    bpmem[0x8C] = 1u << 21;
    bpmem[0x89] = 7 | (3u << 10) | i8;
    bpmem[0x8D] = kIndirectLine | (1u << 21);
    // One coordinate; stage 0 samples map 0 with it.
    bpmem[BPMEM_GENMODE] = 1;
    bpmem[BPMEM_TREF] = 1u << 6;
  }

  void SetTexel(u32 x, u32 y)
  {
    m_tev.Uv[0] = {static_cast<s32>(x * 128), static_cast<s32>(y * 128)};
  }

  static constexpr u32 kIndirectLine = 16;
};

TEST_F(TevTextureTest, AStageWithoutTextureKeepsThePreviousTexel)
{
  // Stage 1 has no texture and outputs tex.rgb: stage 0's texel (3, 2).
  bpmem[BPMEM_GENMODE] = 1 | (1u << 10);
  bpmem[BPMEM_TEV_COLOR_ENV + 3] = kAlphaPassThrough;
  SetColorEnv(1, {.d = kTexRGB});
  SetTexel(3, 2);
  EXPECT_EQ(DrawAt(), 67u * 0x010101);
  // With no stage textured the colour survives into the next pixel.
  bpmem[BPMEM_TREF] = 0;
  SetTexel(5, 5);
  EXPECT_EQ(DrawAt(), 67u * 0x010101);
}

TEST_F(TevTextureTest, DepthTexture)
{
  SetColorEnv(0, {.d = kOne});
  bpmem[BPMEM_ZMODE] = 1 | (7u << 1) | (1u << 4);
  SetTexel(3, 2);
  // Format 1 ((A << 8) | R) replacing the depth.
  bpmem[BPMEM_ZTEX2] = 1 | (2u << 2);
  DrawAt(8, 8, 0x777777);
  EXPECT_EQ(EfbInterface::PeekDepthAt(8, 8), 0x4343u);
  // Format 0 (A) plus the bias, added to the depth; the sum keeps 24 bits.
  bpmem[BPMEM_ZTEX2] = 0 | (1u << 2);
  bpmem[BPMEM_BIAS] = 0xFFFF00;
  DrawAt(8, 8, 0x200);
  EXPECT_EQ(EfbInterface::PeekDepthAt(8, 8), (0xFFFF00u + 0x43 + 0x200) & 0xFFFFFF);
  // Format 3 has no meaning: reported, nothing added.
  bpmem[BPMEM_ZTEX2] = 3 | (2u << 2);
  bpmem[BPMEM_BIAS] = 0x1234;
  DrawAt(8, 8, 0x555);
  EXPECT_EQ(EfbInterface::PeekDepthAt(8, 8), 0x1234u);
  EXPECT_TRUE(m_alerts.Saw("Invalid ztex format Invalid (3)"));
}

TEST_F(TevTextureTest, IndirectFormatsAndDynamicMatrices)
{
  SetColorEnv(0, {.d = kTexRGB});
  // One indirect stage reading map 1 with coordinate 0; matrix 0 with the scale exponent 17,
  // so offsets are not shifted.
  bpmem[BPMEM_GENMODE] = 1 | (1u << 16);
  bpmem[BPMEM_IREF] = 1;
  bpmem[BPMEM_IND_MTXA] = 1u << 22;
  bpmem[BPMEM_IND_MTXA + 2] = 1u << 22;
  struct Case
  {
    const char* name;
    u32 command;
    u32 expected_column;
  };
  constexpr u32 kMatrix0 = 1u << 9;
  constexpr u32 kDynamicS = 1u << 11;
  constexpr u32 kDynamicT = 2u << 11;
  const Case cases[] = {
      // No matrix: the coordinate passes unchanged.
      {"ITF_8 identity", 0, 16},
      // S-dynamic: offset s * S / 256 with S = 128 >> format shift.
      {"ITF_8", kMatrix0 | kDynamicS, 24},
      {"ITF_5", (1u << 2) | kMatrix0 | kDynamicS, 17},
      {"ITF_4", (2u << 2) | kMatrix0 | kDynamicS, 16},
      {"ITF_8 with S bias", (1u << 4) | kMatrix0 | kDynamicS, 16},
      {"ITF_8 T-dynamic", kMatrix0 | kDynamicT, 24},
      // Wraps at 16 texels, then 0.
      {"wrap 16", 5u << 13, 0},
      {"wrap 0", 6u << 13, 0},
  };
  for (const Case& c : cases)
  {
    bpmem[BPMEM_IND_CMD] = c.command;
    SetTexel(16, 0);
    EXPECT_EQ(DrawAt(), c.expected_column * 0x010101u) << c.name;
  }
  // Wrap 7 and matrix kind 3 are reported.
  bpmem[BPMEM_IND_CMD] = 7u << 13;
  DrawAt();
  EXPECT_TRUE(m_alerts.Saw("Invalid indirect wrap mode Invalid (7)"));
  bpmem[BPMEM_IND_CMD] = kMatrix0 | (3u << 11);
  DrawAt();
  EXPECT_TRUE(m_alerts.Saw("Invalid indirect matrix ID Invalid (3)"));
}
TEST_F(TevTextureTest, BumpAlphaComesFromTheStagesOwnIndirectCommand)
{
  // Indirect stage 0 reads map 1 (128 everywhere); stage 0's command selects its S byte as the
  // bump alpha, stage 1 has no command. Each stage puts the bump alpha (ras channel 5) in prev.
  bpmem[BPMEM_IREF] = 1;
  bpmem[BPMEM_IND_CMD] = 1u << 7;
  bpmem[BPMEM_TREF] = (5u << 7) | ((5u << 7) << 12);
  SetColorEnv(0, {.d = kRasRGB});
  SetColorEnv(1, {.d = kRasRGB});
  bpmem[BPMEM_TEV_COLOR_ENV + 3] = kAlphaPassThrough;
  SetTexel(3, 2);
  bpmem[BPMEM_GENMODE] = 1 | (1u << 16);
  EXPECT_EQ(DrawAt(), 128u * 0x010101) << "stage 0 alone";
  // Stage 1's bump alpha is 0, not the one stage 0 left.
  bpmem[BPMEM_GENMODE] = 1 | (1u << 10) | (1u << 16);
  EXPECT_EQ(DrawAt(), 0u) << "stage 1 without a command";
}

TEST_F(TevTextureTest, PreparedOncePerPrimitiveDrawsAsPreparedForEachPixel)
{
  // Each configuration draws a row of pixels twice, prepared once for the row and prepared at
  // every pixel (Draw); the EFB bytes must agree. The pixels vary their texel, colours and
  // depth, and some stages carry state from pixel to pixel (a stage without texture, the
  // previous stage's coordinate added in).
  struct Case
  {
    const char* name;
    u32 gen_mode;
    std::array<u32, 2> tref;
    std::array<Env, 3> color;
    std::array<u32, 3> alpha;
    u32 ind_cmd0, ind_cmd1;
    u32 ksel0;
  };
  constexpr u32 kTexAlphaTimesRas = (7u << 13) | (4u << 10) | (5u << 7) | (0u << 4);
  const Case cases[] = {
      {"one textured stage", 1, {1u << 6, 0}, {Env{.d = kTexRGB}}, {kAlphaPassThrough}, 0, 0, 0},
      {"three stages, colour channel and konst",
       1 | (2u << 10) | (1u << 4),
       {(1u << 6) | ((1u << 6) << 12), 1u << 6},
       {Env{.a = kTexRGB, .b = kRasRGB, .c = kHalf, .d = kZero},
        Env{.a = kPrev, .b = kKonst, .c = kTexRGB, .d = kC0, .bias = 1, .clamp = 1},
        Env{.a = kZero, .b = kPrev, .c = kOne, .d = kZero, .scale = 1, .dest = 1}},
       {kTexAlphaTimesRas, kAlphaPassThrough, kAlphaPassThrough | (1u << 22)},
       0,
       0,
       (13u << 4) | (29u << 9) | ((6u << 4) << 10)},
      {"stage without texture and compare",
       1 | (1u << 10),
       {(1u << 6) | (((1u << 7)) << 12), 0},
       {Env{.d = kTexRGB}, Env{.a = kTexRGB, .b = kPrev, .c = kOne, .d = kZero, .bias = 3}},
       {kAlphaPassThrough, kAlphaPassThrough},
       0,
       0,
       0},
      {"indirect stage, coordinate added in",
       1 | (1u << 10) | (1u << 16),
       {(1u << 6) | ((1u << 6) << 12), 0},
       {Env{.d = kTexRGB}, Env{.a = kPrev, .b = kTexRGB, .c = kHalf, .d = kZero}},
       {kAlphaPassThrough, kAlphaPassThrough},
       (1u << 9) | (1u << 11),
       1u << 20,
       0},
  };
  constexpr u16 kRow = 10;
  constexpr u16 kPixels = 24;
  auto draw_row = [&](bool prepared_once)
  {
    for (u16 x = 0; x < kPixels; ++x)
      EfbInterface::StoreColorAndAlpha((kRow * EfbInterface::EFB_WIDTH + x) * 3, 0xDEADBE00);
    if (prepared_once)
      m_tev.Prepare(*m_console);
    for (u16 x = 0; x < kPixels; ++x)
    {
      SetTexel((x * 5u) % 32, (x * 3u) % 8);
      m_tev.Color[0] = {static_cast<u8>(x * 11), static_cast<u8>(255 - x), static_cast<u8>(x * 7),
                        static_cast<u8>(x * 13)};
      m_tev.Position = {x, kRow, static_cast<s32>(x) * 0x10101};
      if (prepared_once)
        m_tev.DrawPrepared(*m_console);
      else
        m_tev.Draw(*m_console);
    }
    std::array<u32, kPixels> row{};
    for (u16 x = 0; x < kPixels; ++x)
      row[x] = EfbInterface::ReadPixelColor((kRow * EfbInterface::EFB_WIDTH + x) * 3);
    return row;
  };
  bpmem[BPMEM_IREF] = 1;
  bpmem[BPMEM_IND_MTXA] = 1u << 22 | 0x100;
  bpmem[BPMEM_IND_MTXA + 2] = 1u << 22;
  SetRegister(0, 30, 60, 90, 120);
  Constants().k[1] = {200, 100, 50, 25};
  m_tev.LoadKonstColors(*m_console);
  for (const Case& c : cases)
  {
    bpmem[BPMEM_GENMODE] = c.gen_mode;
    bpmem[BPMEM_TREF] = c.tref[0];
    bpmem[BPMEM_TREF + 1] = c.tref[1];
    for (u32 i = 0; i < 3; ++i)
    {
      SetColorEnv(i, c.color[i]);
      bpmem[BPMEM_TEV_COLOR_ENV + 2 * i + 1] = c.alpha[i];
    }
    bpmem[BPMEM_IND_CMD] = c.ind_cmd0;
    bpmem[BPMEM_IND_CMD + 1] = c.ind_cmd1;
    bpmem[BPMEM_TEV_KSEL] = c.ksel0;
    m_tev.InitTables();
    m_tev.LoadKonstColors(*m_console);
    const std::array<u32, kPixels> each = draw_row(false);
    m_tev.InitTables();
    m_tev.LoadKonstColors(*m_console);
    const std::array<u32, kPixels> once = draw_row(true);
    EXPECT_EQ(each, once) << c.name;
    // The configuration drew something other than the cleared colour.
    EXPECT_TRUE(std::any_of(each.begin(), each.end(), [](u32 v) { return v >> 8 != kUntouched; }))
        << c.name;
  }
}
} // namespace
