/*
 * Collects the players' time bases per frame and judges a frame once enough players have reported
 * it. Report files each value under its frame, and the report that completes the frame triggers
 * the comparison and removes the record. The mismatch count carries over from one completed frame
 * to the next, and Reset must be called before anything is detected again after a desync.
 */
#include "Core/NetPlay/DesyncDetector.h"

#include <algorithm>

#include "Common/Logging/Log.h"

namespace NetPlay
{
namespace
{
constexpr u32 kMismatchesForDesync = 2;
}

void DesyncDetector::Reset()
{
  m_reports.clear();
  m_detected = false;
  m_consecutive_mismatches = 0;
}

std::optional<DesyncDetector::Desync> DesyncDetector::Report(PlayerId pid, u32 frame, u64 time_base,
                                                             size_t player_count)
{
  if (m_detected)
    return std::nullopt;
  const auto record = m_reports.try_emplace(frame).first;
  auto& entries = record->second;
  if (std::any_of(entries.begin(), entries.end(),
                  [pid](const auto& entry) { return entry.first == pid; }))
  {
    return std::nullopt;
  }
  entries.emplace_back(pid, time_base);
  if (entries.size() < player_count)
  {
    // The map is sorted by frame number, so the lowest number goes. That can be the record just
    // added, which is why nothing below may touch it after the erase.
    if (m_reports.size() > kMaxOpenFrames)
    {
      const auto oldest = m_reports.begin();
      WARN_LOG_FMT(NETPLAY, "Dropping the time bases of frame {}: not every player reported it",
                   oldest->first);
      m_reports.erase(oldest);
    }
    return std::nullopt;
  }

  std::optional<Desync> desync;
  const bool all_equal =
      std::all_of(entries.begin(), entries.end(),
                  [&](const auto& entry) { return entry.second == entries.front().second; });
  // One agreeing frame clears the count, so a lone mismatch is forgiven.
  if (all_equal)
  {
    m_consecutive_mismatches = 0;
  }
  else if (++m_consecutive_mismatches >= kMismatchesForDesync)
  {
    // Values 5, 7, 7 blame the sender of 5. With two players both values are unique and the first
    // to report is blamed; 5, 5, 7, 7 blames 0.
    const auto unique = std::find_if(entries.begin(), entries.end(),
                                     [&](const auto& entry)
                                     {
                                       return std::none_of(entries.begin(), entries.end(),
                                                           [&](const auto& other) {
                                                             return other.first != entry.first &&
                                                                    other.second == entry.second;
                                                           });
                                     });
    desync = Desync{unique != entries.end() ? unique->first : PlayerId{0}, frame};
    m_detected = true;
  }
  m_reports.erase(record);
  return desync;
}
} // namespace NetPlay
