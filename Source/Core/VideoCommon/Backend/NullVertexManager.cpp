#include "VideoCommon/Backend/NullVertexManager.h"

namespace Null
{
NullVertexManager::~NullVertexManager() = default;
} // namespace Null
