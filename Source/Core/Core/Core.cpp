/*
 * Starts, pauses and stops the emulated console and passes work between the host and the
 * emulation. Init starts the emulation thread and waits for the boot result; that thread brings up
 * the devices, boots, runs the CPU loop and then tears everything down in reverse. Stop only asks
 * the CPU loop to end, and Shutdown waits for the thread. The run's state moves from Starting to
 * Running, Stopping and Uninitialized, with changes made under s_state_change_lock. Work for the
 * CPU thread goes through RunAsCPUThread, work for the host through QueueHostJob and
 * HostDispatchJobs.
 */
#include "Core/Core.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <locale>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "AudioCommon/AudioCommon.h"
#include "Common/Assert.h"
#include "Common/Config/Config.h"
#include "Common/FileSystem/FatFsUtil.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Host/CPUDetect.h"
#include "Common/Host/WindowSystemInfo.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Thread/Thread.h"
#include "Common/Version.h"
#include "Core/Boot/Boot.h"
#include "Core/BootManager.h"
#include "Core/CPUThreadGuard.h"
#include "Core/Config/MainSettings.h"
#include "Core/Config/NetPlaySettings.h"
#include "Core/ConfigManager.h"
#include "Core/DSP/DSPEmulator.h"
#include "Core/FifoPlayer/FifoPlayer.h"
#include "Core/FreeLookManager.h"
#include "Core/HLE/HLE.h"
#include "Core/HW/CPU.h"
#include "Core/HW/DSP.h"
#include "Core/HW/GBAPad.h"
#include "Core/HW/GCKeyboard.h"
#include "Core/HW/GCPad.h"
#include "Core/HW/HW.h"
#include "Core/HW/Sram.h"
#include "Core/HW/Wiimote.h"
#include "Core/IOS/IOS.h"
#include "Core/MemTools.h"
#include "Core/Movie.h"
#include "Core/NetPlayEntryPoints.h"
#include "Core/OrvexAnalytics.h"
#include "Core/PatchEngine.h"
#include "Core/PowerPC/BreakPoints.h"
#include "Core/PowerPC/CPUCoreBase.h"
#include "Core/PowerPC/GDBStub.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/State.h"
#include "Core/System.h"
#include "Core/WiiRoot.h"
#include "InputCommon/GCAdapter.h"
#include "VideoCommon/Backend/AsyncRequests.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Fifo/Fifo.h"
#include "VideoCommon/Presentation/OnScreenDisplay.h"
#include "VideoCommon/Presentation/PerformanceMetrics.h"

namespace Core
{
namespace
{
// The flag decides what happens to a job that is reached while the core is stopping or
// uninitialized: with it the job runs, without it the job is dropped.
struct HostJobEntry
{
  HostJob job;
  bool run_during_stop;
};

// Written only under s_state_change_lock but read without it. Paused is never stored here;
// GetState works it out from Running and a stepping CPU.
std::atomic<State> s_state{State::Uninitialized};
// Recursive because state callbacks run while SetState holds it, and because PauseAndLock keeps it
// held after returning, so the same thread may enter again.
std::recursive_mutex s_state_change_lock;
// A process that ends while the emulation runs (a library's exit(), say) leaves the thread to
// the end of the process, where a joinable std::thread would call std::terminate.
struct EmulationThread : std::thread
{
  using std::thread::operator=;
  EmulationThread() = default;
  EmulationThread(const EmulationThread&) = delete;
  EmulationThread& operator=(const EmulationThread&) = delete;
  ~EmulationThread()
  {
    if (joinable())
      detach();
  }
};
// Stays joinable after the thread function has ended, until Init or Shutdown joins it.
EmulationThread s_emu_thread;
Common::HookableEvent<State> s_state_changed_event;
std::atomic<bool> s_want_determinism{false};
std::atomic<bool> s_input_gate{true};

std::mutex s_host_jobs_lock;
std::deque<HostJobEntry> s_host_jobs;

std::mutex s_host_callbacks_lock;
HostCallbacks s_host_callbacks;

// Each thread has its own flag, so in single core the emulation thread can be both the CPU and the
// GPU thread.
thread_local bool tls_is_gpu_thread = false;

u32 ThreadId()
{
  return Common::CurrentThreadId();
}

void LogStopStep(const char* thread_label, std::string_view step)
{
  INFO_LOG_FMT(CONSOLE, "Stop [{} {}]\t{}", thread_label, ThreadId(), step);
}

// The core counts as running for pausing: the emulation thread runs the CPU, or a machine
// driven without it (the test machine) has its CPU manager up.
bool IsDriven(System& system)
{
  // Starting and Stopping do not count, so a job given to RunAsCPUThread in those phases runs
  // directly on the calling thread.
  const State state = s_state.load();
  return state == State::Running ||
         (state == State::Uninitialized && system.GetCPU().GetState() != CPU::State::PowerDown);
}

// Teardown steps armed during start-up; they run in reverse order on every way out.
class TeardownSteps
{
public:
  TeardownSteps() = default;
  TeardownSteps(const TeardownSteps&) = delete;
  TeardownSteps& operator=(const TeardownSteps&) = delete;
  ~TeardownSteps()
  {
    while (!m_steps.empty())
    {
      // The step leaves the list before it runs, so what it captured is released right after it,
      // ahead of the next step.
      std::function<void()> step = std::move(m_steps.back());
      m_steps.pop_back();
      step();
    }
  }

