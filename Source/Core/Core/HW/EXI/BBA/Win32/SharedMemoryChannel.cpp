// The shared object on Windows: a named file mapping in the session's namespace, a named mutex
// (whose abandonment by a dead member is told to the next owner) and a named semaphore for the
// wake-ups.
#include "Core/HW/EXI/BBA/SharedMemoryChannel.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include <windows.h>

#include "Common/CommonFuncs.h"
#include "Common/Logging/Log.h"
#include "Common/Text/StringUtil.h"

namespace ExpansionInterface
{
namespace
{
constexpr u32 kMagic = 0x4F424943; // "CIBO"
constexpr u32 kLayoutVersion = 1;

// The session's namespace: other users' sessions see other objects.
std::wstring ObjectName(const std::string& name, const char* part)
{
  return Common::UTF8ToWString("Local\\" + name + "-" + part);
}

void CloseIfOpen(void*& handle)
{
  if (handle != nullptr)
    CloseHandle(handle);
  handle = nullptr;
}

DWORD MillisecondsUntil(std::chrono::steady_clock::time_point deadline)
{
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(std::max(
      deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
  return static_cast<DWORD>(std::min<long long>(left.count(), INFINITE - 1));
}
} // namespace

bool SharedMemoryChannel::Connect(const std::string& name)
{
  Disconnect();
  // Object names hold no backslash after their namespace.
  if (name.empty() || name.find('\\') != std::string::npos)
  {
    ERROR_LOG_FMT(SP1, "Couldn't open the shared channel {} (not a valid name)", name);
    return false;
  }
  m_lock = CreateMutexW(nullptr, FALSE, ObjectName(name, "lock").c_str());
  m_wake = CreateSemaphoreW(nullptr, 0, LONG_MAX, ObjectName(name, "wake").c_str());
  m_mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(Shared),
                                 ObjectName(name, "ring").c_str());
  if (m_lock == nullptr || m_wake == nullptr || m_mapping == nullptr)
  {
    ERROR_LOG_FMT(SP1, "Couldn't open the shared channel {} ({})", name,
                  Common::GetLastErrorString());
    Disconnect();
    return false;
  }
  void* view = MapViewOfFile(m_mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(Shared));
  if (view == nullptr)
  {
    ERROR_LOG_FMT(SP1, "Couldn't map the shared channel {} ({})", name,
                  Common::GetLastErrorString());
    Disconnect();
    return false;
  }
  m_shared = static_cast<Shared*>(view);
  // The first member sets the object up under the lock; a new mapping reads zero.
  if (!Lock(std::chrono::steady_clock::now() + std::chrono::seconds(3)))
  {
    ERROR_LOG_FMT(SP1, "The shared channel {} stays locked", name);
    Disconnect();
    return false;
  }
  if (m_shared->magic.load() != kMagic || m_shared->layout_version != kLayoutVersion)
  {
    std::memset(static_cast<void*>(m_shared), 0, sizeof(Shared));
    for (Slot& slot : m_shared->slots)
      slot.sequence = kNoSequence;
    m_shared->layout_version = kLayoutVersion;
    m_shared->magic.store(kMagic);
  }
  m_member = ++m_shared->next_member;
  m_cursor = m_shared->next_sequence;
  Unlock();
  return true;
}

void SharedMemoryChannel::Disconnect()
{
  if (m_shared != nullptr)
    UnmapViewOfFile(m_shared);
  m_shared = nullptr;
  CloseIfOpen(m_mapping);
  CloseIfOpen(m_wake);
  CloseIfOpen(m_lock);
}

bool SharedMemoryChannel::Lock(std::chrono::steady_clock::time_point deadline)
{
  const DWORD result = WaitForSingleObject(m_lock, MillisecondsUntil(deadline));
  if (result == WAIT_ABANDONED)
  {
    // A member died holding the lock. Its message was not published yet (the sequence moves
    // last), so the ring is whole.
    WARN_LOG_FMT(SP1, "A member of the shared channel ended while holding its lock; recovered");
    return true;
  }
  if (result == WAIT_FAILED)
    ERROR_LOG_FMT(SP1, "Couldn't lock the shared channel ({})", Common::GetLastErrorString());
  return result == WAIT_OBJECT_0;
}

void SharedMemoryChannel::Unlock()
{
  ReleaseMutex(m_lock);
}

void SharedMemoryChannel::WakeAll()
{
  m_shared->wake.fetch_add(1);
  // One count for every member that readied a wait since the last message. A member whose wait
  // timed out meanwhile leaves its count to a later waiter, which then looks at the ring once
  // more than it needed to.
  if (m_shared->waiters != 0)
    ReleaseSemaphore(m_wake, static_cast<LONG>(std::min<u32>(m_shared->waiters, LONG_MAX)),
                     nullptr);
  m_shared->waiters = 0;
}

u32 SharedMemoryChannel::BeginWait()
{
  ++m_shared->waiters;
  return m_shared->wake.load();
}

void SharedMemoryChannel::Wait(u32, std::chrono::steady_clock::time_point deadline)
{
  // The semaphore keeps the count of a message published before the wait begins.
  WaitForSingleObject(m_wake, MillisecondsUntil(deadline));
}
} // namespace ExpansionInterface
