#include "runner/Platform.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "Common/FileSystem/FileUtil.h"
#include "Core/Core.h"
#include "Core/State.h"

Platform::~Platform() = default;

bool Platform::Init()
{
  return true;
}

void Platform::SetTitle(const std::string&) {}

void Platform::Shutdown() {}

void Platform::RequestShutdown()
{
  m_shutdown_requested.store(true);
}

void Platform::UpdateRunningFlag()
{
  if (m_shutdown_requested.exchange(false))
  {
    // A Wii title that listens on "/dev/stm/eventhook" would get the power button and 3 s to
    // shut down; GameCube software has no such hook, so the loop ends at once.
    m_running.store(false);
  }
  if (m_tried_graceful_shutdown.load() && std::chrono::steady_clock::now() >= m_shutdown_deadline)
    m_running.store(false);
}

namespace corvane
{
std::string MakeWindowSavestateName(std::time_t time, int same_second_index)
{
  const std::string stamp = fmt::format("{:%Y%m%d-%H%M%S}", fmt::localtime(time));
  if (same_second_index > 0)
    return fmt::format("state-{}-{}.sav", stamp, same_second_index);
  return fmt::format("state-{}.sav", stamp);
}

void WindowSavestates::SaveToNewFile(Core::System& system)
{
  // While the core starts or stops there is no emulation thread to take the state on, and the
  // save would run here, where the disc thread cannot be waited for: such a key press saves
  // nothing.
  const Core::State state = Core::GetState(system);
  if (state != Core::State::Running && state != Core::State::Paused)
    return;
  const std::string folder = File::GetUserPath(File::D_STATESAVES_IDX);
  File::CreateFullPath(folder);
  const std::time_t now = std::time(nullptr);
  if (now == m_last_save_time)
  {
    ++m_same_second_saves;
  }
  else
  {
    m_last_save_time = now;
    m_same_second_saves = 0;
  }
  State::SaveAs(system, folder + MakeWindowSavestateName(now, m_same_second_saves));
}
} // namespace corvane
