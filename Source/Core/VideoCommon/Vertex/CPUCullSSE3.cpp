// Built with -msse3: the horizontal adds of the orientation value and of the matrix-index
// transform.
#include "VideoCommon/Vertex/CPUCullKernels.h"

namespace CPUCullVariants
{
const Functions& SSE3Functions()
{
  static constexpr Functions functions{{nullptr, nullptr, nullptr, &Transform<true, true>},
                                       kCullFunctions};
  return functions;
}
} // namespace CPUCullVariants
