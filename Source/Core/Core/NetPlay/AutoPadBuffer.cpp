/*
 * Steers a pad buffer size, in frames, by the players' latencies. Step recomputes the base from
 * the two largest latencies, and Request lets the target go a little above the base computed last.
 * Both only return a new target, so the caller has to apply it and pass the current one in next
 * time. Until Switch turns it on, both answer nothing.
 */
#include "Core/NetPlay/AutoPadBuffer.h"

#include <algorithm>

namespace NetPlay
{
namespace
{
constexpr u32 kMinPadBuffer = 2;
constexpr u32 kMaxPadBuffer = 20;
constexpr u32 kLatencyCapMs = 1000;
constexpr u64 kStepIntervalNs = 500'000'000;
constexpr u64 kFallIntervalNs = 2'000'000'000;
constexpr u64 kRequestHeldNs = 4'000'000'000;
// A granted request reaches at most this far above the latencies' need.
constexpr u32 kRequestAboveBase = 2;
} // namespace

u32 PlayerLatency(u32 ping_ms, u32 rtt_variance_ms)
{
  const u32 ping = std::min(ping_ms, kLatencyCapMs);
  return ping + std::min(ping / 2, rtt_variance_ms);
}

u32 PadBufferForLatencies(u32 largest_ms, u32 second_ms)
{
  // The two averaged (rounded up by half a millisecond), in frames of 1/60 s rounded up, plus
  // one frame.
  const u32 frames = ((largest_ms + second_ms + 1) / 2 * 60 + 999) / 1000 + 1;
  // 100 and 50 ms average 75 ms, or 4.5 frames; rounded up that is 5, and 6 with the extra frame.
  return std::clamp(frames, kMinPadBuffer, kMaxPadBuffer);
}

void AutoPadBuffer::Switch(bool on, u32 target, u64 now)
{
  m_on = on;
  m_base = std::clamp(target, kMinPadBuffer, kMaxPadBuffer);
  m_requested_floor = 0;
  // Zero lets the next Step run without waiting out the interval.
  m_last_step = 0;
  m_last_change = now;
  m_floor_until = 0;
}

std::optional<u32> AutoPadBuffer::Step(u64 now, std::span<const u32> latencies, u32 target)
{
  if (!m_on || (m_last_step != 0 && now - m_last_step < kStepIntervalNs))
    return std::nullopt;
  m_last_step = now;

  u32 largest = 0;
  u32 second = 0;
  for (const u32 latency : latencies)
  {
    // With >=, two equal latencies fill both places; a single one leaves second at 0.
    if (latency >= largest)
    {
      second = largest;
      largest = latency;
    }
    else if (latency > second)
    {
      second = latency;
    }
  }
  m_base = PadBufferForLatencies(largest, second);

  u32 wanted = m_base;
  if (now < m_floor_until)
    wanted = std::max(m_base, m_requested_floor);
  else
    m_requested_floor = 0;

  if (target < wanted)
  {
    m_last_change = now;
    return wanted;
  }
  // Each change restarts the wait, so going from 8 to 5 takes three separate falls.
  if (target > wanted && now - m_last_change >= kFallIntervalNs)
  {
    m_last_change = now;
    return target - 1;
  }
  return std::nullopt;
}

std::optional<u32> AutoPadBuffer::Request(u32 size, u64 now, u32 target)
{
  if (!m_on || size <= target)
    return std::nullopt;
  // With a base of 4, a request for 10 is granted 6.
  const u32 granted = std::min(size, std::min(m_base + kRequestAboveBase, kMaxPadBuffer));
  if (granted <= target)
    return std::nullopt;
  m_requested_floor = granted;
  m_floor_until = now + kRequestHeldNs;
  return granted;
}
} // namespace NetPlay
