/*
 * Checks the encoder that copies an EFB rectangle into tiled texture blocks. The main test
 * predicts each texel on its own path, from ReadEfb through ExpectedSource to Quantised, and
 * compares it with what the texture decoder makes of the encoded bytes. The other tests look at
 * raw bytes, padding texels, refused formats and memory bounds. The global bpmem carries the pixel
 * format, copy size, scale and stride, and these must agree with the arguments given to Encode, so
 * a test sets them first.
 */
#include "VideoBackends/Software/TextureEncoder.h"

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "TestSupport/AlertRecorder.h"
#include "VideoBackends/Software/SWEfbInterface.h"
#include "VideoBackends/Software/SWTexture.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Shaders/TextureConversionShader.h"
#include "VideoCommon/Textures/TextureDecoder.h"

namespace EfbInterface = Software::EfbInterface;
namespace TextureEncoder = Software::TextureEncoder;
using Software::SWStagingTexture;

namespace
{
using RGBA = std::array<int, 4>;

// The channels an encoder starts from: the EFB's own read of the pixel (depth as high, middle,
// low byte), averaged over 2 x 2 pixels at half scale by the rules of each layout.
struct Source
{
  RGBA c;
  // Green in six bits for RGB565, kept apart because at half scale it cannot always be recovered
  // from c[1].
  int g6;
};

u32 Offset(int x, int y)
{
  // Three bytes per pixel, row by row: (1, 1) lies at (640 + 1) * 3 = 1923.
  return (static_cast<u32>(y) * EfbInterface::EFB_WIDTH + static_cast<u32>(x)) * 3;
}

// Coordinates past the planes take the last column or row.
RGBA ReadEfb(bool depth, int x, int y)
{
  x = std::min(x, 639);
  y = std::min(y, 527);
  if (depth)
  {
    // Depth 0x123456 becomes {0x12, 0x34, 0x56, 255}, so the colour formats can be predicted from
    // depth by the same code.
    const u32 z = EfbInterface::ReadPixelDepth(EfbInterface::DEPTH_PLANE_OFFSET + Offset(x, y));
    return {int(z >> 16), int((z >> 8) & 0xFF), int(z & 0xFF), 255};
  }
  const u32 c = EfbInterface::ReadPixelColor(Offset(x, y));
  return {int(c >> 24), int((c >> 16) & 0xFF), int((c >> 8) & 0xFF), int(c & 0xFF)};
}

// Texel (tx, ty) of a copy of `rect`: pixel (left + tx, top + ty), or the 2 x 2 pixels from
// (left + 2 tx, top + 2 ty) at half scale.
Source ExpectedSource(PixelFormat format, bool depth, bool half, const Rectangle& rect, int tx,
                      int ty)
{
  if (!half)
  {
    const RGBA c = ReadEfb(depth, rect.left + tx, rect.top + ty);
    return {c, c[1] >> 2};
  }
  // Depth bytes use all eight bits even when the EFB is in this format, so the six-bit averaging
  // is for colour only.
  const bool six_bit = format == PixelFormat::RGBA6_Z24 && !depth;
  std::array<int, 4> sum{};
  for (int dy = 0; dy < 2; ++dy)
  {
    for (int dx = 0; dx < 2; ++dx)
    {
      const RGBA c = ReadEfb(depth, rect.left + 2 * tx + dx, rect.top + 2 * ty + dy);
      for (int i = 0; i < 4; ++i)
        sum[i] += six_bit ? c[i] >> 2 : c[i];
    }
  }
  Source s;
  // Four six-bit values add up to at most 252, and adding the top bits stretches that to 252 + 3 =
  // 255. Eight-bit values are averaged with truncation: 0, 0, 0, 255 gives 63.
  for (int i = 0; i < 4; ++i)
    s.c[i] = six_bit ? sum[i] + (sum[i] >> 6) : sum[i] >> 2;
  // Taken from the sum, not from the stretched value: a sum of 191 averages to 47, while c[1] is
  // 193 and would give 48.
  s.g6 = six_bit ? sum[1] >> 2 : s.c[1] >> 2;
  return s;
}

// Replicates the top bits of a narrow value down to eight bits.
int Expand(int value, int bits)
{
  int out = 0;
  // For three bits the shifts are 5, 2 and -1: value 5 (101) gives 160 | 20 | 2 = 182, which is
  // 10110110. The loop ends once a further copy would be shifted out entirely.
  for (int shift = 8 - bits; shift > -bits; shift -= bits)
    out |= shift >= 0 ? value << shift : value >> -shift;
  return out & 0xFF;
}

// What the texture decoder gives back for one texel of each copy format.
RGBA Quantised(EFBCopyFormat format, const Source& s, bool yuv)
{
  const auto [r0, g, b, a] = s.c;
  // White gives (220 * 255 >> 8) + 16 = 235 and black gives 16, the same numbers ByteLevelCases
  // expects.
  const int y = ((66 * r0 + 129 * g + 25 * b) >> 8) + 16;
  // Intensity takes the place of red in the R4, R8, RA4 and RA8 cases. The cases using r0, or no
  // red, must come out the same with yuv on or off.
  const int r = yuv ? y : r0;
  auto i4 = [](int v) { return Expand(v >> 4, 4); };
  switch (format)
  {
  case EFBCopyFormat::R4:
    return {i4(r), i4(r), i4(r), i4(r)};
  case EFBCopyFormat::R8_1:
  case EFBCopyFormat::R8:
    return {r, r, r, r};
  case EFBCopyFormat::RA4:
    return {i4(r), i4(r), i4(r), i4(a)};
  case EFBCopyFormat::RA8:
    return {r, r, r, a};
  case EFBCopyFormat::RGB565:
    return {Expand(r0 >> 3, 5), Expand(s.g6, 6), Expand(b >> 3, 5), 255};
  // Alpha of 224 and above selects the opaque form with five bits per colour. Below that the texel
  // has four bits per colour and three of alpha: 223 becomes 6, which expands to 219.
  case EFBCopyFormat::RGB5A3:
    if ((a >> 5) == 7)
      return {Expand(r0 >> 3, 5), Expand(g >> 3, 5), Expand(b >> 3, 5), 255};
    return {i4(r0), i4(g), i4(b), Expand(a >> 5, 3)};
  case EFBCopyFormat::RGBA8:
    return {r0, g, b, a};
  case EFBCopyFormat::A8:
    return {a, a, a, a};
  case EFBCopyFormat::G8:
    return {g, g, g, g};
  case EFBCopyFormat::B8:
    return {b, b, b, b};
  // Two-channel copies decode as intensity with alpha: the first channel fills R, G and B, the
  // second becomes alpha.
  case EFBCopyFormat::RG8:
    return {r0, r0, r0, g};
  // GB8 is the one format of the test's list that ends up here.
  default:
    return {g, g, g, b};
  }
}

constexpr u32 BlockBytes(EFBCopyFormat format)
{
  // An RGBA8 block has two halves of 32 bytes, alpha and red pairs first, then green and blue
  // pairs.
  return format == EFBCopyFormat::RGBA8 ? 64 : 32;
}

class TextureEncoderTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // bpmem is global, so it is restored after each test. The EFB planes are not, so a test has to
    // write the pixels whose values it checks.
    m_saved = bpmem;
    bpmem.fill(0);
  }
  void TearDown() override { bpmem = m_saved; }

  // Every pixel of both planes a different value, stored in the pixel format's own form.
  static void Fill(PixelFormat format)
  {
    // Set before the stores, because they pack the pixel according to this register.
    bpmem[BPMEM_ZCOMPARE] = static_cast<u32>(format);
    for (int y = 0; y < 528; ++y)
    {
      for (int x = 0; x < 640; ++x)
      {
        const u32 h = (static_cast<u32>(x) * 2654435761u) ^ (static_cast<u32>(y) * 40503u);
        EfbInterface::StoreColorAndAlpha(Offset(x, y), h);
        // Depth takes other bits of the hash than colour does, so reading the wrong plane shows up
        // as a mismatch.
        EfbInterface::StoreDepth(EfbInterface::DEPTH_PLANE_OFFSET + Offset(x, y), h >> 5);
      }
    }
  }

  // Sets the size and stride registers for a width x height copy and returns the bytes the
  // copy fills, with the staging texture that holds exactly them.
  static std::unique_ptr<SWStagingTexture> Prepare(EFBCopyFormat format, int width, int height,
                                                   bool half, u32* stride_out)
  {
    // The register holds each size minus one, with the height from bit 10 up: 21 x 11 is stored as
    // 20 | (10 << 10).
    bpmem[BPMEM_EFB_WH] = static_cast<u32>(width - 1) | (static_cast<u32>(height - 1) << 10);
    bpmem[BPMEM_TRIGGER_EFB_COPY] = half ? 1u << 9 : 0;
    const int shift = half ? 1 : 0;
    const u32 bw = GetEFBCopyBlockWidthInTexels(format);
    const u32 bh = GetEFBCopyBlockHeightInTexels(format);
    // Counts started blocks. For R8 at half scale a width of 21 gives 20 >> 1 = 10, and 10 / 8 + 1
    // = 2 blocks.
    const u32 blocks_x = static_cast<u32>((width - 1) >> shift) / bw + 1;
    const u32 blocks_y = static_cast<u32>((height - 1) >> shift) / bh + 1;
    const u32 stride = blocks_x * BlockBytes(format);
    // Counted in units of 32 bytes: RGBA8 at width 21 has 6 blocks of 64 bytes, so 384 bytes are
    // stored as 12.
    bpmem[BPMEM_EFB_STRIDE] = stride / 32;
    *stride_out = stride;
    // One texture row holds one row of blocks. Its texels are 4 bytes, so stride / 4 of them make
    // exactly the stride, and the height is the number of block rows.
    return std::make_unique<SWStagingTexture>(StagingTextureType::Readback,
                                              TextureConfig(stride / 4, blocks_y, 1, 1, 1,
                                                            AbstractTextureFormat::RGBA8, 0,
                                                            AbstractTextureType::Texture_2DArray));
  }

  static void Encode(SWStagingTexture& staging, PixelFormat efb_format, EFBCopyFormat format,
                     bool depth, bool yuv, Rectangle rect, bool half, u32 stride)
  {
    const EFBCopyParams params{efb_format, format, depth, yuv, false, false, false};
    TextureEncoder::Encode(&staging, params, 640, 0, 0, stride, rect, half, 1.0f, 1.0f);
  }

