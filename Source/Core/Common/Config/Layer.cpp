/*
 * Keeps one layer's settings as text in a map behind a shared mutex, and moves them to and from a
 * loader. Construction with a loader fills the map at once. Edits that change something raise a
 * dirty flag, and Save, which the destructor also runs, calls the loader only when that flag is
 * up.
 */
#include "Common/Config/Layer.h"

#include <mutex>
#include <utility>

namespace Config
{
Layer::Layer(LayerType layer) : m_layer(layer) {}

Layer::Layer(std::unique_ptr<ConfigLayerLoader> loader)
    : m_layer(loader->GetLayer()), m_loader(std::move(loader))
{
  Load();
}

// Builds the snapshot for Save. It has no loader, so the Save in its own destructor returns at
// once.
Layer::Layer(LayerType layer, LayerMap map) : m_map(std::move(map)), m_layer(layer) {}

Layer::~Layer()
{
  Save();
}

void Layer::Load()
{
  // The mutex is not held here: Set and DeleteKey lock it themselves, and a loader calling them
  // would deadlock.
  if (m_loader)
    m_loader->Load(*this);
  m_is_dirty = false;
}

void Layer::Save()
{
  // The flag is cleared before the copy is taken; clearing it afterwards would lose an edit that
  // missed the copy.
  if (!m_loader || !m_is_dirty.exchange(false))
    return;
  // The loader walks a copy, so that writes on other threads never race with the walk; a write
  // made meanwhile marks the layer dirty again.
  LayerMap copy;
  {
    std::shared_lock lock(m_map_mutex);
    copy = m_map;
  }
  Layer snapshot(m_layer, std::move(copy));
  m_loader->Save(snapshot);
}

bool Layer::Exists(const Location& location) const
{
  std::shared_lock lock(m_map_mutex);
  const auto it = m_map.find(location);
  return it != m_map.end() && it->second.has_value();
}

std::optional<std::string> Layer::GetText(const Location& location) const
{
  std::shared_lock lock(m_map_mutex);
  const auto it = m_map.find(location);
  if (it == m_map.end())
    return std::nullopt;
  return it->second;
}

bool Layer::Set(const Location& location, std::string text)
{
  std::unique_lock lock(m_map_mutex);
  const auto it = m_map.find(location);
  if (it != m_map.end() && it->second == text)
    return false;
  m_is_dirty = true;
  if (it != m_map.end())
    it->second = std::move(text);
  else
    m_map.emplace(location, std::move(text));
  return true;
}

bool Layer::DeleteKey(const Location& location)
{
  std::unique_lock lock(m_map_mutex);
  const auto it = m_map.find(location);
  if (it != m_map.end() && !it->second)
    return false;
  m_is_dirty = true;
  if (it != m_map.end())
    it->second.reset();
  else
    m_map.emplace(location, std::nullopt);
  return true;
}

LayerSection Layer::GetSection(System system, const std::string& section) const
{
  const Location first{system, section, ""};
  // Appending the byte 1 gives an upper bound just past the section: for "Core" the range takes in
  // "CORE" but stops before "Core2".
  const Location past{system, section + '\x01', ""};
  return {m_map.lower_bound(first), m_map.lower_bound(past)};
}
} // namespace Config
