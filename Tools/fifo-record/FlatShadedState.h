#pragma once

// The flat-shaded drawing state that the software renderer's reference cases assume and that
// logs made from them start in: identity position matrix 0, orthographic projection, a viewport
// mapping clip space onto the whole EFB, colour channel 0 straight from the vertex colour, one
// TEV stage passing it, an alpha test that always passes, colour and alpha writes on, the whole
// EFB as scissor.

#include <array>
#include <span>

#include "Common/CommonTypes.h"

namespace FlatShaded
{
// The scissor and viewport registers carry the console's 342-pixel offset.
inline constexpr u32 kOrigin = 342;
inline constexpr u32 kFullScissorTL = kOrigin << 12 | kOrigin;
inline constexpr u32 kFullScissorBR = (kOrigin + 639) << 12 | (kOrigin + 527);
inline constexpr u32 kScissorOffset = (kOrigin / 2) | (kOrigin / 2) << 10;
inline constexpr u32 kGenModeOneColor = 1u << 4;
// Width, height, depth range, x origin, y origin, far.
inline constexpr std::array<float, 6> kViewport = {320.0f,           -264.0f,          16777215.0f,
                                                   kOrigin + 320.0f, kOrigin + 264.0f, 16777215.0f};

// Writes the state over BP memory (256 words) and the XF address space (memory and registers,
// 0x1058 words); the words it does not name are left as they are.
void Apply(std::span<u32, 256> bp, std::span<u32, 0x1058> xf);
} // namespace FlatShaded
