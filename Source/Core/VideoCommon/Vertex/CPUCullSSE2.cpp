// Built for the x86-64 baseline (SSE2) only: the kernels every processor can run.
#include "VideoCommon/Vertex/CPUCullKernels.h"

namespace CPUCullVariants
{
const Functions& SSE2Functions()
{
  static constexpr Functions functions{kAllTransforms, kCullFunctions};
  return functions;
}
} // namespace CPUCullVariants
