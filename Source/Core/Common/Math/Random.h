#pragma once

#include <cstddef>

namespace Common::Random
{
// Fills the buffer with cryptographically strong random bytes from the calling thread's own
// generator. At most 1024 bytes per call.
void Generate(void* buffer, std::size_t size);
} // namespace Common::Random
