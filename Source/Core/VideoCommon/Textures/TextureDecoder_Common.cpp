/*
 * Turns guest textures into RGBA8 texels, a whole image or a single texel at a time, and answers
 * queries about block layout, palette size and format names. The bulk path checks the destination,
 * pads short sources, short palettes and partial blocks, and then runs _TexDecoder_DecodeImpl on
 * whole blocks. The single-texel path instead locates the few bytes it needs and reads them with a
 * bounds check. Decode finally draws the format name over the image if the overlay is on; that
 * setting is file-wide state, so it must be set before the decode it should affect.
 */
#include "VideoCommon/Textures/TextureDecoder.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "Common/MsgHandler.h"
#include "VideoCommon/Textures/TextureDecoder_Util.h"

alignas(16) std::array<u8, TMEM_SIZE> s_tex_mem{};

namespace
{
// The block layout of the texture formats, indexed by value; nibbles 0 marks a value without one.
struct FormatLayout
{
  u8 block_width;
  u8 block_height;
  // Counted in nibbles because the smallest texels take half a byte. Width * height * nibbles / 2
  // gives the block's bytes: 8 * 8 * 1 / 2 = 32 for I4, 4 * 4 * 8 / 2 = 64 for RGBA8.
  u8 nibbles;
};
// Rows follow the enum's numeric values, unused ones included; dropping a filler row would shift
// every later format onto its neighbour's layout.
constexpr std::array<FormatLayout, 16> s_format_layouts{{
    {8, 8, 1},  // I4
    {8, 4, 2},  // I8
    {8, 4, 2},  // IA4
    {4, 4, 4},  // IA8
    {4, 4, 4},  // RGB565
    {4, 4, 4},  // RGB5A3
    {4, 4, 8},  // RGBA8
    {0, 0, 0},  // 7
    {8, 8, 1},  // C4
    {8, 4, 2},  // C8
    {4, 4, 4},  // C14X2
    {0, 0, 0},  // 11
    {0, 0, 0},  // 12
    {0, 0, 0},  // 13
    {8, 8, 1},  // CMPR
    {16, 1, 4}, // XFB
}};

// Null for a value past the table or for a filler row. The range test has to come first, since the
// format can hold any u32 and the second test indexes with it.
const FormatLayout* FindLayout(TextureFormat format)
{
  const auto index = static_cast<u32>(format);
  if (index >= s_format_layouts.size() || s_format_layouts[index].nibbles == 0)
    return nullptr;
  return &s_format_layouts[index];
}

// The EFB copy formats: block size and the texture format the copied data decodes as.
struct CopyLayout
{
  // An explicit flag, because the base format of an unused row is 0, which is also the real format
  // I4.
  bool valid;
  u8 block_width;
  u8 block_height;
  TextureFormat base;
};
// Indexed by the copy format's value. Copies of one 8-bit channel all decode as I8 and copies of
// two channels as IA8, whichever channels they took.
constexpr std::array<CopyLayout, 16> s_copy_layouts{{
    {true, 8, 8, TextureFormat::I4},     // R4
    {true, 8, 4, TextureFormat::I8},     // R8_1
    {true, 8, 4, TextureFormat::IA4},    // RA4
    {true, 4, 4, TextureFormat::IA8},    // RA8
    {true, 4, 4, TextureFormat::RGB565}, // RGB565
    {true, 4, 4, TextureFormat::RGB5A3}, // RGB5A3
    {true, 4, 4, TextureFormat::RGBA8},  // RGBA8
    {true, 8, 4, TextureFormat::I8},     // A8
    {true, 8, 4, TextureFormat::I8},     // R8
    {true, 8, 4, TextureFormat::I8},     // G8
    {true, 8, 4, TextureFormat::I8},     // B8
    {true, 4, 4, TextureFormat::IA8},    // RG8
    {true, 4, 4, TextureFormat::IA8},    // GB8
    {false, 0, 0, TextureFormat::I4},    // 13
    {false, 0, 0, TextureFormat::I4},    // 14
    {true, 16, 1, TextureFormat::XFB},   // XFB
}};

const CopyLayout* FindCopyLayout(EFBCopyFormat format)
{
  const auto index = static_cast<u32>(format);
  if (index >= s_copy_layouts.size() || !s_copy_layouts[index].valid)
    return nullptr;
  return &s_copy_layouts[index];
}
} // namespace

// The fallback after the alert is nonzero, so a caller can still divide by the result.
u32 GetBlockWidthInTexels(TextureFormat format)
{
  if (const FormatLayout* layout = FindLayout(format))
    return layout->block_width;
  PanicAlertFmt("Invalid Texture Format {}! (GetBlockWidthInTexels)", format);
  return 8;
}

