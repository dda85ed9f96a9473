/*
 * Keeps two byte queues between a host and a device: received bytes wait in a vector until the
 * device consumes them from the front, and replies wait in a deque until the host pops them.
 */
#include "Core/HW/Triforce/SerialDevice.h"

#include <algorithm>
#include <utility>

#include "Common/ChunkFile.h"

namespace Triforce
{
SerialDevice::~SerialDevice() = default;

void SerialDevice::DoState(PointerWrap& p)
{
  p.Do(m_receive_buffer);
  p.Do(m_send_queue);
}

void SerialDevice::PushReceivedBytes(std::span<const u8> bytes)
{
  m_receive_buffer.insert(m_receive_buffer.end(), bytes.begin(), bytes.end());
}

std::size_t SerialDevice::GetSendQueueSize() const
{
  return m_send_queue.size();
}

void SerialDevice::PopSendBytes(std::span<u8> bytes)
{
  // A span longer than the queue is filled only in part and its tail is left untouched;
  // GetSendQueueSize tells beforehand how much will come.
  const std::size_t count = std::min(bytes.size(), m_send_queue.size());
  const auto end = m_send_queue.begin() + static_cast<std::ptrdiff_t>(count);
  std::copy(m_send_queue.begin(), end, bytes.begin());
  m_send_queue.erase(m_send_queue.begin(), end);
}

void SerialDevice::ConsumeReceivedBytes(std::size_t count)
{
  // The clamp keeps the erase inside the buffer when count is too large.
  count = std::min(count, m_receive_buffer.size());
  m_receive_buffer.erase(m_receive_buffer.begin(),
                         m_receive_buffer.begin() + static_cast<std::ptrdiff_t>(count));
}

void SerialDevice::QueueSendByte(u8 byte)
{
  m_send_queue.push_back(byte);
}

void SerialDevice::QueueSendBytes(std::span<const u8> bytes)
{
  m_send_queue.insert(m_send_queue.end(), bytes.begin(), bytes.end());
}

void SerialDevice::AppendSendQueue(SerialDevice& other)
{
  // With 2 bytes here and 100 in the other queue, the 2 are put in front of the 100 and the queues
  // swapped, so the order holds and 2 bytes are copied, not 100.
  if (m_send_queue.size() < other.m_send_queue.size())
  {
    other.m_send_queue.insert(other.m_send_queue.begin(), m_send_queue.begin(), m_send_queue.end());
    std::swap(m_send_queue, other.m_send_queue);
  }
  else
  {
    m_send_queue.insert(m_send_queue.end(), other.m_send_queue.begin(), other.m_send_queue.end());
  }
  // Needed on both paths: after the swap the other device holds this one's old bytes, which have
  // already been copied.
  std::deque<u8>().swap(other.m_send_queue);
}
} // namespace Triforce
