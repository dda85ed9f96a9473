/*
 * Answers size and layout questions about texture and EFB copy formats from two tables indexed by
 * the format's value, and holds the texture memory and the overlay flags. The public getters look
 * a format up through FindLayout or FindCopyLayout, which return null for a value without a
 * layout. A getter then raises an alert and returns a usable fallback, so callers always get an
 * answer.
 */
#include "VideoCommon/TextureDecoder.h"

#include <fmt/format.h>

#include "Common/MsgHandler.h"

alignas(16) std::array<u8, TMEM_SIZE> s_tex_mem{};

namespace
{
// The block layout of the texture formats, indexed by value; nibbles 0 marks a value without one.
struct FormatLayout
{
  u8 block_width;
  u8 block_height;
  u8 nibbles;
};
// The order must follow the enum values. Width times height times nibbles, halved, gives the bytes
// of a block: 8 * 8 * 1 / 2 = 32 for I4 and 4 * 4 * 8 / 2 = 64 for RGBA8.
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

const FormatLayout* FindLayout(TextureFormat format)
{
  const auto index = static_cast<u32>(format);
  // The range check comes first, because a format cast from a register can hold any number.
  if (index >= s_format_layouts.size() || s_format_layouts[index].nibbles == 0)
    return nullptr;
  return &s_format_layouts[index];
}

// The EFB copy formats: block size and the texture format the copied data decodes as.
struct CopyLayout
{
  // A flag of its own is needed because the base of an unused row, I4, is itself a real format.
  bool valid;
  u8 block_width;
  u8 block_height;
  TextureFormat base;
};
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

u32 GetBlockWidthInTexels(TextureFormat format)
{
  if (const FormatLayout* layout = FindLayout(format))
    return layout->block_width;
  PanicAlertFmt("Invalid Texture Format {}! (GetBlockWidthInTexels)", format);
  // The fallbacks of the three texture getters are never zero, so a caller may divide by them.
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
  // With no table row to use, the number is passed on unchanged as a texture format.
  return static_cast<TextureFormat>(format);
}

namespace TextureDecoder
{
namespace
{
bool s_format_overlay_enable = false;
bool s_format_overlay_center = false;
} // namespace

// Halving comes last so that odd nibble counts are not rounded per texel: 8 x 8 texels of I4 are
// 64 nibbles, or 32 bytes. Sizes are not rounded up to whole blocks here, so the caller has to
// pass block-aligned ones.
int GetTextureSizeInBytes(int width, int height, TextureFormat format)
{
  // GetTexelSizeInNibbles raises the warning and counts one nibble for an invalid format.
  const s64 nibbles = GetTexelSizeInNibbles(format);
  // Widened so that no register value overflows the product.
  return static_cast<int>(static_cast<s64>(width) * nibbles * height / 2);
}

// Palette entries take two bytes each, so C8 needs 256 * 2 = 512. Zero means that the format has
// no palette.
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
