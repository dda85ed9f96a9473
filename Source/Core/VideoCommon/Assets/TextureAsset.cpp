/*
 * Loads a texture through the asset's library and passes the finished data to the base class,
 * returning the byte total of all levels in all slices, or 0 on failure.
 */
#include "VideoCommon/Assets/TextureAsset.h"

#include <memory>

#include "Common/Logging/Log.h"
#include "VideoCommon/Assets/DirectFilesystemAssetLibrary.h"

namespace VideoCommon
{
std::size_t TextureAsset::Load()
{
  auto data = std::make_shared<CustomTextureData>();
  if (!m_owning_library->LoadTexture(m_asset_id, data.get()))
  {
    SetLoadFailed();
    return 0;
  }
  std::size_t bytes = 0;
  for (const CustomTextureData::ArraySlice& slice : data->m_slices)
    for (const CustomTextureData::ArraySlice::Level& level : slice.m_levels)
      bytes += level.data.size();
  SetData(std::move(data));
  return bytes;
}
} // namespace VideoCommon
