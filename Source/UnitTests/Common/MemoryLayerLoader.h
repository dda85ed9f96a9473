#pragma once

#include <map>
#include <memory>
#include <string>

#include "Common/Config/Layer.h"

// A layer loader whose "file" is a map in memory: Load copies the stored texts into the layer,
// Save writes the layer back, dropping deleted keys, and counts the saves.
class MemoryLayerLoader final : public Config::ConfigLayerLoader
{
public:
  struct Store
  {
    std::map<Config::Location, std::string> values;
    int saves = 0;
  };

  MemoryLayerLoader(Config::LayerType layer, std::shared_ptr<Store> store)
      : ConfigLayerLoader(layer), m_store(std::move(store))
  {
  }

  void Load(Config::Layer& layer) override
  {
    for (const auto& [location, text] : m_store->values)
      layer.Set(location, text);
  }

  void Save(Config::Layer& layer) override
  {
    ++m_store->saves;
    for (const auto& [location, text] : layer.GetLayerMap())
    {
      if (text)
        m_store->values.insert_or_assign(location, *text);
      else
        m_store->values.erase(location);
    }
  }

private:
  std::shared_ptr<Store> m_store;
};
