/*
 * Describes a set of render targets by its attachments, formats and dimensions. Formats and sizes
 * are stored separately from the textures, so the getters work without touching an attachment and
 * also when there is none.
 */
#pragma once

#include <vector>

#include "Common/CommonTypes.h"
#include "VideoCommon/Backend/Rectangle.h"
#include "VideoCommon/Textures/TextureConfig.h"

class AbstractTexture;

// A set of render targets. It borrows its textures, which must outlive it.
class AbstractFramebuffer
{
public:
  // Ownership of the textures stays with the caller. Nothing is checked here; ValidateConfig does
  // that.
  AbstractFramebuffer(AbstractTexture* color_attachment, AbstractTexture* depth_attachment,
                      std::vector<AbstractTexture*> additional_color_attachments,
                      AbstractTextureFormat color_format, AbstractTextureFormat depth_format,
                      u32 width, u32 height, u32 layers, u32 samples);
  // Virtual because AbstractGfx hands framebuffers out as pointers to this base class.
  virtual ~AbstractFramebuffer() = default;

  AbstractFramebuffer(const AbstractFramebuffer&) = delete;
  AbstractFramebuffer& operator=(const AbstractFramebuffer&) = delete;

  // Whether the attachments can form one framebuffer; backends ask before creating one.
  static bool ValidateConfig(const AbstractTexture* color_attachment,
                             const AbstractTexture* depth_attachment,
                             const std::vector<AbstractTexture*>& additional_color_attachments);

  // Null for a depth-only framebuffer; HasColorBuffer tells.
  AbstractTexture* GetColorAttachment() const { return m_color_attachment; }
  // Null when there is no depth attachment; HasDepthBuffer tells.
  AbstractTexture* GetDepthAttachment() const { return m_depth_attachment; }
  const std::vector<AbstractTexture*>& GetAdditionalColorAttachments() const
  {
    return m_additional_color_attachments;
  }
  // The format given at construction, not read from the attachment.
  AbstractTextureFormat GetColorFormat() const { return m_color_format; }
  AbstractTextureFormat GetDepthFormat() const { return m_depth_format; }
  bool HasColorBuffer() const { return m_color_attachment != nullptr; }
  bool HasDepthBuffer() const { return m_depth_attachment != nullptr; }
  u32 GetWidth() const { return m_width; }
  u32 GetHeight() const { return m_height; }
  u32 GetLayers() const { return m_layers; }
  u32 GetSamples() const { return m_samples; }
  Rectangle GetRect() const;

protected:
  // The attachments are fixed for the object's lifetime; other textures need a new framebuffer.
  AbstractTexture* const m_color_attachment;
  AbstractTexture* const m_depth_attachment;
  const std::vector<AbstractTexture*> m_additional_color_attachments;
  const AbstractTextureFormat m_color_format;
  const AbstractTextureFormat m_depth_format;
  // A window's framebuffer follows the window's size.
  u32 m_width;
  u32 m_height;
  // Unlike the width and height, layers and samples cannot change after construction.
  const u32 m_layers;
  const u32 m_samples;
};
