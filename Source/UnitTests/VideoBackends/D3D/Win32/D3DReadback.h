#pragma once

#include <memory>

#include "Common/CommonTypes.h"
#include "VideoBackends/D3D/DXTexture.h"

// One 32-bit texel of a texture's first level, read back through a readback staging texture.
inline u32 ReadTexel32(const D3D::DXTexture& texture, u32 x, u32 y)
{
  const TextureConfig config(texture.GetWidth(), texture.GetHeight(), 1, 1, 1, texture.GetFormat(),
                             0, AbstractTextureType::Texture_2DArray);
  std::unique_ptr<D3D::DXStagingTexture> staging =
      D3D::DXStagingTexture::Create(StagingTextureType::Readback, config);
  if (!staging)
    return 0xDEADBEEF;
  staging->CopyFromTexture(&texture, 0, 0);
  u32 value = 0;
  staging->ReadTexel(x, y, &value);
  return value;
}
