/*
 * Runs two background threads for as long as m_running is set. The scanning thread repeats
 * RunPass: it sleeps until woken or half a second passes, drops slot remotes that closed, decides
 * whether a search is wanted, then moves what the back-ends find to the pool or the balance board
 * slot. It starts and joins the pool thread, so StopThread needs to join just the one. Other
 * threads steer it through atomics followed by the wake event, while m_backends_mutex guards the
 * back-end list when it is filled, emptied or cancelled from outside.
 */
#include "Core/HW/WiimoteReal/WiimoteScanner.h"

#include <chrono>
#include <utility>

#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Common/Thread/Thread.h"
#include "Common/Thread/Timer.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/HW/WiimoteReal/HidapiWiimote.h"
#ifdef _WIN32
#include "Core/HW/WiimoteReal/WindowsWiimote.h"
#endif
#include "Core/System.h"

namespace WiimoteReal
{
namespace
{
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
} // namespace

WiimoteScanner& GetScanner()
{
  static WiimoteScanner scanner;
  return scanner;
}

std::vector<std::unique_ptr<ScannerBackend>> WiimoteScanner::MakePlatformBackends()
{
  std::vector<std::unique_ptr<ScannerBackend>> backends;
  // Two searches that find nothing stand first, as on every platform; on Windows the Bluetooth
  // back-end follows them, and hidapi comes last.
  backends.push_back(std::make_unique<InertScannerBackend>());
  backends.push_back(std::make_unique<InertScannerBackend>());
#ifdef _WIN32
  backends.push_back(std::make_unique<WindowsScannerBackend>());
#endif
  backends.push_back(std::make_unique<WiimoteScannerHidapi>());
  return backends;
}

WiimoteScanner::WiimoteScanner() : m_backend_factory(&WiimoteScanner::MakePlatformBackends) {}

WiimoteScanner::~WiimoteScanner()
{
  // A std::thread destroyed while still joinable ends the process, so the thread is joined here.
  StopThread();
}

void WiimoteScanner::SetBackendFactory(BackendFactory factory)
{
  // An empty factory restores the platform's own. ThreadFunc calls the factory once at its start,
  // so a change takes effect with the next StartThread.
  m_backend_factory = factory ? std::move(factory) : BackendFactory(&MakePlatformBackends);
}

void WiimoteScanner::StartThread()
{
  if (m_running.exchange(true))
    return;
  // The cancel flag is static and StopThread leaves it set; without this reset, probes after a
  // restart would give up.
  Wiimote::SetProbeCancelled(false);
  m_scan_thread = std::thread(&WiimoteScanner::ThreadFunc, this);
}

void WiimoteScanner::StopThread()
{
  if (!m_running.load())
    return;
  m_scan_mode.store(ScanMode::NoScan);
  m_wake_event.Set();
  // A probe of a device that stopped answering gives up, so the pass ends.
  Wiimote::SetProbeCancelled(true);
  {
    std::lock_guard lock(m_backends_mutex);
    for (const auto& backend : m_backends)
      backend->CancelSearch();
  }
  m_running.store(false);
  if (m_scan_thread.joinable())
    m_scan_thread.join();
}

void WiimoteScanner::SetScanMode(ScanMode mode)
{
  // The mode is stored before the event is set, so the pass this wakes already sees it.
  m_scan_mode.store(mode);
  m_wake_event.Set();
}

void WiimoteScanner::RequestPopulate()
{
  m_populate_requested.store(true);
  m_wake_event.Set();
}

void WiimoteScanner::ThreadFunc()
{
  std::thread pool_thread(&WiimoteScanner::PoolThreadFunc, this);
  Common::SetCurrentThreadName("Wiimote Scanning Thread");
  NOTICE_LOG_FMT(WIIMOTE, "Wiimote scanning thread has started.");
  {
    std::lock_guard lock(m_backends_mutex);
    m_backends = m_backend_factory();
  }
  while (m_running.load())
    RunPass();
  {
    std::lock_guard lock(m_backends_mutex);
    // Emptied under the mutex, so StopThread cannot call CancelSearch on a back-end that is being
    // destroyed.
    m_backends.clear();
  }
  pool_thread.join();
  NOTICE_LOG_FMT(WIIMOTE, "Wiimote scanning thread has stopped.");
}

void WiimoteScanner::RunPass()
{
  m_wake_event.WaitFor(500ms);
  if (!m_running.load())
    return;
  // Cleared before the work starts: a request that arrives during the population pass is kept for
  // the next one.
  if (m_populate_requested.exchange(false))
    RunDevicePopulation();
  for (const auto& backend : m_backends)
    backend->Tick();

  {
    const auto lock = GetLock();
    for (unsigned int slot = 0; slot < kSlots; ++slot)
    {
      const Wiimote* const remote = GetSlotRemote(slot);
      if (remote != nullptr && !remote->IsDeviceOpen())
        DropDisconnectedRemote(static_cast<int>(slot));
    }
  }

  if (!Config::Get(Config::MAIN_CONNECT_WIIMOTES_FOR_CONTROLLER_INTERFACE))
  {
    // The console talks to a real adapter, or runs a GameCube title, or wants no real remote.
    if (Config::Get(Config::MAIN_BLUETOOTH_PASSTHROUGH_ENABLED))
      return;
    if (Core::System* const system = GetConsole();
        system != nullptr && Core::GetState(*system) != Core::State::Uninitialized &&
        !system->IsWii())
    {
      return;
    }
    if (CountWantedRemotes() == 0 && CountWantedBalanceBoards() == 0)
      return;
  }

  // A single search falls back to none in the same step that reads it.
  ScanMode mode = m_scan_mode.load();
  // A failed exchange reloads `mode`. If SetScanMode stores Continuous after the load, the loop
  // ends with Continuous and leaves it stored; on success `mode` stays ScanOnce for this pass
  // while NoScan is stored. The early returns above leave a ScanOnce request pending.
  while (mode == ScanMode::ScanOnce && !m_scan_mode.compare_exchange_weak(mode, ScanMode::NoScan))
  {
  }

  bool found_remotes = false;
  for (const auto& backend : m_backends)
  {
    if (!m_running.load())
      break;
    ScanResults results =
        mode != ScanMode::NoScan ? backend->FindNewRemotes() : backend->FindAttachedRemotes();
    // Taken after the search, which can block for seconds, so the slots stay usable meanwhile.
    const auto lock = GetLock();
    for (std::unique_ptr<Wiimote>& remote : results.remotes)
    {
      // The id has to be read before the move below empties the pointer.
      ClaimDeviceId(remote->GetDeviceId());
      AddRemoteToPool(std::move(remote));
      found_remotes = true;
    }
    for (std::unique_ptr<Wiimote>& board : results.balance_boards)
    {
      ClaimDeviceId(board->GetDeviceId());
      ConnectBalanceBoard(std::move(board));
    }
  }
  // Handed out after the slots' lock is let go: the population pass takes the controller
  // interface's lock first and the slots' lock inside it.
  if (found_remotes)
    RunDevicePopulation();
}

void WiimoteScanner::PoolThreadFunc()
{
  Common::SetCurrentThreadName("Wiimote Pool Thread");
  Common::PrecisionTimer timer;
  Clock::time_point next_tick = Clock::now();
  u8 blink = 0x0A;
  while (m_running.load())
  {
    timer.SleepUntil(next_tick);
    next_tick += 250ms;
    std::vector<std::unique_ptr<Wiimote>> removed = TickPool(blink);
    removed.clear();
    // Swaps the lit LEDs every 250 ms: 0x0A ^ 0x0F = 0x05, and 0x05 ^ 0x0F = 0x0A again.
    blink ^= 0x0F;
  }
}
} // namespace WiimoteReal
