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

// How many processors this process may run on: its affinity, not the machine's count, so work
// split across threads fits a process pinned to a few processors. At least 1.
int UsableProcessorCount();
} // namespace Common
