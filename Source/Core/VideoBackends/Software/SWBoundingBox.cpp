/*
 * Keeps four 16-bit bounds that Update only ever widens, and converts them to and from the signed
 * 32-bit values that Read and Write exchange.
 */
#include "VideoBackends/Software/SWBoundingBox.h"

#include <algorithm>
#include <array>

namespace Software
{
namespace
{
std::array<u16, BoundingBox::NUM_BBOX_VALUES> s_coords{};
} // namespace

void SWBoundingBox::Update(u16 left, u16 right, u16 top, u16 bottom)
{
  // Left and top can only shrink here, so from the initial zeros they stay 0 until Write sets
  // larger values.
  s_coords[0] = std::min(left, s_coords[0]);
  s_coords[1] = std::max(right, s_coords[1]);
  s_coords[2] = std::min(top, s_coords[2]);
  s_coords[3] = std::max(bottom, s_coords[3]);
}

std::vector<s32> SWBoundingBox::Read(u32 index, u32 length)
{
  std::vector<s32> values;
  for (u32 i = index; i < index + length && i < s_coords.size(); ++i)
    values.push_back(s_coords[i]);
  return values;
}

void SWBoundingBox::Write(u32 index, std::span<const s32> values)
{
  for (std::size_t i = 0; i < values.size() && index + i < s_coords.size(); ++i)
    s_coords[index + i] = static_cast<u16>(values[i]);
}
} // namespace Software
