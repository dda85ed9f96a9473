/*
 * Implements textures, CPU-visible staging buffers and framebuffers on OpenGL, with one table that
 * turns abstract formats into GL ones. CopyRectangleFromTexture offers its copies to a queue held
 * by the device; uploads, staging copies and destruction have that queue carried out first, so
 * that texels are read and written in the order the calls were made. Staging textures are pixel
 * buffers: a copy is issued to the GPU, Flush waits for it where a fence is used, and the CPU
 * works through the mapped pointer. Row lengths, framebuffer bindings and the scissor test are
 * shared GL state, so the methods here reset them after use.
 */
#include "VideoBackends/OGL/OGLTexture.h"

#include <algorithm>
#include <utility>

#include "Common/Assert.h"
#include "Common/GL/GLUtil.h"
#include "Common/MsgHandler.h"
#include "VideoBackends/OGL/OGLConfig.h"
#include "VideoBackends/OGL/OGLGfx.h"
#include "VideoCommon/Backend/VideoBackendBase.h"

namespace OGL
{
namespace
{
// The S3TC formats; the core-profile headers lack them.
constexpr GLenum kCompressedRGBA_S3TC_DXT1 = 0x83F1;
constexpr GLenum kCompressedRGBA_S3TC_DXT3 = 0x83F2;
constexpr GLenum kCompressedRGBA_S3TC_DXT5 = 0x83F3;

// One row of the format table. The texture is described by one of the two internal formats,
// depending on how its memory is allocated; the other two fields describe the pixels in client
// memory or in a pixel buffer.
struct GLFormat
{
  // Has to be a sized or specific compressed format, because the glTexStorage calls refuse unsized
  // ones such as GL_RGBA.
  GLenum storage_internal;
  // May be unsized, as glTexImage2D accepts that; the first two rows use this and name the same
  // value as the client format.
  GLenum upload_internal;
  GLenum format;
  GLenum type;
};

// Indexed by AbstractTextureFormat; the block formats have no client format or type.
constexpr GLFormat kFormats[] = {
    {GL_RGBA8, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_RGBA8, GL_BGRA, GL_BGRA, GL_UNSIGNED_BYTE},
    {GL_RGB10_A2, GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV},
    {GL_RGBA16F, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT},
    {kCompressedRGBA_S3TC_DXT1, kCompressedRGBA_S3TC_DXT1, GL_UNSIGNED_BYTE, GL_UNSIGNED_BYTE},
    {kCompressedRGBA_S3TC_DXT3, kCompressedRGBA_S3TC_DXT3, GL_UNSIGNED_BYTE, GL_UNSIGNED_BYTE},
    {kCompressedRGBA_S3TC_DXT5, kCompressedRGBA_S3TC_DXT5, GL_UNSIGNED_BYTE, GL_UNSIGNED_BYTE},
    {GL_COMPRESSED_RGBA_BPTC_UNORM, GL_COMPRESSED_RGBA_BPTC_UNORM, GL_UNSIGNED_BYTE,
     GL_UNSIGNED_BYTE},
    {GL_R16, GL_R16, GL_RED, GL_UNSIGNED_SHORT},
    {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT},
    {GL_DEPTH24_STENCIL8, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8},
    {GL_R32F, GL_R32F, GL_RED, GL_FLOAT},
    {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT},
    {GL_DEPTH32F_STENCIL8, GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL,
     GL_FLOAT_32_UNSIGNED_INT_24_8_REV},
};
// Undefined must directly follow the last real format in the enum. This catches a missing or extra
// row but not two rows swapped, so a new format needs its row at the same position as its
// enumerator.
static_assert(std::size(kFormats) == static_cast<std::size_t>(AbstractTextureFormat::Undefined));

// Gives null for Undefined and for any value past the table, so callers choose their own fallback.
const GLFormat* FindFormat(AbstractTextureFormat format)
{
  const auto index = static_cast<std::size_t>(format);
  return index < std::size(kFormats) ? &kFormats[index] : nullptr;
}

// Halves the size once per level but never goes below one texel, as GL expects of a mip chain. A
// 256x64 texture at level 7 gives 256 >> 7 = 2 wide, and 64 >> 7 = 0 is raised to 1 high.
u32 MipSize(u32 size, u32 level)
{
  return std::max(size >> level, 1u);
}

// Whether the rectangle is well-formed and lies inside the config's width and height. Empty
// rectangles pass.
bool FitsIn(const Rectangle& rect, const TextureConfig& config)
{
  // The signed tests come first: once left >= 0 and left <= right hold, right cannot be negative,
  // and the cast to unsigned keeps its value. Right and bottom are exclusive, so they may equal
  // the width and height.
  return rect.left >= 0 && rect.top >= 0 && rect.left <= rect.right && rect.top <= rect.bottom &&
         static_cast<u32>(rect.right) <= config.width &&
         static_cast<u32>(rect.bottom) <= config.height;
}

// Attaches one level and layer of a texture. A plain 2D texture has no layers to name and a
// cube map names its face by target.
void AttachLayer(GLenum framebuffer, GLenum attachment, const OGLTexture& texture, u32 level,
                 u32 layer)
{
  const GLenum target = texture.GetGLTarget();
  const GLuint name = texture.GetGLTextureId();
  // The layer is ignored for plain 2D textures. For a cube map it is added to the +X face, so
  // layer 2 selects +Y. Arrays, multisampled ones included, take the last branch. The attachment
  // is made on whichever framebuffer is bound to the given target, so the caller binds first.
  if (target == GL_TEXTURE_2D || target == GL_TEXTURE_2D_MULTISAMPLE)
    glFramebufferTexture2D(framebuffer, attachment, target, name, level);
  else if (target == GL_TEXTURE_CUBE_MAP)
    glFramebufferTexture2D(framebuffer, attachment, GL_TEXTURE_CUBE_MAP_POSITIVE_X + layer, name,
                           level);
  else
    glFramebufferTextureLayer(framebuffer, attachment, name, level, layer);
}

// Attaching texture name 0 empties the attachment point of the framebuffer bound to the target.
void Detach(GLenum framebuffer, GLenum attachment)
{
  glFramebufferTexture2D(framebuffer, attachment, GL_TEXTURE_2D, 0, 0);
}
// Copies queued by the device that could read or write a texture about to be touched.
void FlushQueuedCopies()
{
  if (OGLGfx* gfx = GetOGLGfx())
    gfx->FlushPendingCopies();
}
} // namespace

GLenum GetGLInternalFormatForTextureFormat(AbstractTextureFormat format, bool storage)
{
  const GLFormat* gl_format = FindFormat(format);
  // An unknown format raises an alert and then goes on as the first table row, so the caller still
  // gets an enum that GL accepts.
  if (!gl_format)
  {
    PanicAlertFmt("Unhandled texture format.");
    gl_format = &kFormats[0];
  }
  return storage ? gl_format->storage_internal : gl_format->upload_internal;
}

GLenum GetGLFormatForTextureFormat(AbstractTextureFormat format)
{
  const GLFormat* gl_format = FindFormat(format);
  // Unlike the internal format lookup, this one and the type lookup below fall back without an
  // alert.
  return gl_format ? gl_format->format : GL_UNSIGNED_BYTE;
}

GLenum GetGLTypeForTextureFormat(AbstractTextureFormat format)
{
  const GLFormat* gl_format = FindFormat(format);
  return gl_format ? gl_format->type : GL_UNSIGNED_BYTE;
}

GLenum GetGLTargetForConfig(const TextureConfig& config)
{
  switch (config.type)
  {
  case AbstractTextureType::Texture_2D:
    return config.IsMultisampled() ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;
  case AbstractTextureType::Texture_CubeMap:
    return GL_TEXTURE_CUBE_MAP;
  case AbstractTextureType::Texture_2DArray:
  // A type not listed above is treated as an array texture.
  default:
    return config.IsMultisampled() ? GL_TEXTURE_2D_MULTISAMPLE_ARRAY : GL_TEXTURE_2D_ARRAY;
  }
}

// Creates the GL object and leaves it bound on the load unit, which AllocateStorage relies on
// because it addresses the texture by target only.
OGLTexture::OGLTexture(const TextureConfig& config, std::string_view name)
    : AbstractTexture(config), m_name(name)
{
  const GLenum target = GetGLTarget();
  glGenTextures(1, &m_gl_texture);
  glActiveTexture(kLoadTextureUnit);
  // glGenTextures only reserves a name; the first bind creates the object and fixes its target. It
  // therefore has to come before the label and the parameter below.
  glBindTexture(target, m_gl_texture);

  if (!m_name.empty() && g_backend_info.bSupportsSettingObjectNames)
    GLSupport::SetObjectLabel(GL_TEXTURE, m_gl_texture, m_name);

  // Multisampled textures have no mip levels to limit.
  if (!m_config.IsMultisampled())
    glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, m_config.levels - 1);
  AllocateStorage();
}

