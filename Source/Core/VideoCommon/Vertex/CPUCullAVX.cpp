// Built with -mavx: two vertices in each 256-bit register.
#include "VideoCommon/Vertex/CPUCullKernels.h"

namespace CPUCullVariants
{
const Functions& AVXFunctions()
{
  static constexpr Functions functions{kAllTransforms, {}};
  return functions;
}
} // namespace CPUCullVariants
