#include "VideoCommon/Backend/NullTexture.h"

#include <utility>

namespace Null
{
NullStagingTexture::NullStagingTexture(StagingTextureType type, const TextureConfig& config)
    : AbstractStagingTexture(type, config),
      m_texture_buf(static_cast<std::size_t>(config.width) * config.height * m_texel_size)
{
  m_map_pointer = m_texture_buf.data();
  m_map_stride = static_cast<std::size_t>(config.width) * m_texel_size;
}

std::unique_ptr<NullFramebuffer>
NullFramebuffer::Create(AbstractTexture* color_attachment, AbstractTexture* depth_attachment,
                        std::vector<AbstractTexture*> additional_color_attachments)
{
  if (!ValidateConfig(color_attachment, depth_attachment, additional_color_attachments))
    return nullptr;

  const AbstractTexture* base = color_attachment ? color_attachment : depth_attachment;
  const AbstractTextureFormat color_format =
      color_attachment ? color_attachment->GetFormat() : AbstractTextureFormat::Undefined;
  const AbstractTextureFormat depth_format =
      depth_attachment ? depth_attachment->GetFormat() : AbstractTextureFormat::Undefined;
  return std::make_unique<NullFramebuffer>(
      color_attachment, depth_attachment, std::move(additional_color_attachments), color_format,
      depth_format, base->GetWidth(), base->GetHeight(), base->GetLayers(), base->GetSamples());
}
} // namespace Null
