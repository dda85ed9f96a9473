/*
 * Owns the vertex manager in use; null while none is installed.
 */
#include "VideoCommon/VertexManagerBase.h"

std::unique_ptr<VertexManagerBase> g_vertex_manager;
