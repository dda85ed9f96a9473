#pragma once

#include <chrono>
#include <functional>
#include <span>
#include <string>

#include "Common/CommonTypes.h"

namespace Core
{
class System;
}
namespace CoreTiming
{
struct EventType;
}
namespace CommandProcessor
{
class CommandProcessorManager;
}
namespace Fifo
{
class FifoManager;
}
namespace PixelEngine
{
class PixelEngineManager;
}
class FifoRecorder;
class PerformanceMetrics;
class XFStateManager;
class PixelShaderManager;
class VertexShaderManager;
class GeometryShaderManager;

namespace VideoCommon
{
// The video interface's target refresh rate, numerator / denominator frames per second.
struct RefreshRate
{
  u32 numerator;
  u32 denominator;
};

// The processor interface's copy of the FIFO it feeds.
struct CPUFifoPointers
{
  u32 base;
  u32 end;
  u32 write_pointer;
};

// What the on-screen movie window shows of the input movie.
struct MovieStatus
{
  bool playing = false;
  bool recording = false;
  u64 frame = 0;
  u64 total_frames = 0;
  u64 input = 0;
  u64 total_input = 0;
  u64 lag = 0;
  // One line for each controller in use ("P1: A ANA:RIGHT"), each ending in a newline.
  std::string input_display{};
  // "Date/Time: ..." of the emulated clock and "Rerecords: ...".
  std::string clock;
  std::string rerecords;
};

// What the video side asks of the emulated console. The console library links this one, not
// the reverse, so the console implements this interface and hands it to each video manager it
// builds and to the video backend it starts; the video code reaches the scheduler, memory,
// interrupts and its sibling managers through the object it was given.
class ConsoleServices
{
public:
  using TimedCallback = std::function<void(u64 userdata, s64 cycles_late)>;

  virtual ~ConsoleServices() = default;

  virtual bool IsDualCoreMode() = 0;
  virtual bool IsWii() = 0;
  virtual CommandProcessor::CommandProcessorManager& GetCommandProcessor() = 0;
  virtual Fifo::FifoManager& GetFifo() = 0;
  virtual PixelEngine::PixelEngineManager& GetPixelEngine() = 0;
  virtual XFStateManager& GetXFStateManager() = 0;
  virtual PixelShaderManager& GetPixelShaderManager() = 0;
  virtual VertexShaderManager& GetVertexShaderManager() = 0;
  virtual GeometryShaderManager& GetGeometryShaderManager() = 0;
  virtual FifoRecorder& GetFifoRecorder() = 0;
  // The system's frame, field and speed measurements, drawn by the on-screen UI.
  virtual PerformanceMetrics& GetPerformanceMetrics() = 0;
  // The input movie's counts and texts, for the on-screen movie window.
  virtual MovieStatus GetMovieStatus() = 0;

  // Processor interface.
  virtual void SetInterrupt(u32 cause_mask, bool set) = 0;
  virtual CPUFifoPointers GetCPUFifo() = 0;
  virtual void SetCPUFifo(const CPUFifoPointers& fifo) = 0;

  // Scheduler.
  virtual CoreTiming::EventType* RegisterEvent(const std::string& name, TimedCallback callback) = 0;
  virtual void ScheduleEvent(s64 cycles_into_future, CoreTiming::EventType* event, u64 userdata,
                             bool from_cpu_thread) = 0;
  virtual void ForceExceptionCheck(s64 cycles) = 0;
  // CPU ticks per emulated second.
  virtual u32 GetTicksPerSecond() = 0;
  // Sleeps until then, counting the wait as throttling in the performance figures.
  virtual void SleepUntil(std::chrono::steady_clock::time_point time) = 0;
  // The host time at which the emulated tick is due, at the current emulation speed.
  virtual std::chrono::steady_clock::time_point GetTargetHostTime(s64 ticks) = 0;
  // The video interface's target refresh rate.
  virtual RefreshRate GetTargetRefreshRate() = 0;

  // The width-to-height ratio of the picture the video interface scans out.
  virtual float GetVideoInterfaceAspectRatio() = 0;
  // A FIFO log plays: no guest program drives the video interface, so display copies do.
  virtual bool IsFifoPlayerPlaying() = 0;
  // Has the video interface scan out a display copy as the guest would have asked.
  virtual void FakeVIUpdate(u32 xfb_address, u32 fb_width, u32 fb_stride, u32 fb_height) = 0;

  // Guest memory by physical address; null (after the memory's own report) when the range is
  // not backed by one memory.
  virtual u8* GetPointerForRange(u32 address, u64 size) = 0;
  // From the address to the end of the memory that backs it; empty (after the memory's own
  // report) when none does.
  virtual std::span<u8> GetSpanForAddress(u32 address) = 0;
  virtual void CopyFromEmu(void* data, u32 address, u64 size) = 0;

  // Guest registers for log lines.
  virtual u32 GetPC() = 0;
  virtual u32 GetLR() = 0;

  // The core has not started (settings of the backend may be changed).
  virtual bool IsCoreUninitialized() = 0;
  virtual bool IsCoreRunning() = 0;
  // The emulation is shutting down: long waits of the video code give up.
  virtual bool IsCoreStopping() = 0;
  // The running game's ID (six characters for a disc game), which names its shader caches and
  // per-game folders; empty when none runs.
  virtual std::string GetGameID() = 0;
  virtual void DisplayMessage(const std::string& message, int time_in_ms) = 0;
  // The core's per-frame hook on the CPU thread.
  virtual void OnFrameEnd() = 0;
  // Ends the emulation as a user's stop would, from any thread, once the host runs its queued
  // jobs: for a fault the video side cannot draw on from (a lost device).
  virtual void RequestStop() = 0;
};
} // namespace VideoCommon