private:
  std::array<u32, 256> m_saved{};
};

// Fills the planes once per layout, then encodes each format at full and half scale, with and
// without intensity conversion, and decodes the staging buffer for a texel by texel comparison.
TEST_F(TextureEncoderTest, EveryFormatDecodesBackToTheQuantisedEFB)
{
  struct Layout
  {
    PixelFormat efb;
    bool depth;
    std::vector<EFBCopyFormat> formats;
  };
  const std::vector<EFBCopyFormat> all = {
      EFBCopyFormat::R4,     EFBCopyFormat::R8_1,   EFBCopyFormat::RA4,   EFBCopyFormat::RA8,
      EFBCopyFormat::RGB565, EFBCopyFormat::RGB5A3, EFBCopyFormat::RGBA8, EFBCopyFormat::A8,
      EFBCopyFormat::R8,     EFBCopyFormat::G8,     EFBCopyFormat::B8,    EFBCopyFormat::RG8,
      EFBCopyFormat::GB8};
  // Leaves out RA4, RGB565, RGB5A3 and A8. UnsupportedFormatsWriteNothing shows RGB565 and A8
  // being refused for depth.
  const std::vector<EFBCopyFormat> depth_formats = {
      EFBCopyFormat::R4,    EFBCopyFormat::R8_1, EFBCopyFormat::RA8,
      EFBCopyFormat::RGBA8, EFBCopyFormat::R8,   EFBCopyFormat::G8,
      EFBCopyFormat::B8,    EFBCopyFormat::RG8,  EFBCopyFormat::GB8};
  const Layout layouts[] = {{PixelFormat::RGB8_Z24, false, all},
                            {PixelFormat::RGB565_Z16, false, all},
                            {PixelFormat::RGBA6_Z24, false, all},
                            {PixelFormat::Z24, true, depth_formats},
                            // A depth copy while the EFB holds colour reads the depth plane.
                            {PixelFormat::RGB8_Z24, true, {EFBCopyFormat::RGBA8}}};
  // An odd size at an odd origin: partial blocks on the right and bottom read pixels beyond it.
  const Rectangle rect{13, 7, 13 + 21, 7 + 11};
  for (const Layout& layout : layouts)
  {
    Fill(layout.efb);
    for (const EFBCopyFormat format : layout.formats)
    {
      for (const bool half : {false, true})
      {
        for (const bool yuv : {false, true})
        {
          // Intensity conversion is checked for colour copies only.
          if (yuv && layout.depth)
            continue;
          u32 stride;
          auto staging = Prepare(format, rect.GetWidth(), rect.GetHeight(), half, &stride);
          Encode(*staging, layout.efb, format, layout.depth, yuv, rect, half, stride);
          // Rows without padding between them are what lets the buffer go to the decoder as
          // consecutive blocks.
          EXPECT_EQ(staging->GetMappedStride(), stride);

          const int shift = half ? 1 : 0;
          // Half scale rounds up: 21 x 11 pixels become 11 x 6 texels, the last column and row
          // averaging pixels beyond the rectangle.
          const int width = ((rect.GetWidth() - 1) >> shift) + 1;
          const int height = ((rect.GetHeight() - 1) >> shift) + 1;
          std::vector<u8> decoded(static_cast<std::size_t>(width) * height * 4);
          ASSERT_TRUE(TextureDecoder::Decode(decoded, staging->GetBuffer(), width, height,
                                             GetEFBCopyBaseFormat(format), {}, TLUTFormat::IA8));
          const std::string what = fmt::format("{} depth {} to {} half {} yuv {}", layout.efb,
                                               layout.depth, format, half, yuv);
          for (int ty = 0; ty < height; ++ty)
          {
            for (int tx = 0; tx < width; ++tx)
            {
              const RGBA expected = Quantised(
                  format, ExpectedSource(layout.efb, layout.depth, half, rect, tx, ty), yuv);
              const u8* got = &decoded[(static_cast<std::size_t>(ty) * width + tx) * 4];
              const RGBA actual = {got[0], got[1], got[2], got[3]};
              // Stops at the first wrong texel, since one faulty format could otherwise report all
              // 231 texels of a full-scale copy.
              ASSERT_EQ(actual, expected) << what << " texel " << tx << "," << ty;
            }
          }
        }
      }
    }
  }
}