// Gives the bound texture its memory, by one of three routes: immutable storage where the driver
// has it, the multisample calls, or a glTexImage call per level for render targets. Other textures
// without immutable storage get none here; their levels come into being when Load calls glTexImage
// or glCompressedTexImage.
void OGLTexture::AllocateStorage()
{
  const GLenum target = GetGLTarget();
  const GLenum internal_format = GetGLInternalFormatForTextureFormat(m_config.format, true);
  const bool storage = g_ogl_config.bSupportsTextureStorage;
  const auto width = static_cast<GLsizei>(m_config.width);
  const auto height = static_cast<GLsizei>(m_config.height);
  const auto layers = static_cast<GLsizei>(m_config.layers);
  const auto levels = static_cast<GLsizei>(m_config.levels);

  if (storage && m_config.type == AbstractTextureType::Texture_CubeMap)
  {
    // On the cube map target this one call allocates all six faces, so the layer count is not
    // passed.
    glTexStorage2D(target, levels, internal_format, width, height);
  }
  else if (m_config.IsMultisampled())
  {
    ASSERT(g_ogl_config.bSupportsMSAA);
    const auto samples = static_cast<GLsizei>(m_config.samples);
    // Multisampled immutable storage is a capability of its own, tested apart from
    // bSupportsTextureStorage.
    const bool storage_ms = g_ogl_config.eTextureStorageMultisample != 0;
    if (m_config.type == AbstractTextureType::Texture_2DArray)
    {
      if (storage_ms)
      {
        glTexStorage3DMultisample(target, samples, internal_format, width, height, layers,
                                  GL_FALSE);
      }
      else
      {
        // OpenGL ES has no glTexImage call for multisampled textures, so there the storage variant
        // has to be available.
        ASSERT(!g_ogl_config.bIsES);
        glTexImage3DMultisample(target, samples, internal_format, width, height, layers, GL_FALSE);
      }
    }
    else if (m_config.type == AbstractTextureType::Texture_2D)
    {
      if (storage_ms)
      {
        glTexStorage2DMultisample(target, samples, internal_format, width, height, GL_FALSE);
      }
      else
      {
        ASSERT(!g_ogl_config.bIsES);
        glTexImage2DMultisample(target, samples, internal_format, width, height, GL_FALSE);
      }
    }
    else
    {
      ASSERT(false);
    }
  }
  else if (storage)
  {
    if (m_config.type == AbstractTextureType::Texture_2DArray)
      glTexStorage3D(target, levels, internal_format, width, height, layers);
    else if (m_config.type == AbstractTextureType::Texture_2D)
      glTexStorage2D(target, levels, internal_format, width, height);
    else
      ASSERT(false);
  }

  if (!m_config.IsRenderTarget())
    return;
  // Block-compressed formats cannot be rendered to.
  ASSERT(!IsCompressedFormat(m_config.format));
  // Both cases already have all their memory from the calls above.
  if (storage || m_config.IsMultisampled())
    return;
  // Without immutable storage a render target gets every level now; a 2D texture takes the
  // two-dimensional call (a three-dimensional one is refused for its target).
  const GLenum format = GetGLFormatForTextureFormat(m_config.format);
  const GLenum type = GetGLTypeForTextureFormat(m_config.format);
  // The null data pointer allocates a level without filling it, so its contents are undefined
  // until something is drawn or copied there. The layer count stays the same on each level, while
  // width and height shrink.
  for (u32 level = 0; level < m_config.levels; ++level)
  {
    const auto level_width = static_cast<GLsizei>(MipSize(m_config.width, level));
    const auto level_height = static_cast<GLsizei>(MipSize(m_config.height, level));
    if (m_config.type == AbstractTextureType::Texture_2D)
    {
      glTexImage2D(target, level, internal_format, level_width, level_height, 0, format, type,
                   nullptr);
    }
    else
    {
      glTexImage3D(target, level, internal_format, level_width, level_height, layers, 0, format,
                   type, nullptr);
    }
  }
}

