#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"
#include "VideoCommon/Textures/TextureConfig.h"

namespace VideoCommon
{
// A custom texture as loaded from its files: slices of mip levels, each level in the format its
// file holds it.
class CustomTextureData
{
public:
  struct ArraySlice
  {
    struct Level
    {
      std::vector<u8> data;
      AbstractTextureFormat format = AbstractTextureFormat::RGBA8;
      u32 width = 0;
      u32 height = 0;
      u32 row_length = 0;
    };
    std::vector<Level> m_levels;
  };
  std::vector<ArraySlice> m_slices;
};

// The readers check every size against the bytes the file holds and fail, leaving the output
// as it was, on anything they cannot take whole.
bool LoadDDSTexture(std::span<const u8> file, CustomTextureData::ArraySlice* slice);
bool LoadDDSTexture(CustomTextureData::ArraySlice* slice, const std::filesystem::path& path);
bool LoadPNGTexture(std::span<const u8> file, CustomTextureData::ArraySlice::Level* level);
bool LoadPNGTexture(CustomTextureData::ArraySlice::Level* level, const std::filesystem::path& path);

// Level 0 of every slice must be the native size times one whole factor on both sides.
bool ValidateTextureData(std::string_view asset_id, const CustomTextureData& data, u32 native_width,
                         u32 native_height);
} // namespace VideoCommon
