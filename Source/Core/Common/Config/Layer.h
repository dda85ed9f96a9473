#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "Common/Config/ConfigInfo.h"
#include "Common/Config/Enums.h"
#include "Common/Config/ValueText.h"

namespace Config
{
class Layer;

// Fills one layer and persists it. A loader whose layer is never persisted saves nothing.
class ConfigLayerLoader
{
public:
  explicit ConfigLayerLoader(LayerType layer) : m_layer(layer) {}
  virtual ~ConfigLayerLoader() = default;

  virtual void Load(Layer& layer) = 0;
  virtual void Save(Layer& layer) = 0;

  LayerType GetLayer() const { return m_layer; }

private:
  const LayerType m_layer;
};

// An entry without text is a deleted key: reads skip it, the saving loader removes it.
using LayerMap = std::map<Location, std::optional<std::string>>;

// The entries of one section of a layer map, in map order; iterate it with a range-for.
class LayerSection
{
public:
  LayerSection(LayerMap::const_iterator first, LayerMap::const_iterator past)
      : m_first(first), m_past(past)
  {
  }
  LayerMap::const_iterator begin() const { return m_first; }
  LayerMap::const_iterator end() const { return m_past; }
  bool empty() const { return m_first == m_past; }

private:
  LayerMap::const_iterator m_first;
  LayerMap::const_iterator m_past;
};

// One layer of settings. Its own reads and writes are safe on any thread; the map accessors
// (GetSection, GetLayerMap) are for its loader, which walks them while loading and saving.
class Layer
{
public:
  explicit Layer(LayerType layer);
  // Runs the loader's Load on the new layer; the loader must not be null.
  explicit Layer(std::unique_ptr<ConfigLayerLoader> loader);
  virtual ~Layer();

  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  // Runs the loader (when there is one) over the current entries, then marks the layer clean.
  void Load();
  // Persists the layer through its loader when it has changed since the last load or save.
  void Save();

  bool Exists(const Location& location) const;
  // The text stored for the location; nothing for a missing or deleted entry.
  std::optional<std::string> GetText(const Location& location) const;

  template <typename T> T Get(const Info<T>& info) const
  {
    return ParseValueOr(GetText(info.GetLocation()), info.GetDefaultValue());
  }

  // False, changing nothing, when the location already holds this text.
  bool Set(const Location& location, std::string text);

  // A typed value, stored in its text form.
  template <TypedValue T> bool Set(const Location& location, const T& value)
  {
    return Set(location, ValueToString(value));
  }

  // Turns the entry into a deleted key (adding one when missing); false, changing nothing, when
  // it already is one.
  bool DeleteKey(const Location& location);

  bool IsDirty() const { return m_is_dirty.load(); }
  LayerType GetLayer() const { return m_layer; }

  // The entries of one section, in any letter case of its name.
  LayerSection GetSection(System system, const std::string& section) const;
  const LayerMap& GetLayerMap() const { return m_map; }

private:
  Layer(LayerType layer, LayerMap map);

  std::atomic<bool> m_is_dirty = false;
  LayerMap m_map;
  const LayerType m_layer;
  std::unique_ptr<ConfigLayerLoader> m_loader;
  mutable std::shared_mutex m_map_mutex;
};
} // namespace Config
