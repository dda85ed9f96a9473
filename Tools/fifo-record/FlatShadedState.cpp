#include "FlatShadedState.h"

#include <bit>

#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/XFMemory.h"

static_assert(XFMEM_SIZE == 0x1058);

namespace FlatShaded
{
void Apply(std::span<u32, 256> bp, std::span<u32, 0x1058> xf)
{
  bp[BPMEM_GENMODE] = kGenModeOneColor;
  // Colour = ras.rgb and alpha = ras (the d inputs, a = b = c = zero), clamped.
  bp[BPMEM_TEV_COLOR_ENV] = 10 | 15u << 4 | 15u << 8 | 15u << 12 | 1u << 19;
  bp[BPMEM_TEV_COLOR_ENV + 1] = 5u << 4 | 7u << 7 | 7u << 10 | 7u << 13 | 1u << 19;
  // The identity swap table, both alpha comparisons "always", colour and alpha updates.
  bp[BPMEM_TEV_KSEL] = 0 | 1u << 2;
  bp[BPMEM_TEV_KSEL + 1] = 2 | 3u << 2;
  bp[BPMEM_ALPHACOMPARE] = 7u << 16 | 7u << 19;
  bp[BPMEM_BLENDMODE] = 1u << 3 | 1u << 4;
  bp[BPMEM_SCISSORTL] = kFullScissorTL;
  bp[BPMEM_SCISSORBR] = kFullScissorBR;
  bp[BPMEM_SCISSOROFFSET] = kScissorOffset;

  for (u32 row = 0; row < 3; ++row)
    xf[XFMEM_POSMATRICES + row * 5] = std::bit_cast<u32>(1.0f);
  // One colour in the vertex, one channel, lit from the vertex colour and alpha.
  xf[XFMEM_VTXSPECS] = 1;
  xf[XFMEM_SETNUMCHAN] = 1;
  xf[XFMEM_SETCHAN0_COLOR] = 1;
  xf[XFMEM_SETCHAN0_ALPHA] = 1;
  xf[XFMEM_SETPROJECTIONTYPE] = 1;
  for (u32 i = 0; i < kViewport.size(); ++i)
    xf[XFMEM_SETVIEWPORT + i] = std::bit_cast<u32>(kViewport[i]);
}
} // namespace FlatShaded
