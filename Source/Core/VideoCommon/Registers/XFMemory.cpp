/*
 * Holds the transform unit's memory as raw words and reinterprets their bits as floats, without
 * conversion, when asked.
 */
#include "VideoCommon/Registers/XFMemory.h"

#include <bit>

std::array<u32, XFMEM_SIZE> xfmem{};

float XFFloat(u32 address)
{
  return std::bit_cast<float>(xfmem[address]);
}

Viewport GetXFViewport()
{
  return {XFFloat(XFMEM_SETVIEWPORT),     XFFloat(XFMEM_SETVIEWPORT + 1),
          XFFloat(XFMEM_SETVIEWPORT + 2), XFFloat(XFMEM_SETVIEWPORT + 3),
          XFFloat(XFMEM_SETVIEWPORT + 4), XFFloat(XFMEM_SETVIEWPORT + 5)};
}