// Compares literal bytes, so an error that encoder and decoder share, which would cancel out in
// the round trip, is still caught.
TEST_F(TextureEncoderTest, ByteLevelCases)
{
  struct Case
  {
    const char* name;
    PixelFormat efb;
    EFBCopyFormat format;
    bool depth, yuv, half;
    std::vector<u32> pixels; // colour words of the first row, left to right
    std::vector<u8> prefix;  // the first bytes written
  };
  // Red 0xAB and 0xCD keep their high nibbles, giving 0xAC. Alpha 0xDC >> 5 is 6, so the
  // translucent texel is 0 110 1111 0000 0000 = 0x6F00, while 0xE0 >> 5 is 7 and gives the opaque
  // 0xFC00. In the RGB565 case red 16, green 0xC4 >> 2 = 49 and blue 31 pack to 0x863F.
  const Case cases[] = {
      {"R4 pairs nibbles",
       PixelFormat::RGB8_Z24,
       EFBCopyFormat::R4,
       false,
       false,
       false,
       {0xAB0000FF, 0xCD0000FF},
       {0xAC}},
      {"RGB5A3 opaque from A6 0x38",
       PixelFormat::RGBA6_Z24,
       EFBCopyFormat::RGB5A3,
       false,
       false,
       false,
       {0xFC0000E0},
       {0xFC, 0x00}},
      {"RGB5A3 translucent from A6 0x37",
       PixelFormat::RGBA6_Z24,
       EFBCopyFormat::RGB5A3,
       false,
       false,
       false,
       {0xFC0000DC},
       {0x6F, 0x00}},
      {"RGB565 from RGBA6 takes the 6-bit values",
       PixelFormat::RGBA6_Z24,
       EFBCopyFormat::RGB565,
       false,
       false,
       false,
       {0x84C4FC00},
       {0x86, 0x3F}},
      {"intensity of white",
       PixelFormat::RGB8_Z24,
       EFBCopyFormat::R8,
       false,
       true,
       false,
       {0xFFFFFFFF},
       {235}},
      {"intensity of black",
       PixelFormat::RGB8_Z24,
       EFBCopyFormat::R8,
       false,
       true,
       false,
       {0x000000FF},
       {16}},
      {"RGB565 half of 0, 0, 0, 255",
       PixelFormat::RGB8_Z24,
       EFBCopyFormat::RGB565,
       false,
       false,
       true,
       {},
       {0x38, 0x00}},
  };
  for (const Case& c : cases)
  {
    bpmem[BPMEM_ZCOMPARE] = static_cast<u32>(c.efb);
    // Clears the whole 8 x 8 source area, so no pixel of the previous case enters the result.
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        EfbInterface::StoreColorAndAlpha(Offset(x, y), 0);
    for (std::size_t i = 0; i < c.pixels.size(); ++i)
      EfbInterface::StoreColorAndAlpha(Offset(static_cast<int>(i), 0), c.pixels[i]);
    // The average is 255 >> 2 = 63 and 63 >> 3 = 7, so RGB565 holds 7 << 11 = 0x3800.
    if (c.half)
    {
      // R = 0, 0, 0, 255 over the 2 x 2 pixels of texel 0.
      EfbInterface::StoreColorAndAlpha(Offset(1, 1), 0xFF0000FF);
    }
    u32 stride;
    auto staging = Prepare(c.format, 8, 8, c.half, &stride);
    Encode(*staging, c.efb, c.format, c.depth, c.yuv, {0, 0, 8, 8}, c.half, stride);
    const std::span<const u8> out = staging->GetBuffer();
    // Only the listed bytes are compared; the rest of the buffer depends on pixels the case does
    // not describe.
    EXPECT_EQ(std::vector<u8>(out.begin(), out.begin() + c.prefix.size()), c.prefix) << c.name;
  }
}

