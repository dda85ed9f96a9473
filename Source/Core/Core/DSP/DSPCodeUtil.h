#pragma once

#include <cstddef>

#include "Common/CommonTypes.h"

namespace DSP
{
// Writes a DSP program, as the guest uploaded it, to the user's DSP dump folder.
bool DumpMicrocode(const u8* code, std::size_t length, u32 crc);
} // namespace DSP
