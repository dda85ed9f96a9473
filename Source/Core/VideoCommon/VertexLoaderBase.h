#pragma once

#include "Common/CommonTypes.h"
#include "VideoCommon/CPMemory.h"

namespace VertexLoaderBase
{
// Bytes of one guest vertex of that descriptor and attribute table entry.
u32 GetVertexSize(const VtxDesc& vtx_desc, const VAT& vtx_attr);
} // namespace VertexLoaderBase
