// The stack's low end the guard is placed from: the same as the C library's own answer on the
// initial thread (which the guard finds without the library's reading of the mapping list),
// under another stack limit, with a mapping cutting the stack's room short, and on another thread.

#include <cstdint>
#include <thread>

#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Core/PowerPC/JitCommon/JitStackGuard.h"

namespace
{
uintptr_t LibraryStackLow()
{
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0)
    return 0;
  void* stack = nullptr;
  std::size_t size = 0;
  pthread_attr_getstack(&attributes, &stack, &size);
  pthread_attr_destroy(&attributes);
  return reinterpret_cast<uintptr_t>(stack);
}

// Sets the soft stack limit for its lifetime.
class StackLimit
{
public:
  explicit StackLimit(rlim_t soft)
  {
    getrlimit(RLIMIT_STACK, &m_saved);
    rlimit changed = m_saved;
    changed.rlim_cur = soft;
    m_set = (m_saved.rlim_max == RLIM_INFINITY || soft <= m_saved.rlim_max) &&
            setrlimit(RLIMIT_STACK, &changed) == 0;
  }
  ~StackLimit()
  {
    if (m_set)
      setrlimit(RLIMIT_STACK, &m_saved);
  }
  StackLimit(const StackLimit&) = delete;
  StackLimit& operator=(const StackLimit&) = delete;
  bool IsSet() const { return m_set; }

private:
  rlimit m_saved{};
  bool m_set = false;
};

constexpr rlim_t kMiB = 1024 * 1024;
} // namespace

TEST(JitStackGuardTest, TheInitialThreadsLowEndIsTheLibrarysUnderEachLimit)
{
  ASSERT_EQ(gettid(), getpid()) << "the test runs on the initial thread";
  // A limit that is not whole pages is taken in whole pages.
  for (const rlim_t limit : {8 * kMiB, 2 * kMiB + 123, 64 * kMiB})
  {
    StackLimit set(limit);
    if (!set.IsSet())
      continue;
    const uintptr_t expected = LibraryStackLow();
    ASSERT_NE(expected, 0u);
    EXPECT_EQ(JitStackGuard::StackLowEnd(), expected) << "limit " << limit;
  }
}

TEST(JitStackGuardTest, AMappingWithinTheInitialThreadsLimitCutsItsRoomShort)
{
  StackLimit set(16 * kMiB);
  ASSERT_TRUE(set.IsSet());
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  // Well below the frames in use and within the limit's reach.
  void* const wanted = reinterpret_cast<void*>((here - 8 * kMiB) & ~(page - 1));
  void* const below =
      mmap(wanted, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  ASSERT_EQ(below, wanted);
  const uintptr_t expected = LibraryStackLow();
  EXPECT_EQ(expected, reinterpret_cast<uintptr_t>(below) + page);
  EXPECT_EQ(JitStackGuard::StackLowEnd(), expected);
  munmap(below, page);
}

TEST(JitStackGuardTest, AnotherThreadsLowEndIsTheLibrarys)
{
  uintptr_t expected = 0;
  uintptr_t low = 0;
  std::thread(
      [&]
      {
        expected = LibraryStackLow();
        low = JitStackGuard::StackLowEnd();
      })
      .join();
  ASSERT_NE(expected, 0u);
  EXPECT_EQ(low, expected);
}
