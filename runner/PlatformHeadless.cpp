#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "Core/Core.h"
#include "Core/System.h"
#include "runner/Platform.h"

namespace
{
class PlatformHeadless final : public Platform
{
public:
  void SetTitle(const std::string& title) override
  {
    std::printf("%s\n", title.c_str());
    std::fflush(stdout);
  }

  void MainLoop() override
  {
    Core::System& system = Core::System::GetInstance();
    while (m_running.load())
    {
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
};
} // namespace

std::unique_ptr<Platform> Platform::CreateHeadlessPlatform()
{
  return std::make_unique<PlatformHeadless>();
}
