#pragma once

#include <cstdlib>

// A rectangle in pixels; right and bottom are exclusive. A flipped rectangle (right < left or
// bottom < top) still has a positive size.
struct Rectangle
{
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int GetWidth() const { return std::abs(right - left); }
  int GetHeight() const { return std::abs(bottom - top); }
  bool operator==(const Rectangle&) const = default;
};
