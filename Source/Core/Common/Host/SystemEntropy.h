#pragma once

#include <cstddef>

#include "Common/CommonTypes.h"

namespace Common
{
// Fills `out` with `size` bytes of the operating system's cryptographic randomness. False when
// the system refused; `out` is then not to be used.
bool ReadSystemEntropy(u8* out, std::size_t size);
} // namespace Common