// The bytes of depth 0x123456 in the formats that split it, as the GPU encoders write them
// (depth reads as R = high, G = middle, B = low byte and alpha 255).
TEST_F(TextureEncoderTest, DepthCopiesSplitHighMiddleLow)
{
  struct Case
  {
    EFBCopyFormat format;
    std::size_t second_offset; // where the second pair of bytes lies, 0 for none
    std::array<u8, 4> bytes;
  };
  // RGBA8 is the one case that is split: alpha and red at bytes 0 and 1, green and blue at 32 and
  // 33. In the two-byte cases the missing array elements are zero, matching the zeros in got.
  const Case cases[] = {{EFBCopyFormat::RGBA8, 32, {0xFF, 0x12, 0x34, 0x56}},
                        {EFBCopyFormat::RA8, 0, {0xFF, 0x12}},
                        {EFBCopyFormat::RG8, 0, {0x34, 0x12}},
                        {EFBCopyFormat::GB8, 0, {0x56, 0x34}}};
  bpmem[BPMEM_ZCOMPARE] = static_cast<u32>(PixelFormat::Z24);
  // Only pixel (0, 0) gets a known depth, so only the bytes of texel 0 are checked.
  EfbInterface::StoreDepth(EfbInterface::DEPTH_PLANE_OFFSET, 0x123456);
  AlertRecorder alerts;
  for (const Case& c : cases)
  {
    u32 stride;
    auto staging = Prepare(c.format, 4, 4, false, &stride);
    Encode(*staging, PixelFormat::Z24, c.format, true, false, {0, 0, 4, 4}, false, stride);
    const std::span<const u8> out = staging->GetBuffer();
    std::array<u8, 4> got = {out[0], out[1], 0, 0};
    if (c.second_offset != 0)
      got = {out[0], out[1], out[c.second_offset], out[c.second_offset + 1]};
    EXPECT_EQ(got, c.bytes) << fmt::format("{}", c.format);
  }
  EXPECT_FALSE(alerts.Saw("Unknown texture copy format"));
}

