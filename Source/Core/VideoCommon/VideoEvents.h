#pragma once

#include "Common/CommonTypes.h"
#include "Common/HookableEvent.h"

// What the presenter reports of every present.
struct PresentInfo
{
  u64 frame_count = 0;
  u64 present_count = 0;
};

namespace VideoEvents
{
// Fired by the video interface at the end of every field.
inline Common::HookableEvent<> VIEndFieldEvent;
// Fired by the presenter just after every present.
inline Common::HookableEvent<const PresentInfo&> AfterPresentEvent;
} // namespace VideoEvents
