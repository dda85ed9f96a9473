#pragma once

#include "Common/CommonTypes.h"
#include "Common/HookableEvent.h"

namespace Core
{
class System;
}

// What the presenter reports of every present.
struct PresentInfo
{
  u64 frame_count = 0;
  u64 present_count = 0;
  // Emulated time of the presented frame, in CPU ticks.
  u64 emulated_timestamp = 0;
};

namespace VideoEvents
{
// Fired by the vertex manager before the first draw of a frame.
inline Common::HookableEvent<> FrameStartEvent;
// Fired once per emulated frame by the display copy, on the thread that runs GPU commands.
inline Common::HookableEvent<Core::System&> FrameEndEvent;
// Fired by the video interface at the end of every field.
inline Common::HookableEvent<> VIEndFieldEvent;
// Fired by the presenter just after every present.
inline Common::HookableEvent<const PresentInfo&> AfterPresentEvent;
} // namespace VideoEvents
