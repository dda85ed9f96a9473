/*
 * Keeps two recency orders over the cache's handles, which are indices into the entry table. Each
 * order pairs a linked list with a map from handle to list position, so a repeated request moves a
 * handle forward instead of adding it twice.
 */
#include "VideoCommon/Assets/CustomAssetCache.h"

#include <utility>

namespace VideoCommon
{
void CustomAssetCache::RecentList::MoveToFront(std::size_t handle)
{
  if (const auto it = m_positions.find(handle); it != m_positions.end())
    m_order.erase(it->second);
  m_order.push_front(handle);
  m_positions[handle] = m_order.begin();
}

std::list<std::size_t> CustomAssetCache::RecentList::Take()
{
  // The positions point into the list being handed out; a later MoveToFront would otherwise erase
  // through a stale iterator.
  m_positions.clear();
  return std::exchange(m_order, {});
}

void CustomAssetCache::MarkAssetActive(std::size_t handle)
{
  if (handle < m_entries.size())
    m_active.MoveToFront(handle);
}

void CustomAssetCache::MarkAssetPending(std::size_t handle)
{
  if (handle < m_entries.size())
    m_pending.MoveToFront(handle);
}

void CustomAssetCache::UnloadAsset(std::size_t handle)
{
  if (handle < m_entries.size())
    m_entries[handle].asset->Unload();
}

std::vector<CustomAsset*> CustomAssetCache::TakePendingAssets()
{
  std::vector<CustomAsset*> assets;
  for (const std::size_t handle : m_pending.Take())
    assets.push_back(m_entries[handle].asset.get());
  return assets;
}

const std::vector<Resource*>& CustomAssetCache::GetDependents(std::size_t handle) const
{
  // An unknown handle throws std::out_of_range here, whereas the marking and unloading methods
  // ignore it.
  return m_entries.at(handle).dependents;
}
} // namespace VideoCommon
