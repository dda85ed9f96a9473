#include "VideoCommon/Resources/TextureResource.h"

#include <utility>

#include "VideoCommon/Assets/CustomAssetCache.h"
#include "VideoCommon/Assets/TextureAsset.h"

namespace VideoCommon
{
TextureResource::TextureResource(ResourceContext context) : Resource(std::move(context))
{
  m_texture_asset = m_resource_context.asset_cache->CreateAsset<TextureAsset>(
      m_resource_context.asset_id, m_resource_context.library, this);
}

void TextureResource::MarkAsActive()
{
  m_resource_context.asset_cache->MarkAssetActive(m_texture_asset->GetHandle());
}

void TextureResource::MarkAsPending()
{
  m_resource_context.asset_cache->MarkAssetPending(m_texture_asset->GetHandle());
}

Resource::TaskComplete TextureResource::CollectPrimaryData()
{
  // Read before the data: a load landing in between pairs newer data with the older time, so a
  // caller comparing times sees a change once more rather than missing one.
  const CustomAsset::TimeType loaded_time = m_texture_asset->GetLastLoadedTime();
  std::shared_ptr<CustomTextureData> data = m_texture_asset->GetData();
  // A file that could not be read waits for a change of it rather than being read (and
  // reported) again on every pass.
  if (!data)
    return m_texture_asset->LoadFailed() ? TaskComplete::Error : TaskComplete::No;
  m_current_data = std::move(data);
  m_current_time = loaded_time;
  return TaskComplete::Yes;
}
} // namespace VideoCommon
