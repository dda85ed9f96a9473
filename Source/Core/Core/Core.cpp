#include "Core/Core.h"

#include <algorithm>
#include <locale>
#include <utility>

#include "Common/Logging/Log.h"
#include "Core/HW/CPU.h"
#include "Core/System.h"

namespace Core
{
bool IsRunningOrStarting(System& system)
{
  return system.GetCPU().GetState() != CPU::State::PowerDown;
}

void DisplayMessage(std::string_view message, int time_in_ms)
{
  if (!IsRunningOrStarting(System::GetInstance()))
    return;
  const std::locale& classic = std::locale::classic();
  if (!std::all_of(message.begin(), message.end(),
                   [&classic](char c) { return std::isprint(c, classic); }))
  {
    return;
  }
  NOTICE_LOG_FMT(CORE, "{} ({} ms)", message, time_in_ms);
}

void RunAsCPUThread(System& system, std::function<void()> job)
{
  if (IsCPUThread() || !IsRunningOrStarting(system))
  {
    job();
    return;
  }
  CPU::CPUManager& cpu = system.GetCPU();
  const bool was_running = cpu.PauseAndLock();
  if (was_running)
    cpu.AddCPUThreadJob(std::move(job));
  else
    job();
  cpu.RestoreStateAndUnlock(was_running);
}
} // namespace Core
