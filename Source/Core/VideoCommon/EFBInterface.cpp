/*
 * Serves single-pixel reads and writes from two zero-filled arrays, one for color and one for
 * depth, with bounds checked before each access.
 */
#include "VideoCommon/EFBInterface.h"

namespace
{
bool InBounds(u16 x, u16 y)
{
  return x < EFBInterface::EFB_WIDTH && y < EFBInterface::EFB_HEIGHT;
}

u32 Index(u16 x, u16 y)
{
  // Row by row: x 3, y 2 gives 2 * 640 + 3 = 1283. An unchecked x of 640 would hit the next row.
  return static_cast<u32>(y) * EFBInterface::EFB_WIDTH + x;
}
} // namespace

std::unique_ptr<EFBInterface> g_efb_interface = std::make_unique<EFBInterface>();

EFBInterface::EFBInterface()
    : m_color(EFB_WIDTH * EFB_HEIGHT, 0), m_depth(EFB_WIDTH * EFB_HEIGHT, 0)
{
}

EFBInterface::~EFBInterface() = default;

u32 EFBInterface::PeekColor(u16 x, u16 y)
{
  return InBounds(x, y) ? m_color[Index(x, y)] : 0;
}

u32 EFBInterface::PeekDepth(u16 x, u16 y)
{
  return InBounds(x, y) ? m_depth[Index(x, y)] : 0;
}

void EFBInterface::PokeColor(u16 x, u16 y, u32 color)
{
  if (InBounds(x, y))
    m_color[Index(x, y)] = color;
}

void EFBInterface::PokeDepth(u16 x, u16 y, u32 depth)
{
  if (InBounds(x, y))
    m_depth[Index(x, y)] = depth;
}
