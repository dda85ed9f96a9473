/*
 * Selects the vertex ubershader by texgen count, the one field set here, either from the current
 * registers or for each count in turn.
 */
#include "VideoCommon/UberShaderVertex.h"

#include <functional>

#include "VideoCommon/XFMemory.h"

namespace UberShader
{
VertexShaderUid GetVertexShaderUid()
{
  VertexShaderUid out;
  out.GetUidData()->num_texgens = xfmem[XFMEM_SETNUMTEXGENS] & 0xF;
  return out;
}

void EnumerateVertexShaderUids(const std::function<void(const VertexShaderUid&)>& callback)
{
  if (!callback)
    throw std::bad_function_call();

  VertexShaderUid uid;
  // Inclusive bounds: 0 to 8 texgens make nine calls.
  for (u32 texgens = 0; texgens <= 8; texgens++)
  {
    uid.GetUidData()->num_texgens = texgens;
    callback(uid);
  }
}
} // namespace UberShader
