#pragma once

// The background service that finds real remotes: the scanning thread asks each platform
// back-end for devices every half second and hands them to the pool and the slots; the pool
// thread blinks the pooled remotes' LEDs and drops entries that closed or waited too long.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Common/Thread/Event.h"
#include "Core/HW/WiimoteReal/WiimoteReal.h"

namespace WiimoteReal
{
enum class ScanMode : int
{
  NoScan = 0,
  Continuous = 1,
  ScanOnce = 2,
};

class ScannerBackend
{
public:
  virtual ~ScannerBackend() = default;
  virtual void Tick() {}
  // Cuts a blocking search short; called from the thread that stops the scanner.
  virtual void CancelSearch() {}
  // Also devices that still have to be paired or attached.
  virtual ScanResults FindNewRemotes() { return FindAttachedRemotes(); }
  // The devices the system presents already, without the claimed ones.
  virtual ScanResults FindAttachedRemotes() = 0;
};

// A back-end whose searches find nothing.
class InertScannerBackend final : public ScannerBackend
{
public:
  ScanResults FindAttachedRemotes() override { return {}; }
};

class WiimoteScanner
{
public:
  using BackendFactory = std::function<std::vector<std::unique_ptr<ScannerBackend>>()>;

  // The back-ends of this platform, in the order the scanning thread creates them.
  static std::vector<std::unique_ptr<ScannerBackend>> MakePlatformBackends();

  WiimoteScanner();
  ~WiimoteScanner();
  WiimoteScanner(const WiimoteScanner&) = delete;
  WiimoteScanner& operator=(const WiimoteScanner&) = delete;

  void StartThread();
  void StopThread();
  void SetScanMode(ScanMode mode);
  void RequestPopulate();
  bool IsRunning() const { return m_running.load(); }

  // Tests give the scanner their own back-ends; they are still made on the scanning thread.
  void SetBackendFactory(BackendFactory factory);

private:
  void ThreadFunc();
  void PoolThreadFunc();
  void RunPass();

  std::mutex m_backends_mutex;
  std::vector<std::unique_ptr<ScannerBackend>> m_backends;
  BackendFactory m_backend_factory;
  std::thread m_scan_thread;
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_populate_requested{false};
  Common::Event m_wake_event;
  std::atomic<ScanMode> m_scan_mode{ScanMode::NoScan};
};

// The process's one scanner.
WiimoteScanner& GetScanner();
} // namespace WiimoteReal
