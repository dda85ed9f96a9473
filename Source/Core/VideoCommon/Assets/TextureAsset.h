#pragma once

#include <cstddef>

#include "VideoCommon/Assets/CustomAsset.h"
#include "VideoCommon/Assets/CustomTextureData.h"

namespace VideoCommon
{
// A texture asset: its file "texture" of the library, a ".dds" or a ".png".
class TextureAsset final : public CustomLoadableAsset<CustomTextureData>
{
public:
  using CustomLoadableAsset::CustomLoadableAsset;

  std::size_t Load() override;
};
} // namespace VideoCommon