OGLTexture::~OGLTexture()
{
  // The order matters: queued copies may still name this texture, so they run while it exists;
  // then the device drops its binding, and only then is the GL name deleted, after which GL may
  // hand the same name to a new texture. The null checks let a texture be destroyed when the
  // device is already gone.
  FlushQueuedCopies();
  if (g_gfx)
    g_gfx->UnbindTexture(this);
  glDeleteTextures(1, &m_gl_texture);
}

GLenum OGLTexture::GetGLFormatForImageTexture() const
{
  return GetGLInternalFormatForTextureFormat(m_config.format, true);
}

// Offers the copy to the device, which may take it over for later. When it declines, older queued
// copies run first, so that this one neither reads texels they have yet to write nor gets
// overwritten by them.
void OGLTexture::CopyRectangleFromTexture(const AbstractTexture* src, const Rectangle& src_rect,
                                          u32 src_layer, u32 src_level, const Rectangle& dst_rect,
                                          u32 dst_layer, u32 dst_level)
{
  const auto* src_texture = static_cast<const OGLTexture*>(src);
  ASSERT(src_rect.GetWidth() == dst_rect.GetWidth() &&
         src_rect.GetHeight() == dst_rect.GetHeight());
  OGLGfx& gfx = *GetOGLGfx();
  // A true result means the device has taken charge of the copy, so nothing more may be done here.
  if (gfx.DeferCopyFromRenderTarget(this, src_texture, src_rect, src_layer, src_level, dst_rect,
                                    dst_layer, dst_level))
  {
    return;
  }
  gfx.FlushPendingCopies();
  CopyRectangleNow(src_texture, src_rect, src_layer, src_level, dst_rect, dst_layer, dst_level);
}

void OGLTexture::CopyRectangleNow(const OGLTexture* src_texture, const Rectangle& src_rect,
                                  u32 src_layer, u32 src_level, const Rectangle& dst_rect,
                                  u32 dst_layer, u32 dst_level)
{
  // glCopyImageSubData needs no framebuffer and leaves the bindings alone. It takes a single size,
  // here that of the destination, so both rectangles must measure the same.
  if (g_ogl_config.bSupportsCopyImage)
  {
    glCopyImageSubData(src_texture->m_gl_texture, src_texture->GetGLTarget(), src_level,
                       src_rect.left, src_rect.top, src_layer, m_gl_texture, GetGLTarget(),
                       dst_level, dst_rect.left, dst_rect.top, dst_layer, dst_rect.GetWidth(),
                       dst_rect.GetHeight(), 1);
    return;
  }
  BlitFramebuffer(src_texture, src_rect, src_layer, src_level, dst_rect, dst_layer, dst_level);
}