TEST_F(TextureEncoderTest, TenTexelsWideEncodeTwoBlockColumns)
{
  Fill(PixelFormat::RGB8_Z24);
  u32 stride;
  auto staging = Prepare(EFBCopyFormat::R8, 10, 4, false, &stride);
  // Ten texels need 9 / 8 + 1 = 2 blocks of 32 bytes. The index 32 + 7 below relies on this.
  ASSERT_EQ(stride, 64u);
  Encode(*staging, PixelFormat::RGB8_Z24, EFBCopyFormat::R8, false, false, {100, 50, 110, 54},
         false, stride);
  // Texel 15 of row 0 (second block, column 7) comes from EFB pixel (115, 50).
  EXPECT_EQ(staging->GetBuffer()[32 + 7], EfbInterface::ReadPixelColor(Offset(115, 50)) >> 24);
}

TEST_F(TextureEncoderTest, UnsupportedFormatsWriteNothing)
{
  AlertRecorder alerts;
  // Two copy formats refused for depth, a number that names no copy format, and an EFB pixel
  // format that is refused although RGBA8 itself is supported.
  for (const auto& [efb, format, depth] :
       {std::tuple{PixelFormat::Z24, EFBCopyFormat::RGB565, true},
        std::tuple{PixelFormat::Z24, EFBCopyFormat::A8, true},
        std::tuple{PixelFormat::RGB8_Z24, static_cast<EFBCopyFormat>(13), false},
        std::tuple{PixelFormat::Y8, EFBCopyFormat::RGBA8, false}})
  {
    u32 stride = 64;
    // Sizes are set by hand for a 4 x 4 copy, with a stride of 2 * 32 = 64 bytes, equal to one row
    // of the 16-texel staging texture.
    bpmem[BPMEM_EFB_WH] = 3 | (3u << 10);
    bpmem[BPMEM_EFB_STRIDE] = 2;
    SWStagingTexture staging(StagingTextureType::Readback,
                             TextureConfig(16, 4, 1, 1, 1, AbstractTextureFormat::RGBA8, 0,
                                           AbstractTextureType::Texture_2DArray));
    // A nonzero pattern, so that even a write of zeros would be noticed.
    std::fill(staging.GetBuffer().begin(), staging.GetBuffer().end(), u8{0x5A});
    Encode(staging, efb, format, depth, false, {0, 0, 4, 4}, false, stride);
    EXPECT_TRUE(std::all_of(staging.GetBuffer().begin(), staging.GetBuffer().end(),
                            [](u8 b) { return b == 0x5A; }))
        << fmt::format("{} {}", efb, static_cast<u32>(format));
  }
  // The messages cover the first three cases; the Y8 case is judged by its untouched buffer alone.
  EXPECT_TRUE(alerts.Saw("Unknown texture copy format: RGB565 (4)"));
  EXPECT_TRUE(alerts.Saw("Unknown texture copy format: A8 (7)"));
  EXPECT_TRUE(alerts.Saw("Unknown texture copy format: Invalid (13)"));
}

