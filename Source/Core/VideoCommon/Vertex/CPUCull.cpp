/*
 * Decides on the CPU whether a whole run of primitives can be skipped. Init fills two function
 * tables to suit the processor: one transforms vertices, the other tests the transformed result. A
 * query checks the vertex layout, grows the shared buffer if needed, transforms every vertex into
 * it and passes it to the test for the primitive and cull mode. Init has to run before the first
 * query. Cases that cannot be handled return false, so the geometry is drawn and not lost.
 */
#include "VideoCommon/Vertex/CPUCull.h"

#include <algorithm>
#include <array>
#include <bit>
#include <iterator>

#include "Common/Assert.h"
#include "Common/Host/CPUDetect.h"
#include "Common/Logging/Log.h"
#include "VideoCommon/Backend/ConsoleServices.h"
#include "VideoCommon/Fifo/OpcodeDecoding.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Shaders/VertexShaderManager.h"
#include "VideoCommon/Vertex/VertexLoaderBase.h"

namespace
{
using CPUCullVariants::Pattern;

constexpr u32 kVertexFloats = 4;
constexpr u32 kTransformedAlignment = 32;
// Beyond this a power-of-two capacity no longer fits the counter.
constexpr u32 kMaxTransformed = 1u << 31;

static_assert(CPUCullVariants::kPositionMatrixWords <= XFMEM_POSTMATRICES,
              "the transform reads its matrix rows inside the transform unit's memory");

// Indexed by the primitive's numeric value, so the order must follow that enum. The first two
// values share the quad pattern.
constexpr Pattern kPrimitivePatterns[] = {Pattern::Quads, Pattern::Quads, Pattern::Triangles,
                                          Pattern::TriangleStrip, Pattern::TriangleFan};
static_assert(std::size(kPrimitivePatterns) * 4 == CPUCull::kNumCullEntries);

// A positive viewport height flips the picture, so back and front change places.
constexpr u32 kFlippedCullMode[] = {0, 2, 1, 3};
} // namespace

void CPUCull::Init()
{
  Init(Common::cpu_info);
}

void CPUCull::Init(const Common::CPUInfo& cpu)
{
  using namespace CPUCullVariants;
  // Both features are required; FMA without AVX falls through to the SSE sets.
  if (cpu.bAVX && cpu.bFMA)
  {
    m_transform_table = FMAFunctions().transform;
  }
  else if (cpu.bAVX)
  {
    m_transform_table = AVXFunctions().transform;
  }
  else
  {
    m_transform_table = SSE2Functions().transform;
    // Only the layout with three components and a matrix index gets a better SSE version here; the
    // other layouts keep their SSE2 entry.
    const Functions& matrix_index_set = cpu.bSSE4_1 ? SSE41Functions()
                                        : cpu.bSSE3 ? SSE3Functions()
                                                    : SSE2Functions();
    m_transform_table[kLayout3ComponentsMatrixIndex] =
        matrix_index_set.transform[kLayout3ComponentsMatrixIndex];
  }

  // Chosen apart from the transforms: even a processor with AVX uses the SSE3 or SSE2 tests.
  const Functions& cull_set = cpu.bSSE3 ? SSE3Functions() : SSE2Functions();
  for (u32 primitive = 0; primitive < std::size(kPrimitivePatterns); ++primitive)
  {
    const auto& modes = cull_set.cull[static_cast<u32>(kPrimitivePatterns[primitive])];
    for (u32 mode = 0; mode < kNumTestedModes; ++mode)
      m_cull_table[4 * primitive + mode] = modes[mode];
    // The fourth mode rejects everything, so it needs no look at the vertices.
    m_cull_table[4 * primitive + 3] = &CullAll;
  }
}

bool CPUCull::CullAll(const float*, u32)
{
  return true;
}

