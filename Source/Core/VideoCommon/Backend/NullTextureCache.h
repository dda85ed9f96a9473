#pragma once

#include "VideoCommon/Textures/TextureCacheBase.h"

namespace Null
{
// Keeps the guest's texture bookkeeping; a device without an EFB copies nothing out of it.
class NullTextureCache final : public TextureCacheBase
{
public:
  using TextureCacheBase::TextureCacheBase;

  void CopyEFB(AbstractStagingTexture*, const EFBCopyParams&, u32, u32, u32, u32, const Rectangle&,
               bool, bool, float, float, bool, bool, const EFBCopyFilterCoefficients&) override
  {
  }
  void CopyEFBToCacheEntry(RcTcacheEntry&, bool, const Rectangle&, bool, bool, EFBCopyFormat, bool,
                           float, bool, bool, const EFBCopyFilterCoefficients&) override
  {
  }
};
} // namespace Null
