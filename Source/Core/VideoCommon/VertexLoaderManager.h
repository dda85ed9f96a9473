#pragma once

#include <array>

#include "Common/CommonTypes.h"

namespace VideoCommon
{
class ConsoleServices;
}

// The vertex formats in use and what must be looked up again before the next vertices. Vertex
// conversion into host batches joins with the vertex loaders; until then a vertex run is sized
// and counted.
namespace VertexLoaderManager
{
extern u8 s_main_group_dirty;
extern u8 s_preprocess_group_dirty;
extern bool s_array_bases_dirty;
extern bool s_check_configuration;
// The guest arrays' host addresses (null until resolved).
extern std::array<u8*, 16> s_array_host_pointers;

void Init();
void MarkAllDirty();
inline void SetAllDirty()
{
  MarkAllDirty();
}

// Bytes of one vertex of that format, the format's sizes refreshed when it is dirty.
u32 GetVertexSize(VideoCommon::ConsoleServices& console, u8 vat, bool preprocess);
// Consumes count vertices of the format; returns the bytes they take.
int RunVertices(VideoCommon::ConsoleServices& console, u8 vat, u8 primitive, u32 count,
                const u8* data, bool preprocess);
void UpdateVertexArrayPointers(VideoCommon::ConsoleServices& console);
} // namespace VertexLoaderManager
