#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Common/CommonTypes.h"
#include "Common/HookableEvent.h"
#include "Common/Thread/CPUThread.h"

struct BootParameters;
struct WindowSystemInfo;

namespace Core
{
class System;

// The run state of the emulation. The raw state only holds Uninitialized, Running, Stopping
// and Starting; Paused is what GetState reports while the CPU is stepping.
enum class State : u32
{
  Uninitialized = 0,
  Paused = 1,
  Running = 2,
  Stopping = 3,
  Starting = 4,
};

// Host messages raised through the host message callback.
enum class HostMessageID : int
{
  WMUserStop = 10,
  WMUserJobDispatch = 11,
};

// Starts the emulation thread, which boots and then runs the CPU. Host thread only. False when
// an emulation thread still runs ("Emu Thread already running"); the boot is then discarded.
bool Init(System& system, std::unique_ptr<BootParameters> boot, const WindowSystemInfo& wsi);
// Begins the shutdown; any thread. The emulation thread tears everything down.
void Stop(System& system);
// Joins the emulation thread after Stop. Host thread only, never the emulation thread.
void Shutdown(System& system);

// True when the calling thread is the emulated CPU thread.
inline bool IsCPUThread()
{
  return Common::IsCPUThread();
}

// The emulated CPU thread calls this when it starts and when it ends.
inline void DeclareAsCPUThread()
{
  Common::DeclareAsCPUThread();
}

inline void UndeclareAsCPUThread()
{
  Common::UndeclareAsCPUThread();
}

// The thread that runs the GPU loop (the video thread, or the CPU thread in single-core mode).
bool IsGPUThread();
void DeclareAsGPUThread();
void UndeclareAsGPUThread();

State GetState(const System& system);
bool IsRunning(System& system);
// Running or Starting. A machine driven without the emulation thread (the test machine and
// ppc-run start the hardware themselves) counts as running while its CPU manager is up.
bool IsRunningOrStarting(System& system);
bool IsUninitialized(System& system);

// Pauses or resumes a running core (Paused or Running); with report set the state-changed
// event fires afterwards.
void SetState(System& system, State state, bool report_state_change = true);

Common::EventHook AddOnStateChangedCallback(std::function<void(State)> callback);
void CallOnStateChangedCallbacks(State state);

// Parks the CPU, then the DSP, then the GPU FIFO and holds the state-change lock until
// RestoreAndUnlock. Returns whether the CPU was running.
bool PauseAndLock(System& system);
void RestoreAndUnlock(System& system, bool was_unpaused);

// Runs job as the CPU thread: at once on the CPU thread; while the CPU runs, queued for the
// CPU thread (the caller does not wait); else on the calling thread with the state locked.
void RunAsCPUThread(System& system, std::function<void()> job);

// Work the emulation hands to the host's main thread.
using HostJob = std::function<void(System&)>;
void QueueHostJob(HostJob job, bool run_during_stop = false);
void HostDispatchJobs(System& system);

bool WantsDeterminism();
void UpdateWantDeterminism(System& system, bool initial = false);

// Builds the window title text and hands it to the host's title callback.
void UpdateTitle(System& system);
// The text UpdateTitle hands over.
std::string MakeTitleText(System& system);

// A short message for the player, dropped unless the core is running or starting and the
// text is printable. Until the on-screen display exists it goes to the log.
void DisplayMessage(std::string_view message, int time_in_ms);

// Called by the video interface once per field.
void UpdateInputGate(bool require_focus, bool require_full_focus = false);
bool GetInputGate();
void OnGPUFrameFinished(System& system);
void DoFrameStep(System& system);
bool IsThrottlerTempDisabled();

// The host's side, bound by the program that runs the core.
struct HostCallbacks
{
  std::function<void(const std::string&)> update_title;
  std::function<bool()> has_focus;
  std::function<void(HostMessageID)> message;
};
void SetHostCallbacks(HostCallbacks callbacks);
// Whether the host's game window has the input focus; false without a host.
bool HostHasFocus();
// Raises a host message through the host's message callback.
void SendHostMessage(HostMessageID id);
} // namespace Core
