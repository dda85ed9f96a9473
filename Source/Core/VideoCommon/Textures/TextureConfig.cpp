/*
 * Works out the rectangle and row stride of a texture, or of one of its mip levels, from its size
 * and format.
 */
#include "VideoCommon/Textures/TextureConfig.h"

#include <algorithm>

#include "VideoCommon/Backend/AbstractTexture.h"

namespace
{
// A mip level's size; levels past the last still measure one texel.
u32 MipSize(u32 size, u32 level)
{
  // Shifting a u32 by 32 or more is undefined, hence the guard; width 5 gives 5, 2, 1, 1.
  return level < 32 ? std::max(size >> level, 1u) : 1u;
}
} // namespace

Rectangle TextureConfig::GetRect() const
{
  return {0, 0, static_cast<int>(width), static_cast<int>(height)};
}

Rectangle TextureConfig::GetMipRect(u32 level) const
{
  return {0, 0, static_cast<int>(MipSize(width, level)), static_cast<int>(MipSize(height, level))};
}

u32 TextureConfig::GetStride() const
{
  return AbstractTexture::CalculateStrideForFormat(format, width);
}

u32 TextureConfig::GetMipStride(u32 level) const
{
  return AbstractTexture::CalculateStrideForFormat(format, MipSize(width, level));
}
