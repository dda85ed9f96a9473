#pragma once

#include <vector>

#include "Common/CommonTypes.h"
#include "VideoCommon/Textures/TextureCacheBase.h"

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

  // With the coverage plane on, each display copy keeps the plane mapped as its pixels are, by
  // destination address, and the frame dumped from that address gets it.
  void CopyRenderTargetToTexture(const CopyRequest& request) override;
  RcTcacheEntry FetchXfbTexture(u32 address, u32 width, u32 height, u32 stride,
                                Rectangle* display_rect) override;

private:
  struct CoverageCopy
  {
    u32 address;
    int width;
    int rows;
    std::vector<u8> plane;
  };

  u32 m_copy_address = 0;
  // The latest display copies' planes, newest last; a few cover double and triple buffering.
  std::vector<CoverageCopy> m_coverage_copies;
};
} // namespace Software