// Copies color by drawing from one scratch framebuffer into another. Since the blit gets both
// rectangles in full, it is also what turns a multisampled source into single samples.
void OGLTexture::BlitFramebuffer(const OGLTexture* src, const Rectangle& src_rect, u32 src_layer,
                                 u32 src_level, const Rectangle& dst_rect, u32 dst_layer,
                                 u32 dst_level)
{
  OGLGfx& gfx = *GetOGLGfx();
  // Comes before the scratch framebuffers are bound, so that running the queue cannot disturb the
  // bindings and attachments set up next.
  gfx.FlushPendingCopies();
  gfx.BindScratchReadFramebuffer();
  AttachLayer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, *src, src_level, src_layer);
  gfx.BindScratchDrawFramebuffer();
  AttachLayer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, *this, dst_level, dst_layer);

  // The scissor of the draw in progress must not clip the copy.
  glDisable(GL_SCISSOR_TEST);
  glBlitFramebuffer(src_rect.left, src_rect.top, src_rect.right, src_rect.bottom, dst_rect.left,
                    dst_rect.top, dst_rect.right, dst_rect.bottom, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  // The test is switched on regardless of its earlier state: code outside this method is expected
  // to run with the scissor test enabled.
  glEnable(GL_SCISSOR_TEST);
  gfx.RestoreFramebufferBinding();
}

// Blitting from a multisampled framebuffer to a single-sampled one makes GL resolve the samples.
// glCopyImageSubData cannot stand in for this, as it demands equal sample counts. The same
// rectangle serves both sides because a multisampled source must not be scaled.
void OGLTexture::ResolveFromTexture(const AbstractTexture* src, const Rectangle& rect, u32 layer,
                                    u32 level)
{
  BlitFramebuffer(static_cast<const OGLTexture*>(src), rect, layer, level, rect, layer, level);
}

// Uploads one whole level of one layer. row_length is the distance between rows in texels and may
// exceed width, in which case the surplus at the end of each row is skipped.
void OGLTexture::Load(u32 level, u32 width, u32 height, u32 row_length, const u8* buffer,
                      std::size_t buffer_size, u32 layer)
{
  if (level >= m_config.levels)
  {
    PanicAlertFmt("Texture only has {} levels, can't update level {}", m_config.levels, level);
  }
  if (layer >= m_config.layers)
  {
    PanicAlertFmt("Texture only has {} layer, can't update layer {}", m_config.layers, layer);
  }
  const u32 expected_width = MipSize(m_config.width, level);
  const u32 expected_height = MipSize(m_config.height, level);
  if (width != expected_width || height != expected_height)
  {
    PanicAlertFmt("Size of level {} must be {}x{}, but {}x{} requested", level, expected_width,
                  expected_height, width, height);
  }

  // Queued copies that read this texture must see its old texels, and those that write it must not
  // land on top of the new ones.
  FlushQueuedCopies();
  const bool compressed = IsCompressedFormat(m_config.format);
  // The last row only has to reach its final texel, not the full row length. For 100x50 texels of
  // four bytes with a row length of 128, that is 49 * 512 + 400 = 25488 bytes rather than 25600.
  // Zero sizes are excluded because height - 1 would wrap around.
  if (!compressed && width != 0 && height != 0)
  {
    // GL reads the rows from the caller's memory without knowing its size.
    const std::size_t needed =
        std::size_t{height - 1} * CalculateStrideForFormat(m_config.format, row_length) +
        CalculateStrideForFormat(m_config.format, width);
    if (buffer_size < needed)
    {
      PanicAlertFmt("Texture data of {} bytes is too small for {}x{} texels ({} bytes)",
                    buffer_size, width, height, needed);
      // Leaves before any pixel store state has been changed, so there is nothing to restore.
      return;
    }
  }

  glActiveTexture(kLoadTextureUnit);
  glBindTexture(GetGLTarget(), m_gl_texture);
  // GL's default row length of 0 means rows as wide as the upload, so only padded data needs the
  // setting. It is global state and goes back to 0 at the end; otherwise later uploads would step
  // through their data with this row length.
  const bool set_row_length = row_length != width;
  if (set_row_length)
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(row_length));

  const GLenum internal_format = GetGLInternalFormatForTextureFormat(m_config.format, false);
  const bool storage = g_ogl_config.bSupportsTextureStorage;
  const auto w = static_cast<GLsizei>(width);
  const auto h = static_cast<GLsizei>(height);
  const auto size = static_cast<GLsizei>(buffer_size);
  const auto gl_layer = static_cast<GLint>(layer);
  const auto gl_level = static_cast<GLint>(level);
  const bool cube = m_config.type == AbstractTextureType::Texture_CubeMap;
  const bool flat = cube || m_config.type == AbstractTextureType::Texture_2D;
  const bool array = m_config.type == AbstractTextureType::Texture_2DArray;
  // The texture is bound by its cube map target but uploaded to by face, so the layer goes into
  // the target: layer 3 gives +X plus 3, which is the -Y face. Only the array calls take the layer
  // as a z offset.
  const GLenum target = cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + layer : GetGLTarget();

  // With immutable storage the level already exists and may only be filled, so the SubImage calls
  // are used; without it, the Image calls define the level and fill it at once. Compressed uploads
  // pass the byte count and the internal format in place of a client format and type.
  if (compressed)
  {
    if (flat && storage)
      glCompressedTexSubImage2D(target, gl_level, 0, 0, w, h, internal_format, size, buffer);
    else if (flat)
      glCompressedTexImage2D(target, gl_level, internal_format, w, h, 0, size, buffer);
    else if (array && storage)
    {
      glCompressedTexSubImage3D(target, gl_level, 0, 0, gl_layer, w, h, 1, internal_format, size,
                                buffer);
    }
    else if (array)
      glCompressedTexImage3D(target, gl_level, internal_format, w, h, 1, 0, size, buffer);
    else
      PanicAlertFmt("Failed to handle compressed texture load - unhandled type");
  }
  else
  {
    const GLenum format = GetGLFormatForTextureFormat(m_config.format);
    const GLenum type = GetGLTypeForTextureFormat(m_config.format);
    if (flat && storage)
      glTexSubImage2D(target, gl_level, 0, 0, w, h, format, type, buffer);
    else if (flat)
      glTexImage2D(target, gl_level, internal_format, w, h, 0, format, type, buffer);
    else if (array && storage)
      glTexSubImage3D(target, gl_level, 0, 0, gl_layer, w, h, 1, format, type, buffer);
    else if (array)
      glTexImage3D(target, gl_level, internal_format, w, h, 1, 0, format, type, buffer);
    else
      PanicAlertFmt("Failed to handle texture load - unhandled type");
  }

  if (set_row_length)
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

