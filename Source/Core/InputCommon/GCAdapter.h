#pragma once

// The USB adapter for real GameCube controllers. This build opens no adapter, so every port
// reads as one with no controller plugged in.

#include "Common/CommonTypes.h"
#include "InputCommon/GCPadStatus.h"

namespace GCAdapter
{
// The controller on an adapter port; the neutral pad when no adapter or controller is there.
GCPadStatus GetPadStatus(int port);
bool IsControllerPresent(int port);
// Forgets the controller kind detected on a port, so the next report detects it again.
void ResetDeviceType(int port);
// Queues a rumble value for a port of an open adapter.
void SetPortRumble(int port, u8 value);
} // namespace GCAdapter
