#include "VideoBackends/Software/SWTextureCache.h"

#include "VideoBackends/Software/SWTexture.h"
#include "VideoBackends/Software/TextureEncoder.h"

namespace Software
{
void TextureCache::CopyEFB(AbstractStagingTexture* dst, const EFBCopyParams& params,
                           u32 native_width, u32 bytes_per_row, u32 num_blocks_y, u32 memory_stride,
                           const Rectangle& src_rect, bool scale_by_half, bool /*linear_filter*/,
                           float y_scale, float gamma, bool /*clamp_top*/, bool /*clamp_bottom*/,
                           const EFBCopyFilterCoefficients&)
{
  // Every staging texture of this backend is a SWStagingTexture (SWGfx makes them).
  TextureEncoder::Encode(static_cast<SWStagingTexture*>(dst), params, native_width, bytes_per_row,
                         num_blocks_y, memory_stride, src_rect, scale_by_half, y_scale, gamma);
}
} // namespace Software
