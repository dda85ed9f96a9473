#pragma once

// How the hardware and the boot code reach a running netplay game without holding the client.
// Every function is safe to call at any time; with no game running it answers as a solo run.
// The netplay client, a library above this one, registers its running game here.

#include <array>
#include <mutex>
#include <span>

#include "Common/CommonTypes.h"

struct GCPadStatus;

namespace NetPlay
{
// One Wii Remote input report as netplay carries it.
struct WiimoteInput
{
  static constexpr u8 kMaxSize = 30;
  u8 size = 0;
  std::array<u8, kMaxSize> data{};

  bool operator==(const WiimoteInput&) const = default;
};
static_assert(sizeof(WiimoteInput) == 31);

// One Wii Remote slot's input: the local report going out, the session's report coming back.
struct WiimoteExchange
{
  int slot = 0;
  WiimoteInput input;
};

// What a running game offers the entry points below; every call comes under the client lock.
class RunningGame
{
public:
  virtual ~RunningGame() = default;
  virtual u64 InitialRTCValue() const = 0;
  virtual bool GetNetPads(int port, bool batching, GCPadStatus* status) = 0;
  virtual int PortToLocalPad(int port) const = 0;
  virtual int WiimoteSlotForIndex(int index) const = 0;
  virtual bool ExchangeWiimoteInputs(std::span<WiimoteExchange> entries) = 0;
  virtual void SendTimeBase() = 0;
};

// Recursive; the game's own lock is taken before it, never after.
std::recursive_mutex& ClientLock();
// Under the client lock, so a call that found the game keeps it until it returns.
void SetRunningGame(RunningGame* game);
// Clears the running game when it is `game`.
void ClearRunningGame(RunningGame* game);

bool IsNetPlayRunning();
// The clock value the session started from (seconds since 1970); 0 with no game running.
u64 GetInitialRTCValue();
// The session's pad state for a console port, waiting for remote input when needed; false
// (and `status` untouched) when no game runs.
bool GetNetPadsForPort(int port, GCPadStatus* status);
// The local controller that drives a console port: the port itself in a solo run, 4 when the
// local player does not own it.
int GetLocalPadIndexForPort(int port);
// The emulated Wii Remote that a local index drives: the local player's slots first.
int GetWiimoteSlotForIndex(int index);
// Sends the local reports and fills every entry with the session's; false when no game runs or
// it stopped while waiting.
bool GetNetWiimoteData(std::span<WiimoteExchange> entries);
// Once per emulated frame; every 60th frame reports the time base for desync detection.
void SendTimeBase();
// Set by the serial interface before it polls its devices: one pad packet per poll round.
void SetSIPollBatching(bool batching);
} // namespace NetPlay
