#pragma once

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>

#include "Common/Host/WindowSystemInfo.h"

namespace Core
{
class System;
}

// The host side of a run: the game window (or none), its events and hotkeys, the host jobs of
// other threads, and the decision when the main loop ends.
class Platform
{
public:
  virtual ~Platform();

  static std::unique_ptr<Platform> CreateHeadlessPlatform();
  // The windowed platform, over X11.
  static std::unique_ptr<Platform> CreateWindowedPlatform();

  virtual bool Init();
  virtual void SetTitle(const std::string& title);
  virtual void MainLoop() = 0;
  virtual void Shutdown();
  virtual WindowSystemInfo GetWindowSystemInfo() const = 0;

  // Callable from any thread.
  void RequestShutdown();
  void Stop() { m_running.store(false); }
  bool IsRunning() const { return m_running.load(); }
  bool IsWindowFocused() const { return m_window_focus.load(); }
  bool IsWindowFullscreen() const { return m_window_fullscreen.load(); }

protected:
  // Run first in every main-loop pass.
  void UpdateRunningFlag();

  std::atomic<bool> m_running{true};
  std::atomic<bool> m_shutdown_requested{false};
  std::atomic<bool> m_tried_graceful_shutdown{false};
  std::chrono::steady_clock::time_point m_shutdown_deadline{};
  std::atomic<bool> m_window_focus{true};
  std::atomic<bool> m_window_fullscreen{false};
};

namespace corvane
{
// "state-" + local time "%Y%m%d-%H%M%S" + ".sav", with "-<n>" before ".sav" for the n-th
// further save within the same second.
std::string MakeWindowSavestateName(std::time_t time, int same_second_index);

// The window's own savestates (its F1 key and its menu): each in a new file of the savestate
// folder, named by MakeWindowSavestateName from the time and the saves before it in that second.
class WindowSavestates
{
public:
  void SaveToNewFile(Core::System& system);

private:
  std::time_t m_last_save_time = 0;
  int m_same_second_saves = 0;
};
} // namespace corvane
