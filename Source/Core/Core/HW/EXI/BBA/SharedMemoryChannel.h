#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#ifndef _WIN32
#include <pthread.h>
#endif

#include "Common/CommonTypes.h"

namespace ExpansionInterface
{
// A message channel between processes of this user on one host, in a named shared-memory
// object: every message sent reaches every other member that is connected at the time, whole
// and in order, and never its own sender. Members joining later see only later messages. The
// object holds a ring of message slots with a sequence counter under a robust process-shared
// lock, so a member that dies, even while holding the lock, leaves the others working; a reader
// that falls a whole ring behind loses the oldest messages.
class SharedMemoryChannel
{
public:
  static constexpr std::size_t kMaxMessageSize = 2048;
  static constexpr std::size_t kSlotCount = 64;

  SharedMemoryChannel() = default;
  ~SharedMemoryChannel();
  SharedMemoryChannel(const SharedMemoryChannel&) = delete;
  SharedMemoryChannel& operator=(const SharedMemoryChannel&) = delete;

  // Joins the channel of this name, creating it when no member has; false when the object
  // cannot be opened or mapped.
  bool Connect(const std::string& name);
  void Disconnect();
  bool IsConnected() const { return m_shared != nullptr; }

  // Publishes one message; false when it is longer than kMaxMessageSize, when not connected, or
  // when the channel stays locked for the whole timeout.
  bool Send(std::span<const u8> message, std::chrono::milliseconds timeout);
  // The next message of another member, waiting at most the timeout for one.
  std::optional<std::vector<u8>> Receive(std::chrono::milliseconds timeout);

  static constexpr u64 kNoSequence = ~u64{0};

  // The shared object, the same in every member. A message is written into the slot of its
  // sequence number under the lock, and counted (published) last, so a member that dies half
  // way leaves no half message behind. The wake-up word is a futex rather than a process-shared
  // condition variable: a member killed while waiting on such a variable can leave it blocking
  // the next sender, while a futex keeps no state of its waiters.
  struct Slot
  {
    u64 sequence;
    u64 sender;
    u32 size;
    u32 reserved;
    u8 data[kMaxMessageSize];
  };
  struct Shared
  {
    std::atomic<u32> magic;
    u32 layout_version;
#ifdef _WIN32
    // The lock is a named mutex beside the object, and waiting members sleep on a named
    // semaphore that each message releases once for every member counted here.
    u32 waiters;
#else
    pthread_mutex_t lock;
#endif
    std::atomic<u32> wake;
    u32 reserved;
    u64 next_sequence;
    u64 next_member;
    Slot slots[kSlotCount];
  };
  static_assert(std::atomic<u32>::is_always_lock_free);

private:
  bool Lock(std::chrono::steady_clock::time_point deadline);
  void Unlock();
  // Under the lock: wakes every waiting member (a message was published), or readies this one's
  // wait, whose token Wait takes after the lock is left; a message published in between ends
  // the wait at once.
  void WakeAll();
  u32 BeginWait();
  void Wait(u32 token, std::chrono::steady_clock::time_point deadline);

  Shared* m_shared = nullptr;
#ifdef _WIN32
  void* m_mapping = nullptr;
  void* m_lock = nullptr;
  void* m_wake = nullptr;
#endif
  u64 m_member = 0;
  u64 m_cursor = 0;
};
} // namespace ExpansionInterface