  void Arm(std::function<void()> step) { m_steps.push_back(std::move(step)); }

private:
  std::vector<std::function<void()>> m_steps;
};

// Owns the running video backend; destroying it stops the backend.
class VideoBackendStopper
{
public:
  // An empty thread means single core: the backend was then started on the calling thread and has
  // to be shut down there.
  VideoBackendStopper(System& system, std::thread video_thread)
      : m_system(system), m_video_thread(std::move(video_thread))
  {
  }
  VideoBackendStopper(const VideoBackendStopper&) = delete;
  VideoBackendStopper& operator=(const VideoBackendStopper&) = delete;
  ~VideoBackendStopper()
  {
    if (m_video_thread.joinable())
    {
      LogStopStep("Main Thread", "Wait for Video Loop to exit ...");
      // The loop must be told to end before the join, which would otherwise wait forever. The
      // video thread shuts the backend down itself on its way out, so this branch does not.
      m_system.GetFifo().ExitGpuLoop();
      m_video_thread.join();
      LogStopStep("Main Thread", "GPU thread stopped.");
    }
    else if (g_video_backend)
    {
      g_video_backend->Shutdown();
    }
  }

private:
  System& m_system;
  std::thread m_video_thread;
};

bool InitializeVideoBackend(System& system, const WindowSystemInfo& wsi)
{
  // Without a selected backend the run has no video output.
  if (!g_video_backend)
  {
    NOTICE_LOG_FMT(VIDEO, "No video backend selected: the run has no video output");
    return true;
  }
  return g_video_backend->Initialize(system.GetVideoConsole(), wsi);
}

// Returns null when the backend fails to start. In dual core it waits for the video thread to
// report, so the caller knows the outcome in both modes before it goes on.
std::unique_ptr<VideoBackendStopper> StartVideoBackend(System& system, const WindowSystemInfo& wsi)
{
  if (system.IsDualCoreMode())
  {
    std::promise<bool> initialized;
    std::future<bool> result = initialized.get_future();
    // The window info is copied into the thread, while the promise is only referenced; it lives on
    // the stack of the caller, which waits for the result.
    std::thread video_thread(
        [&system, wsi, &initialized]
        {
          Common::SetCurrentThreadName("Video thread");
          DeclareAsGPUThread();
          // The CPU thread's requests now queue for this thread instead of running inline.
          Fifo::AsyncRequests::GetInstance().SetPassthrough(false);
          const bool ok = InitializeVideoBackend(system, wsi);
          // Prepared before the caller hears of it: a stop that comes before the loop starts
          // (a start failing right after this) then ends the loop instead of being lost.
          if (ok)
            system.GetFifo().Prepare();
          // Once the result is set the caller may return and take the promise with it, so the
          // thread must not touch it again.
          initialized.set_value(ok);
          if (!ok)
          {
            // With this thread ending, nobody would serve queued requests, so they go back to
            // running inline.
            Fifo::AsyncRequests::GetInstance().SetPassthrough(true);
            return;
          }
          system.GetFifo().RunGpuLoop();
          LogStopStep("Video Thread", "Video Loop Ended");
          Fifo::AsyncRequests::GetInstance().SetPassthrough(true);
          if (g_video_backend)
            g_video_backend->Shutdown();
        });
    if (!result.get())
    {
      // The thread returns without entering the loop after a failure; a std::thread destroyed
      // while still joinable would end the process.
      video_thread.join();
      return nullptr;
    }
    return std::make_unique<VideoBackendStopper>(system, std::move(video_thread));
  }

  // One thread does both jobs here, so requests run inline instead of waiting in a queue that the
  // same thread would have to empty.
  DeclareAsGPUThread();
  Fifo::AsyncRequests::GetInstance().SetPassthrough(true);
  if (!InitializeVideoBackend(system, wsi))
    return nullptr;
  return std::make_unique<VideoBackendStopper>(system, std::thread());
}

// Runs as a teardown step after the video backend has stopped, because that step is armed later.
// The hardware goes first, then the Wii root and the settings changed for the boot. Breakpoints
// are cleared under a guard.
void ShutdownHW(System& system)
{
  LogStopStep("Video Thread", "Shutting down HW");
  HW::Shutdown(system);
  LogStopStep("Video Thread", "HW shutdown");
  ShutdownWiiRoot();
  BootManager::RestoreConfig();
  PatchEngine::Shutdown();
  HLE::ClearHookMap();
  CPUThreadGuard guard(system);
  system.GetPowerPC().GetBreakPoints().Clear();
  system.GetPowerPC().GetMemChecks().Clear();
}

// Applies Paused or Running after the boot, with the start transition first.
void EnterRunState(System& system)
{
  {
    // Only an exchange from Starting succeeds, so a Stop made during the boot cannot be
    // overwritten with Running.
    std::lock_guard lock(s_state_change_lock);
    State expected = State::Starting;
    if (!s_state.compare_exchange_strong(expected, State::Running))
    {
      // A Stop came first. It may have stopped the CPU before the hardware started, which
      // leaves the CPU stepping: stop it again so that its loop ends at once.
      system.GetCPU().Stop();
      return;
    }
  }
  // An open GDB port starts the program paused, whatever m_start_paused says.
  const int gdb_port = Config::Get(Config::MAIN_GENERAL_GDB_PORT);
  State state = SConfig::GetInstance().m_start_paused ? State::Paused : State::Running;
  if (gdb_port > 0)
  {
    GDBStub::Init(static_cast<u32>(gdb_port));
    state = State::Paused;
  }
  // SetState ignores calls unless the stored state is Running, which is why the exchange above
  // comes first. Should a Stop slip in between, SetState finds Stopping and leaves the CPU alone.
  SetState(system, state, true);
}

// Runs on the emulation thread itself rather than starting another one, and returns when the CPU
// loop ends. The savestate is loaded while the state is still Starting, so the first instruction
// executed already belongs to it.
void CpuThread(System& system, const std::optional<std::string>& savestate_path,
               bool delete_savestate)
{
  Common::SetCurrentThreadName(system.IsDualCoreMode() ? "CPU thread" : "CPU-GPU thread");
  system.GetPerformanceMetrics().Reset();
  OrvexAnalytics::Instance().ReportGameStarted();

  if (savestate_path)
  {
    ::State::LoadAs(system, *savestate_path);
    if (delete_savestate)
      File::Delete(*savestate_path);
  }

  // Direct guest accesses of the translating core that fault are repaired by the handler.
  MemTools::InstallExceptionHandler();
  EnterRunState(system);
  // Blocks for the whole run, pauses included, until the CPU is stopped. The exception handler
  // covers exactly this stretch.
  system.GetCPU().Run();
  MemTools::UninstallExceptionHandler();

  if (GDBStub::IsActive())
  {
    LogStopStep("Main Thread", "Stopping GDB ...");
    GDBStub::Deinit();
    LogStopStep("Main Thread", "GDB stopped.");
    INFO_LOG_FMT(GDB_STUB, "Killed by CPU shutdown");
  }
}

// Takes the place of CpuThread when a FIFO log is booted. Init has already been told that the boot
// worked, so an invalid log shows as an alert and a normal teardown, not as a failed Init.
void FifoPlayerThread(System& system)
{
  Common::SetCurrentThreadName(system.IsDualCoreMode() ? "FIFO player thread" : "FIFO-GPU thread");
  FifoPlayer& player = system.GetFifoPlayer();
  std::unique_ptr<CPUCoreBase> core = player.GetCPUCore();
  if (!core)
  {
    PanicAlertFmtT(MASTER, "FIFO file is invalid, cannot playback.");
    player.Close();
    return;
  }
  // The player's core takes the CPU's place until the CPU loop ends.
  system.GetPowerPC().InjectCore(core.get());
  EnterRunState(system);
  system.GetCPU().Run();
  // The injected core is owned by this function, so PowerPC has to let go of it before the pointer
  // is destroyed.
  system.GetPowerPC().InjectCore(nullptr);
  player.Close();
}

// Body of the emulation thread. Each part that comes up arms its own release, so a failure at any
// point can simply return. If the video backend fails, for instance, the hardware, sound stream,
// movie and session are released in that order and the state becomes Uninitialized last.
void EmuThread(System& system, std::unique_ptr<BootParameters> boot, WindowSystemInfo wsi,
               std::promise<bool>& boot_result)
{
  // Holds the promise until the boot is decided. It is emptied after success because setting a
  // promise twice throws.
  std::optional<std::promise<bool>*> pending_result = &boot_result;
  // What the teardown steps release; declared first so that they outlive the steps.
  std::unique_ptr<BootSessionData> session;
  std::unique_ptr<VideoBackendStopper> video;
  CallOnStateChangedCallbacks(State::Starting);

  TeardownSteps teardown;
  // Armed first and so run last: Uninitialized is not announced until everything else is released.
  teardown.Arm(
      [&pending_result]
      {
        {
          std::lock_guard lock(s_state_change_lock);
          s_state.store(State::Uninitialized);
        }
        CallOnStateChangedCallbacks(State::Uninitialized);
        INFO_LOG_FMT(CONSOLE, "Stop\t\t---- Shutdown complete ----");
        // Last: Init joins this thread once it learns of the failure.
        if (pending_result)
          (*pending_result)->set_value(false);
      });

  Common::SetCurrentThreadName("Emuthread - Starting");
  DeclareAsCPUThread();
  teardown.Arm([] { UndeclareAsCPUThread(); });
  Config::RunPendingCPUThreadConfigCallbacks();

  SConfig& config = SConfig::GetInstance();
  config.LoadInputConfig(*Pad::GetConfig());
  config.LoadInputConfig(*Pad::GetGBAConfig());
  config.LoadInputConfig(*Keyboard::GetConfig());

  // Taken out of the boot parameters because BootUp consumes those further down, while the session
  // data must last until teardown.
  session = std::make_unique<BootSessionData>(std::move(boot->boot_session_data));
  const std::optional<std::string> savestate_path = session->GetSavestatePath();
  const bool delete_savestate =
      session->GetDeleteSavestate() == BootSessionData::DeleteSavestateAfterBoot::Yes;
  teardown.Arm([&session] { session.reset(); });

  if (system.IsWii() && Config::Get(Config::MAIN_WII_SD_CARD) &&
      Config::Get(Config::MAIN_WII_SD_CARD_ENABLE_FOLDER_SYNC))
  {
    const std::optional<std::string> size_text =
        Config::FindActiveValue(Config::MAIN_WII_SD_CARD_FILESIZE.GetLocation());
    // Base 0 accepts decimal and hexadecimal text: "0x8000000" and "134217728" give the same size.
    // No stored value, or text that is not a number, gives 0.
    const u64 image_size = size_text ? std::strtoull(size_text->c_str(), nullptr, 0) : 0;
    const bool packed =
        Common::PackSDFolderToImage([] { return false; }, WantsDeterminism(), image_size);
    // Armed before the hardware's step, so it runs after the hardware has shut down and the image
    // is no longer in use. If packing failed, the image does not reflect the folder and must not
    // be unpacked over it.
    teardown.Arm(
        [packed]
        {
          if (!packed || !Config::Get(Config::MAIN_WII_SD_CARD_ALLOW_WRITES))
            return;
          if (!Common::UnpackSDImageToFolder([] { return false; }))
          {
            PanicAlertFmtT(MASTER,
                           "Failed to sync SD card with folder. All changes made this session "
                           "will be discarded on next boot if you do not manually re-issue a "
                           "resync in Config > Wii > SD Card Settings > {0}!",
                           "Unpack SD Card Now");
          }
        });
  }

  config.LoadInputConfig(FreeLook::g_freelook_config);

  system.GetMovie().Init(*boot);
  teardown.Arm([&system] { system.GetMovie().Shutdown(); });

  AudioCommon::InitSoundStream(system);
  teardown.Arm([&system] { AudioCommon::ShutdownSoundStream(system); });

  // A netplay session runs on the host's SRAM, so that every console starts alike.
  std::optional<Sram> netplay_sram;
  if (const NetPlay::NetSettings* netplay_settings = session->GetNetplaySettings();
      netplay_settings != nullptr && NetPlay::IsNetPlayRunning())
  {
    // The copy reads sizeof(Sram) bytes, so the host's buffer has to hold at least that many.
    // Outside netplay the optional stays empty and HW::Init gets a null pointer.
    netplay_sram.emplace();
    std::memcpy(&*netplay_sram, netplay_settings->sram.data(), sizeof(Sram));
  }
  HW::Init(system, netplay_sram ? &*netplay_sram : nullptr);
  teardown.Arm([&system] { ShutdownHW(system); });

  video = StartVideoBackend(system, wsi);
  if (!video)
  {
    PanicAlertFmtT(MASTER, "Failed to initialize video backend!");
    return;
  }
  teardown.Arm([&video] { video.reset(); });

  const Common::CPUInfo& cpu_info = Common::cpu_info;
  // Leaves room for the CPU and video threads. With hyper-threading, 4 logical CPUs are not enough
  // but 8 are; without it, 2 are not enough but 3 are.
  const bool dsp_thread =
      cpu_info.hyper_threading ? cpu_info.logical_cpu_count > 4 : cpu_info.logical_cpu_count > 2;
  Config::SetBaseOrCurrent(Config::MAIN_DSP_THREAD, dsp_thread);

  if (!system.GetDSP().GetDSPEmulator())
  {
    PanicAlertFmtT(MASTER, "Failed to initialize DSP emulation!");
    return;
  }
  AudioCommon::ActivateSoundStream(system);

  // The CPU is held and set to the interpreter while the boot prepares memory and registers; the
  // core chosen in the settings takes over once the boot has succeeded.
  system.GetCPU().Break();
  system.GetPowerPC().SetMode(PowerPC::CoreMode::Interpreter);

  // Read now because boot is moved into BootUp below and is null afterwards.
  const bool fifo_log = std::holds_alternative<BootParameters::DffBoot>(boot->parameters);

  ASSERT(IsCPUThread());
  {
    CPUThreadGuard guard(system);
    if (!CBoot::BootUp(system, guard, std::move(boot)))
      return;
  }

  // Single core (and the deterministic pass of dual core) drains the GPU FIFO from this event.
  system.GetFifo().RegisterSyncGPUEvent();

  (*pending_result)->set_value(true);
  // From here on a teardown must no longer report failure: Init has its answer and may have
  // returned.
  pending_result.reset();

  system.GetPowerPC().SetMode(Config::Get(Config::MAIN_CPU_CORE) == PowerPC::CPUCore::Interpreter
                                  ? PowerPC::CoreMode::Interpreter
                                  : PowerPC::CoreMode::JIT);
  // Follows SetMode because the title contains the name of the current core.
  UpdateTitle(system);

  if (fifo_log)
    FifoPlayerThread(system);
  else
    CpuThread(system, savestate_path, delete_savestate);
}
} // namespace

// Blocks the caller until the program has booted or failed. On failure the thread is joined before
// returning, so a new Init can follow at once.
bool Init(System& system, std::unique_ptr<BootParameters> boot, const WindowSystemInfo& wsi)
{
  std::promise<bool> boot_result;
  std::future<bool> booted = boot_result.get_future();
  {
    // Released before the wait below. The emulation thread takes this lock in its last teardown
    // step, so holding it while waiting would hang both threads on a failed boot.
    std::lock_guard lock(s_state_change_lock);
    if (s_emu_thread.joinable())
    {
      if (s_state.load() != State::Uninitialized)
      {
        PanicAlertFmtT(MASTER, "Emu Thread already running");
        return false;
      }
      // The previous run is over but its thread was never joined; assigning over a joinable
      // std::thread would end the process.
      s_emu_thread.join();
    }

    // Leftovers of the previous run are settled while the state is still Uninitialized: jobs
    // marked to run during a stop run now, the others are discarded.
    HostDispatchJobs(system);

    INFO_LOG_FMT(BOOT, "Starting core = {} mode", system.IsWii() ? "Wii" : "GameCube");
    INFO_LOG_FMT(BOOT, "CPU Thread separate = {}", system.IsDualCoreMode() ? "Yes" : "No");

    // The backend named by the settings becomes current; without this no backend starts and
    // the GPU FIFO is never read.
    VideoBackendBase::PopulateBackendInfo(system.GetVideoConsole(), wsi);
    // The backend may adjust the window info for its own use, so it works on a copy and the
    // caller's stays as it was.
    WindowSystemInfo prepared_wsi = wsi;
    if (g_video_backend)
      g_video_backend->PrepareWindow(prepared_wsi);
    // Stored before the thread exists, since EmuThread announces Starting but does not set it, and
    // EnterRunState expects to find it.
    s_state.store(State::Starting);
    s_emu_thread = std::thread(EmuThread, std::ref(system), std::move(boot), prepared_wsi,
                               std::ref(boot_result));
  }

  // The host learns here whether the boot worked; a failed start-up or boot has already torn
  // down to Uninitialized when this returns false.
  if (booted.get())
    return true;
  if (s_emu_thread.joinable())
    s_emu_thread.join();
  return false;
}

// Only requests the end and does not wait for it. The first caller moves the state to Stopping;
// others return early, so the shutdown is announced once. A Stop during start-up works as well, as
// EnterRunState then finds that the state is no longer Starting.
void Stop(System& system)
{
  {
    std::lock_guard lock(s_state_change_lock);
    const State state = s_state.load();
    if (state == State::Stopping || state == State::Uninitialized)
      return;
    s_state.store(State::Stopping);
  }

  CallOnStateChangedCallbacks(State::Stopping);
  // The state is already Stopping, so waiting jobs run only if they were queued for that phase.
  HostDispatchJobs(system);
  system.GetFifo().EmulatorState(false);
  INFO_LOG_FMT(CONSOLE, "Stop [Main Thread]\t\t---- Shutting down ----");
  LogStopStep("Main Thread", "Stop CPU");
  system.GetCPU().Stop();
}

// Waits for a run that is ending but does not end it, so Stop has to come first. The ID check
// keeps the emulation thread from waiting for itself.
void Shutdown(System& system)
{
  if (s_emu_thread.joinable() && s_emu_thread.get_id() != std::this_thread::get_id())
    s_emu_thread.join();
  HostDispatchJobs(system);
}

bool IsGPUThread()
{
  return tls_is_gpu_thread;
}

void DeclareAsGPUThread()
{
  tls_is_gpu_thread = true;
}

void UndeclareAsGPUThread()
{
  tls_is_gpu_thread = false;
}

// Pausing leaves the stored state at Running and only sets the CPU stepping, so the two are
// combined here.
State GetState(const System& system)
{
  const State state = s_state.load();
  if (state == State::Running && system.GetCPU().IsStepping())
    return State::Paused;
  return state;
}

// True while paused too, since it looks at the stored state alone.
bool IsRunning(System&)
{
  return s_state.load() == State::Running;
}

bool IsRunningOrStarting(System& system)
{
  const State state = s_state.load();
  return state == State::Running || state == State::Starting || IsDriven(system);
}

bool IsUninitialized(System&)
{
  return s_state.load() == State::Uninitialized;
}

// Switches between paused and running only; outside a run it does nothing. Callbacks are called
// with the lock held: they may call back into the core on this thread but must not wait for
// another thread that needs the lock.
void SetState(System& system, State state, bool report_state_change)
{
  // The report is made under the lock too: a pause from another thread between this change
  // and its report would otherwise be reported twice and this change never, or out of order.
  std::lock_guard lock(s_state_change_lock);
  if (s_state.load() != State::Running)
    return;
  switch (state)
  {
  case State::Paused:
    // Real remotes stop reporting while the emulation is paused.
    Wiimote::Pause();
    GCAdapter::ResetRumble();
    system.GetCPU().SetStepping(true);
    break;
  case State::Running:
    system.GetCPU().SetStepping(false);
    GCAdapter::ResetRumble();
    Wiimote::Resume();
    break;
  default:
    PanicAlertFmt("Invalid state");
    break;
  }
  if (report_state_change)
    CallOnStateChangedCallbacks(GetState(system));
}

Common::EventHook AddOnStateChangedCallback(std::function<void(State)> callback)
{
  return s_state_changed_event.Register(std::move(callback));
}

void CallOnStateChangedCallbacks(State state)
{
  s_state_changed_event.Trigger(state);
}

namespace
{
// The result tells whether the CPU was running and must be handed to ResumeDriven, so that a
// machine already paused stays paused. The DSP is paused after the CPU and released before it.
bool PauseDriven(System& system)
{
  const bool was_unpaused = system.GetCPU().PauseAndLock();
  if (DSP::DSPEmulator* dsp = system.GetDSP().GetDSPEmulator())
    dsp->EnterPause();
  return was_unpaused;
}

void ResumeDriven(System& system, bool was_unpaused)
{
  if (DSP::DSPEmulator* dsp = system.GetDSP().GetDSPEmulator())
    dsp->LeavePause();
  system.GetCPU().RestoreStateAndUnlock(was_unpaused);
}
} // namespace

// Returns with the state lock held, so each call needs a RestoreAndUnlock on the same thread. The
// stored state cannot change between the two.
bool PauseAndLock(System& system)
{
  s_state_change_lock.lock();
  if (!IsDriven(system))
    return true;
  return PauseDriven(system);
}

void RestoreAndUnlock(System& system, bool was_unpaused)
{
  if (IsDriven(system))
    ResumeDriven(system, was_unpaused);
  s_state_change_lock.unlock();
}

// Runs the job in place when the caller is the CPU thread or nothing is being driven. Otherwise
// the job is queued and may run after this returns, so it must not refer to the caller's local
// variables.
void RunAsCPUThread(System& system, std::function<void()> job)
{
  if (IsCPUThread())
  {
    job();
    return;
  }

  std::lock_guard lock(s_state_change_lock);
  if (!IsDriven(system))
  {
    job();
    return;
  }
  // The machine is held while the choice is made, so it can neither start nor stop between the
  // check and the queueing.
  const bool was_unpaused = PauseDriven(system);
  // The emulation thread's CPU loop picks up queued jobs also while paused; a machine driven
  // by hand runs its loop only while running.
  if (was_unpaused || s_state.load() == State::Running)
    system.GetCPU().AddCPUThreadJob(std::move(job));
  else
    job();
  ResumeDriven(system, was_unpaused);
}

// The host is woken only when the queue goes from empty to filled: three jobs queued in a row
// cause one message, and a single dispatch empties the queue.
void QueueHostJob(HostJob job, bool run_during_stop)
{
  if (!job)
    return;
  bool send_message;
  {
    std::lock_guard lock(s_host_jobs_lock);
    send_message = s_host_jobs.empty();
    s_host_jobs.push_back({std::move(job), run_during_stop});
  }
  // Sent after the lock is released, so a host that dispatches straight from the callback does not
  // block on it.
  if (send_message)
    SendHostMessage(HostMessageID::WMUserJobDispatch);
}

void HostDispatchJobs(System& system)
{
  std::unique_lock lock(s_host_jobs_lock);
  while (!s_host_jobs.empty())
  {
    HostJobEntry entry = std::move(s_host_jobs.front());
    s_host_jobs.pop_front();
    // Read again for each job, because an earlier one may have stopped the core. While stopping,
    // an unmarked job is dropped and a marked one behind it still runs.
    const State state = s_state.load();
    if (entry.run_during_stop || (state != State::Stopping && state != State::Uninitialized))
    {
      // Jobs run unlocked so that they can queue more jobs, which this same loop then picks up.
      lock.unlock();
      entry.job(system);
      // Destroys what the job captured before the lock is taken again, in case a destructor queues
      // another job.
      entry.job = nullptr;
      lock.lock();
    }
  }
}

bool WantsDeterminism()
{
  return s_want_determinism.load();
}

// A movie or a netplay session makes determinism wanted. The initial flag forces the setting
// through to the parts even when it has not changed.
void UpdateWantDeterminism(System& system, bool initial)
{
  CPUThreadGuard guard(system);
  const bool wanted = system.GetMovie().IsMovieActive() || NetPlay::IsNetPlayRunning();
  if (wanted != s_want_determinism.load() || initial)
  {
    NOTICE_LOG_FMT(COMMON, "Want determinism <- {}", wanted ? "true" : "false");
    s_want_determinism.store(wanted);
    if (IOS::HLE::EmulationKernel* ios = system.GetIOS())
      ios->UpdateWantDeterminism(wanted);
    system.GetFifo().UpdateWantDeterminism(wanted);
    // Code translated before the switch must not be carried over to the new setting.
    system.GetJitInterface().ClearCache();
  }
}

// Dual core with a backend and DSP HLE gives "version | core DC | Video | HLE", followed by the
// game's name if that is enabled and known.
std::string MakeTitleText(System& system)
{
  const std::string settings = fmt::format(
      "{} {} | {} | {}", system.GetPowerPC().GetCoreName(), system.IsDualCoreMode() ? "DC" : "SC",
      g_video_backend ? "Video" : "No video", Config::Get(Config::MAIN_DSPHLE) ? "HLE" : "LLE");
  std::string title = fmt::format("{} | {}", Common::GetVersionString(), settings);
  if (Config::Get(Config::MAIN_INTERFACE_SHOW_ACTIVE_TITLE))
  {
    const std::string name = SConfig::GetInstance().GetTitleName();
    if (!name.empty())
      title += " | " + name;
  }
  return title;
}

void UpdateTitle(System& system)
{
  const std::string title = MakeTitleText(system);
  std::function<void(const std::string&)> update_title;
  {
    // The callback is copied under the lock and called after it, so it may itself replace the
    // callbacks without a deadlock.
    std::lock_guard lock(s_host_callbacks_lock);
    update_title = s_host_callbacks.update_title;
  }
  if (update_title)
    update_title(title);
}

void DisplayMessage(std::string_view message, int time_in_ms)
{
  if (!IsRunningOrStarting(System::GetInstance()))
    return;
  const std::locale& classic = std::locale::classic();
  // One unprintable character, such as a line break, drops the whole message. The classic locale
  // makes the test independent of the user's language settings.
  if (!std::all_of(message.begin(), message.end(),
                   [&classic](char c) { return std::isprint(c, classic); }))
  {
    return;
  }
  NOTICE_LOG_FMT(CORE, "{} ({} ms)", message, time_in_ms);
  // A negative time is raised to 0, since the cast to unsigned would turn it into a very long one.
  OSD::AddMessage(std::string(message), static_cast<u32>(std::max(time_in_ms, 0)));
}

// Without a callback from the host the answer is false.
bool HostHasFocus()
{
  std::function<bool()> has_focus;
  {
    std::lock_guard lock(s_host_callbacks_lock);
    has_focus = s_host_callbacks.has_focus;
  }
  return has_focus && has_focus();
}

void UpdateInputGate(bool require_focus, bool)
{
  // Open whenever focus is not required; otherwise it follows the host's focus at the moment of
  // this call, so it needs calling again when the focus changes.
  s_input_gate.store(!require_focus || HostHasFocus());
}

bool GetInputGate()
{
  return s_input_gate.load();
}

void OnGPUFrameFinished(System&) {}

void DoFrameStep(System&) {}

bool IsThrottlerTempDisabled()
{
  return false;
}

void SendHostMessage(HostMessageID id)
{
  std::function<void(HostMessageID)> message;
  {
    std::lock_guard lock(s_host_callbacks_lock);
    message = s_host_callbacks.message;
  }
  if (message)
    message(id);
}

// Replaces the whole set at once: a callback left empty in the new set is no longer called.
void SetHostCallbacks(HostCallbacks callbacks)
{
  std::lock_guard lock(s_host_callbacks_lock);
  s_host_callbacks = std::move(callbacks);
}
} // namespace Core
