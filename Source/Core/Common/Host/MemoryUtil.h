#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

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

// Frees pages from AllocateMemoryPages, of the size they were allocated with.
struct MemoryPagesDeleter
{
  size_t size = 0;
  void operator()(void* ptr) const { FreeMemoryPages(ptr, size); }
};

// An array of a trivial type in fresh pages: every element reads zero, and a page takes memory
// only once something is written into it. Tables that start out zero come from here instead of
// being cleared, so a run pays only for the entries it uses.
template <typename T> using ZeroPagesArray = std::unique_ptr<T[], MemoryPagesDeleter>;

// count zero elements; throws std::bad_alloc when the system refuses the pages. Null for 0.
template <typename T> ZeroPagesArray<T> AllocateZeroPages(size_t count)
{
  static_assert(std::is_trivially_default_constructible_v<T> &&
                std::is_trivially_destructible_v<T>);
  if (count == 0)
    return {};
  if (count > SIZE_MAX / sizeof(T))
    throw std::bad_alloc();
  const size_t size = count * sizeof(T);
  void* ptr = AllocateMemoryPages(size);
  if (ptr == nullptr)
    throw std::bad_alloc();
  return ZeroPagesArray<T>(static_cast<T*>(ptr), MemoryPagesDeleter{size});
}

// Sets [ptr, ptr + size) of pages from AllocateMemoryPages to zero; the whole pages inside it go
// back to the system, so clearing a large table costs only the pages it had written.
void ZeroMemoryPages(void* ptr, size_t size);

void* AllocateAlignedMemory(size_t size, size_t alignment);
void FreeAlignedMemory(void* ptr);

// Read-only, or read-execute when allow_execute is set.
bool WriteProtectMemory(void* ptr, size_t size, bool allow_execute = false);
// Read-write, or read-write-execute when allow_execute is set.
bool UnWriteProtectMemory(void* ptr, size_t size, bool allow_execute = false);

u64 GetTotalPhysicalMemory();
} // namespace Common
