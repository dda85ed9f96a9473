/*
 * Turns a rectangle of the EFB into a tiled guest texture held in a staging buffer. Encode sets
 * the buffer's map stride, hands XFB copies to the EFB code, and otherwise picks an encoder from
 * the EFB pixel format and the half-scale flag. The encoders are instances of one template, which
 * takes the copy's size and row stride from BP registers, so those must already hold this copy's
 * values. For a block that fits the buffer it reads texels through the readers, optionally
 * replaces red by intensity, and packs them in the copy format.
 */
#include "VideoBackends/Software/TextureEncoder.h"

#include <algorithm>
#include <array>

#include "Common/Assert.h"
#include "Common/MsgHandler.h"
#include "VideoBackends/Software/SWEfbInterface.h"
#include "VideoBackends/Software/SWTexture.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Shaders/TextureConversionShader.h"
#include "VideoCommon/Textures/TextureDecoder.h"

namespace Software::TextureEncoder
{
namespace
{
using EfbInterface::BYTES_PER_PIXEL;
using EfbInterface::EFB_HEIGHT;
using EfbInterface::EFB_WIDTH;
using EfbInterface::ROW_BYTES;

// Selects the pixel decoding at compile time. RGB8 and Z24 share the plain byte path in the
// readers; Z24 differs in EncodeBlocks, which accepts fewer formats for it and never applies
// intensity.
enum class SourceKind
{
  RGB8,
  RGBA6,
  Z24,
};

// One texel's channels; depth arrives as R = high, G = middle, B = low byte. g6
// is the 6-bit green that "RGB565" takes.
struct Texel
{
  u8 r, g, b, a, g6;
};

// Repeats the top two bits at the bottom so the full range is reached: 63 gives 252 | 3 = 255, and
// 32 gives 128 | 2 = 130.
u8 Expand6(u32 v)
{
  return static_cast<u8>((v << 2) | (v >> 4));
}

// The pixel's three bytes; coordinates past the planes take the last column or
// row.
const u8* PixelAt(const CopySource& src, int x, int y)
{
  // Only the upper edge is limited here. Encode keeps left and top at zero or more and block
  // coordinates are never negative, so the index cannot fall below the plane.
  const int cx = std::min(src.left + x, static_cast<int>(EFB_WIDTH) - 1);
  const int cy = std::min(src.top + y, static_cast<int>(EFB_HEIGHT) - 1);
  return src.plane + static_cast<std::size_t>(cy) * ROW_BYTES +
         static_cast<std::size_t>(cx) * BYTES_PER_PIXEL;
}

u32 Word24(const u8* p)
{
  return p[0] | (p[1] << 8) | (p[2] << 16);
}

template <SourceKind kind> Texel ReadFull(const CopySource& src, int x, int y)
{
  const u8* p = PixelAt(src, x, y);
  if constexpr (kind == SourceKind::RGBA6)
  {
    // Red sits in the top six bits, then green, blue and alpha downwards.
    const u32 w = Word24(p);
    return {Expand6(w >> 18), Expand6((w >> 12) & 0x3F), Expand6((w >> 6) & 0x3F),
            Expand6(w & 0x3F), static_cast<u8>((w >> 12) & 0x3F)};
  }
  else
  {
    return {p[2], p[1], p[0], 255, static_cast<u8>(p[1] >> 2)};
  }
}

// The 2 x 2 pixels from (2x, 2y).
template <SourceKind kind> Texel ReadHalf(const CopySource& src, int x, int y)
{
  const std::array<const u8*, 4> px = {PixelAt(src, 2 * x, 2 * y), PixelAt(src, 2 * x + 1, 2 * y),
                                       PixelAt(src, 2 * x, 2 * y + 1),
                                       PixelAt(src, 2 * x + 1, 2 * y + 1)};
  if constexpr (kind == SourceKind::RGBA6)
  {
    std::array<u32, 4> sum{};
    for (const u8* p : px)
    {
      const u32 w = Word24(p);
      sum[0] += w >> 18;
      sum[1] += (w >> 12) & 0x3F;
      sum[2] += (w >> 6) & 0x3F;
      sum[3] += w & 0x3F;
    }
    // A sum of four 6-bit values is already an 8-bit value short of its low bits, at most 252.
    // Adding the sum's top bits gives 252 + 3 = 255, and four pixels of 32 give 128 + 2 = 130, the
    // same as Expand6(32).
    auto channel = [](u32 s) { return static_cast<u8>(s + (s >> 6)); };
    // The 6-bit green is taken from the sum, not from the widened channel, because the two can
    // differ: a sum of 127 widens to 128, whose top six bits are 32, while 127 >> 2 is 31.
    return {channel(sum[0]), channel(sum[1]), channel(sum[2]), channel(sum[3]),
            static_cast<u8>(sum[1] >> 2)};
  }
  else
  {
    std::array<u32, 3> sum{};
    for (const u8* p : px)
    {
      for (std::size_t i = 0; i < 3; ++i)
        sum[i] += p[i];
    }
    // The mean is truncated: 255, 255, 255 and 254 add up to 1019 and give 254.
    const u8 g = static_cast<u8>(sum[1] >> 2);
    return {static_cast<u8>(sum[2] >> 2), g, static_cast<u8>(sum[0] >> 2), 255,
            static_cast<u8>(g >> 2)};
  }
}

// Formats whose red channel is replaced by intensity in a YUV copy; the others keep their colour
// channels.
bool TakesIntensity(EFBCopyFormat format)
{
  switch (format)
  {
  case EFBCopyFormat::R4:
  case EFBCopyFormat::R8_1:
  case EFBCopyFormat::RA4:
  case EFBCopyFormat::RA8:
  case EFBCopyFormat::R8:
    return true;
  default:
    return false;
  }
}

bool IsTextureCopyFormat(EFBCopyFormat format)
{
  // Depends on the numeric order of the enumerators: a value above GB8 counts as no texture
  // format.
  return static_cast<u32>(format) <= static_cast<u32>(EFBCopyFormat::GB8);
}

// Depth reads with alpha 255: its copy in format 3 writes 0xFF and the high byte per texel, as
// the GPU encoders do.
bool DepthSupports(EFBCopyFormat format)
{
  switch (format)
  {
  case EFBCopyFormat::RA4:
  case EFBCopyFormat::RGB565:
  case EFBCopyFormat::RGB5A3:
  case EFBCopyFormat::A8:
    return false;
  default:
    return IsTextureCopyFormat(format);
  }
}

// High byte first whatever the host's byte order: 0x1234 is stored as 0x12, 0x34.
void Put16(u8* out, u32 value)
{
  out[0] = static_cast<u8>(value >> 8);
  out[1] = static_cast<u8>(value);
}

u8 Pixel8(EFBCopyFormat format, const Texel& t)
{
  switch (format)
  {
  case EFBCopyFormat::RA4:
    return static_cast<u8>((t.a & 0xF0) | (t.r >> 4));
  case EFBCopyFormat::A8:
    return t.a;
  case EFBCopyFormat::G8:
    return t.g;
  case EFBCopyFormat::B8:
    return t.b;
  default:
    return t.r;
  }
}

u32 Pixel16(EFBCopyFormat format, const Texel& t)
{
  switch (format)
  {
  case EFBCopyFormat::RA8:
    return (t.a << 8) | t.r;
  case EFBCopyFormat::RGB565:
    return ((t.r >> 3) << 11) | (t.g6 << 5) | (t.b >> 3);
  case EFBCopyFormat::RGB5A3:
    // Alpha of 224 or more is stored as opaque: the top bit is set and colours keep five bits.
    // Below that the top bit stays clear, alpha keeps three bits and colours four, so alpha 223 is
    // stored as 6 in bits 12 to 14.
    if ((t.a >> 5) == 7)
      return 0x8000 | ((t.r >> 3) << 10) | ((t.g >> 3) << 5) | (t.b >> 3);
    return ((t.a >> 5) << 12) | ((t.r >> 4) << 8) | ((t.g >> 4) << 4) | (t.b >> 4);
  case EFBCopyFormat::RG8:
    return (t.g << 8) | t.r;
  default:
    return (t.b << 8) | t.g;
  }
}

// Writes one block's texels (row by row, left to right) in the copy format.
void PackBlock(u8* out, EFBCopyFormat format, const Texel* texels, u32 count)
{
  switch (format)
  {
  case EFBCopyFormat::R4:
    // Two texels share a byte, the left one in the high nibble, so count must be even.
    for (u32 i = 0; i < count; i += 2)
      out[i / 2] = static_cast<u8>((texels[i].r & 0xF0) | (texels[i + 1].r >> 4));
    break;
  case EFBCopyFormat::R8_1:
  case EFBCopyFormat::RA4:
  case EFBCopyFormat::A8:
  case EFBCopyFormat::R8:
  case EFBCopyFormat::G8:
  case EFBCopyFormat::B8:
    for (u32 i = 0; i < count; ++i)
      out[i] = Pixel8(format, texels[i]);
    break;
  case EFBCopyFormat::RGBA8:
    // The block has two 32-byte halves, alpha and red pairs first, then green and blue pairs. The
    // fixed offset of 32 relies on a count of 16 texels.
    for (u32 i = 0; i < count; ++i)
    {
      out[2 * i] = texels[i].a;
      out[2 * i + 1] = texels[i].r;
      out[32 + 2 * i] = texels[i].g;
      out[32 + 2 * i + 1] = texels[i].b;
    }
    break;
  default:
    for (u32 i = 0; i < count; ++i)
      Put16(out + 2 * i, Pixel16(format, texels[i]));
    break;
  }
}

template <SourceKind kind, bool half>
void EncodeBlocks(std::span<u8> dst, const CopySource& src, EFBCopyFormat format, bool yuv)
{
  const bool supported =
      kind == SourceKind::Z24 ? DepthSupports(format) : IsTextureCopyFormat(format);
  // Checked before anything is written, so a refused format leaves the destination as it was.
  if (!supported)
  {
    PanicAlertFmt("Unknown texture copy format: {}\n", format);
    return;
  }

  const u32 size = bpmem[BPMEM_EFB_WH];
  const u32 shift = half ? 1 : 0;
  // The register holds the size minus one, and halving that still gives the halved size minus one
  // for even sizes: 639 >> 1 = 319, for 320 texels.
  const u32 width_m1 = (size & 0x3FF) >> shift;
  const u32 height_m1 = ((size >> 10) & 0x3FF) >> shift;
  const u32 block_width = GetEFBCopyBlockWidthInTexels(format);
  const u32 block_height = GetEFBCopyBlockHeightInTexels(format);
  const std::size_t block_bytes = format == EFBCopyFormat::RGBA8 ? 64 : 32;
  const std::size_t row_stride = static_cast<std::size_t>(bpmem[BPMEM_EFB_STRIDE] & 0x3FF) * 32;
  // Rounds up to whole blocks: nine texels (width_m1 of 8) in blocks of eight take two. The unused
  // part of the last block is still filled, from the pixels that follow in the plane.
  const u32 blocks_x = width_m1 / block_width + 1;
  const u32 blocks_y = height_m1 / block_height + 1;
  const bool intensity = yuv && kind != SourceKind::Z24 && TakesIntensity(format);

  // Holds the largest block, 8 x 8 texels; a larger block size would need a larger array.
  std::array<Texel, 64> texels{};
  for (u32 by = 0; by < blocks_y; ++by)
  {
    for (u32 bx = 0; bx < blocks_x; ++bx)
    {
      // The test below compares offset with the size first, so that the subtraction cannot wrap
      // around.
      const std::size_t offset = by * row_stride + bx * block_bytes;
      // The stride register can ask for far more rows than the staging buffer
      // holds.
      if (offset > dst.size() || dst.size() - offset < block_bytes)
        continue;
      u32 n = 0;
      for (u32 y = 0; y < block_height; ++y)
      {
        for (u32 x = 0; x < block_width; ++x)
        {
          // Coordinates count destination texels from the copy's origin; ReadHalf doubles them
          // itself, while left and top stay in EFB pixels.
          const int tx = static_cast<int>(bx * block_width + x);
          const int ty = static_cast<int>(by * block_height + y);
          Texel t = half ? ReadHalf<kind>(src, tx, ty) : ReadFull<kind>(src, tx, ty);
          // Runs after any averaging and changes red alone, so RA8 keeps its alpha. The weights
          // add up to 220, which keeps the result between 16 for black and 219 + 16 = 235 for
          // white, within a byte.
          if (intensity)
            t.r = static_cast<u8>(((66 * t.r + 129 * t.g + 25 * t.b) >> 8) + 16);
          texels[n++] = t;
        }
      }
      PackBlock(dst.data() + offset, format, texels.data(), n);
    }
  }
}
} // namespace

void EncodeRGBNoScale(std::span<u8> dst, const CopySource& src, EFBCopyFormat format, bool yuv)
{
  EncodeBlocks<SourceKind::RGB8, false>(dst, src, format, yuv);
}

void EncodeRGBHalfScale(std::span<u8> dst, const CopySource& src, EFBCopyFormat format, bool yuv)
{
  EncodeBlocks<SourceKind::RGB8, true>(dst, src, format, yuv);
}

void EncodeRGBA6NoScale(std::span<u8> dst, const CopySource& src, EFBCopyFormat format, bool yuv)
{
  EncodeBlocks<SourceKind::RGBA6, false>(dst, src, format, yuv);
}

void EncodeRGBA6HalfScale(std::span<u8> dst, const CopySource& src, EFBCopyFormat format, bool yuv)
{
  EncodeBlocks<SourceKind::RGBA6, true>(dst, src, format, yuv);
}

// Depth has no intensity conversion, so there is no yuv parameter and false is passed on.
void EncodeZ24NoScale(std::span<u8> dst, const CopySource& src, EFBCopyFormat format)
{
  EncodeBlocks<SourceKind::Z24, false>(dst, src, format, false);
}

void EncodeZ24HalfScale(std::span<u8> dst, const CopySource& src, EFBCopyFormat format)
{
  EncodeBlocks<SourceKind::Z24, true>(dst, src, format, false);
}

void Encode(SWStagingTexture* dst, const EFBCopyParams& params, u32 native_width,
            u32 /*bytes_per_row*/, u32 /*num_blocks_y*/, u32 memory_stride,
            const Rectangle& src_rect, bool scale_by_half, float y_scale, float gamma)
{
  ASSERT(memory_stride <= (dst->GetConfig().width * dst->GetTexelSize()));
  // Set before the XFB branch so that both kinds of copy get it. The block encoders take their own
  // row distance from the stride register, not from this value.
  dst->SetMapStride(memory_stride);

  if (params.copy_format == EFBCopyFormat::XFB)
  {
    EfbInterface::WriteXfbCopy(dst->GetBuffer(), native_width, src_rect, y_scale, gamma);
    return;
  }

  // The origin comes from 10-bit register fields; keep it inside the planes.
  const u16 left = static_cast<u16>(std::clamp(src_rect.left, 0, static_cast<int>(EFB_WIDTH) - 1));
  const u16 top = static_cast<u16>(std::clamp(src_rect.top, 0, static_cast<int>(EFB_HEIGHT) - 1));
  // The pointer is to pixel (0, 0), not to the rectangle's corner, because PixelAt adds left and
  // top before it limits the coordinates to the plane.
  const CopySource src{EfbInterface::PixelPointer(0, 0, params.depth), left, top};
  const std::span<u8> out = dst->GetBuffer();
  // The plane was chosen by params.depth, while the EFB format decides how its three bytes are
  // decoded. RGB565_Z16 is read as 8-bit channels like RGB8_Z24.
  switch (params.efb_format)
  {
  case PixelFormat::RGB8_Z24:
  case PixelFormat::RGB565_Z16:
    if (scale_by_half)
      EncodeRGBHalfScale(out, src, params.copy_format, params.yuv);
    else
      EncodeRGBNoScale(out, src, params.copy_format, params.yuv);
    break;
  case PixelFormat::RGBA6_Z24:
    if (scale_by_half)
      EncodeRGBA6HalfScale(out, src, params.copy_format, params.yuv);
    else
      EncodeRGBA6NoScale(out, src, params.copy_format, params.yuv);
    break;
  case PixelFormat::Z24:
    if (scale_by_half)
      EncodeZ24HalfScale(out, src, params.copy_format);
    else
      EncodeZ24NoScale(out, src, params.copy_format);
    break;
  // Other pixel formats write no texels; the map stride has still been changed.
  default:
    break;
  }
}
} // namespace Software::TextureEncoder
