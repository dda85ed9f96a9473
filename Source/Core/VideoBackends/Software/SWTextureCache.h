#pragma once

#include "Common/CommonTypes.h"
#include "VideoCommon/TextureCacheBase.h"

namespace Software
{
// EFB copies are encoded on the CPU straight into the staging texture the shared cache copies
// to guest memory; none is kept as a texture.
class TextureCache final : public TextureCacheBase
{
public:
  using TextureCacheBase::TextureCacheBase;

  void CopyEFB(AbstractStagingTexture* dst, const EFBCopyParams& params, u32 native_width,
               u32 bytes_per_row, u32 num_blocks_y, u32 memory_stride, const Rectangle& src_rect,
               bool scale_by_half, bool linear_filter, float y_scale, float gamma, bool clamp_top,
               bool clamp_bottom, const EFBCopyFilterCoefficients& filter_coefficients) override;
  void CopyEFBToCacheEntry(RcTcacheEntry&, bool, const Rectangle&, bool, bool, EFBCopyFormat, bool,
                           float, bool, bool, const EFBCopyFilterCoefficients&) override
  {
  }
};
} // namespace Software
