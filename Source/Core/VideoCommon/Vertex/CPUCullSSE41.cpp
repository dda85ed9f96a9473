// Built with -msse4.1: the matrix-index transform by dot-product instructions.
#include "VideoCommon/Vertex/CPUCullKernels.h"

namespace CPUCullVariants
{
const Functions& SSE41Functions()
{
  static constexpr Functions functions{{nullptr, nullptr, nullptr, &Transform<true, true>}, {}};
  return functions;
}
} // namespace CPUCullVariants
