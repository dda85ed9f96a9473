// The shared object on Linux: a POSIX shared-memory object, a robust process-shared mutex and a
// futex word for the wake-ups.
#include "Core/HW/EXI/BBA/SharedMemoryChannel.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "Common/Logging/Log.h"

namespace ExpansionInterface
{
namespace
{
constexpr u32 kMagic = 0x4F424943; // "CIBO"
constexpr u32 kLayoutVersion = 1;

// The lock's wait takes a wall-clock time.
timespec WallClockDeadline(std::chrono::steady_clock::time_point deadline)
{
  const auto left = std::max(deadline - std::chrono::steady_clock::now(),
                             std::chrono::steady_clock::duration::zero());
  const auto since = (std::chrono::system_clock::now() + left).time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return timespec{static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}
} // namespace

bool SharedMemoryChannel::Connect(const std::string& name)
{
  Disconnect();
  const std::string object = "/" + name;
  // Only this user's instances may join: the object is readable and writable by its owner alone.
  const int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
  {
    ERROR_LOG_FMT(SP1, "Couldn't open the shared channel {} ({})", name, std::strerror(errno));
    return false;
  }
  // The first member sets the object up; the others wait for it on the file lock.
  if (flock(fd, LOCK_EX) != 0)
  {
    ERROR_LOG_FMT(SP1, "Couldn't lock the shared channel {} ({})", name, std::strerror(errno));
    close(fd);
    return false;
  }
  struct stat status
  {
  };
  const bool sized = fstat(fd, &status) == 0 && status.st_size == sizeof(Shared);
  if (!sized && ftruncate(fd, sizeof(Shared)) != 0)
  {
    ERROR_LOG_FMT(SP1, "Couldn't size the shared channel {} ({})", name, std::strerror(errno));
    close(fd);
    return false;
  }
  void* mapping = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapping == MAP_FAILED)
  {
    ERROR_LOG_FMT(SP1, "Couldn't map the shared channel {} ({})", name, std::strerror(errno));
    close(fd);
    return false;
  }
  Shared* shared = static_cast<Shared*>(mapping);
  if (!sized || shared->magic.load() != kMagic || shared->layout_version != kLayoutVersion)
  {
    std::memset(static_cast<void*>(shared), 0, sizeof(Shared));
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&shared->lock, &attributes);
    pthread_mutexattr_destroy(&attributes);
    for (Slot& slot : shared->slots)
      slot.sequence = kNoSequence;
    shared->layout_version = kLayoutVersion;
    shared->magic.store(kMagic);
  }
  flock(fd, LOCK_UN);
  close(fd);

  m_shared = shared;
  if (!Lock(std::chrono::steady_clock::now() + std::chrono::seconds(3)))
  {
    ERROR_LOG_FMT(SP1, "The shared channel {} stays locked", name);
    Disconnect();
    return false;
  }
  m_member = ++m_shared->next_member;
  m_cursor = m_shared->next_sequence;
  Unlock();
  return true;
}

void SharedMemoryChannel::Disconnect()
{
  if (!m_shared)
    return;
  munmap(m_shared, sizeof(Shared));
  m_shared = nullptr;
}

bool SharedMemoryChannel::Lock(std::chrono::steady_clock::time_point deadline)
{
  const timespec until = WallClockDeadline(deadline);
  const int result = pthread_mutex_timedlock(&m_shared->lock, &until);
  if (result == EOWNERDEAD)
  {
    // A member died holding the lock. Its message was not published yet (the sequence moves
    // last), so the ring is whole.
    WARN_LOG_FMT(SP1, "A member of the shared channel ended while holding its lock; recovered");
    pthread_mutex_consistent(&m_shared->lock);
    return true;
  }
  if (result != 0 && result != ETIMEDOUT)
    ERROR_LOG_FMT(SP1, "Couldn't lock the shared channel ({})", std::strerror(result));
  return result == 0;
}

void SharedMemoryChannel::Unlock()
{
  pthread_mutex_unlock(&m_shared->lock);
}

void SharedMemoryChannel::WakeAll()
{
  m_shared->wake.fetch_add(1);
  syscall(SYS_futex, reinterpret_cast<u32*>(&m_shared->wake), FUTEX_WAKE, INT_MAX, nullptr, nullptr,
          0);
}

u32 SharedMemoryChannel::BeginWait()
{
  return m_shared->wake.load();
}

void SharedMemoryChannel::Wait(u32 token, std::chrono::steady_clock::time_point deadline)
{
  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(
      deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
  const timespec wait{static_cast<time_t>(left.count() / 1'000'000'000),
                      static_cast<long>(left.count() % 1'000'000'000)};
  // A message published since the token was taken has moved the word: the wait ends at once.
  syscall(SYS_futex, reinterpret_cast<u32*>(&m_shared->wake), FUTEX_WAIT, token, &wait, nullptr, 0);
}
} // namespace ExpansionInterface
