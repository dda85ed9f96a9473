#pragma once

#include "Common/CommonTypes.h"

namespace Core
{
class System;
}

// A GDB remote serial protocol server for the guest CPU, one client per set-up. Everything but
// IsActive runs on the CPU thread.
namespace GDBStub
{
// Listens on the port (on the address of the "GDBAddress" setting) and waits for one client.
void Init(u32 port);
void Deinit();
bool IsActive();
bool HasControl();
void TakeControl();
bool JustConnected();
void SendSignal(u32 signal);
// Serves packets; with loop set, until the client continues, steps or leaves.
void ProcessCommands(bool loop);
} // namespace GDBStub
