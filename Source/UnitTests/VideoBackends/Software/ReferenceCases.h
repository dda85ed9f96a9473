#pragma once

// The flat-shaded draw cases that the software renderer is held to the Python reference model
// (rasterizer_reference.py) with, and their case file, which the model and the recording tool's
// --cases mode read.

#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "SoftwareRenderFixture.h"

namespace SoftwareRender
{
struct RenderCase
{
  std::string name;
  u32 depth_clear = 0xFFFFFF;
  std::vector<Draw> draws;
};

std::vector<RenderCase> ReferenceCases();
// The case file; the draws' viewport and scissor rectangles are taken from the current XF and
// BP state as the fixture sets it.
std::string CaseFileJson(const std::vector<RenderCase>& cases);
} // namespace SoftwareRender
