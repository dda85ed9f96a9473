/*
 * Keeps one table from asset ids to files and a reverse one from paths to ids. Registering files
 * fills both. Loading reads the first, while the watcher callbacks look up the second and collect
 * ids until TakeChangedAssets fetches them. Each table has its own lock, and the two are not held
 * together.
 */
#include "VideoCommon/Assets/DirectFilesystemAssetLibrary.h"

#include <utility>

#include "Common/Logging/Log.h"
#include "Common/Text/StringUtil.h"
#include "VideoCommon/Assets/CustomTextureData.h"

namespace VideoCommon
{
DirectFilesystemAssetLibrary::~DirectFilesystemAssetLibrary()
{
  // The callbacks use this class's maps and mutex, which are destroyed before the base destructor
  // runs, so watching has to end here.
  StopWatching();
}

void DirectFilesystemAssetLibrary::SetAssetFiles(const AssetID& asset_id, AssetMap asset_files)
{
  {
    std::lock_guard lock(m_asset_id_lock);
    // Copied, not moved: the loop below still reads asset_files.
    m_asset_id_to_files[asset_id] = asset_files;
  }
  std::lock_guard lock(m_path_lock);
  for (const auto& [name, path] : asset_files)
    m_path_to_asset_id[path.generic_string()] = asset_id;
}

DirectFilesystemAssetLibrary::AssetMap
DirectFilesystemAssetLibrary::GetAssetFiles(const AssetID& asset_id) const
{
  std::lock_guard lock(m_asset_id_lock);
  const auto it = m_asset_id_to_files.find(asset_id);
  return it == m_asset_id_to_files.end() ? AssetMap{} : it->second;
}

bool DirectFilesystemAssetLibrary::LoadTexture(const AssetID& asset_id,
                                               CustomTextureData* data) const
{
  // A copy of the map, so no lock is held during the file reads.
  const AssetMap files = GetAssetFiles(asset_id);
  const auto it = files.find("texture");
  if (it == files.end())
  {
    ERROR_LOG_FMT(VIDEO, "Asset '{}' has no texture file", asset_id);
    return false;
  }
  const std::filesystem::path& path = it->second;
  CustomTextureData::ArraySlice slice;
  std::string extension = path.extension().string();
  Common::ToLower(&extension);
  bool loaded = false;
  if (extension == ".dds")
  {
    loaded = LoadDDSTexture(&slice, path);
  }
  else if (extension == ".png")
  {
    // The PNG reader fills an existing level, so level 0 has to be there first.
    slice.m_levels.emplace_back();
    loaded = LoadPNGTexture(&slice.m_levels[0], path);
  }
  if (!loaded)
  {
    ERROR_LOG_FMT(VIDEO, "Asset '{}' could not load its texture '{}'", asset_id, path.string());
    return false;
  }
  // Reached on success only; a failed load leaves the caller's data as it was.
  data->m_slices = {std::move(slice)};
  return true;
}

std::set<DirectFilesystemAssetLibrary::AssetID> DirectFilesystemAssetLibrary::TakeChangedAssets()
{
  std::lock_guard lock(m_path_lock);
  // Taking and emptying the set under one lock keeps a change from being lost in between.
  return std::exchange(m_changed_assets, {});
}

void DirectFilesystemAssetLibrary::MarkChanged(std::string_view path)
{
  std::lock_guard lock(m_path_lock);
  const auto it = m_path_to_asset_id.find(path);
  if (it != m_path_to_asset_id.end())
    m_changed_assets.insert(it->second);
}

void DirectFilesystemAssetLibrary::OnPathAdded(std::string_view path)
{
  MarkChanged(path);
}

void DirectFilesystemAssetLibrary::OnPathModified(std::string_view path)
{
  MarkChanged(path);
}

void DirectFilesystemAssetLibrary::OnPathRenamed(std::string_view old_path,
                                                 std::string_view new_path)
{
  // Either name may be registered: a file written under a temporary name and renamed into place
  // matches by its new one.
  MarkChanged(old_path);
  MarkChanged(new_path);
}

void DirectFilesystemAssetLibrary::OnPathDeleted(std::string_view path)
{
  MarkChanged(path);
}
} // namespace VideoCommon
