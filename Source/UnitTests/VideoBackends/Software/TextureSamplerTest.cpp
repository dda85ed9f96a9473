#include "VideoBackends/Software/TextureSampler.h"

#include <array>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport/Video/VideoFixture.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Textures/TextureDecoder.h"

namespace TextureSampler = Software::TextureSampler;

namespace
{
// I8 textures preloaded in TMEM (or in guest memory), sampled through the console of a started
// video backend.
class TextureSamplerTest : public VideoFixture
{
protected:
  void SetUp() override
  {
    VideoFixture::SetUp();
    bpmem.fill(0);
    s_tex_mem.fill(0);
  }

  // Texture map `map`: I8 of the given size at a TMEM line, with the wrap and mip modes.
  static void SetMap(u8 map, u32 width, u32 height, u32 tmem_line, u32 mode0,
                     TextureFormat format = TextureFormat::I8)
  {
    const u32 g = (map & 3u) + 0x20u * (map >> 2);
    bpmem[BPMEM_TX_SETMODE0 + g] = mode0;
    bpmem[0x88 + g] = (width - 1) | ((height - 1) << 10) | (static_cast<u32>(format) << 20);
    bpmem[0x8C + g] = tmem_line | (1u << 21);
  }

  // Texel (x, y) of an I8 image `width` texels wide starting at `base` (8 x 4 blocks).
  static std::size_t I8Offset(u32 width, u32 x, u32 y)
  {
    const u32 blocks_per_row = (width + 7) / 8;
    return ((y / 4) * blocks_per_row + x / 8) * 32 + (y % 4) * 8 + x % 8;
  }

