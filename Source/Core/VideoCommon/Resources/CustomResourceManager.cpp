/*
 * Serves texture resources by asset id. A request first restarts the resources whose files
 * changed, then runs the tasks of the requested one, and last loads the assets marked pending on
 * the way.
 */
#include "VideoCommon/Resources/CustomResourceManager.h"

#include <set>
#include <string>
#include <utility>

#include "VideoCommon/Assets/DirectFilesystemAssetLibrary.h"
#include "VideoCommon/Resources/TextureResource.h"

namespace VideoCommon
{
CustomResourceManager::CustomResourceManager() : m_asset_cache(std::make_unique<CustomAssetCache>())
{
}

CustomResourceManager::~CustomResourceManager() = default;

TextureResource*
CustomResourceManager::GetTextureResource(const std::string& asset_id,
                                          std::shared_ptr<DirectFilesystemAssetLibrary> library)
{
  for (const std::string& changed :
       library ? library->TakeChangedAssets() : std::set<std::string>{})
  {
    if (const auto found = m_texture_resources.find(changed); found != m_texture_resources.end())
      found->second->OnAssetChanged();
  }
  auto it = m_texture_resources.find(asset_id);
  if (it == m_texture_resources.end())
  {
    // Only a new resource takes the library; an existing one keeps the library it was created
    // with.
    it = m_texture_resources
             .emplace(asset_id, std::make_unique<TextureResource>(Resource::ResourceContext{
                                    asset_id, std::move(library), m_asset_cache.get()}))
             .first;
  }
  TextureResource* resource = it->second.get();
  resource->Process();
  // Runs after Process, so data loaded here is collected by the next request for the resource.
  LoadPendingAssets();
  return resource;
}

void CustomResourceManager::Reset()
{
  // Resources go first, since each holds a raw pointer to the cache replaced below.
  m_texture_resources.clear();
  m_asset_cache = std::make_unique<CustomAssetCache>();
}

void CustomResourceManager::LoadPendingAssets()
{
  for (CustomAsset* asset : m_asset_cache->TakePendingAssets())
    asset->Load();
}

CustomResourceManager& GetCustomResourceManager()
{
  static CustomResourceManager manager;
  return manager;
}
} // namespace VideoCommon
