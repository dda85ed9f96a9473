/*
 * Stores the attachments and dimensions of a framebuffer and checks whether a set of textures can
 * form one. The constructor takes its arguments as given, so ValidateConfig has to be asked
 * beforehand; it is static and needs no framebuffer.
 */
#include "VideoCommon/Backend/AbstractFramebuffer.h"

#include <algorithm>
#include <utility>

#include "VideoCommon/Backend/AbstractTexture.h"

AbstractFramebuffer::AbstractFramebuffer(AbstractTexture* color_attachment,
                                         AbstractTexture* depth_attachment,
                                         std::vector<AbstractTexture*> additional_color_attachments,
                                         AbstractTextureFormat color_format,
                                         AbstractTextureFormat depth_format, u32 width, u32 height,
                                         u32 layers, u32 samples)
    : m_color_attachment(color_attachment), m_depth_attachment(depth_attachment),
      m_additional_color_attachments(std::move(additional_color_attachments)),
      m_color_format(color_format), m_depth_format(depth_format), m_width(width), m_height(height),
      m_layers(layers), m_samples(samples)
{
}

bool AbstractFramebuffer::ValidateConfig(
    const AbstractTexture* color_attachment, const AbstractTexture* depth_attachment,
    const std::vector<AbstractTexture*>& additional_color_attachments)
{
  // Without a colour attachment only a lone depth attachment is valid. Extra targets need the main
  // colour one, which the last check below dereferences.
  if (!color_attachment && (!depth_attachment || !additional_color_attachments.empty()))
    return false;

  // Only render targets with a single mip level qualify.
  const auto usable = [](const AbstractTexture* texture)
  { return texture->GetConfig().IsRenderTarget() && texture->GetLevels() == 1; };
  if ((color_attachment && !usable(color_attachment)) ||
      (depth_attachment && !usable(depth_attachment)))
  {
    return false;
  }
  for (const AbstractTexture* texture : additional_color_attachments)
  {
    // The first two attachments may be null, but an entry in the extra list may not.
    if (!texture || !usable(texture))
      return false;
  }

  // Colour and depth must agree in size, layers and samples; with only one of them there is
  // nothing to compare.
  if (color_attachment && depth_attachment &&
      (color_attachment->GetWidth() != depth_attachment->GetWidth() ||
       color_attachment->GetHeight() != depth_attachment->GetHeight() ||
       color_attachment->GetLayers() != depth_attachment->GetLayers() ||
       color_attachment->GetSamples() != depth_attachment->GetSamples()))
  {
    return false;
  }

  // Extra targets may have their own layer count.
  return std::ranges::all_of(additional_color_attachments,
                             [&](const AbstractTexture* texture)
                             {
                               // Not reached with a null color_attachment: the first check lets
                               // that through only with an empty list, for which all_of is true.
                               return texture->GetWidth() == color_attachment->GetWidth() &&
                                      texture->GetHeight() == color_attachment->GetHeight() &&
                                      texture->GetSamples() == color_attachment->GetSamples();
                             });
}

Rectangle AbstractFramebuffer::GetRect() const
{
  // Left and top are 0, so right and bottom equal the width and height.
  return {0, 0, static_cast<int>(m_width), static_cast<int>(m_height)};
}
