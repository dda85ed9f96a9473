#pragma once

#include "Common/CommonTypes.h"

// The host primitive class of a batch; one batch holds one class.
enum class PrimitiveType : u32
{
  Points = 0,
  Lines = 1,
  Triangles = 2,
  TriangleStrip = 3,
};
