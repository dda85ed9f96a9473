/*
 * The store is shared, so a test that keeps its own pointer can fill it before a load and inspect
 * it after a save.
 */
#include "TestSupport/MemoryLayerLoader.h"

MemoryLayerLoader::MemoryLayerLoader(Config::LayerType layer, std::shared_ptr<Store> store)
    : ConfigLayerLoader(layer), m_store(std::move(store))
{
}

void MemoryLayerLoader::Load(Config::Layer& layer)
{
  for (const auto& [location, text] : m_store->values)
    layer.Set(location, text);
}

void MemoryLayerLoader::Save(Config::Layer& layer)
{
  ++m_store->saves;
  // A stored key the layer has no entry for stays.
  for (const auto& [location, text] : layer.GetLayerMap())
  {
    if (text)
      m_store->values.insert_or_assign(location, *text);
    else
      m_store->values.erase(location);
  }
}
