/*
 * Loads, saves, copies and scales RGBA images held as one u32 per pixel in row order. Both resize
 * functions pick nearest source pixels; the letterboxed one scales to a smaller size and then
 * places the result with CopyImageRegion. Regions may have swapped corners, and their right and
 * bottom edges are exclusive.
 */
#include "InputCommon/DynamicInputTextures/ImageOperations.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Common/FileSystem/IOFile.h"
#include "Common/Formats/Image.h"

namespace InputCommon
{
namespace
{
u32 RegionWidth(const ImageRegion& region)
{
  // Subtracting the smaller edge from the larger keeps the unsigned result from wrapping when the
  // corners are swapped.
  return region.right > region.left ? region.right - region.left : region.left - region.right;
}

u32 RegionHeight(const ImageRegion& region)
{
  return region.bottom > region.top ? region.bottom - region.top : region.top - region.bottom;
}

bool RegionInside(const ImageRegion& region, const RgbaImage& image)
{
  const u64 left = std::min(region.left, region.right);
  const u64 top = std::min(region.top, region.bottom);
  return left + RegionWidth(region) <= image.width && top + RegionHeight(region) <= image.height;
}

// trunc(index / (target - 1) x source), clamped to the last source index.
u32 NearestIndex(u32 index, u32 target, u32 source)
{
  // A single target pixel takes the first source pixel; this also avoids dividing by zero.
  if (target <= 1)
    return 0;
  // With target 4 and source 8, indexes 0 to 3 give 0, 2, 5 and 8, and the clamp turns the 8 into
  // 7. `source` must not be 0, or source - 1 would wrap.
  const double scaled = static_cast<double>(index) / (target - 1) * source;
  return std::min(static_cast<u32>(scaled), source - 1);
}
} // namespace

std::optional<RgbaImage> LoadRgbaImage(const std::string& path)
{
  File::IOFile file(path, "rb");
  if (!file.IsOpen())
    return std::nullopt;
  std::vector<u8> bytes(file.GetSize());
  if (!file.ReadBytes(bytes.data(), bytes.size()))
    return std::nullopt;

  std::vector<u8> data;
  RgbaImage image;
  if (!Common::LoadPNG(bytes, &data, &image.width, &image.height))
    return std::nullopt;
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
  // The copy below needs exactly four bytes per pixel, so any other decoded size is refused.
  if (data.size() != image.pixels.size() * sizeof(u32))
    return std::nullopt;
  std::memcpy(image.pixels.data(), data.data(), data.size());
  return image;
}

bool SaveRgbaImage(const std::string& path, const RgbaImage& image)
{
  return Common::SavePNG(path, reinterpret_cast<const u8*>(image.pixels.data()),
                         Common::PngPixelFormat::RGBA8, image.width, image.height, image.width * 4,
                         6);
}

// Does nothing, without reporting it, when the sizes differ or either region leaves its image.
// Swapped corners are put in order, so they do not mirror the pixels.
void CopyImageRegion(const RgbaImage& src, RgbaImage& dst, const ImageRegion& src_region,
                     const ImageRegion& dst_region)
{
  const u32 width = RegionWidth(src_region);
  const u32 height = RegionHeight(src_region);
  if (width != RegionWidth(dst_region) || height != RegionHeight(dst_region))
    return;
  if (!RegionInside(src_region, src) || !RegionInside(dst_region, dst))
    return;

  const u32 src_left = std::min(src_region.left, src_region.right);
  const u32 src_top = std::min(src_region.top, src_region.bottom);
  const u32 dst_left = std::min(dst_region.left, dst_region.right);
  const u32 dst_top = std::min(dst_region.top, dst_region.bottom);
  for (u32 y = 0; y < height; ++y)
  {
    const auto from =
        src.pixels.begin() + (static_cast<std::size_t>(src_top) + y) * src.width + src_left;
    std::copy(from, from + width,
              dst.pixels.begin() + (static_cast<std::size_t>(dst_top) + y) * dst.width + dst_left);
  }
}

RgbaImage ResizeNearest(const RgbaImage& image, u32 width, u32 height)
{
  RgbaImage result;
  result.width = width;
  result.height = height;
  result.pixels.assign(static_cast<std::size_t>(width) * height, 0);
  // An empty source has no pixel to pick, so the result stays all zero.
  if (image.width == 0 || image.height == 0)
    return result;
  for (u32 y = 0; y < height; ++y)
  {
    const u32 row = NearestIndex(y, height, image.height);
    for (u32 x = 0; x < width; ++x)
    {
      const u32 column = NearestIndex(x, width, image.width);
      result.pixels[static_cast<std::size_t>(y) * width + x] =
          image.pixels[static_cast<std::size_t>(row) * image.width + column];
    }
  }
  return result;
}

RgbaImage ResizeNearestLetterboxed(const RgbaImage& image, u32 width, u32 height, u32 fill)
{
  RgbaImage result;
  result.width = width;
  result.height = height;
  result.pixels.assign(static_cast<std::size_t>(width) * height, fill);
  if (image.width == 0 || image.height == 0)
    return result;

  // The height the image would have at full target width. A 100x50 image in a 64x64 target gives
  // 32, so it is drawn 64x32 with y = 16.
  const double full_width_height = static_cast<double>(image.height) / image.width * width;
  u32 scaled_width = width;
  u32 scaled_height = height;
  u32 x = 0;
  u32 y = 0;
  if (height >= full_width_height)
  {
    scaled_height = static_cast<u32>(full_width_height);
    // An odd gap puts the extra row above: a gap of 5 leaves 3 rows on top and 2 below.
    y = static_cast<u32>(std::ceil((height - scaled_height) / 2.0));
  }
  else
  {
    // A 50x100 image in 64x64 would need height 128, so it is drawn 32x64 with x = 16. The min
    // keeps the subtraction below from wrapping.
    scaled_width =
        std::min(width, static_cast<u32>(static_cast<double>(image.width) / image.height * height));
    x = static_cast<u32>(std::ceil((width - scaled_width) / 2.0));
  }

  // A very flat or narrow image can scale to zero rows or columns; the copy then moves nothing and
  // only the fill remains.
  const RgbaImage scaled = ResizeNearest(image, scaled_width, scaled_height);
  CopyImageRegion(scaled, result, {0, 0, scaled_width, scaled_height},
                  {x, y, x + scaled_width, y + scaled_height});
  return result;
}
} // namespace InputCommon
