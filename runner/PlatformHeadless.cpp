/*
 * Runs the host side without a window: titles go to stdout, and the main loop polls for shutdown
 * and runs host jobs about every 100 ms until m_running is false.
 */
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Core/Core.h"
#include "Core/System.h"
#include "runner/Platform.h"

namespace
{
class PlatformHeadless final : public Platform
{
public:
  // Without a window nothing typed is meant for the game.
  PlatformHeadless() { m_window_focus.store(false); }

  void SetTitle(const std::string& title) override
  {
    // The title is set again at each refresh; only a change is news.
    std::lock_guard lock(m_title_mutex);
    // The flag makes the first title print even when it equals the initial m_title.
    if (m_title_shown && title == m_title)
      return;
    m_title = title;
    m_title_shown = true;
    std::printf("%s\n", title.c_str());
    std::fflush(stdout);
  }

  void MainLoop() override
  {
    Core::System& system = Core::System::GetInstance();
    while (m_running.load())
    {
      // A shutdown request clears m_running here, but the pass still dispatches the waiting jobs
      // and sleeps once before the loop ends.
      UpdateRunningFlag();
      Core::HostDispatchJobs(system);
      std::this_thread::sleep_until(std::chrono::steady_clock::now() +
                                    std::chrono::milliseconds(100));
    }
  }

  WindowSystemInfo GetWindowSystemInfo() const override
  {
    return WindowSystemInfo(WindowSystemType::Headless, nullptr, nullptr, nullptr);
  }

private:
  std::mutex m_title_mutex;
  std::string m_title;
  bool m_title_shown = false;
};
} // namespace

std::unique_ptr<Platform> Platform::CreateHeadlessPlatform()
{
  return std::make_unique<PlatformHeadless>();
}
