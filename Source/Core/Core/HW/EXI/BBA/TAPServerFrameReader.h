#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "Common/CommonTypes.h"

namespace ExpansionInterface
{
// Splits a tapserver stream (a 2-byte little-endian length, then that many bytes, repeated)
// into frames. Whether a frame is delivered or skipped is decided once, when its length is
// complete, so frames that arrive while reception is off are still read in full and the
// stream stays in step.
class TAPServerFrameReader
{
public:
  enum class State
  {
    Length,
    SplitLength,
    Deliver,
    Skip,
  };

  using DeliverFunction = std::function<void(std::string&&)>;
  using EnabledFunction = std::function<bool()>;

  TAPServerFrameReader(std::size_t max_frame_size, DeliverFunction deliver,
                       EnabledFunction read_enabled);

  // How many bytes the next read may take without running into the following frame.
  std::size_t BytesWanted() const;
  // Takes any number of bytes of the stream.
  void Feed(std::span<const u8> bytes);
  State CurrentState() const { return m_state; }

private:
  void BeginFrame(u16 length);

  std::size_t m_max_frame_size;
  DeliverFunction m_deliver;
  EnabledFunction m_read_enabled;
  State m_state = State::Length;
  u8 m_low_byte = 0;
  std::string m_frame;
  std::size_t m_length = 0;
};
} // namespace ExpansionInterface
