#pragma once

#include <optional>
#include <span>

#include "Common/CommonTypes.h"

namespace NetPlay
{
// One player's latency in milliseconds: the ping, counted up to 1000, plus the round-trip
// variance up to half that.
u32 PlayerLatency(u32 ping_ms, u32 rtt_variance_ms);
// The buffer in frames that the two largest latencies need, clamped to 2..20.
u32 PadBufferForLatencies(u32 largest_ms, u32 second_ms);

// The host's automatic pad buffer: rises at once to what the two slowest players need, falls a
// frame every 2 seconds, and holds a client's granted request for 4 seconds. Times are
// steady-clock nanoseconds; the answers are the new target, when it changes.
class AutoPadBuffer
{
public:
  void Switch(bool on, u32 target, u64 now);
  bool IsOn() const { return m_on; }
  u32 Base() const { return m_base; }
  // Does nothing sooner than 500 ms after the last step.
  std::optional<u32> Step(u64 now, std::span<const u32> latencies, u32 target);
  std::optional<u32> Request(u32 size, u64 now, u32 target);

private:
  bool m_on = false;
  u32 m_base = 2;
  u32 m_requested_floor = 0;
  u64 m_last_step = 0;
  u64 m_last_change = 0;
  u64 m_floor_until = 0;
};
} // namespace NetPlay
