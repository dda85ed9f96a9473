#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool t_counting = false;
thread_local int t_allocations = 0;
} // namespace

void AllocationCounter::Start()
{
  t_allocations = 0;
  t_counting = true;
}

int AllocationCounter::Stop()
{
  t_counting = false;
  return t_allocations;
}

// Kept apart from the callers so that no allocation pair is inlined across the replacement.
void* operator new(std::size_t size)
{
  if (t_counting)
    ++t_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size))
    return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
  std::free(p);
}
