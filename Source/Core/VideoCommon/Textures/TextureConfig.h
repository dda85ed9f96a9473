/*
 * Describes a host texture by size, format, usage flags and type, and answers simple questions
 * about that description. The same value serves as the key under which the texture cache pools
 * textures for reuse.
 */
#pragma once

#include "Common/CommonTypes.h"
#include "VideoCommon/Backend/Rectangle.h"

// Host texture formats; the sizes are in AbstractTexture. The block formats are BC1, BC2, BC3
// and BC7.
enum class AbstractTextureFormat : u32
{
  RGBA8 = 0,
  BGRA8 = 1,
  RGB10_A2 = 2,
  RGBA16F = 3,
  DXT1 = 4,
  DXT3 = 5,
  DXT5 = 6,
  BPTC = 7,
  R16 = 8,
  D16 = 9,
  D24_S8 = 10,
  R32F = 11,
  D32F = 12,
  D32F_S8 = 13,
  Undefined = 14,
};

// Single bits that are combined with OR in TextureConfig::flags, so a new flag needs a bit of its
// own.
enum AbstractTextureFlag : u32
{
  AbstractTextureFlag_RenderTarget = 1u << 0,
  AbstractTextureFlag_ComputeImage = 1u << 1,
};

enum class AbstractTextureType : u8
{
  Texture_2DArray = 0,
  Texture_2D = 1,
  Texture_CubeMap = 2,
};

enum class StagingTextureType : u32
{
  Readback = 0,
  Upload = 1,
  Mutable = 2,
};

// What a texture is; compared field by field.
struct TextureConfig
{
  constexpr TextureConfig() = default;
  constexpr TextureConfig(u32 width_, u32 height_, u32 levels_, u32 layers_, u32 samples_,
                          AbstractTextureFormat format_, u32 flags_, AbstractTextureType type_)
      : width(width_), height(height_), levels(levels_), layers(layers_), samples(samples_),
        format(format_), flags(flags_), type(type_)
  {
  }

  // The texture pool is keyed by this type, so a field added here also decides which pooled
  // textures match, and configs that compare equal must hash equal.
  bool operator==(const TextureConfig&) const = default;

  Rectangle GetRect() const;
  Rectangle GetMipRect(u32 level) const;
  u32 GetStride() const;
  u32 GetMipStride(u32 level) const;
  // A sample count of 0 or 1 both mean a plain texture.
  bool IsMultisampled() const { return samples > 1; }
  bool IsRenderTarget() const { return (flags & AbstractTextureFlag_RenderTarget) != 0; }
  bool IsComputeImage() const { return (flags & AbstractTextureFlag_ComputeImage) != 0; }

  u32 width = 0;
  u32 height = 0;
  u32 levels = 1;
  u32 layers = 1;
  u32 samples = 1;
  AbstractTextureFormat format = AbstractTextureFormat::RGBA8;
  u32 flags = 0;
  AbstractTextureType type = AbstractTextureType::Texture_2DArray;
};
