#pragma once

#include <array>

#include "Common/CommonTypes.h"

constexpr u32 TMEM_SIZE = 1024 * 1024;
constexpr u32 TMEM_LINE_SIZE = 32;

// The GPU's texture memory: palettes and preloaded textures.
alignas(16) extern std::array<u8, TMEM_SIZE> s_tex_mem;

namespace TextureDecoder
{
// The texture-format overlay that decoded textures get when the setting is on.
void SetFormatOverlayOptions(bool enable, bool center);
bool IsFormatOverlayEnabled();
bool IsFormatOverlayCentered();
} // namespace TextureDecoder