  u8 Intensity(s32 s, s32 t, s32 lod, bool linear, u8 map = 0)
  {
    return TextureSampler::Sample(*m_console, s, t, lod, linear, map)[0];
  }
};

constexpr u32 kClamp = 0;
constexpr u32 kRepeat = 1;
constexpr u32 kMirror = 2;

TEST_F(TextureSamplerTest, WrapModes)
{
  // 16 x 16, texel (x, y) = 10x + y.
  for (u32 y = 0; y < 16; ++y)
    for (u32 x = 0; x < 16; ++x)
      s_tex_mem[I8Offset(16, x, y)] = static_cast<u8>(10 * x + y);
  struct Case
  {
    u32 wrap;
    s32 s, t;
    u8 expected;
  };
  const Case cases[] = {
      {kClamp, -200, 0, 0},          {kClamp, 40 * 128, 3 * 128, 153}, {kRepeat, 17 * 128, 0, 10},
      {kRepeat, -128, 2 * 128, 152}, {kMirror, 17 * 128, 0, 140},      {kMirror, 16 * 128, 0, 150},
      {kMirror, -128, 128, 1},
  };
  for (const Case& c : cases)
  {
    SetMap(0, 16, 16, 0, c.wrap | (c.wrap << 2));
    EXPECT_EQ(Intensity(c.s, c.t, 0, false), c.expected) << c.wrap << " " << c.s;
  }

  // Mode 3 is reported and clamps.
  SetMap(0, 16, 16, 0, 3);
  EXPECT_EQ(Intensity(-500, 0, 0, false), 0);
  EXPECT_TRUE(m_alerts.Saw("Invalid wrap mode: 3"));
}

TEST_F(TextureSamplerTest, BilinearWeights)
{
  for (u32 x = 0; x < 16; ++x)
    for (u32 y = 0; y < 16; ++y)
      s_tex_mem[I8Offset(16, x, y)] = static_cast<u8>(10 * x + y);
  SetMap(0, 16, 16, 0, kClamp);
  // Texel centres are at 64: the fractions are 0 there.
  EXPECT_EQ(Intensity(64, 64, 0, true), 0);
  EXPECT_EQ(Intensity(64 + 128 * 3, 64 + 128 * 2, 0, true), 32);
  // Halfway between columns 0 and 1, then between rows too.
  EXPECT_EQ(Intensity(128, 64, 0, true), 5);
  EXPECT_EQ(Intensity(128, 128, 0, true), 5);
  EXPECT_EQ(Intensity(64 + 32, 64, 0, true), 2);
}

// The demo's 4 x 4 RGBA8 tile of indirect offsets (byte i of its block is 4i + i / 16), mirrored
// in s, clamped in t, filtered: the weighted sum of the four texels is shifted right by 14, never
// rounded, even where it lies half a step or more above an integer. The blue is the bump alpha
// the effects' frozen-depth triangle reads in ITF_3, whose low five bits decide between 248 and 0,
// so a filter that rounds moves that step.
TEST_F(TextureSamplerTest, BilinearSumsAreTruncated)
{
  // The block's first 32 bytes (alpha, red) are at line 0, its last 32 (green, blue) at 0x200.
  for (u32 i = 0; i < 64; ++i)
    s_tex_mem[(i < 32 ? 0 : 0x200 * 32 - 32) + i] = static_cast<u8>(4 * i + i / 16);
  SetMap(4, 4, 4, 0, kMirror | (kClamp << 2) | (1u << 4) | (1u << 7), TextureFormat::RGBA8);
  bpmem[0x90 + 0x20] = 0x200;
  struct Case
  {
    s32 s, t;
    TextureSampler::Sample4 expected; // R, G, B, A; the blue's exact sum beside it
  };
  const Case cases[] = {
      {1441, 78, {29, 155, 159, 25}},  // 159.5625
      {1448, 80, {30, 156, 160, 26}},  // 160.5
      {1467, 73, {29, 155, 159, 25}},  // 159.9375
      {2258, 257, {61, 187, 191, 57}}, // 191.8828125, t past the last row
  };
  for (const Case& c : cases)
    EXPECT_EQ(TextureSampler::Sample(*m_console, c.s, c.t, 0, true, 4), c.expected) << c.s;
}

TEST_F(TextureSamplerTest, LevelOfDetailAndMipModes)
{
  // 16 x 16 I8: level 0 (256 bytes) all 10, level 1 (64 bytes) 20, level 2 (32 bytes) 30.
  std::memset(&s_tex_mem[0], 10, 256);
  std::memset(&s_tex_mem[256], 20, 64);
  std::memset(&s_tex_mem[320], 30, 32);
  struct Case
  {
    u32 mip_mode;
    s32 lod;
    u8 expected;
  };
  const Case cases[] = {
      {1, 0, 10},  {2, -5, 10}, {0, 24, 10}, {1, 20, 20}, {1, 24, 30},
      {2, 24, 25}, {2, 32, 30}, {3, 24, 20}, {2, 16, 20},
  };
  for (const Case& c : cases)
  {
    SetMap(0, 16, 16, 0, c.mip_mode << 5);
    EXPECT_EQ(Intensity(0, 0, c.lod, false), c.expected) << c.mip_mode << " " << c.lod;
  }
}

TEST_F(TextureSamplerTest, LevelWalkCountsAtLeastOneBlock)
{
  // 4 x 4 I4 in 8 x 8 blocks: every level takes 32 bytes.
  std::memset(&s_tex_mem[0], 0x00, 32);
  std::memset(&s_tex_mem[32], 0x55, 32);
  std::memset(&s_tex_mem[64], 0xAA, 32);
  SetMap(0, 4, 4, 0, 0, TextureFormat::I4);
  EXPECT_EQ(TextureSampler::SampleLevel(*m_console, 0, 0, 1, false, 0)[0], 0x55);
  EXPECT_EQ(TextureSampler::SampleLevel(*m_console, 0, 0, 2, false, 0)[0], 0xAA);
  // The walk stops at the end of TMEM; levels far past it read nothing outside.
  SetMap(0, 1024, 1024, 0x7FFF, 0, TextureFormat::RGBA8);
  EXPECT_EQ(TextureSampler::SampleLevel(*m_console, 0, 0, 31, true, 0)[0], 0);
}

TEST_F(TextureSamplerTest, UpperMapsAndGuestMemory)
{
  // Map 5 uses the register group 0x20 above map 1's.
  s_tex_mem[TMEM_LINE_SIZE * 4 + I8Offset(8, 3, 2)] = 77;
  SetMap(5, 8, 4, 4, 0);
  EXPECT_EQ(Intensity(3 * 128, 2 * 128, 0, false, 5), 77);

  // Not preloaded: the texels come from guest memory at (image 3) x 32.
  constexpr u32 kAddress = 0x00100000;
  u8* guest = m_console->GetPointerForRange(kAddress, 32);
  ASSERT_NE(guest, nullptr);
  std::memset(guest, 0, 32);
  guest[I8Offset(8, 6, 1)] = 99;
  bpmem[0x89] = 7 | (3u << 10) | (static_cast<u32>(TextureFormat::I8) << 20);
  bpmem[0x95] = kAddress / 32;
  EXPECT_EQ(Intensity(6 * 128, 1 * 128, 0, false, 1), 99);
  // An unmapped address gives an empty span, which reads as zero.
  bpmem[0x95] = 0xFFFFFF;
  EXPECT_EQ(Intensity(0, 0, 0, false, 1), 0);
}

TEST_F(TextureSamplerTest, APrimitiveScopeStillFollowsEachMapsAddress)
{
  // Two 8 x 4 I8 textures in guest memory, texel (0, 0) 11 in the first and 22 in the second.
  constexpr u32 kFirst = 0x00100000;
  constexpr u32 kSecond = 0x00100020;
  u8* guest = m_console->GetPointerForRange(kFirst, 64);
  ASSERT_NE(guest, nullptr);
  std::memset(guest, 0, 64);
  guest[0] = 11;
  guest[32] = 22;
  for (u32 g : {0u, 1u})
    bpmem[0x88 + g] = 7 | (3u << 10) | (static_cast<u32>(TextureFormat::I8) << 20);

  const TextureSampler::PrimitiveScope scope;
  bpmem[0x94] = kFirst / 32;
  bpmem[0x95] = kSecond / 32;
  EXPECT_EQ(Intensity(0, 0, 0, false, 0), 11);
  EXPECT_EQ(Intensity(0, 0, 0, false, 1), 22);
  // A map whose address changes reads the new texels.
  bpmem[0x94] = kSecond / 32;
  EXPECT_EQ(Intensity(0, 0, 0, false, 0), 22);
  // An unmapped address reads zero, and a mapped one afterwards reads its texels again.
  bpmem[0x94] = 0xFFFFFF;
  EXPECT_EQ(Intensity(0, 0, 0, false, 0), 0);
  bpmem[0x94] = kFirst / 32;
  EXPECT_EQ(Intensity(0, 0, 0, false, 0), 11);
}
TEST_F(TextureSamplerTest, APrimitiveScopeSamplesAsEverySampleOutsideIt)
{
  // Inside a scope a map's level and its decoded texels are kept; every configuration below
  // samples the same coordinates outside any scope and then inside one scope shared by all of
  // them (so each follows another's kept texels), and must give the same bytes. TMEM holds
  // varied bytes; palettes sit at line 0x3000.
  u32 seed = 12345;
  for (u8& byte : s_tex_mem)
  {
    seed = seed * 1103515245 + 12345;
    byte = static_cast<u8>(seed >> 16);
  }
  struct Case
  {
    TextureFormat format;
    u32 width, height;
    u32 mode0;
    u32 tlut_format;
  };
  constexpr u32 kTrilinear = (2u << 5);
  constexpr u32 kLinear = (1u << 4) | (1u << 7);
  const Case cases[] = {
      {TextureFormat::I4, 64, 32, kRepeat | (kRepeat << 2), 0},
      {TextureFormat::I8, 40, 24, kClamp | (kMirror << 2) | kTrilinear | kLinear, 0},
      {TextureFormat::IA4, 32, 32, kMirror | (kMirror << 2), 0},
      {TextureFormat::IA8, 16, 64, kRepeat | (kClamp << 2) | (1u << 5), 0},
      {TextureFormat::RGB565, 64, 64, kRepeat | (kRepeat << 2) | kTrilinear, 0},
      {TextureFormat::RGB5A3, 128, 8, kClamp | (kRepeat << 2), 0},
      {TextureFormat::RGBA8, 32, 32, kRepeat | (kRepeat << 2) | kTrilinear | kLinear, 0},
      {TextureFormat::C4, 32, 16, kMirror | (kRepeat << 2), 1},
      {TextureFormat::C8, 64, 32, kRepeat | (kRepeat << 2) | kTrilinear, 2},
      {TextureFormat::CMPR, 64, 64, kRepeat | (kMirror << 2) | kTrilinear, 0},
      // The first again: what the scope kept of it before may not be taken.
      {TextureFormat::I4, 64, 32, kRepeat | (kRepeat << 2), 0},
  };
  auto configure = [](const Case& c)
  {
    for (u8 map : {u8{0}, u8{6}})
    {
      SetMap(map, c.width, c.height, map * 0x40, c.mode0 | (0xFFu << 16), c.format);
      const u32 g = (map & 3u) + 0x20u * (map >> 2);
      bpmem[0x90 + g] = 0x200 + map * 0x40; // the RGBA8 bank of green and blue
      bpmem[0x98 + g] = (0x3000 * 32 / 512) | (c.tlut_format << 10);
    }
  };
  auto sample_all = [&]()
  {
    std::vector<TextureSampler::Sample4> out;
    for (u8 map : {u8{0}, u8{6}})
    {
      for (s32 i = 0; i < 600; ++i)
      {
        // Coordinates over several repeats of the texture in both directions, off the texel
        // grid; levels of detail from below 0 to past the last level.
        const s32 s = (i * 997) % (300 * 128) - 150 * 128;
        const s32 t = (i * 613) % (200 * 128) - 100 * 128;
        const s32 lod = (i % 23) * 9 - 20;
        out.push_back(TextureSampler::Sample(*m_console, s, t, lod, (i & 1) != 0, map));
      }
    }
    return out;
  };
  std::vector<std::vector<TextureSampler::Sample4>> outside;
  for (const Case& c : cases)
  {
    configure(c);
    outside.push_back(sample_all());
  }
  const TextureSampler::PrimitiveScope scope;
  for (std::size_t i = 0; i < std::size(cases); ++i)
  {
    configure(cases[i]);
    EXPECT_EQ(sample_all(), outside[i]) << "case " << i;
  }
}
} // namespace
