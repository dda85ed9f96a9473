#pragma once

#include <array>

#include "Common/CommonTypes.h"

class NativeVertexFormat;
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

// What the loaders read and write while they run, on the GPU thread only.
// The host address of each indexed array's guest base (0 position, 1 normal, 2-3 colours, 4-11
// texture coordinates), null until resolved, and the end of the guest memory region that base
// lies in: an indexed read that would pass that end reads zeros instead.
extern std::array<u8*, 12> array_host_pointers;
extern std::array<const u8*, 12> array_host_ends;
// Host positions of the last three vertices of the latest run; row r holds the vertex that had r
// vertices after it. Read back by the depth-slope computation.
extern std::array<std::array<float, 4>, 3> position_cache;
extern std::array<u32, 3> position_matrix_index_cache;
// Normal, tangent and binormal of the last vertex of the latest run (three components used);
// they stand in for normals a vertex format lacks.
extern std::array<float, 4> normal_cache;
extern std::array<float, 4> tangent_cache;
extern std::array<float, 4> binormal_cache;

void Init();
// Every loader and array pointer is looked up again before the next vertices (savestate loads).
void SetAllDirty();
// The host format of the latest GPU-side run; null before the first.
NativeVertexFormat* GetCurrentVertexFormat();

// Bytes of one vertex of that format, the format's sizes refreshed when it is dirty.
u32 GetVertexSize(VideoCommon::ConsoleServices& console, u8 vat, bool preprocess);
// Consumes count vertices of the format; returns the bytes they take.
int RunVertices(VideoCommon::ConsoleServices& console, u8 vat, u8 primitive, u32 count,
                const u8* data, bool preprocess);
void UpdateVertexArrayPointers(VideoCommon::ConsoleServices& console);
} // namespace VertexLoaderManager
