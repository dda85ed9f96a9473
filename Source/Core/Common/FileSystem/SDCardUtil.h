#pragma once

#include <string>

#include "Common/CommonTypes.h"

namespace Common
{
// Writes a new, empty FAT32 image of `size_mib` MiB (8 MiB to 32 GiB) with no partition table.
bool SDCardCreate(u64 size_mib, const std::string& path);
} // namespace Common
