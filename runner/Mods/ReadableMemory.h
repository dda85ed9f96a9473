#pragma once

#include <cstddef>

namespace corvane
{
// Whether the process may read the bytes, learned from the system without touching them.
bool IsReadableMemory(const void* data, size_t size);
} // namespace corvane
