#pragma once

// How the hardware and the boot code reach a running netplay game without holding the client.
// Every function is safe to call at any time; with no game running it answers as a solo run.
// This build has no netplay client yet, so no game ever runs and the solo answers are the only
// ones.

#include "Common/CommonTypes.h"

struct GCPadStatus;

namespace NetPlay
{
bool IsNetPlayRunning();
// The clock value the session started from (seconds since 1970); 0 with no game running.
u64 GetInitialRTCValue();
// The session's pad state for a console port, waiting for remote input when needed; false
// (and `status` untouched) when no game runs.
bool GetNetPadsForPort(int port, GCPadStatus* status);
// The local controller that drives a console port: the port itself in a solo run, 4 when the
// local player does not own it.
int GetLocalPadIndexForPort(int port);
} // namespace NetPlay
