#pragma once

#include <chrono>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/HookableEvent.h"

namespace VideoCommon
{
class ConsoleServices;
}

// What the presenter reports of every present.
struct PresentInfo
{
  enum class PresentReason : u32
  {
    // An XFB copy shown at once, or the XFB re-shown after a savestate load.
    Immediate = 0,
    VideoInterface = 1,
    VideoInterfaceDuplicate = 2,
  };
  enum class PresentTimeAccuracy : u32
  {
    PresentCallTime = 2,
    Unimplemented = 3,
  };

  u64 frame_count = 0;
  u64 present_count = 0;
  PresentReason reason = PresentReason::Immediate;
  // Emulated time of the presented frame, in CPU ticks.
  u64 emulated_timestamp = 0;
  std::chrono::steady_clock::time_point planned_present_time{};
  // Set when the backend's present is issued.
  std::chrono::steady_clock::time_point actual_present_time{};
  PresentTimeAccuracy present_time_accuracy = PresentTimeAccuracy::Unimplemented;
  // Names of the EFB copies the XFB is made of; they point into the texture cache's entries
  // and are valid while the record is used.
  std::vector<std::string_view> xfb_copy_hashes;
};

namespace VideoEvents
{
// Fired by the vertex manager before the first draw of a frame.
inline Common::HookableEvent<> FrameStartEvent;
// Fired once per emulated frame by the display copy, on the thread that runs GPU commands, with
// the console the frame came from.
inline Common::HookableEvent<VideoCommon::ConsoleServices&> FrameEndEvent;
// Fired by the video interface at the end of every field.
inline Common::HookableEvent<> VIEndFieldEvent;
// Fired by the presenter before every swap, also for a duplicate it does not present.
inline Common::HookableEvent<const PresentInfo&> BeforePresentEvent;
// Fired by the presenter just after every present.
inline Common::HookableEvent<const PresentInfo&> AfterPresentEvent;
} // namespace VideoEvents
