#pragma once

#include <array>

#include "Common/CommonTypes.h"

namespace VideoCommon
{
class ConsoleServices;
}

// Texel fetches of one texture map for the TEV: wrap modes, mip levels and filtering. Texture
// coordinates are in 1/128 texel units of level 0, levels of detail in 1/16 steps; a sample is
// the bytes R, G, B, A.
namespace Software::TextureSampler
{
using Sample4 = std::array<u8, 4>;

// Guest memory of textures that are not preloaded in TMEM is reached through the console.
Sample4 Sample(VideoCommon::ConsoleServices& console, s32 s, s32 t, s32 lod, bool linear,
               u8 texmap);
Sample4 SampleLevel(VideoCommon::ConsoleServices& console, s32 s, s32 t, u32 level, bool linear,
                    u8 texmap);
// While one primitive is drawn its registers and the guest's memory layout stay as they are;
// inside this scope each map's guest memory is looked up once instead of at every sample.
// Outside any scope every sample looks it up.
class PrimitiveScope
{
public:
  PrimitiveScope();
  ~PrimitiveScope();
  PrimitiveScope(const PrimitiveScope&) = delete;
  PrimitiveScope& operator=(const PrimitiveScope&) = delete;
};

// Clamp (0), repeat (1) or mirror (2) of a texel coordinate; repeat and mirror assume a
// power-of-two size.
void WrapTexelCoord(s32* coord, u32 mode, s32 size);
} // namespace Software::TextureSampler