// All three are needed together: buffer storage for a mapping that survives GL's use of the
// buffer, glMemoryBarrier (which comes with image load/store) to make writes visible across it,
// and fences to learn when the GPU is done.
bool OGLStagingTexture::UsePersistentMapping()
{
  return g_ogl_config.bSupportsBufferStorage && g_ogl_config.bSupportsImageLoadStore &&
         g_ogl_config.bSupportsSync;
}

// Takes ownership of the buffer. A non-null map_ptr marks the mapping as persistent for good,
// whereas m_map_pointer comes and goes in the other mode. The stride is set even without a
// mapping, because the copies compute buffer offsets from it.
OGLStagingTexture::OGLStagingTexture(StagingTextureType type, const TextureConfig& config,
                                     GLenum target, GLuint buffer, std::size_t size, char* map_ptr,
                                     std::size_t map_stride)
    : AbstractStagingTexture(type, config), m_gl_pixel_target(target), m_gl_buffer(buffer),
      m_byte_size(size), m_persistent(map_ptr != nullptr)
{
  m_map_pointer = map_ptr;
  m_map_stride = map_stride;
}

OGLStagingTexture::~OGLStagingTexture()
{
  if (m_copy_fence)
    glDeleteSync(m_copy_fence);
  // Reached with a persistent mapping or with one the caller left open. A buffer may be bound to
  // any buffer target, so the one used here need not match the target it was created with.
  if (m_map_pointer)
    UnmapBuffer(GL_PIXEL_PACK_BUFFER);
  glDeleteBuffers(1, &m_gl_buffer);
}

std::unique_ptr<OGLStagingTexture> OGLStagingTexture::Create(StagingTextureType type,
                                                             const TextureConfig& config)
{
  const std::size_t stride = config.GetStride();
  const std::size_t size = stride * config.height;
  // Mutable textures, which are copied both ways, count as unpack buffers here; the copy methods
  // bind the target they need themselves.
  const GLenum target =
      type == StagingTextureType::Readback ? GL_PIXEL_PACK_BUFFER : GL_PIXEL_UNPACK_BUFFER;

  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(target, buffer);

  char* map_ptr = nullptr;
  if (UsePersistentMapping())
  {
    // A mapping may only ask for access that the storage was created with, so the two sets of
    // flags grow together. Neither asks for a coherent mapping, which is why the copies issue
    // memory barriers.
    GLbitfield storage_flags = GL_MAP_PERSISTENT_BIT;
    GLbitfield map_flags = GL_MAP_PERSISTENT_BIT;
    switch (type)
    {
    case StagingTextureType::Readback:
      storage_flags |= GL_MAP_READ_BIT;
      map_flags |= GL_MAP_READ_BIT;
      break;
    case StagingTextureType::Upload:
      storage_flags |= GL_MAP_WRITE_BIT;
      // Explicit flushing is a flag of the mapping only; glBufferStorage does not accept it. With
      // it, CPU writes reach GL only for the ranges that CopyToTexture flushes.
      map_flags |= GL_MAP_WRITE_BIT | GL_MAP_FLUSH_EXPLICIT_BIT;
      break;
    case StagingTextureType::Mutable:
      storage_flags |= GL_MAP_READ_BIT | GL_MAP_WRITE_BIT;
      map_flags |= GL_MAP_READ_BIT | GL_MAP_WRITE_BIT;
      break;
    }
    glBufferStorage(target, static_cast<GLsizeiptr>(size), nullptr, storage_flags);
    map_ptr =
        static_cast<char*>(glMapBufferRange(target, 0, static_cast<GLsizeiptr>(size), map_flags));
    ASSERT_MSG(VIDEO, map_ptr != nullptr, "buffer_ptr != nullptr");
  }
  else
  {
    // The last argument is a usage hint. This buffer gets mapped on demand by Map and unmapped
    // again before GL copies to or from it.
    glBufferData(target, static_cast<GLsizeiptr>(size), nullptr,
                 type == StagingTextureType::Readback ? GL_STREAM_READ : GL_STREAM_DRAW);
  }
  glBindBuffer(target, 0);

  return std::unique_ptr<OGLStagingTexture>(
      new OGLStagingTexture(type, config, target, buffer, size, map_ptr, stride));
}

