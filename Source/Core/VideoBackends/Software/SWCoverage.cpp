/*
 * Keeps one byte per EFB pixel, set by Mark and reset by Clear, and resamples those bytes in the
 * way a display copy resamples rows. Refresh decides whether the plane exists; the other functions
 * test the flag it caches, so they index the plane only while it is allocated.
 */
#include "VideoBackends/Software/SWCoverage.h"

#include <algorithm>

#include "Common/Config/Config.h"
#include "VideoBackends/Software/CopyRegion.h"
#include "VideoBackends/Software/SWEfbInterface.h"

namespace Software::Coverage
{
const Config::Info<bool> kSetting{{Config::System::Graphics, "Settings", "SWDumpCoverage"}, false};

namespace
{
using EfbInterface::EFB_HEIGHT;
using EfbInterface::EFB_WIDTH;

bool s_enabled = false;
std::vector<u8> s_plane;
} // namespace

void Refresh()
{
  // Repeated calls with the setting on keep the marks; turning it off frees the plane, so turning
  // it on again starts from zeros.
  s_enabled = Config::Get(kSetting);
  if (!s_enabled)
    s_plane = {};
  else if (s_plane.empty())
    s_plane.assign(EFB_WIDTH * EFB_HEIGHT, 0);
}

bool IsEnabled()
{
  return s_enabled;
}

void Mark(u16 x, u16 y)
{
  if (s_enabled && x < EFB_WIDTH && y < EFB_HEIGHT)
    s_plane[static_cast<std::size_t>(y) * EFB_WIDTH + x] = 1;
}

void Clear(u32 left, u32 top, u32 right, u32 bottom)
{
  if (!s_enabled)
    return;
  right = std::min(right, EFB_WIDTH - 1);
  bottom = std::min(bottom, EFB_HEIGHT - 1);
  // A rectangle that starts beyond the right edge clears nothing: left 700 meets a clamped right
  // of 639.
  for (u32 y = top; y <= bottom && left <= right; ++y)
  {
    u8* row = s_plane.data() + static_cast<std::size_t>(y) * EFB_WIDTH;
    std::fill(row + left, row + right + 1, u8{0});
  }
}

bool IsMarked(u16 x, u16 y)
{
  return s_enabled && x < EFB_WIDTH && y < EFB_HEIGHT &&
         s_plane[static_cast<std::size_t>(y) * EFB_WIDTH + x] != 0;
}

std::vector<u8> MapDisplayCopy(const Rectangle& source_rect, int rows)
{
  const Rectangle inside = EfbInterface::ClampToPlanes(source_rect);
  const int width = inside.GetWidth();
  const int height = inside.GetHeight();
  if (!s_enabled || width == 0 || height == 0 || rows <= 0)
    return {};

  std::vector<u8> filtered(static_cast<std::size_t>(width) * height);
  for (int y = inside.top; y < inside.bottom; ++y)
  {
    // The clamp is to the EFB and not to the source rectangle, so a mark one row outside the
    // rectangle still reaches its edge row.
    const int above = std::max(y - 1, 0);
    const int below = std::min(y + 1, static_cast<int>(EFB_HEIGHT) - 1);
    u8* out = filtered.data() + static_cast<std::size_t>(y - inside.top) * width;
    for (int x = inside.left; x < inside.right; ++x)
    {
      const auto at = [x](int row)
      { return s_plane[static_cast<std::size_t>(row) * EFB_WIDTH + x]; };
      out[x - inside.left] = (at(above) | at(y) | at(below)) != 0 ? 1 : 0;
    }
  }
  std::vector<u8> mapped(static_cast<std::size_t>(width) * rows);
  // Both widths are equal, so only the number of rows changes.
  CopyRegion(filtered.data(), Rectangle{0, 0, width, height}, width, height, mapped.data(),
             Rectangle{0, 0, width, rows}, width, rows);
  return mapped;
}
} // namespace Software::Coverage
