#pragma once

#include "Common/CommonTypes.h"

namespace Common
{
// Names the calling thread for debuggers and system tools. Linux keeps at most 15 bytes of a
// name; longer names are cut there at a character boundary.
void SetCurrentThreadName(const char* name);

// The operating system's id of the calling thread.
u32 CurrentThreadId();

void SleepCurrentThread(int ms);
} // namespace Common
