#pragma once

#include <array>

#include "Common/CommonTypes.h"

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
  XFB = 15,
};

namespace TextureDecoder
{
// The texture-format overlay that decoded textures get when the setting is on.
void SetFormatOverlayOptions(bool enable, bool center);
bool IsFormatOverlayEnabled();
bool IsFormatOverlayCentered();
} // namespace TextureDecoder
