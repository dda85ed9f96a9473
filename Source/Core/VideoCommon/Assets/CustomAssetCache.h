#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "VideoCommon/Assets/CustomAsset.h"

namespace VideoCommon
{
class DirectFilesystemAssetLibrary;
class Resource;

// Holds every asset the resources asked for, by handle, with the resources that depend on each,
// and two most-recently-used orders: the assets in use and the assets waiting to load.
class CustomAssetCache
{
public:
  // The asset of the id, created with the next handle on first request; the resource becomes
  // one of its dependents either way.
  template <typename AssetType>
  AssetType* CreateAsset(const CustomAsset::AssetID& asset_id,
                         std::shared_ptr<DirectFilesystemAssetLibrary> library, Resource* resource)
  {
    auto [it, inserted] = m_id_to_handle.try_emplace(asset_id, m_entries.size());
    if (inserted)
    {
      m_entries.push_back(
          {std::make_unique<AssetType>(std::move(library), asset_id, it->second), {}, true});
    }
    Entry& entry = m_entries[it->second];
    entry.dependents.push_back(resource);
    entry.idle = false;
    return static_cast<AssetType*>(entry.asset.get());
  }

  void MarkAssetActive(std::size_t handle);
  void MarkAssetPending(std::size_t handle);
  // The assets waiting to load, most recently asked for first; the list is left empty.
  std::vector<CustomAsset*> TakePendingAssets();

  // Frees the asset's loaded data to make room; its resources keep what they collected.
  void UnloadAsset(std::size_t handle);

  std::size_t GetAssetCount() const { return m_entries.size(); }
  const std::vector<Resource*>& GetDependents(std::size_t handle) const;

private:
  // A most-recently-used order of handles, each held once.
  class RecentList
  {
  public:
    void MoveToFront(std::size_t handle);
    std::list<std::size_t> Take();

  private:
    std::list<std::size_t> m_order;
    std::map<std::size_t, std::list<std::size_t>::iterator> m_positions;
  };

  struct Entry
  {
    std::unique_ptr<CustomAsset> asset;
    std::vector<Resource*> dependents;
    bool idle = true;
  };

  std::map<CustomAsset::AssetID, std::size_t> m_id_to_handle;
  std::vector<Entry> m_entries;
  RecentList m_active;
  RecentList m_pending;
};
} // namespace VideoCommon
