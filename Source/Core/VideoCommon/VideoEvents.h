#pragma once

#include "Common/HookableEvent.h"

namespace VideoEvents
{
// Fired by the video interface at the end of every field.
inline Common::HookableEvent<> VIEndFieldEvent;
} // namespace VideoEvents