u32 GetBlockHeightInTexels(TextureFormat format)
{
  if (const FormatLayout* layout = FindLayout(format))
    return layout->block_height;
  PanicAlertFmt("Invalid Texture Format {}! (GetBlockHeightInTexels)", format);
  return 4;
}

u32 GetTexelSizeInNibbles(TextureFormat format)
{
  if (const FormatLayout* layout = FindLayout(format))
    return layout->nibbles;
  PanicAlertFmt("Invalid Texture Format {}! (GetTexelSizeInNibbles)", format);
  return 1;
}

u32 GetEFBCopyBlockWidthInTexels(EFBCopyFormat format)
{
  if (const CopyLayout* layout = FindCopyLayout(format))
    return layout->block_width;
  PanicAlertFmt("Invalid EFB Copy Format {}! (GetEFBCopyBlockWidthInTexels)", format);
  return 8;
}

u32 GetEFBCopyBlockHeightInTexels(EFBCopyFormat format)
{
  if (const CopyLayout* layout = FindCopyLayout(format))
    return layout->block_height;
  PanicAlertFmt("Invalid EFB Copy Format {}! (GetEFBCopyBlockHeightInTexels)", format);
  return 4;
}

TextureFormat GetEFBCopyBaseFormat(EFBCopyFormat format)
{
  if (const CopyLayout* layout = FindCopyLayout(format))
    return layout->base;
  PanicAlertFmt("Invalid EFB Copy Format {}! (GetEFBCopyBaseFormat)", format);
  // The number is carried over unchanged between the two enums, so the result need not be a format
  // with a layout: 13 has none, while 14 comes out as CMPR.
  return static_cast<TextureFormat>(format);
}

namespace TextureDecoder
{
namespace
{
// Read by Decode and DrawOverlay through the getters below, and changed only by
// SetFormatOverlayOptions.
bool s_format_overlay_enable = false;
bool s_format_overlay_center = false;
} // namespace

// Sizes are not rounded up to whole blocks: 8 x 8 in I4 is 8 * 1 * 8 / 2 = 32 bytes, but 5 x 5
// gives 25 / 2 = 12, less than the one block it touches. Pass block-aligned sizes to get the bytes
// of whole blocks.
int GetTextureSizeInBytes(int width, int height, TextureFormat format)
{
  // GetTexelSizeInNibbles raises the warning and counts one nibble for an invalid format.
  const s64 nibbles = GetTexelSizeInNibbles(format);
  // Widened so that no register value overflows the product.
  return static_cast<int>(static_cast<s64>(width) * nibbles * height / 2);
}

// Entries times two bytes each: 4-bit, 8-bit and 14-bit indices reach 16, 256 and 16384 entries.
// Decode relies on the 0 for direct-colour formats to skip palette padding.
u32 GetPaletteSize(TextureFormat format)
{
  switch (format)
  {
  case TextureFormat::C4:
    return 16 * 2;
  case TextureFormat::C8:
    return 256 * 2;
  case TextureFormat::C14X2:
    return 16384 * 2;
  default:
    return 0;
  }
}

std::string FormatName(TextureFormat format)
{
  return fmt::format("{}", format);
}

void SetFormatOverlayOptions(bool enable, bool center)
{
  s_format_overlay_enable = enable;
  s_format_overlay_center = center;
}

bool IsFormatOverlayEnabled()
{
  return s_format_overlay_enable;
}

bool IsFormatOverlayCentered()
{
  return s_format_overlay_center;
}
} // namespace TextureDecoder

