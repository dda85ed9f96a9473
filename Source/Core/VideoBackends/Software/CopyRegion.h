#pragma once

#include <algorithm>
#include <cmath>

#include "Common/Assert.h"
#include "VideoCommon/Backend/Rectangle.h"

namespace Software
{
// Nearest-neighbour scaled copy of a rectangle between two images whose rows follow each other
// directly. Enlarging can pick the column or row one past the source rectangle; outside the
// source image the last column or row is taken instead. A rectangle outside its image is
// reported and the copy is clipped to the images, so no element outside either array is touched.
template <typename T>
void CopyRegion(const T* source, const Rectangle& srcrect, int src_width, int src_height,
                T* destination, const Rectangle& dstrect, int dst_width, int dst_height)
{
  ASSERT(srcrect.top >= 0 && srcrect.bottom <= src_height);
  ASSERT(srcrect.left >= 0 && srcrect.right <= src_width);
  ASSERT(dstrect.top >= 0 && dstrect.bottom <= dst_height);
  ASSERT(dstrect.left >= 0 && dstrect.right <= dst_width);

  const int width = dstrect.GetWidth();
  const int height = dstrect.GetHeight();
  if (width == 0 || height == 0 || src_width <= 0 || src_height <= 0)
    return;
  const double x_ratio = static_cast<double>(srcrect.GetWidth()) / width;
  const double y_ratio = static_cast<double>(srcrect.GetHeight()) / height;
  const bool same_width = srcrect.GetWidth() == width;

  for (int r = 0; r < height; ++r)
  {
    const int dst_y = dstrect.top + r;
    if (dst_y < 0 || dst_y >= dst_height)
      continue;
    const int src_y =
        std::clamp(srcrect.top + static_cast<int>(std::lround(r * y_ratio)), 0, src_height - 1);
    const T* src_row = source + static_cast<long>(src_y) * src_width;
    T* dst_row = destination + static_cast<long>(dst_y) * dst_width;
    if (same_width)
    {
      // lround(c * 1.0) is c: the columns without the rounding.
      for (int c = 0; c < width; ++c)
      {
        const int dst_x = dstrect.left + c;
        if (dst_x >= 0 && dst_x < dst_width)
          dst_row[dst_x] = src_row[std::clamp(srcrect.left + c, 0, src_width - 1)];
      }
      continue;
    }
    for (int c = 0; c < width; ++c)
    {
      const int dst_x = dstrect.left + c;
      if (dst_x < 0 || dst_x >= dst_width)
        continue;
      const int src_x =
          std::clamp(srcrect.left + static_cast<int>(std::lround(c * x_ratio)), 0, src_width - 1);
      dst_row[dst_x] = src_row[src_x];
    }
  }
}
} // namespace Software
