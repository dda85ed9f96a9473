#include "Core/HW/EXI/BBA/TAPServerFrameReader.h"

#include <algorithm>
#include <utility>

#include "Common/Logging/Log.h"

namespace ExpansionInterface
{
TAPServerFrameReader::TAPServerFrameReader(std::size_t max_frame_size, DeliverFunction deliver,
                                           EnabledFunction read_enabled)
    : m_max_frame_size(max_frame_size), m_deliver(std::move(deliver)),
      m_read_enabled(std::move(read_enabled))
{
}

std::size_t TAPServerFrameReader::BytesWanted() const
{
  switch (m_state)
  {
  case State::Length:
    return 2;
  case State::SplitLength:
    return 1;
  case State::Deliver:
  case State::Skip:
    return m_length - m_frame.size();
  }
  return 1;
}

void TAPServerFrameReader::BeginFrame(u16 length)
{
  m_length = length;
  m_frame.clear();
  m_frame.reserve(length);
  if (length == 0)
  {
    // An empty frame has no payload to wait for.
    m_state = State::Length;
    return;
  }
  if (length > m_max_frame_size)
  {
    ERROR_LOG_FMT(SP1, "Packet is too large ({} bytes); dropping it", length);
    m_state = State::Skip;
    return;
  }
  m_state = m_read_enabled() ? State::Deliver : State::Skip;
}

void TAPServerFrameReader::Feed(std::span<const u8> bytes)
{
  while (!bytes.empty())
  {
    switch (m_state)
    {
    case State::Length:
      if (bytes.size() == 1)
      {
        m_low_byte = bytes[0];
        m_state = State::SplitLength;
        bytes = bytes.subspan(1);
      }
      else
      {
        BeginFrame(static_cast<u16>(bytes[0] | (bytes[1] << 8)));
        bytes = bytes.subspan(2);
      }
      break;
    case State::SplitLength:
      BeginFrame(static_cast<u16>(m_low_byte | (bytes[0] << 8)));
      bytes = bytes.subspan(1);
      break;
    case State::Deliver:
    case State::Skip:
    {
      const std::size_t taken = std::min(bytes.size(), m_length - m_frame.size());
      // A skipped frame is only counted, its bytes are not kept.
      if (m_state == State::Deliver)
        m_frame.append(reinterpret_cast<const char*>(bytes.data()), taken);
      else
        m_frame.append(taken, '\0');
      bytes = bytes.subspan(taken);
      if (m_frame.size() == m_length)
      {
        if (m_state == State::Deliver)
          m_deliver(std::move(m_frame));
        m_frame = {};
        m_state = State::Length;
      }
      break;
    }
    }
  }
}
} // namespace ExpansionInterface