namespace TextureDecoder
{
namespace
{
// Bytes at or past the end of a span read as zero.
u8 ReadByte(std::span<const u8> bytes, u64 offset)
{
  // The single-texel path has no other bounds check, so any new read there should go through this
  // function. Offsets are u64 so that a large coordinate does not wrap back into the span.
  return offset < bytes.size() ? bytes[offset] : 0;
}

// Each byte is checked on its own, so a value cut by the end of the span keeps its high byte: a
// last byte of 0x12 reads as 0x1200.
u32 ReadBigEndian16(std::span<const u8> bytes, u64 offset)
{
  return (ReadByte(bytes, offset) << 8) | ReadByte(bytes, offset + 1);
}

u32 PaletteTexel(std::span<const u8> tlut, u32 index, TLUTFormat format)
{
  // The two bytes go on in stored order, without a swap. An index past the end of the palette
  // yields an entry of zero bytes.
  return DecodePaletteBytes(ReadByte(tlut, u64{index} * 2), ReadByte(tlut, u64{index} * 2 + 1),
                            format);
}

// The byte offset of texel (s, t)'s block and the texel's index inside it.
struct TexelPlace
{
  u64 block_offset;
  u32 index;
};
// image_width is the width minus one, so dividing and adding one rounds the block count up: width
// 8 passes 7 and gives 1 block, width 9 passes 8 and gives 2. With 8 x 4 blocks of 32 bytes and
// image_width 15, texel (9, 5) is in block 1 * 2 + 1 = 3, at offset 96, with index 1 * 8 + 1 = 9.
TexelPlace Locate(u32 s, u32 t, u32 image_width, u32 block_width, u32 block_height, u32 block_bytes)
{
  const u64 blocks_per_row = image_width / block_width + 1;
  const u64 block = (t / block_height) * blocks_per_row + s / block_width;
  return {block * block_bytes, (t % block_height) * block_width + s % block_width};
}

// The word has red in its low byte and alpha in its top byte. Formats that share a block shape
// share a case, and differ only in how the fetched value becomes a colour.
u32 DecodeTexelWord(std::span<const u8> src, u32 s, u32 t, u32 image_width, TextureFormat format,
                    std::span<const u8> tlut, TLUTFormat tlut_format)
{
  switch (format)
  {
  case TextureFormat::I4:
  case TextureFormat::C4:
  {
    const TexelPlace place = Locate(s, t, image_width, 8, 8, 32);
    const u8 byte = ReadByte(src, place.block_offset + place.index / 2);
    // Two texels share a byte, the even one in the high nibble: 0xA3 holds 0xA for index 0 and 3
    // for index 1.
    const u32 nibble = (place.index & 1) ? (byte & 0xF) : (byte >> 4);
    if (format == TextureFormat::I4)
      return DecodeIntensity(Expand4To8(nibble));
    return PaletteTexel(tlut, nibble, tlut_format);
  }
  case TextureFormat::I8:
  case TextureFormat::IA4:
  case TextureFormat::C8:
  {
    const TexelPlace place = Locate(s, t, image_width, 8, 4, 32);
    const u8 byte = ReadByte(src, place.block_offset + place.index);
    if (format == TextureFormat::I8)
      return DecodeIntensity(byte);
    if (format == TextureFormat::IA4)
      return DecodeIA4Byte(byte);
    return PaletteTexel(tlut, byte, tlut_format);
  }
  case TextureFormat::IA8:
  case TextureFormat::RGB565:
  case TextureFormat::RGB5A3:
  case TextureFormat::C14X2:
  {
    const TexelPlace place = Locate(s, t, image_width, 4, 4, 32);
    const u64 offset = place.block_offset + place.index * 2;
    if (format == TextureFormat::IA8)
      return DecodeIA8Bytes(ReadByte(src, offset), ReadByte(src, offset + 1));
    const u32 value = ReadBigEndian16(src, offset);
    if (format == TextureFormat::RGB565)
      return DecodeRGB565Value(value);
    if (format == TextureFormat::RGB5A3)
      return DecodeRGB5A3Rule(value);
    // Only the low 14 bits are the index, so 0xC001 selects entry 1; the mask also keeps the index
    // within the 16384 entries.
    return PaletteTexel(tlut, value & 0x3FFF, tlut_format);
  }
  case TextureFormat::RGBA8:
  {
    const TexelPlace place = Locate(s, t, image_width, 4, 4, 64);
    // A block holds 32 bytes of alpha and red pairs, then 32 bytes of green and blue pairs, so a
    // texel advances two bytes in each half. Index 5 has A at 10, R at 11, G at 42 and B at 43.
    const u64 offset = place.block_offset + place.index * 2;
    return MakeRGBA(ReadByte(src, offset + 1), ReadByte(src, offset + 32),
                    ReadByte(src, offset + 33), ReadByte(src, offset));
  }
  case TextureFormat::CMPR:
  {
    const TexelPlace place = Locate(s, t, image_width, 8, 8, 32);
    // A block is four 4 x 4 sub-blocks of 8 bytes in the order top left, top right, bottom left,
    // bottom right. Texel (6, 5) is in the last one, at 24; its colours are bytes 24 to 27 and its
    // selector row is byte 28 + 1 = 29.
    const u64 sub_block = place.block_offset + (2 * ((t / 4) % 2) + (s / 4) % 2) * 8;
    const std::array<u32, 4> palette =
        CMPRPalette(ReadBigEndian16(src, sub_block), ReadBigEndian16(src, sub_block + 2));
    const u8 selectors = ReadByte(src, sub_block + 4 + t % 4);
    // The leftmost texel has the top two bits of the row's byte: column 0 shifts by 6, column 3 by
    // 0.
    return palette[(selectors >> (6 - 2 * (s % 4))) & 3];
  }
  case TextureFormat::XFB:
  {
    // Rows of the untiled frame are width * 2 bytes apart, as the bulk decoder reads them.
    const u64 group = (u64{t} * (u64{image_width} + 1) + (s & ~1u)) * 2;
    // Two texels share four bytes, luma, U, luma, V. For s = 3 the group starts at texel 2 and the
    // luma is its third byte.
    const u8 luma = ReadByte(src, group + (s & 1) * 2);
    return DecodeYUVTexel(luma, ReadByte(src, group + 1), ReadByte(src, group + 3));
  }
  default:
    return 0;
  }
}

bool HasDecoder(TextureFormat format)
{
  return FindLayout(format) != nullptr;
}

bool FitsImage(std::span<u8> dst, int width, int height)
{
  // The sign tests must precede the casts, which would turn a negative size into a huge one.
  // Dividing the span's size leaves a product of two non-negative ints, which cannot overflow a
  // u64.
  return width >= 0 && height >= 0 &&
         dst.size() / 4 >= static_cast<u64>(width) * static_cast<u64>(height);
}

// Runs a block decoder on a whole-block image whose source holds `src_bytes`, padding the
// source with zeros or the image to whole blocks where the guest's sizes fall short.
template <typename DecodeBlocks>
void DecodePadded(std::span<u8> dst, int width, int height, int block_width, int block_height,
                  std::span<const u8> src, u64 src_bytes, DecodeBlocks&& decode_blocks)
{
  // Rounds up to a multiple of the block size: width 10 with blocks of 8 gives 17 / 8 * 8 = 16.
  const int padded_width = (width + block_width - 1) / block_width * block_width;
  const int padded_height = (height + block_height - 1) / block_height * block_height;
  std::vector<u8> padded_src;
  const u8* source = src.data();
  // The decoder takes a bare pointer and cannot see where the source ends, so a short source is
  // copied into a zero-filled buffer of the full size; a long enough one is read in place.
  if (src.size() < src_bytes)
  {
    padded_src.assign(src_bytes, 0);
    std::copy(src.begin(), src.end(), padded_src.begin());
    source = padded_src.data();
  }
  if (padded_width == width && padded_height == height)
  {
    decode_blocks(dst.data(), source, width, height);
    return;
  }
  // The decoder works in whole blocks with rows as long as the padded width, which would not fit
  // the caller's image. It fills a scratch image instead, and the loop keeps the visible part: at
  // width 10, the first 40 bytes of each 64-byte row.
  std::vector<u8> image(static_cast<size_t>(padded_width) * padded_height * 4);
  decode_blocks(image.data(), source, padded_width, padded_height);
  for (int y = 0; y < height; ++y)
  {
    std::copy_n(image.begin() + static_cast<size_t>(y) * padded_width * 4,
                static_cast<size_t>(width) * 4, dst.begin() + static_cast<size_t>(y) * width * 4);
  }
}
} // namespace

bool Decode(std::span<u8> dst, std::span<const u8> src, int width, int height, TextureFormat format,
            std::span<const u8> tlut, TLUTFormat tlut_format)
{
  if (!FitsImage(dst, width, height))
    return false;
  // An empty image counts as success, and returning here also skips the overlay.
  if (width == 0 || height == 0)
    return true;
  if (!HasDecoder(format))
  {
    _TexDecoder_DecodeImpl(dst.data(), src.data(), width, height, format, tlut.data(), tlut_format);
  }
  else if (format == TextureFormat::XFB)
  {
    // The rows are taken as packed with no gap, two bytes per texel.
    DecodeXFB(dst, src, width, height, width * 2);
  }
  else
  {
    const int block_width = static_cast<int>(GetBlockWidthInTexels(format));
    const int block_height = static_cast<int>(GetBlockHeightInTexels(format));
    // Counts the blocks the image touches: 10 x 5 in RGB565 is 3 * 2 = 6 blocks, so 192 source
    // bytes are needed. The u64 casts come before the multiplication to keep it from overflowing.
    const u64 blocks = u64((width + block_width - 1) / block_width) *
                       u64((height + block_height - 1) / block_height);
    const u64 block_bytes = format == TextureFormat::RGBA8 ? 64 : 32;
    // Indexed formats may reach any entry of their palette: a short one is padded with zeros.
    std::vector<u8> padded_tlut;
    // This is 0 for formats without a palette, so the test below is false and whatever span was
    // passed goes on untouched.
    const u32 palette_size = GetPaletteSize(format);
    const u8* palette = tlut.data();
    if (tlut.size() < palette_size)
    {
      padded_tlut.assign(palette_size, 0);
      std::copy(tlut.begin(), tlut.end(), padded_tlut.begin());
      palette = padded_tlut.data();
    }
    // The lambda captures by reference and padded_tlut lives in the enclosing scope, so the
    // palette pointer stays valid through the call, which runs the lambda before it returns.
    DecodePadded(dst, width, height, block_width, block_height, src, blocks * block_bytes,
                 [&](u8* out, const u8* source, int w, int h)
                 { _TexDecoder_DecodeImpl(out, source, w, h, format, palette, tlut_format); });
  }
  // Must come after the texels are written, or they would cover the text. It works on the final
  // image with its real size, not on the padded one.
  if (IsFormatOverlayEnabled())
    DrawOverlay(dst, width, height, format);
  return true;
}

bool DecodeRGBA8FromTmem(std::span<u8> dst, std::span<const u8> src_ar, std::span<const u8> src_gb,
                         int width, int height)
{
  if (!FitsImage(dst, width, height))
    return false;
  if (width == 0 || height == 0)
    return true;
  // The two banks interleave into the one-buffer block layout, which the RGBA8 loop decodes.
  const int blocks_per_row = (width + 3) / 4;
  const u64 blocks = u64(blocks_per_row) * u64((height + 3) / 4);
  // Each bank supplies 32 bytes of every 64-byte block. For block 2, bytes 64 to 95 of the AR bank
  // go to 128 and those of the GB bank to 160. Bytes missing from a bank become zero here, so
  // DecodePadded is left to deal only with partial blocks.
  std::vector<u8> joined(blocks * 64);
  for (u64 block = 0; block < blocks; ++block)
  {
    for (u64 i = 0; i < 32; ++i)
    {
      joined[block * 64 + i] = ReadByte(src_ar, block * 32 + i);
      joined[block * 64 + 32 + i] = ReadByte(src_gb, block * 32 + i);
    }
  }
  DecodePadded(dst, width, height, 4, 4, joined, joined.size(),
               [](u8* out, const u8* source, int w, int h) {
                 // RGBA8 uses no palette; the null pointer and IA8 merely fill the parameters.
                 _TexDecoder_DecodeImpl(out, source, w, h, TextureFormat::RGBA8, nullptr,
                                        TLUTFormat::IA8);
               });
  return true;
}

bool DecodeXFB(std::span<u8> dst, std::span<const u8> src, u32 width, u32 height, u32 stride)
{
  // A width or height above the largest int turns negative in the cast and is refused before
  // anything is written.
  if (static_cast<int>(width) < 0 || static_cast<int>(height) < 0 ||
      !FitsImage(dst, static_cast<int>(width), static_cast<int>(height)))
  {
    return false;
  }
  for (u32 y = 0; y < height; ++y)
  {
    u8* out = dst.data() + static_cast<size_t>(y) * width * 4;
    // Computed in u64 so that a large stride times the row number does not wrap.
    const u64 row = u64{y} * stride;
    u32 x = 0;
#if defined(__SSE2__)
    // Four texels at a time, each as DecodeYUVTexel computes it: the same single-precision
    // operations in the same order, truncated and clamped to a byte.
    const __m128i zero = _mm_setzero_si128();
    const auto to_bytes = [&zero](__m128 value)
    {
      // The conversion truncates toward zero, and the two saturating packs then clamp to 0..255:
      // 300 becomes 255 and -5 becomes 0. The unpacks widen each byte back to a 32-bit lane, ready
      // for shifting into place.
      const __m128i words = _mm_packs_epi32(_mm_cvttps_epi32(value), zero);
      return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_packus_epi16(words, zero), zero), zero);
    };
    // Needs four more texels in the row and eight more source bytes. Whatever is left goes to the
    // scalar loop, which continues from the same x; as x is then a multiple of 4, it starts on a
    // pair. Width 10 takes 0 to 7 here and 8 and 9 below.
    for (; x + 4 <= width && row + u64{x} * 2 + 8 <= src.size(); x += 4)
    {
      u8 g[8];
      std::memcpy(g, src.data() + row + u64{x} * 2, 8);
      const __m128 luma =
          _mm_cvtepi32_ps(_mm_setr_epi32(g[0] - 16, g[2] - 16, g[4] - 16, g[6] - 16));
      // Each U and V value is repeated because two neighbouring texels share it.
      const __m128 u =
          _mm_cvtepi32_ps(_mm_setr_epi32(g[1] - 128, g[1] - 128, g[5] - 128, g[5] - 128));
      const __m128 v =
          _mm_cvtepi32_ps(_mm_setr_epi32(g[3] - 128, g[3] - 128, g[7] - 128, g[7] - 128));
      using namespace YUVToRGB;
      const __m128 y_term = _mm_mul_ps(_mm_set1_ps(kLuma), luma);
      const __m128 r = _mm_add_ps(y_term, _mm_mul_ps(_mm_set1_ps(kRedV), v));
      const __m128 gr = _mm_sub_ps(_mm_sub_ps(y_term, _mm_mul_ps(_mm_set1_ps(kGreenU), u)),
                                   _mm_mul_ps(_mm_set1_ps(kGreenV), v));
      const __m128 b = _mm_add_ps(y_term, _mm_mul_ps(_mm_set1_ps(kBlueU), u));
      // Red stays in the low byte, green and blue move up by 8 and 16 bits, and the constant is
      // 0xFF000000, an opaque alpha.
      const __m128i rgba =
          _mm_or_si128(_mm_or_si128(to_bytes(r), _mm_slli_epi32(to_bytes(gr), 8)),
                       _mm_or_si128(_mm_slli_epi32(to_bytes(b), 16), _mm_set1_epi32(-16777216)));
      // An unaligned store, since nothing requires the destination span to be aligned to 16 bytes.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4), rgba);
    }
#endif
    for (; x < width; x += 2)
    {
      const u64 group = row + u64{x} * 2;
      u8 yuyv[4];
      // The direct copy needs all four bytes; a group cut by the end of the source is read byte by
      // byte, with zeros for the rest.
      if (group + 4 <= src.size())
        std::memcpy(yuyv, src.data() + group, 4);
      else
        for (u32 i = 0; i < 4; ++i)
          yuyv[i] = ReadByte(src, group + i);
      StoreTexel(out + x * 4, DecodeYUVTexel(yuyv[0], yuyv[1], yuyv[3]));
      // With an odd width the last pair has only one texel inside the row; writing the second
      // would spill into the next row or past the image.
      if (x + 1 < width)
        StoreTexel(out + x * 4 + 4, DecodeYUVTexel(yuyv[2], yuyv[1], yuyv[3]));
    }
  }
  return true;
}

