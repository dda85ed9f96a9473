/*
 * Defines the global cache pointer and an XFB lookup that finds nothing.
 */
#include "VideoCommon/TextureCacheBase.h"

std::unique_ptr<TextureCacheBase> g_texture_cache;

std::shared_ptr<TCacheEntry> TextureCacheBase::FetchXfbTexture(u32, u32, u32, u32, Rectangle*)
{
  return nullptr;
}