// Leaves the target with no buffer bound, so a caller that needs the buffer for a following
// command has to bind it afterwards.
void OGLStagingTexture::UnmapBuffer(GLenum target)
{
  glBindBuffer(target, m_gl_buffer);
  glUnmapBuffer(target);
  glBindBuffer(target, 0);
  m_map_pointer = nullptr;
}

// Keeps one fence, for the newest copy. It signals only once all commands before it are complete,
// so dropping the older fence loses nothing.
void OGLStagingTexture::ReplaceFence()
{
  if (m_copy_fence)
    glDeleteSync(m_copy_fence);
  m_copy_fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  // Sends the fence to the GPU. Flush waits without asking for a flush of its own, and could
  // otherwise wait for a fence that was never submitted.
  glFlush();
}

// Issues a copy of texels into the pixel buffer. The CPU may read them after Flush, and in the
// mode without persistent mapping after a new Map as well, since an open mapping is closed here.
void OGLStagingTexture::CopyFromTexture(const AbstractTexture* src, const Rectangle& src_rect,
                                        u32 src_layer, u32 src_level, const Rectangle& dst_rect)
{
  const auto* src_texture = static_cast<const OGLTexture*>(src);
  ASSERT(m_type == StagingTextureType::Readback || m_type == StagingTextureType::Mutable);
  FlushQueuedCopies();
  ASSERT(src_rect.GetWidth() == dst_rect.GetWidth() &&
         src_rect.GetHeight() == dst_rect.GetHeight());
  ASSERT(src_rect.left >= 0 && static_cast<u32>(src_rect.right) <= src->GetConfig().width &&
         src_rect.top >= 0 && static_cast<u32>(src_rect.bottom) <= src->GetConfig().height);
  ASSERT(dst_rect.left >= 0 && static_cast<u32>(dst_rect.right) <= m_config.width &&
         dst_rect.top >= 0 && static_cast<u32>(dst_rect.bottom) <= m_config.height);
  // Past the alerts, a rectangle outside either texture is not copied: it would read or write
  // beside the texels.
  if (!FitsIn(src_rect, src->GetConfig()) || !FitsIn(dst_rect, m_config) ||
      src_rect.GetWidth() != dst_rect.GetWidth() || src_rect.GetHeight() != dst_rect.GetHeight())
  {
    return;
  }

  // GL may not write into a buffer that is mapped without the persistent flag. This happens before
  // the bind below because UnmapBuffer clears the binding.
  if (!m_persistent && m_map_pointer)
    UnmapBuffer(m_gl_pixel_target);

  glBindBuffer(GL_PIXEL_PACK_BUFFER, m_gl_buffer);
  // Makes GL step by a full row of the staging texture, not by the width of the rectangle, so the
  // copied rows fall under each other.
  glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(m_config.width));
  // While a pack buffer is bound, GL takes the pointer argument as a byte offset into it. With a
  // stride of 256 and four-byte texels, a rectangle at left 3, top 2 starts at 2 * 256 + 3 * 4 =
  // 524.
  const std::size_t offset = static_cast<std::size_t>(dst_rect.top) * m_map_stride +
                             static_cast<std::size_t>(dst_rect.left) * m_texel_size;
  const AbstractTextureFormat format = src->GetFormat();
  const GLenum gl_format = GetGLFormatForTextureFormat(format);
  const GLenum gl_type = GetGLTypeForTextureFormat(format);
  // The direct route reads by texture name, without a framebuffer, and is told how many bytes
  // remain after the offset, so GL refuses to write past the end of the buffer.
  if (g_ogl_config.bSupportsTextureSubImage)
  {
    glGetTextureSubImage(src_texture->GetGLTextureId(), src_level, src_rect.left, src_rect.top,
                         src_layer, src_rect.GetWidth(), src_rect.GetHeight(), 1, gl_format,
                         gl_type, static_cast<GLsizei>(m_byte_size - offset),
                         reinterpret_cast<void*>(offset));
  }
  else
  {
    OGLGfx& gfx = *GetOGLGfx();
    gfx.BindScratchReadFramebuffer();
    const bool depth = AbstractTexture::IsDepthFormat(format);
    // The scratch framebuffer keeps its attachments between uses. One left over from a copy of the
    // other kind could make it incomplete alongside the new one.
    Detach(GL_READ_FRAMEBUFFER, depth ? GL_COLOR_ATTACHMENT0 : GL_DEPTH_ATTACHMENT);
    AttachLayer(GL_READ_FRAMEBUFFER, depth ? GL_DEPTH_ATTACHMENT : GL_COLOR_ATTACHMENT0,
                *src_texture, src_level, src_layer);
    glReadPixels(src_rect.left, src_rect.top, src_rect.GetWidth(), src_rect.GetHeight(), gl_format,
                 gl_type, reinterpret_cast<void*>(offset));
    gfx.RestoreFramebufferBinding();
  }
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);

  if (m_persistent)
  {
    // The barrier makes the GPU's writes visible through the mapping, and the fence tells when
    // they are done. The fence has to come after the barrier to cover it.
    glMemoryBarrier(GL_CLIENT_MAPPED_BUFFER_BARRIER_BIT);
    ReplaceFence();
  }
  m_needs_flush = true;
}

