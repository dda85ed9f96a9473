/*
 * Keeps a pointer to the running netplay game and forwards calls to it. The forwarding functions
 * take the client lock, load the pointer once and fall back to a solo answer when it is null.
 */
#include "Core/NetPlayEntryPoints.h"

#include <atomic>

namespace NetPlay
{
namespace
{
std::atomic<RunningGame*> s_running_game{nullptr};
std::atomic<bool> s_si_poll_batching{false};
} // namespace

std::recursive_mutex& ClientLock()
{
  // Constructed on first use, so it is ready even for callers that run during static
  // initialisation.
  static std::recursive_mutex lock;
  return lock;
}

void SetRunningGame(RunningGame* game)
{
  std::lock_guard lock(ClientLock());
  s_running_game = game;
}

void ClearRunningGame(RunningGame* game)
{
  std::lock_guard lock(ClientLock());
  RunningGame* expected = game;
  // Swaps in null only if `game` is still registered, so a game that finishes late cannot
  // unregister its successor.
  s_running_game.compare_exchange_strong(expected, nullptr);
}

bool IsNetPlayRunning()
{
  // Takes no lock, so it never waits for a call in progress, but the answer may be outdated once
  // the caller acts on it.
  return s_running_game.load() != nullptr;
}

u64 GetInitialRTCValue()
{
  std::lock_guard lock(ClientLock());
  RunningGame* game = s_running_game;
  return game != nullptr ? game->InitialRTCValue() : 0;
}

bool GetNetPadsForPort(int port, GCPadStatus* status)
{
  std::lock_guard lock(ClientLock());
  RunningGame* game = s_running_game;
  return game != nullptr && game->GetNetPads(port, s_si_poll_batching, status);
}

int GetLocalPadIndexForPort(int port)
{
  std::lock_guard lock(ClientLock());
  RunningGame* game = s_running_game;
  return game != nullptr ? game->PortToLocalPad(port) : port;
}

int GetWiimoteSlotForIndex(int index)
{
  std::lock_guard lock(ClientLock());
  RunningGame* game = s_running_game;
  return game != nullptr ? game->WiimoteSlotForIndex(index) : index;
}

bool GetNetWiimoteData(std::span<WiimoteExchange> entries)
{
  std::lock_guard lock(ClientLock());
  RunningGame* game = s_running_game;
  return game != nullptr && game->ExchangeWiimoteInputs(entries);
}

void SendTimeBase()
{
  std::lock_guard lock(ClientLock());
  if (RunningGame* game = s_running_game)
    game->SendTimeBase();
}

void SetSIPollBatching(bool batching)
{
  // Merely stored here; the next `GetNetPadsForPort` passes it to the game.
  s_si_poll_batching = batching;
}
} // namespace NetPlay
