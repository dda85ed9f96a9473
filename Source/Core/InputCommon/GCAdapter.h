#pragma once

// The USB adapter for up to four real GameCube controllers, read directly through libusb while
// at least one serial-interface port is set to use it. A scanning thread finds the adapter; once
// it is claimed a read thread polls it and a write thread sends rumble reports.

#include <functional>
#include <optional>

#include "Common/CommonTypes.h"
#include "InputCommon/GCPadStatus.h"

namespace GCAdapter
{
// What the adapter asks of the running emulation, handed over by the layer that owns it.
struct EmulationHooks
{
  struct GameTime
  {
    u64 ticks;
    u64 ticks_per_second;
  };
  // The emulated CPU time while a game runs; nothing before one starts.
  std::function<std::optional<GameTime>()> game_time;
  std::function<bool()> wants_determinism;
};

// Once at start-up, and again only after Shutdown.
void Init(EmulationHooks hooks = {});
void Shutdown();

// The controller on a port; the neutral pad while no adapter is in use. The first status after a
// controller is plugged in asks for its origin to be read.
GCPadStatus GetPadStatus(int port);
bool IsPortConnected(int port);
// Forgets the controller kind detected on a port, so the next report counts as a new
// connection.
void ResetDeviceType(int port);
// Zero turns the port's motor off, any other value on.
void SetRumble(int port, u8 value);
// Turns every motor off, unless the adapter is being set up or released right now.
void ResetRumble();
// When the adapter failed to open, false with libusb's text for the failure.
bool IsDetected(const char** error_message);
} // namespace GCAdapter
