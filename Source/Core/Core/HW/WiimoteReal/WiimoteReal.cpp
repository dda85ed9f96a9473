#include "Core/HW/WiimoteReal/WiimoteReal.h"

#include <deque>
#include <utility>

#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Core/Config/MainSettings.h"

namespace WiimoteReal
{
std::array<std::unique_ptr<Wiimote>, kSlots> g_wiimotes;

namespace
{
// The source value of a slot that takes a real remote.
constexpr int kRealSource = 2;

std::recursive_mutex s_mutex;
std::deque<std::unique_ptr<Wiimote>> s_pool;
bool s_initialized = false;

void DistributePooledRemotes()
{
  for (unsigned int slot = 0; slot < kBalanceBoardSlot; ++slot)
  {
    if (g_wiimotes[slot] || Config::Get(Config::GetInfoForWiimoteSource(slot)) != kRealSource)
      continue;
    while (!s_pool.empty())
    {
      std::unique_ptr<Wiimote> remote = std::move(s_pool.front());
      s_pool.pop_front();
      // A remote that went away while it waited is dropped.
      if (!remote->IsConnected())
        continue;
      remote->BeginUse();
      g_wiimotes[slot] = std::move(remote);
      break;
    }
  }
}
} // namespace

std::unique_lock<std::recursive_mutex> GetLock()
{
  return std::unique_lock(s_mutex);
}

void Initialize(int mode)
{
  const auto lock = GetLock();
  if (!s_initialized)
  {
    // No platform scanner is built on this host: remotes arrive only through AddToPool.
    s_initialized = true;
    INFO_LOG_FMT(WIIMOTE, "WiiRemote: no Bluetooth scanner on this platform (mode {})", mode);
  }
  DistributePooledRemotes();
}

void Shutdown()
{
  Stop();
  const auto lock = GetLock();
  for (auto& remote : g_wiimotes)
    remote.reset();
  s_pool.clear();
  s_initialized = false;
}

void HandleWiimoteSourceChange(unsigned int slot)
{
  if (slot >= kSlots)
    return;
  const auto lock = GetLock();
  if (std::unique_ptr<Wiimote> remote = std::move(g_wiimotes[slot]))
  {
    if (slot != kBalanceBoardSlot && remote->IsConnected())
    {
      remote->EndUse();
      s_pool.push_back(std::move(remote));
    }
  }
  DistributePooledRemotes();
}

void AddToPool(std::unique_ptr<Wiimote> remote)
{
  if (!remote)
    return;
  const auto lock = GetLock();
  s_pool.push_back(std::move(remote));
  DistributePooledRemotes();
}

std::size_t PoolSize()
{
  const auto lock = GetLock();
  return s_pool.size();
}

void Pause()
{
  const auto lock = GetLock();
  for (const auto& remote : g_wiimotes)
  {
    if (remote && remote->IsConnected())
      remote->EndUse();
  }
}

void Resume()
{
  const auto lock = GetLock();
  for (const auto& remote : g_wiimotes)
  {
    if (remote && remote->IsConnected())
      remote->BeginUse();
  }
}

void Stop()
{
  const auto lock = GetLock();
  for (const auto& remote : g_wiimotes)
  {
    if (remote && remote->IsConnected())
      remote->EndUse();
  }
}
} // namespace WiimoteReal
