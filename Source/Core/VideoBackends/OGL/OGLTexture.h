#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/GL/GLUtil.h"
#include "VideoCommon/Backend/AbstractFramebuffer.h"
#include "VideoCommon/Backend/AbstractStagingTexture.h"
#include "VideoCommon/Backend/AbstractTexture.h"

namespace OGL
{
// The GL forms of a texture format: the internal format of immutable storage and render targets
// (`storage`) or of glTexImage uploads, and the format and type of client pixel data.
GLenum GetGLInternalFormatForTextureFormat(AbstractTextureFormat format, bool storage);
GLenum GetGLFormatForTextureFormat(AbstractTextureFormat format);
GLenum GetGLTypeForTextureFormat(AbstractTextureFormat format);
// The texture target of a config's type and sample count.
GLenum GetGLTargetForConfig(const TextureConfig& config);

class OGLTexture final : public AbstractTexture
{
public:
  // The unit made active while textures are created and loaded.
  static constexpr GLenum kLoadTextureUnit = GL_TEXTURE10;

  explicit OGLTexture(const TextureConfig& config, std::string_view name = "");
  ~OGLTexture() override;

  void CopyRectangleFromTexture(const AbstractTexture* src, const Rectangle& src_rect,
                                u32 src_layer, u32 src_level, const Rectangle& dst_rect,
                                u32 dst_layer, u32 dst_level) override;
  void ResolveFromTexture(const AbstractTexture* src, const Rectangle& rect, u32 layer,
                          u32 level) override;
  void Load(u32 level, u32 width, u32 height, u32 row_length, const u8* buffer,
            std::size_t buffer_size, u32 layer) override;

  GLuint GetGLTextureId() const { return m_gl_texture; }
  GLenum GetGLTarget() const { return GetGLTargetForConfig(m_config); }
  GLenum GetGLFormatForImageTexture() const;
  const std::string& GetName() const { return m_name; }

  // The copy carried out at once, never queued.
  void CopyRectangleNow(const OGLTexture* src, const Rectangle& src_rect, u32 src_layer,
                        u32 src_level, const Rectangle& dst_rect, u32 dst_layer, u32 dst_level);
  // Copies through the Gfx's scratch framebuffers.
  void BlitFramebuffer(const OGLTexture* src, const Rectangle& src_rect, u32 src_layer,
                       u32 src_level, const Rectangle& dst_rect, u32 dst_layer, u32 dst_level);

private:
  void AllocateStorage();

  GLuint m_gl_texture = 0;
  std::string m_name;
};

class OGLStagingTexture final : public AbstractStagingTexture
{
public:
  static std::unique_ptr<OGLStagingTexture> Create(StagingTextureType type,
                                                   const TextureConfig& config);
  ~OGLStagingTexture() override;

  void CopyFromTexture(const AbstractTexture* src, const Rectangle& src_rect, u32 src_layer,
                       u32 src_level, const Rectangle& dst_rect) override;
  void CopyToTexture(const Rectangle& src_rect, AbstractTexture* dst, const Rectangle& dst_rect,
                     u32 dst_layer, u32 dst_level) override;
  bool Map() override;
  void Unmap() override;
  void Flush() override;

  using AbstractStagingTexture::CopyFromTexture;

  // Whether staging textures stay mapped for their whole life on this driver.
  static bool UsePersistentMapping();
  bool IsPersistent() const { return m_persistent; }
  GLuint GetGLBufferId() const { return m_gl_buffer; }

private:
  OGLStagingTexture(StagingTextureType type, const TextureConfig& config, GLenum target,
                    GLuint buffer, std::size_t size, char* map_ptr, std::size_t map_stride);

  void UnmapBuffer(GLenum target);
  void ReplaceFence();

  const GLenum m_gl_pixel_target;
  const GLuint m_gl_buffer;
  const std::size_t m_byte_size;
  const bool m_persistent;
  GLsync m_copy_fence = nullptr;
};

class OGLFramebuffer final : public AbstractFramebuffer
{
public:
  OGLFramebuffer(AbstractTexture* color_attachment, AbstractTexture* depth_attachment,
                 std::vector<AbstractTexture*> additional_color_attachments,
                 AbstractTextureFormat color_format, AbstractTextureFormat depth_format, u32 width,
                 u32 height, u32 layers, u32 samples, GLuint fbo);
  ~OGLFramebuffer() override;

  // None when the attachments cannot form one framebuffer.
  static std::unique_ptr<OGLFramebuffer>
  Create(OGLTexture* color_attachment, OGLTexture* depth_attachment,
         std::vector<AbstractTexture*> additional_color_attachments);

  GLuint GetFBO() const { return m_gl_framebuffer; }
  // The window's framebuffer after a resize.
  void UpdateDimensions(u32 width, u32 height);

private:
  const GLuint m_gl_framebuffer;
};
} // namespace OGL