// Makes room for `count` vertices without keeping the old contents, which is fine because each
// query rewrites the buffer from its start. Capacity rounds up to a power of two: with too little
// room, 5 vertices get space for 8, or 8 * 4 * 4 = 128 bytes.
bool CPUCull::GrowTransformed(u32 count)
{
  if (count <= m_transformed_capacity)
    return true;
  // Has to precede bit_ceil, which is undefined when the result does not fit in 32 bits.
  if (count > kMaxTransformed)
  {
    ERROR_LOG_FMT(VIDEO, "CPU culling: a run of {} vertices is too large to transform", count);
    return false;
  }
  // At least two vertices, so the size is a multiple of the alignment.
  const u32 capacity = std::max(std::bit_ceil(count), 2u);
  float* grown = static_cast<float*>(Common::AllocateAlignedMemory(
      size_t{capacity} * kVertexFloats * sizeof(float), kTransformedAlignment));
  if (!grown)
  {
    ERROR_LOG_FMT(VIDEO, "CPU culling: no memory for {} transformed vertices", capacity);
    return false;
  }
  // Replaced only once the allocation has succeeded, so after a failure the old buffer and its
  // capacity still match.
  m_transformed.reset(grown);
  m_transformed_capacity = capacity;
  return true;
}

bool CPUCull::AreAllVerticesCulled(VideoCommon::ConsoleServices& console,
                                   const VertexLoaderBase& loader,
                                   OpcodeDecoder::Primitive primitive, const u8* vertex_data,
                                   u32 count)
{
  VertexShaderManager& vertex_shader_manager = console.GetVertexShaderManager();
  // The projection constants are read just below, so they are brought up to date first.
  vertex_shader_manager.UpdateProjectionOnly(console.GetXFStateManager());
  std::array<float, 16> projection;
  for (u32 row = 0; row < 4; ++row)
  {
    for (u32 col = 0; col < 4; ++col)
      projection[4 * row + col] = vertex_shader_manager.constants.cproj[row][col];
  }
  return AreAllVerticesCulled(loader, primitive, vertex_data, count, projection.data());
}

bool CPUCull::AreAllVerticesCulled(const VertexLoaderBase& loader,
                                   OpcodeDecoder::Primitive primitive, const u8* vertex_data,
                                   u32 count, const float* projection)
{
  ASSERT_MSG(VIDEO, primitive < OpcodeDecoder::Primitive::GX_DRAW_LINES,
             "CPUCull should not be called on lines or points");
  // Lines and points have no entry in the table: drawn, never culled.
  if (primitive >= OpcodeDecoder::Primitive::GX_DRAW_LINES)
    return false;

  // The kernels read the position at byte 0, or at byte 4 after the matrix index; another
  // layout is drawn uncut rather than misread.
  const VertexDeclaration& decl = loader.m_native_vtx_decl;
  const bool matrix_index = decl.posmtx.enable;
  const u32 position_offset = matrix_index ? 4 : 0;
  const int components = decl.position.components;
  // The stride must at least hold what is read: with a matrix index and three components, 4 + 4 *
  // 3 = 16 bytes.
  if (!decl.position.enable || decl.position.type != ComponentFormat::Float ||
      (components != 2 && components != 3) ||
      decl.position.offset != static_cast<int>(position_offset) ||
      (matrix_index && decl.posmtx.offset != 0) ||
      decl.stride < static_cast<int>(position_offset) + 4 * components)
  {
    ERROR_LOG_FMT(VIDEO, "CPU culling: vertex layout not supported (stride {}, position at {})",
                  decl.stride, decl.position.offset);
    return false;
  }
  const u32 layout = CPUCullVariants::TransformLayout(components == 3, matrix_index);
  const auto transform = m_transform_table[layout];
  // A missing kernel or a failed allocation means the run is drawn.
  if (!transform || !GrowTransformed(count))
    return false;

  u32 mode = GenModeCullMode(bpmem[BPMEM_GENMODE]);
  // Modes 1 and 2 swap, while 0 and 3 stay as they are.
  if (GetXFViewport().ht > 0)
    mode = kFlippedCullMode[mode];

  const CPUCullVariants::TransformInputs inputs{xfmem.data(), g_main_cp_state.matrix_index_a,
                                                projection};
  transform(m_transformed.get(), vertex_data, static_cast<u32>(decl.stride), count, inputs);
  // Four slots per primitive, laid out as in Init: primitive 3 with mode 2 uses slot 4 * 3 + 2 =
  // 14, a triangle strip test.
  return m_cull_table[4 * static_cast<u32>(primitive) + mode](m_transformed.get(), count);
}
