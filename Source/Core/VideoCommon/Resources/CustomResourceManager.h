#pragma once

#include <map>
#include <memory>
#include <string>

#include "VideoCommon/Assets/CustomAssetCache.h"

namespace VideoCommon
{
class DirectFilesystemAssetLibrary;
class TextureResource;

// Owns the custom resources, one per asset id, and the asset cache they draw on. Assets that a
// resource asked for are loaded on the calling thread at the end of each request.
class CustomResourceManager
{
public:
  CustomResourceManager();
  ~CustomResourceManager();
  CustomResourceManager(const CustomResourceManager&) = delete;
  CustomResourceManager& operator=(const CustomResourceManager&) = delete;

  // The resource of the id, created on first request, processed once per call; its data may
  // arrive on a later call. Resources whose files the library saw change load them again.
  TextureResource* GetTextureResource(const std::string& asset_id,
                                      std::shared_ptr<DirectFilesystemAssetLibrary> library);

  // Drops every resource and asset.
  void Reset();

  CustomAssetCache& GetAssetCache() { return *m_asset_cache; }

private:
  void LoadPendingAssets();

  std::unique_ptr<CustomAssetCache> m_asset_cache;
  std::map<std::string, std::unique_ptr<TextureResource>> m_texture_resources;
};

// The console's one manager; the video thread is its only user.
CustomResourceManager& GetCustomResourceManager();
} // namespace VideoCommon
