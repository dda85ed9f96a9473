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

  MemoryLayerLoader(Config::LayerType layer, std::shared_ptr<Store> store);

  void Load(Config::Layer& layer) override;
  void Save(Config::Layer& layer) override;

private:
  std::shared_ptr<Store> m_store;
};
