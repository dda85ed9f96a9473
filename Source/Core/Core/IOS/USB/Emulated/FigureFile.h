#pragma once

// Saving a toy reader's figure image: written to a temporary file beside the figure file and
// renamed over it, so that a failed or short write leaves the old file whole.

#include <cstddef>
#include <string>

#include "Common/CommonTypes.h"

namespace IOS::HLE::USB
{
// False, with a log line, when the image could not be saved.
bool SaveFigureFile(const std::string& path, const u8* image, std::size_t size);
} // namespace IOS::HLE::USB
