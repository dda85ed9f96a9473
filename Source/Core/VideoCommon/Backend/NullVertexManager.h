#pragma once

#include "VideoCommon/Vertex/VertexManagerBase.h"

namespace Null
{
// Batches into the base's CPU buffers and draws nothing.
class NullVertexManager final : public VertexManagerBase
{
public:
  ~NullVertexManager() override;
};
} // namespace Null
