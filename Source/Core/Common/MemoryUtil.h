#pragma once

#include <cstddef>

#include "Common/CommonTypes.h"

namespace Common
{
// Committed read-write-execute pages at a system-chosen address; null after an alert.
void* AllocateExecutableMemory(size_t size);
// Committed read-write pages at a system-chosen address; null after an alert.
void* AllocateMemoryPages(size_t size);
// Releases pages from the two allocators above; size must be the allocated size.
// A null pointer is accepted and reports success.
bool FreeMemoryPages(void* ptr, size_t size);

void* AllocateAlignedMemory(size_t size, size_t alignment);
void FreeAlignedMemory(void* ptr);

// Read-only, or read-execute when allow_execute is set.
bool WriteProtectMemory(void* ptr, size_t size, bool allow_execute = false);
// Read-write, or read-write-execute when allow_execute is set.
bool UnWriteProtectMemory(void* ptr, size_t size, bool allow_execute = false);

u64 GetTotalPhysicalMemory();
} // namespace Common
