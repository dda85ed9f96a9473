#pragma once

#include <array>

#include "Common/CommonTypes.h"

// The instruction-set variants of the culling kernels. Each set lives in its own file compiled
// for exactly that instruction set; CPUCull picks among them once at start-up.
namespace CPUCullVariants
{
// What the transform reads besides the vertices.
struct TransformInputs
{
  // The transform unit's memory from word 0 (the position matrices, four words a row). A matrix
  // index of 63 reads rows 63-65, so kPositionMatrixWords words must be readable.
  const u32* position_matrices;
  // Used when the vertices carry no matrix index; only its low 6 bits count.
  u32 default_matrix_index;
  // The projection rows (cproj), four floats each.
  const float* projection;
};
constexpr u32 kMatrixIndexMask = 0x3F;
constexpr u32 kPositionMatrixWords = 4 * (kMatrixIndexMask + 3);

// Writes count clip-space vertices (x, y, z, w; the output 16-byte aligned) from count vertices
// of the given stride.
using TransformFunction = void (*)(float* out, const u8* vertices, u32 stride, u32 count,
                                   const TransformInputs& inputs);
// True when no triangle of the count transformed vertices (16-byte aligned) survives.
using CullFunction = bool (*)(const float* transformed, u32 count);

// Layouts: 2 x (position has 3 components) + (vertex carries its own matrix index).
constexpr u32 kNumLayouts = 4;
constexpr u32 TransformLayout(bool three_components, bool matrix_index)
{
  return 2 * (three_components ? 1 : 0) + (matrix_index ? 1 : 0);
}
constexpr u32 kLayout3ComponentsMatrixIndex = TransformLayout(true, true);

// The triangle patterns (quads, triangles, strip, fan) and the facing modes that need a test.
enum class Pattern : u32
{
  Quads,
  Triangles,
  TriangleStrip,
  TriangleFan,
};
constexpr u32 kNumPatterns = 4;
constexpr u32 kNumTestedModes = 3;

// One instruction set's kernels; null where that set has none.
struct Functions
{
  std::array<TransformFunction, kNumLayouts> transform{};
  std::array<std::array<CullFunction, kNumTestedModes>, kNumPatterns> cull{};
};

const Functions& SSE2Functions();
const Functions& SSE3Functions();
const Functions& SSE41Functions();
const Functions& AVXFunctions();
const Functions& FMAFunctions();
} // namespace CPUCullVariants