TEST_F(TextureEncoderTest, ReadsStayInsideThePlanesAndWritesInsideTheStaging)
{
  Fill(PixelFormat::RGB8_Z24);
  // A 64 x 64 copy from (630, 520) with a stride far past the staging texture's rows.
  bpmem[BPMEM_EFB_WH] = 63 | (63u << 10);
  // A stride of 1023 * 32 = 32736 bytes against staging rows of 64 bytes, in a buffer of 256 bytes
  // altogether.
  bpmem[BPMEM_EFB_STRIDE] = 0x3FF;
  SWStagingTexture staging(StagingTextureType::Readback,
                           TextureConfig(16, 4, 1, 1, 1, AbstractTextureFormat::RGBA8, 0,
                                         AbstractTextureType::Texture_2DArray));
  AlertRecorder alerts;
  Encode(staging, PixelFormat::RGB8_Z24, EFBCopyFormat::RGBA8, false, false, {630, 520, 694, 584},
         false, 0x3FF * 32);
  EXPECT_TRUE(alerts.Saw("memory_stride <= (dst->GetConfig().width * dst->GetTexelSize())"));
  // The first block row fits (16 x 4 texels of 4 bytes: four blocks of 64 bytes); its last
  // block is texels 12-15 of rows 0-3: EFB columns past 639 take column 639.
  const u32 edge = EfbInterface::ReadPixelColor(Offset(639, 520));
  const std::span<const u8> out = staging.GetBuffer();
  // Block 3 starts at byte 192, and its texel 3 would be EFB column 630 + 15 = 645, so it shows
  // column 639. Red is the second byte of its alpha and red pair, at 192 + 7; green is the first
  // byte of its pair in the other half, at 192 + 32 + 6.
  EXPECT_EQ(out[3 * 64 + 2 * 3 + 1], edge >> 24);
  EXPECT_EQ(out[3 * 64 + 32 + 2 * 3], (edge >> 16) & 0xFF);
}
} // namespace