// Leaves dst untouched for a format without a decoder. The coordinates are neither wrapped nor
// clamped here, so they must already lie inside the image.
void DecodeTexel(u8* dst, std::span<const u8> src, int s, int t, int image_width,
                 TextureFormat format, std::span<const u8> tlut, TLUTFormat tlut_format)
{
  if (!HasDecoder(format))
    return;
  StoreTexel(dst, DecodeTexelWord(src, static_cast<u32>(s), static_cast<u32>(t),
                                  static_cast<u32>(image_width), format, tlut, tlut_format));
}

void DecodeTexelRGBA8FromTmem(u8* dst, std::span<const u8> src_ar, std::span<const u8> src_gb,
                              int s, int t, int image_width)
{
  // The block size is 32, not 64, because each bank holds only its half of a block. One offset
  // then serves both banks: index 5 of block 2 is at 64 + 10 = 74, with A and R at 74 and 75 of
  // one bank, G and B at 74 and 75 of the other.
  const TexelPlace place =
      Locate(static_cast<u32>(s), static_cast<u32>(t), static_cast<u32>(image_width), 4, 4, 32);
  const u64 offset = place.block_offset + place.index * 2;
  StoreTexel(dst, MakeRGBA(ReadByte(src_ar, offset + 1), ReadByte(src_gb, offset),
                           ReadByte(src_gb, offset + 1), ReadByte(src_ar, offset)));
}

