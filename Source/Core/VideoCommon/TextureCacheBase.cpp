#include "VideoCommon/TextureCacheBase.h"

std::unique_ptr<TextureCacheBase> g_texture_cache;
