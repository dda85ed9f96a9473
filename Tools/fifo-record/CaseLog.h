#pragma once

// Builds a FIFO log from flat-shaded draw cases: the case file the rasterizer's reference model
// reads (JSON: {"cases": [{"depth_clear", "draws": [...]}, ...]}), one frame per case. Each
// frame clears the EFB (colour 0, the case's depth), runs the draws, copies the colour plane to
// guest RAM as RGBA8 at kTextureCopyAddress and to the display at kXfbAddress; the display copy
// ends the frame. Both copies use the 21/22/21 vertical filter.

#include <memory>
#include <string>

#include "Common/CommonTypes.h"

class FifoDataFile;

namespace CaseLog
{
inline constexpr u32 kTextureCopyAddress = 0x00100000;
inline constexpr u32 kXfbAddress = 0x00400000;

// Null with the reason when the file cannot be read or a case is malformed.
std::unique_ptr<FifoDataFile> FromCaseFile(const std::string& path, std::string& error);
} // namespace CaseLog
