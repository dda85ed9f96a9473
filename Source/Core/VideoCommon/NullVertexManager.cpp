/*
 * Gives the class's defaulted destructor its one definition outside the header.
 */
#include "VideoCommon/NullVertexManager.h"

namespace Null
{
NullVertexManager::~NullVertexManager() = default;
} // namespace Null