void OGLStagingTexture::CopyToTexture(const Rectangle& src_rect, AbstractTexture* dst,
                                      const Rectangle& dst_rect, u32 dst_layer, u32 dst_level)
{
  const auto* dst_texture = static_cast<const OGLTexture*>(dst);
  ASSERT(m_type == StagingTextureType::Upload || m_type == StagingTextureType::Mutable);
  FlushQueuedCopies();
  ASSERT(src_rect.GetWidth() == dst_rect.GetWidth() &&
         src_rect.GetHeight() == dst_rect.GetHeight());
  ASSERT(src_rect.left >= 0 && static_cast<u32>(src_rect.right) <= m_config.width &&
         src_rect.top >= 0 && static_cast<u32>(src_rect.bottom) <= m_config.height);
  ASSERT(dst_rect.left >= 0 && static_cast<u32>(dst_rect.right) <= dst->GetConfig().width &&
         dst_rect.top >= 0 && static_cast<u32>(dst_rect.bottom) <= dst->GetConfig().height);
  if (!FitsIn(src_rect, m_config) || !FitsIn(dst_rect, dst->GetConfig()) ||
      src_rect.GetWidth() != dst_rect.GetWidth() || src_rect.GetHeight() != dst_rect.GetHeight())
  {
    return;
  }

  const std::size_t offset = static_cast<std::size_t>(src_rect.top) * m_map_stride +
                             static_cast<std::size_t>(src_rect.left) * m_texel_size;
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, m_gl_buffer);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(m_config.width));

  if (m_persistent)
  {
    // Only Upload mappings were made with explicit flushing, and GL rejects this call on others.
    // As an example, take a 256-byte buffer with a stride of 64 and four-byte texels: a rectangle
    // at left 8, top 2, two rows high, starts at 160. Two full strides would be 128 bytes, but
    // only 96 remain, so 96 are flushed.
    if (m_type == StagingTextureType::Upload)
    {
      // The rows of the rectangle, clipped to the buffer (the last one need not be whole).
      const std::size_t length = std::min(
          m_map_stride * static_cast<std::size_t>(src_rect.GetHeight()), m_byte_size - offset);
      glFlushMappedBufferRange(GL_PIXEL_UNPACK_BUFFER, static_cast<GLintptr>(offset),
                               static_cast<GLsizeiptr>(length));
    }
    // Makes what the CPU wrote through the mapping visible to the GL commands that follow.
    glMemoryBarrier(GL_CLIENT_MAPPED_BUFFER_BARRIER_BIT);
  }
  else if (m_map_pointer)
  {
    // Ends the mapping so that GL may read the buffer. UnmapBuffer would not do here: it leaves no
    // buffer bound, and GL would then take the offset passed below for an address in client
    // memory.
    glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
    m_map_pointer = nullptr;
  }

  glActiveTexture(OGLTexture::kLoadTextureUnit);
  glBindTexture(dst_texture->GetGLTarget(), dst_texture->GetGLTextureId());
  const AbstractTextureFormat format = dst->GetFormat();
  glTexSubImage3D(dst_texture->GetGLTarget(), dst_level, dst_rect.left, dst_rect.top, dst_layer,
                  dst_rect.GetWidth(), dst_rect.GetHeight(), 1, GetGLFormatForTextureFormat(format),
                  GetGLTypeForTextureFormat(format), reinterpret_cast<void*>(offset));
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);

  // The fence marks when the GPU has finished reading. Until Flush has waited for it, new writes
  // through the mapping could change texels that are still being uploaded.
  if (m_persistent)
    ReplaceFence();
  m_needs_flush = true;
}

// Does nothing when a mapping exists, which covers the persistent mode. Otherwise the whole buffer
// is mapped, and as the flags do not ask for an unsynchronized mapping, GL itself waits for
// pending copies. Returns false if the mapping fails.
bool OGLStagingTexture::Map()
{
  if (m_map_pointer)
    return true;

  GLbitfield flags = 0;
  switch (m_type)
  {
  case StagingTextureType::Readback:
    flags = GL_MAP_READ_BIT;
    break;
  case StagingTextureType::Upload:
    flags = GL_MAP_WRITE_BIT;
    break;
  case StagingTextureType::Mutable:
    flags = GL_MAP_READ_BIT | GL_MAP_WRITE_BIT;
    break;
  }
  glBindBuffer(m_gl_pixel_target, m_gl_buffer);
  m_map_pointer = static_cast<char*>(
      glMapBufferRange(m_gl_pixel_target, 0, static_cast<GLsizeiptr>(m_byte_size), flags));
  glBindBuffer(m_gl_pixel_target, 0);
  return m_map_pointer != nullptr;
}

