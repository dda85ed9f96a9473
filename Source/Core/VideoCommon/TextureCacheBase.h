#pragma once

#include <array>
#include <memory>
#include <string>
#include <unordered_set>

#include "Common/CommonTypes.h"
#include "VideoCommon/AbstractTexture.h"
#include "VideoCommon/Rectangle.h"

// A texture of the cache with what its users read of it.
struct TCacheEntry
{
  std::unique_ptr<AbstractTexture> texture;
  // Creation order.
  u64 serial = 0;
  // Holders that need the texture to stay unchanged (the presenter while it shows an XFB).
  u32 lock_count = 0;
  // Entries this one has been combined with; every link is stored in both.
  std::unordered_set<TCacheEntry*> linked_entries;
  // The name under which graphics mods know the texture.
  std::string texture_name;
};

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
  // The XFB at the address as a texture, with the part of it that holds the picture; none when
  // the cache has no copy of it (this cache keeps no XFB copies yet).
  virtual std::shared_ptr<TCacheEntry> FetchXfbTexture(u32 address, u32 width, u32 height,
                                                       u32 stride, Rectangle* display_rect);
};

extern std::unique_ptr<TextureCacheBase> g_texture_cache;
