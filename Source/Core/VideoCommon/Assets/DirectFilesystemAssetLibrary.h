#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "Common/FileSystem/FilesystemWatcher.h"

namespace VideoCommon
{
class CustomTextureData;

// An asset library on plain files: each asset id maps to its named files, and the folders the
// files live in are watched so that a changed file marks its asset as changed.
class DirectFilesystemAssetLibrary final : public Common::FilesystemWatcher
{
public:
  using AssetID = std::string;
  using AssetMap = std::map<std::string, std::filesystem::path>;

  DirectFilesystemAssetLibrary() = default;
  ~DirectFilesystemAssetLibrary() override;

  // Replaces the id's files; afterwards a change of any of them marks the id as changed.
  void SetAssetFiles(const AssetID& asset_id, AssetMap asset_files);
  // The id's files, empty when the id is unknown.
  AssetMap GetAssetFiles(const AssetID& asset_id) const;
  // Reads the id's file "texture" (".dds" with its mip chain, or ".png"); false with a log line
  // when the id, the file or its contents are not usable.
  bool LoadTexture(const AssetID& asset_id, CustomTextureData* data) const;
  // The ids whose files changed since the last call, in id order.
  std::set<AssetID> TakeChangedAssets();

private:
  void OnPathAdded(std::string_view path) override;
  void OnPathModified(std::string_view path) override;
  void OnPathRenamed(std::string_view old_path, std::string_view new_path) override;
  void OnPathDeleted(std::string_view path) override;
  void MarkChanged(std::string_view path);

  mutable std::mutex m_asset_id_lock;
  std::map<AssetID, AssetMap> m_asset_id_to_files;

  std::mutex m_path_lock;
  std::map<std::string, AssetID, std::less<>> m_path_to_asset_id;
  std::set<AssetID> m_changed_assets;
};
} // namespace VideoCommon
