#pragma once

#include <array>

#include "Common/CommonTypes.h"

class NativeVertexFormat;
class VertexLoaderBase;
struct VertexDeclaration;
namespace OpcodeDecoder
{
enum class Primitive : u8;
}
namespace VideoCommon
{
class ConsoleServices;
}

// Between the opcode decoder and the vertex loaders: finds the loader of each primitive run,
// resolves the indexed arrays, checks the CP configuration against the XF one and loads the
// vertices into the vertex manager's batches. Owns every loader and native vertex format.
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

// Video start: every format dirty, no loader chosen.
void Init();
// Video shutdown: destroys every loader and native format.
void Clear();
// Every loader and array pointer is looked up again before the next vertices (savestate loads).
void SetAllDirty();

// The loader of the attribute-table entry for the current descriptor, built on first use.
// The preprocess variant reads the preprocess state and never creates native formats.
template <bool is_preprocess = false> VertexLoaderBase* GetOrCreateLoader(u32 vtx_attr_group);

// Bytes of one vertex of that entry (the decoder's size lookup).
u32 GetVertexSize(VideoCommon::ConsoleServices& console, u8 vat, bool preprocess);
// Loads count vertices of the GX primitive into the vertex manager (the preprocess variant only
// sizes them); returns the guest bytes they take.
template <bool is_preprocess = false>
int RunVertices(VideoCommon::ConsoleServices& console, u32 vtx_attr_group,
                OpcodeDecoder::Primitive primitive, int count, const u8* data);
// Resolves the guest bases of the arrays the descriptor indexes, when they changed.
void UpdateVertexArrayPointers(VideoCommon::ConsoleServices& console);
// Compares the CP vertex configuration of the entry with the XF one and reports mismatches.
void CheckVertexConfiguration(u32 vtx_attr_group);

// The host format of the latest GPU-side run; null before the first.
NativeVertexFormat* GetCurrentVertexFormat();
// The native component mask (VB_HAS_*) of that format; 0 before the first run.
u32 GetCurrentComponents();
// The manager's native format for the declaration, made by the backend on first use.
NativeVertexFormat* GetOrCreateMatchingFormat(const VertexDeclaration& decl);
// The format of the uber shaders, which read every attribute: absent ones become dummies.
NativeVertexFormat* GetUberVertexFormat(const VertexDeclaration& decl);
} // namespace VertexLoaderManager
