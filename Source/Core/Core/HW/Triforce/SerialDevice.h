#pragma once

#include <cstddef>
#include <deque>
#include <span>
#include <vector>

#include "Common/CommonTypes.h"

class PointerWrap;

namespace Triforce
{
// A byte-stream device on one of the baseboard's serial ports. It has no clock and no thread:
// it runs when the baseboard hands it bytes and calls Update, once per poll of its port, and
// what it says waits in the send queue until the baseboard collects it.
class SerialDevice
{
public:
  SerialDevice() = default;
  virtual ~SerialDevice();
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;

  // Parses what has arrived, acts on it, consumes what it handled and queues the replies.
  virtual void Update() = 0;
  virtual void DoState(PointerWrap& p);

  void PushReceivedBytes(std::span<const u8> bytes);
  std::size_t GetSendQueueSize() const;
  // Moves the first bytes of the send queue into the span, as many as it holds.
  void PopSendBytes(std::span<u8> bytes);

protected:
  void ConsumeReceivedBytes(std::size_t count);
  void QueueSendByte(u8 byte);
  void QueueSendBytes(std::span<const u8> bytes);
  // Moves the other device's whole send queue behind this one's, copying the shorter side.
  void AppendSendQueue(SerialDevice& other);

  // Bytes from the host not consumed yet; the device parses from the front.
  std::vector<u8> m_receive_buffer;
  // Bytes for the host not collected yet.
  std::deque<u8> m_send_queue;
};
} // namespace Triforce
