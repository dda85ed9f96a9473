// Built with -mavx -mfma (and no contraction beyond the fused steps the kernels ask for).
#include "VideoCommon/Vertex/CPUCullKernels.h"

namespace CPUCullVariants
{
const Functions& FMAFunctions()
{
  static constexpr Functions functions{kAllTransforms, {}};
  return functions;
}
} // namespace CPUCullVariants
