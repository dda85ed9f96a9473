#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"

namespace InputCommon
{
// Row-major 8-bit RGBA pixels; each u32 holds the bytes R, G, B, A in memory order.
struct RgbaImage
{
  std::vector<u32> pixels;
  u32 width = 0;
  u32 height = 0;
};

// A rectangle of an image: left and top inclusive, right and bottom exclusive.
struct ImageRegion
{
  u32 left = 0;
  u32 top = 0;
  u32 right = 0;
  u32 bottom = 0;
};

// Empty when the file cannot be read whole or is not a PNG.
std::optional<RgbaImage> LoadRgbaImage(const std::string& path);
bool SaveRgbaImage(const std::string& path, const RgbaImage& image);

// Copies the source region into the destination region when both have the same size and lie
// inside their images; otherwise copies nothing.
void CopyImageRegion(const RgbaImage& src, RgbaImage& dst, const ImageRegion& src_region,
                     const ImageRegion& dst_region);

RgbaImage ResizeNearest(const RgbaImage& image, u32 width, u32 height);
// Scaled to fit width x height with its aspect ratio kept, centred on `fill`.
RgbaImage ResizeNearestLetterboxed(const RgbaImage& image, u32 width, u32 height, u32 fill);
} // namespace InputCommon
