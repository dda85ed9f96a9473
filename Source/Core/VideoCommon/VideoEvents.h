#pragma once

#include "Common/HookableEvent.h"

namespace Core
{
class System;
}

namespace VideoEvents
{
// Fired once per emulated frame by the display copy, on the thread that runs GPU commands.
inline Common::HookableEvent<Core::System&> FrameEndEvent;
// Fired by the video interface at the end of every field.
inline Common::HookableEvent<> VIEndFieldEvent;
} // namespace VideoEvents
