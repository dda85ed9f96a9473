#pragma once

#include <span>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"

namespace Common
{
enum class PngPixelFormat
{
  RGB8 = 0,
  RGBA8 = 1,
};

// Decodes a whole PNG into packed 8-bit RGBA rows (transparency chunk applied to alpha, no gamma
// correction). False on any decoder failure.
bool LoadPNG(std::span<const u8> input, std::vector<u8>* data_out, u32* width_out, u32* height_out);

bool SavePNG(const std::string& path, const u8* pixels, PngPixelFormat format, u32 width,
             u32 height, u32 stride, int level);

// Saves the first three bytes of every 4-byte pixel as an RGB PNG.
bool SaveRGBAAsRGBPNG(const std::string& path, const u8* pixels, u32 width, u32 height, u32 stride,
                      int level);

// 4x4-tiled big-endian RGB5A3 (banner pixels) to opaque 0xAARRGGBB, colours darkened by alpha.
void DecodeRGB5A3Tiles(u32* destination, const u16* source, u32 width, u32 height);
} // namespace Common
