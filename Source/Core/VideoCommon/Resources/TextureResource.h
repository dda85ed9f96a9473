#pragma once

#include <memory>

#include "VideoCommon/Assets/CustomAsset.h"
#include "VideoCommon/Resources/Resource.h"

namespace VideoCommon
{
class CustomTextureData;
class TextureAsset;

// The decoded data of one texture asset, kept from the load it was collected from.
class TextureResource final : public Resource
{
public:
  explicit TextureResource(ResourceContext context);

  std::shared_ptr<CustomTextureData> GetData() const { return m_current_data; }
  CustomAsset::TimeType GetLoadTime() const { return m_current_time; }

private:
  void MarkAsActive() override;
  void MarkAsPending() override;
  TaskComplete CollectPrimaryData() override;

  TextureAsset* m_texture_asset = nullptr;
  std::shared_ptr<CustomTextureData> m_current_data;
  CustomAsset::TimeType m_current_time{};
};
} // namespace VideoCommon
