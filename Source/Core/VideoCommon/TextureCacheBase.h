#pragma once

#include <array>
#include <memory>

#include "Common/CommonTypes.h"
#include "VideoCommon/Rectangle.h"

// EFB copies into guest memory and the texture cache; the texture cache issue implements it.
class TextureCacheBase
{
public:
  virtual ~TextureCacheBase() = default;

  struct CopyRequest
  {
    u32 dst_addr;
    u32 copy_format;
    u32 width;
    u32 height;
    u32 dst_stride;
    bool is_depth_copy;
    Rectangle src_rect;
    bool is_intensity;
    bool scale_by_half;
    float y_scale;
    float gamma;
    bool clamp_top;
    bool clamp_bottom;
    std::array<u32, 7> filter_coefficients;
  };

  virtual void CopyRenderTargetToTexture(const CopyRequest& request) = 0;
  virtual void FlushEFBCopies() = 0;
  virtual void ResetUncachedBindings() = 0;
};

extern std::unique_ptr<TextureCacheBase> g_texture_cache;
