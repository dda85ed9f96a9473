#pragma once

#include <memory>
#include <vector>

#include "Common/CommonTypes.h"
#include "VideoCommon/Backend/AbstractFramebuffer.h"
#include "VideoCommon/Backend/AbstractStagingTexture.h"
#include "VideoCommon/Backend/AbstractTexture.h"

namespace Null
{
// Only its description.
class NullTexture final : public AbstractTexture
{
public:
  explicit NullTexture(const TextureConfig& config) : AbstractTexture(config) {}

  void CopyRectangleFromTexture(const AbstractTexture*, const Rectangle&, u32, u32,
                                const Rectangle&, u32, u32) override
  {
  }
  void ResolveFromTexture(const AbstractTexture*, const Rectangle&, u32, u32) override {}
  void Load(u32, u32, u32, u32, const u8*, std::size_t, u32) override {}
};

// Host memory that stays mapped: what the CPU writes, it reads back.
class NullStagingTexture final : public AbstractStagingTexture
{
public:
  NullStagingTexture(StagingTextureType type, const TextureConfig& config);

  using AbstractStagingTexture::CopyFromTexture;

  void CopyFromTexture(const AbstractTexture*, const Rectangle&, u32, u32,
                       const Rectangle&) override
  {
    m_needs_flush = true;
  }
  void CopyToTexture(const Rectangle&, AbstractTexture*, const Rectangle&, u32, u32) override
  {
    m_needs_flush = true;
  }
  bool Map() override { return true; }
  void Unmap() override {}
  void Flush() override { m_needs_flush = false; }

private:
  std::vector<char> m_texture_buf;
};

class NullFramebuffer final : public AbstractFramebuffer
{
public:
  using AbstractFramebuffer::AbstractFramebuffer;

  // Null when the attachments cannot form a framebuffer.
  static std::unique_ptr<NullFramebuffer>
  Create(AbstractTexture* color_attachment, AbstractTexture* depth_attachment,
         std::vector<AbstractTexture*> additional_color_attachments);
};
} // namespace Null