u32 DecodePaletteEntry(u16 raw, TLUTFormat tlut_format)
{
  // The low half is the byte stored first, so 0x3412 is passed on as 0x12, then 0x34.
  return DecodePaletteBytes(raw & 0xFF, raw >> 8, tlut_format);
}

u32 DecodeRGB5A3Value(u16 value)
{
  return DecodeRGB5A3Rule(value);
}
} // namespace TextureDecoder

namespace TextureDecoder
{
namespace
{
constexpr int kGlyphRows = 10;
// Room for the widest strokes, 8 columns, plus the blank column that separates letters.
constexpr int kGlyphBytesPerRow = 9;
using Glyph = std::array<u8, kGlyphRows * kGlyphBytesPerRow>;

// The strokes ('#') of rows 1 to 7 of each glyph; a glyph is one column wider than its strokes.
// Order: '0'-'9', the blank, 'A'-'Z', 'a'-'z', '(', ')'.
constexpr std::array<std::array<std::string_view, 7>, 65> s_glyph_strokes{{
    {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."},
    {".#.", "##.", ".#.", ".#.", ".#.", ".#.", "###"},
    {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"},
    {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."},
    {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."},
    {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."},
    {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."},
    {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."},
    {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."},
    {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."},
    {".", ".", ".", ".", ".", ".", "."},
    {"..##..", ".#..#.", "#....#", "#....#", "######", "#....#", "#....#"},
    {"#####.", "#....#", "#....#", "#####.", "#....#", "#....#", "#####."},
    {".####.", "#....#", "#.....", "#.....", "#.....", "#....#", ".####."},
    {"####..", "#...#.", "#....#", "#....#", "#....#", "#...#.", "####.."},
    {"######", "#.....", "#.....", "#####.", "#.....", "#.....", "######"},
    {"######", "#.....", "#.....", "#####.", "#.....", "#.....", "#....."},
    {".####.", "#....#", "#.....", "#..###", "#....#", "#....#", ".####."},
    {"#....#", "#....#", "#....#", "######", "#....#", "#....#", "#....#"},
    {"##", "##", "##", "##", "##", "##", "##"},
    {"....##", ".....#", ".....#", ".....#", "#....#", "#....#", ".####."},
    {"#...#.", "#..#..", "#.#...", "##....", "#.#...", "#..#..", "#...#."},
    {"#.....", "#.....", "#.....", "#.....", "#.....", "#.....", "######"},
    {"#......#", "##....##", "#.#..#.#", "#..##..#", "#......#", "#......#", "#......#"},
    {"#....#", "##...#", "#.#..#", "#..#.#", "#...##", "#....#", "#....#"},
    {".####.", "#....#", "#....#", "#....#", "#....#", "#....#", ".####."},
    {"#####.", "#....#", "#....#", "#####.", "#.....", "#.....", "#....."},
    {".####.", "#....#", "#....#", "#....#", "#..#.#", "#...#.", ".###.#"},
    {"#####.", "#....#", "#....#", "#####.", "#..#..", "#...#.", "#....#"},
    {".####.", "#....#", "#.....", ".####.", ".....#", "#....#", ".####."},
    {"######", "..##..", "..##..", "..##..", "..##..", "..##..", "..##.."},
    {"#....#", "#....#", "#....#", "#....#", "#....#", "#....#", ".####."},
    {"#....#", "#....#", "#....#", "#....#", ".#..#.", ".#..#.", "..##.."},
    {"#......#", "#......#", "#......#", "#......#", "#..##..#", "#.#..#.#", ".#....#."},
    {"#....#", ".#..#.", "..##..", "..##..", "..##..", ".#..#.", "#....#"},
    {"#....#", ".#..#.", "..##..", "..##..", "..##..", "..##..", "..##.."},
    {"######", "....#.", "...#..", "..#...", ".#....", "#.....", "######"},
    {".....", ".....", ".###.", "....#", ".####", "#...#", ".####"},
    {"#....", "#....", "####.", "#...#", "#...#", "#...#", "####."},
    {".....", ".....", ".###.", "#....", "#....", "#....", ".###."},
    {"....#", "....#", ".####", "#...#", "#...#", "#...#", ".####"},
    {".....", ".....", ".###.", "#...#", "#####", "#....", ".###."},
    {"..##.", ".#...", "####.", ".#...", ".#...", ".#...", ".#..."},
    {".....", ".....", ".####", "#...#", ".####", "....#", ".###."},
    {"#....", "#....", "####.", "#...#", "#...#", "#...#", "#...#"},
    {"#.", "..", "#.", "#.", "#.", "#.", "##"},
    {"...#.", ".....", "...#.", "...#.", "...#.", "#..#.", ".##.."},
    {"#....", "#....", "#..#.", "#.#..", "##...", "#.#..", "#..#."},
    {"#.", "#.", "#.", "#.", "#.", "#.", "##"},
    {"......", "......", "##.##.", "#.#..#", "#.#..#", "#.#..#", "#.#..#"},
    {".....", ".....", "####.", "#...#", "#...#", "#...#", "#...#"},
    {".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###."},
    {".....", ".....", "####.", "#...#", "####.", "#....", "#...."},
    {".....", ".....", ".####", "#...#", ".####", "....#", "....#"},
    {".....", ".....", "#.##.", "##..#", "#....", "#....", "#...."},
    {".....", ".....", ".####", "#....", ".###.", "....#", "####."},
    {".#...", ".#...", "####.", ".#...", ".#...", ".#..#", "..##."},
    {".....", ".....", "#...#", "#...#", "#...#", "#...#", ".####"},
    {".....", ".....", "#...#", "#...#", "#...#", ".#.#.", "..#.."},
    {"......", "......", "#....#", "#....#", "#.##.#", "##..##", "#....#"},
    {".....", ".....", "#...#", ".#.#.", "..#..", ".#.#.", "#...#"},
    {".....", ".....", "#...#", "#...#", ".####", "....#", ".###."},
    {".....", ".....", "#####", "...#.", "..#..", ".#...", "#####"},
    {"..#", ".#.", "#..", "#..", "#..", ".#.", "..#"},
    {"#..", ".#.", "..#", "..#", "..#", ".#.", "#.."},
}};

// 0 is a stroke, 255 the background, 'x' ends a row.
constexpr std::array<Glyph, 65> BuildFont()
{
  std::array<Glyph, 65> font{};
  for (size_t g = 0; g < font.size(); ++g)
  {
    // Taken from the first row alone, so all seven strings of a glyph must have the same length.
    const size_t width = s_glyph_strokes[g][0].size() + 1;
    for (size_t row = 0; row < kGlyphRows; ++row)
    {
      for (size_t column = 0; column < kGlyphBytesPerRow; ++column)
      {
        u8 byte = 'x';
        if (column < width)
        {
          // The row tests come before the lookup with row - 1, and column + 1 < width keeps the
          // index inside the string. They also leave rows 0, 8 and 9 and the last column as
          // background.
          const bool stroke = row >= 1 && row <= 7 && column + 1 < width &&
                              s_glyph_strokes[g][row - 1][column] == '#';
          byte = stroke ? 0 : 255;
        }
        font[g][row * kGlyphBytesPerRow + column] = byte;
      }
    }
  }
  return font;
}
constexpr std::array<Glyph, 65> s_font = BuildFont();

// Maps a character to its position in s_glyph_strokes, so both must change together: 'C' gives 13,
// 'b' gives 38. Characters without a glyph use the blank at 10.
constexpr std::array<u8, 256> BuildCharacterMap()
{
  std::array<u8, 256> map{};
  for (size_t c = 0; c < map.size(); ++c)
  {
    if (c >= '0' && c <= '9')
      map[c] = static_cast<u8>(c - '0');
    else if (c >= 'A' && c <= 'Z')
      map[c] = static_cast<u8>(11 + c - 'A');
    else if (c >= 'a' && c <= 'z')
      map[c] = static_cast<u8>(37 + c - 'a');
    else if (c == '(')
      map[c] = 63;
    else if (c == ')')
      map[c] = 64;
    else
      map[c] = 10;
  }
  return map;
}
constexpr std::array<u8, 256> s_character_map = BuildCharacterMap();

// The first 'x' in the top row marks the width; a glyph that fills all nine columns has none.
constexpr int GlyphWidth(const Glyph& glyph)
{
  for (int column = 0; column < kGlyphBytesPerRow; ++column)
  {
    if (glyph[column] == 'x')
      return column;
  }
  return kGlyphBytesPerRow;
}
// Stops the build if the strokes, their order or the character map drift apart: '1' is 3 stroke
// columns plus 1, 'I' is 2 plus 1.
static_assert(GlyphWidth(s_font[10]) == 2 && GlyphWidth(s_font[1]) == 4 &&
              GlyphWidth(s_font[0]) == 6 && GlyphWidth(s_font[s_character_map['I']]) == 3 &&
              GlyphWidth(s_font[s_character_map['M']]) == 9 &&
              GlyphWidth(s_font[s_character_map['W']]) == 9);
} // namespace

void DrawOverlay(std::span<u8> dst, int width, int height, TextureFormat format)
{
  if (!FitsImage(dst, width, height))
    return;
  int x0 = 0;
  int y0 = 0;
  if (IsFormatOverlayCentered())
  {
    // Centres a box of 40 x 10 whatever the length of the name: width 100 starts at 30, while a
    // width of 40 or less starts at 0.
    x0 = (width - std::min(width, 40)) / 2;
    y0 = (height - std::min(height, 10)) / 2;
  }
  for (const char c : FormatName(format))
  {
    // char may be signed, so the cast keeps a byte above 127 from becoming a negative index.
    const Glyph& glyph = s_font[s_character_map[static_cast<u8>(c)]];
    const int glyph_width = GlyphWidth(glyph);
    // Glyph texels past the image's right or bottom edge are cut.
    for (int row = 0; row < kGlyphRows && y0 + row < height; ++row)
    {
      for (int column = 0; column < glyph_width && x0 + column < width; ++column)
      {
        // Strokes are opaque black and the background opaque white, so the label replaces the
        // texels under its whole box.
        const u32 texel = glyph[row * kGlyphBytesPerRow + column] ? 0xFFFFFFFFu : 0xFF000000u;
        StoreTexel(dst.data() + (static_cast<size_t>(y0 + row) * width + x0 + column) * 4, texel);
      }
    }
    // Advances even when the glyph was cut; once x0 reaches the width, the remaining characters
    // draw nothing.
    x0 += glyph_width;
  }
}
} // namespace TextureDecoder
