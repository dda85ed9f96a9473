#pragma once

#include "Common/CommonTypes.h"

// The pipeline stage a shader runs in.
enum class ShaderStage : u32
{
  Vertex = 0,
  Geometry = 1,
  Pixel = 2,
  Compute = 3,
};
