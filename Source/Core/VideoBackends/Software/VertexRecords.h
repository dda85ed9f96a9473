#pragma once

#include <array>

#include "Common/CommonTypes.h"

namespace Software
{
// One vertex as read from the batch's vertex buffer. Colours are bytes A, B, G, R (the memory
// image of a 0xRRGGBBAA value); matrix indices count rows of four floats.
struct LoadedVertex
{
  u8 posMtx;
  std::array<u8, 8> texMtx;
  std::array<float, 3> position;
  // Normal, tangent, binormal.
  std::array<std::array<float, 3>, 3> normal;
  std::array<std::array<u8, 4>, 2> color;
  std::array<std::array<float, 2>, 8> texCoords;
};

// One vertex after the transform unit; the clipper fills the screen position. Colours are
// bytes R, G, B, A from here on.
struct TransformedVertex
{
  std::array<float, 3> mvPosition;
  std::array<float, 4> projectedPosition;
  std::array<float, 3> screenPosition;
  std::array<std::array<float, 3>, 3> normal;
  std::array<std::array<u8, 4>, 2> color;
  std::array<std::array<float, 3>, 8> texCoords;
};

// How many of each the records hold; guest counts beyond these are clamped to them.
constexpr u32 kMaxTexCoords = 8;
constexpr u32 kMaxColorChannels = 2;
constexpr u32 kMaxIndirectStages = 4;
constexpr u32 kMaxTevStages = 16;
} // namespace Software
