#pragma once

#include <array>
#include <span>
#include <string>

#include "Common/CommonTypes.h"
#include "VideoCommon/Backend/EnumFormatter.h"

constexpr u32 TMEM_SIZE = 1024 * 1024;
constexpr u32 TMEM_LINE_SIZE = 32;

// The GPU's texture memory: palettes and preloaded textures.
alignas(16) extern std::array<u8, TMEM_SIZE> s_tex_mem;

// The guest GPU's texture formats; 7, 11, 12 and 13 name none.
enum class TextureFormat : u32
{
  I4 = 0,
  I8 = 1,
  IA4 = 2,
  IA8 = 3,
  RGB565 = 4,
  RGB5A3 = 5,
  RGBA8 = 6,
  C4 = 8,
  C8 = 9,
  C14X2 = 10,
  CMPR = 14,
  // The external framebuffer's YUYV rows, decoded like a texture but never named as one.
  XFB = 15,
};
template <> struct fmt::formatter<TextureFormat> : EnumFormatter<TextureFormat::CMPR>
{
  constexpr formatter()
      : EnumFormatter({"I4", "I8", "IA4", "IA8", "RGB565", "RGB5A3", "RGBA8", nullptr, "C4", "C8",
                       "C14X2", nullptr, nullptr, nullptr, "CMPR"})
  {
  }
};

// The format of one 16-bit big-endian palette entry.
enum class TLUTFormat : u32
{
  IA8 = 0,
  RGB565 = 1,
  RGB5A3 = 2,
};
template <> struct fmt::formatter<TLUTFormat> : EnumFormatter<TLUTFormat::RGB5A3>
{
  constexpr formatter() : EnumFormatter({"IA8", "RGB565", "RGB5A3"}) {}
};

// The destination format of a copy out of the embedded framebuffer.
enum class EFBCopyFormat : u32
{
  R4 = 0,
  R8_1 = 1,
  RA4 = 2,
  RA8 = 3,
  RGB565 = 4,
  RGB5A3 = 5,
  RGBA8 = 6,
  A8 = 7,
  R8 = 8,
  G8 = 9,
  B8 = 10,
  RG8 = 11,
  GB8 = 12,
  XFB = 15,
};
template <> struct fmt::formatter<EFBCopyFormat> : EnumFormatter<EFBCopyFormat::GB8>
{
  constexpr formatter()
      : EnumFormatter({"R4/I4/Z4", "R8/I8/Z8H (?)", "RA4/IA4", "RA8/IA8 (Z16 too?)", "RGB565",
                       "RGB5A3", "RGBA8", "A8", "R8/I8/Z8H", "G8/Z8M", "B8/Z8L",
                       "RG8/Z16R (Note: G and R are reversed)", "GB8/Z16L"})
  {
  }
};

// Block layout of each format; an invalid value raises a warning and gives the stated default.
u32 GetBlockWidthInTexels(TextureFormat format);
u32 GetBlockHeightInTexels(TextureFormat format);
u32 GetTexelSizeInNibbles(TextureFormat format);
u32 GetEFBCopyBlockWidthInTexels(EFBCopyFormat format);
u32 GetEFBCopyBlockHeightInTexels(EFBCopyFormat format);
// The texture format that the data a copy writes is decoded as.
TextureFormat GetEFBCopyBaseFormat(EFBCopyFormat format);

namespace TextureDecoder
{
// width * nibbles * height / 2, the multiplication by the texel size first.
int GetTextureSizeInBytes(int width, int height, TextureFormat format);
// 32, 512 or 32768 for the indexed formats, 0 for every other value.
u32 GetPaletteSize(TextureFormat format);
// The plain display form, e.g. "RGB565 (4)".
std::string FormatName(TextureFormat format);

// Bulk decoding into width x height RGBA8 texels (R, G, B, A in memory, row stride = width).
// Guest sizes that are not whole blocks decode the blocks they touch and keep the texels inside
// the image; source and palette bytes past the ends of their spans read as zero. Returns false,
// writing nothing, when the destination cannot hold the image or a size is negative.
bool Decode(std::span<u8> dst, std::span<const u8> src, int width, int height, TextureFormat format,
            std::span<const u8> tlut, TLUTFormat tlut_format);
// RGBA8 whose AR and GB halves lie in the two banks of texture memory; no overlay.
bool DecodeRGBA8FromTmem(std::span<u8> dst, std::span<const u8> src_ar, std::span<const u8> src_gb,
                         int width, int height);
// YUYV rows `stride` bytes apart into RGBA8.
bool DecodeXFB(std::span<u8> dst, std::span<const u8> src, u32 width, u32 height, u32 stride);

// One texel at (s, t) into dst[0..3], reading only its own bytes; image_width is the width minus
// one, as the texture registers hold it.
void DecodeTexel(u8* dst, std::span<const u8> src, int s, int t, int image_width,
                 TextureFormat format, std::span<const u8> tlut, TLUTFormat tlut_format);
void DecodeTexelRGBA8FromTmem(u8* dst, std::span<const u8> src_ar, std::span<const u8> src_gb,
                              int s, int t, int image_width);

// A palette entry as a host u16 read of its two stored bytes (the first stored byte in the low
// half here), to an RGBA8 word; 0 for an invalid palette format.
u32 DecodePaletteEntry(u16 raw, TLUTFormat tlut_format);
// An RGB5A3 value already in host order, to an RGBA8 word.
u32 DecodeRGB5A3Value(u16 value);

// Writes the format's name into a decoded width x height image (the format overlay).
void DrawOverlay(std::span<u8> dst, int width, int height, TextureFormat format);

// The texture-format overlay that decoded textures get when the setting is on.
void SetFormatOverlayOptions(bool enable, bool center);
bool IsFormatOverlayEnabled();
bool IsFormatOverlayCentered();
} // namespace TextureDecoder
