// The channel's ring, the same on every host; the host's files give the shared object, its lock
// and the members' wake-ups.
#include "Core/HW/EXI/BBA/SharedMemoryChannel.h"

#include <algorithm>

#include "Common/Logging/Log.h"

namespace ExpansionInterface
{
SharedMemoryChannel::~SharedMemoryChannel()
{
  Disconnect();
}

bool SharedMemoryChannel::Send(std::span<const u8> message, std::chrono::milliseconds timeout)
{
  if (!m_shared || message.size() > kMaxMessageSize)
    return false;
  if (!Lock(std::chrono::steady_clock::now() + timeout))
    return false;
  // The slot index is the sequence modulo 64, so message 100 goes into slot 36 and replaces
  // message 36. The slot stays marked kNoSequence while it is being filled.
  const u64 sequence = m_shared->next_sequence;
  Slot& slot = m_shared->slots[sequence % kSlotCount];
  slot.sequence = kNoSequence;
  slot.sender = m_member;
  slot.size = static_cast<u32>(message.size());
  std::copy(message.begin(), message.end(), slot.data);
  slot.sequence = sequence;
  m_shared->next_sequence = sequence + 1;
  WakeAll();
  Unlock();
  return true;
}

std::optional<std::vector<u8>> SharedMemoryChannel::Receive(std::chrono::milliseconds timeout)
{
  if (!m_shared)
    return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true)
  {
    if (!Lock(deadline))
      return std::nullopt;
    const u64 next = m_shared->next_sequence;
    // With next at 100 and the cursor at 20, 80 messages are outstanding but only 64 are held: 16
    // are counted as lost and reading resumes at 36.
    if (next - m_cursor > kSlotCount)
    {
      WARN_LOG_FMT(SP1, "The shared channel overran this member: {} messages lost",
                   next - m_cursor - kSlotCount);
      m_cursor = next - kSlotCount;
    }
    while (m_cursor < next)
    {
      const u64 sequence = m_cursor++;
      const Slot& slot = m_shared->slots[sequence % kSlotCount];
      // A mismatch means that a sender stopped part way through reusing this slot, so its old
      // message is gone.
      if (slot.sequence != sequence || slot.sender == m_member)
        continue;
      if (slot.size > kMaxMessageSize)
      {
        ERROR_LOG_FMT(SP1, "Dropping a damaged shared channel message of {} bytes", slot.size);
        continue;
      }
      // Copied under the lock, because a sender may reuse the slot once it is released.
      std::vector<u8> message(slot.data, slot.data + slot.size);
      Unlock();
      return message;
    }
    // Taken before unlocking, so a message published before Wait begins still changes the wake
    // word.
    const u32 token = BeginWait();
    Unlock();

    if (std::chrono::steady_clock::now() >= deadline)
      return std::nullopt;
    Wait(token, deadline);
  }
}
} // namespace ExpansionInterface
