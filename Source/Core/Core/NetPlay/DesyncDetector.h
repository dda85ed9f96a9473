#pragma once

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "Common/CommonTypes.h"
#include "Core/NetPlay/WireTypes.h"

namespace NetPlay
{
// Compares the time bases that the players report for a frame. Two completed frames in a row
// that disagree make a desync, blamed on the first reporter whose value nobody else shares
// (0 when every value is shared).
class DesyncDetector
{
public:
  struct Desync
  {
    PlayerId blamed = 0;
    u32 frame = 0;
  };

  // Frames that not every player has reported yet. Honest players lag each other by a few
  // frames of input delay, so one or two are open at a time; a player that reports ever-new
  // frame numbers must not grow the host's records without bound.
  static constexpr size_t kMaxOpenFrames = 32;

  void Reset();
  // A player's second report for a frame is ignored. Nothing more once a desync was found.
  std::optional<Desync> Report(PlayerId pid, u32 frame, u64 time_base, size_t player_count);
  size_t OpenFrames() const { return m_reports.size(); }

private:
  std::map<u32, std::vector<std::pair<PlayerId, u64>>> m_reports;
  bool m_detected = false;
  u32 m_consecutive_mismatches = 0;
};
} // namespace NetPlay