void OGLStagingTexture::Unmap()
{
  // A persistent mapping has to last until the destructor, so a call in that mode has no effect.
  if (!m_map_pointer || m_persistent)
    return;
  UnmapBuffer(m_gl_pixel_target);
}

void OGLStagingTexture::Flush()
{
  // A fence exists only with persistent mapping and after a copy. It is deleted once waited for,
  // so a second Flush returns at once. In the other mode there is nothing to wait for here,
  // because Map does the waiting.
  if (m_copy_fence)
  {
    glClientWaitSync(m_copy_fence, 0, GL_TIMEOUT_IGNORED);
    glDeleteSync(m_copy_fence);
    m_copy_fence = nullptr;
  }
  m_needs_flush = false;
}

// Takes ownership of the GL framebuffer name, which the destructor deletes; the attached textures
// are not deleted with it.
OGLFramebuffer::OGLFramebuffer(AbstractTexture* color_attachment, AbstractTexture* depth_attachment,
                               std::vector<AbstractTexture*> additional_color_attachments,
                               AbstractTextureFormat color_format,
                               AbstractTextureFormat depth_format, u32 width, u32 height,
                               u32 layers, u32 samples, GLuint fbo)
    : AbstractFramebuffer(color_attachment, depth_attachment,
                          std::move(additional_color_attachments), color_format, depth_format,
                          width, height, layers, samples),
      m_gl_framebuffer(fbo)
{
}

OGLFramebuffer::~OGLFramebuffer()
{
  // The device must drop its reference before the object goes away. GL ignores name 0 in the
  // deletion that follows, so an object standing for the window's framebuffer can be destroyed
  // like the others.
  if (OGLGfx* gfx = GetOGLGfx())
    gfx->ForgetFramebuffer(this);
  glDeleteFramebuffers(1, &m_gl_framebuffer);
}

std::unique_ptr<OGLFramebuffer>
OGLFramebuffer::Create(OGLTexture* color_attachment, OGLTexture* depth_attachment,
                       std::vector<AbstractTexture*> additional_color_attachments)
{
  if (!ValidateConfig(color_attachment, depth_attachment, additional_color_attachments))
    return nullptr;

  const AbstractTextureFormat color_format =
      color_attachment ? color_attachment->GetFormat() : AbstractTextureFormat::Undefined;
  const AbstractTextureFormat depth_format =
      depth_attachment ? depth_attachment->GetFormat() : AbstractTextureFormat::Undefined;
  // The size, layer and sample counts come from the color attachment, or from the depth attachment
  // if there is none. One of the two has to be present, as the pointer is dereferenced next.
  const OGLTexture* sized = color_attachment ? color_attachment : depth_attachment;
  const TextureConfig& config = sized->GetConfig();

  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  // Replaces both the draw and the read binding, which is why the device is asked to restore its
  // own at the end.
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);

  // A layered texture is attached whole, for layered rendering.
  const auto attach = [](GLenum attachment, const AbstractTexture* texture)
  {
    const auto* gl_texture = static_cast<const OGLTexture*>(texture);
    if (texture->GetLayers() > 1)
      glFramebufferTexture(GL_FRAMEBUFFER, attachment, gl_texture->GetGLTextureId(), 0);
    else
      AttachLayer(GL_FRAMEBUFFER, attachment, *gl_texture, 0, 0);
  };

  std::vector<GLenum> draw_buffers;
  if (color_attachment)
  {
    attach(GL_COLOR_ATTACHMENT0, color_attachment);
    draw_buffers.push_back(GL_COLOR_ATTACHMENT0);
  }
  // A format with stencil has to go to the combined attachment point, or its stencil part would
  // stay unattached.
  if (depth_attachment)
  {
    attach(AbstractTexture::IsStencilFormat(depth_format) ? GL_DEPTH_STENCIL_ATTACHMENT
                                                          : GL_DEPTH_ATTACHMENT,
           depth_attachment);
  }
  for (std::size_t i = 0; i < additional_color_attachments.size(); ++i)
  {
    // Additional attachments start at number 1, since 0 is kept for the main color attachment: the
    // entry at index 0 becomes GL_COLOR_ATTACHMENT1.
    const GLenum attachment = GL_COLOR_ATTACHMENT0 + 1 + static_cast<GLenum>(i);
    attach(attachment, additional_color_attachments[i]);
    draw_buffers.push_back(attachment);
  }
  // The list is stored in the framebuffer object, so it is set once here. With only a depth
  // attachment it is empty, and no color output is written.
  glDrawBuffers(static_cast<GLsizei>(draw_buffers.size()), draw_buffers.data());
  GetOGLGfx()->RestoreFramebufferBinding();

  return std::make_unique<OGLFramebuffer>(
      color_attachment, depth_attachment, std::move(additional_color_attachments), color_format,
      depth_format, config.width, config.height, config.layers, config.samples, fbo);
}

// Changes only the recorded size; no GL object is touched.
void OGLFramebuffer::UpdateDimensions(u32 width, u32 height)
{
  m_width = width;
  m_height = height;
}
} // namespace OGL
