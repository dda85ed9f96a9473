/*
 * Connects video code to one emulated system by forwarding calls to the managers that m_system
 * hands out. Most methods pass arguments and results straight through; a few repack them, such as
 * the movie status, the CPU FIFO pointers and the refresh rate. The game ID, on-screen messages
 * and netplay go through global functions instead of m_system. The class holds no state of its own
 * beyond the system reference, so answers reflect the managers at the moment of the call.
 */
#include "Core/HW/VideoConsole.h"

#include "Core/ConfigManager.h"
#include "Core/Core.h"
#include "Core/CoreTiming.h"
#include "Core/FifoPlayer/FifoPlayer.h"
#include "Core/HW/Memmap.h"
#include "Core/HW/ProcessorInterface.h"
#include "Core/HW/SystemTimers.h"
#include "Core/HW/VideoInterface.h"
#include "Core/Movie.h"
#include "Core/NetPlayEntryPoints.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"

namespace HW
{
bool VideoConsole::IsDualCoreMode()
{
  return m_system.IsDualCoreMode();
}

bool VideoConsole::IsWii()
{
  return m_system.IsWii();
}

CommandProcessor::CommandProcessorManager& VideoConsole::GetCommandProcessor()
{
  return m_system.GetCommandProcessor();
}

Fifo::FifoManager& VideoConsole::GetFifo()
{
  return m_system.GetFifo();
}

PixelEngine::PixelEngineManager& VideoConsole::GetPixelEngine()
{
  return m_system.GetPixelEngine();
}

XFStateManager& VideoConsole::GetXFStateManager()
{
  return m_system.GetXFStateManager();
}

PixelShaderManager& VideoConsole::GetPixelShaderManager()
{
  return m_system.GetPixelShaderManager();
}

VertexShaderManager& VideoConsole::GetVertexShaderManager()
{
  return m_system.GetVertexShaderManager();
}

GeometryShaderManager& VideoConsole::GetGeometryShaderManager()
{
  return m_system.GetGeometryShaderManager();
}

FifoRecorder& VideoConsole::GetFifoRecorder()
{
  return m_system.GetFifoRecorder();
}

PerformanceMetrics& VideoConsole::GetPerformanceMetrics()
{
  return m_system.GetPerformanceMetrics();
}

// Gathers the values into one struct, a snapshot that does not follow the movie afterwards; call
// again for a later frame.
VideoCommon::MovieStatus VideoConsole::GetMovieStatus()
{
  Movie::MovieManager& movie = m_system.GetMovie();
  return {.playing = movie.IsPlayingInput(),
          .recording = movie.IsRecordingInput(),
          .frame = movie.GetCurrentFrame(),
          .total_frames = movie.GetTotalFrames(),
          .input = movie.GetCurrentInputCount(),
          .total_input = movie.GetTotalInputCount(),
          .lag = movie.GetCurrentLagCount(),
          .input_display = movie.GetInputDisplay(),
          .clock = movie.GetRTCDisplay(),
          .rerecords = movie.GetRerecordsText()};
}

void VideoConsole::SetInterrupt(u32 cause_mask, bool set)
{
  m_system.GetProcessorInterface().SetInterrupt(cause_mask, set);
}

VideoCommon::CPUFifoPointers VideoConsole::GetCPUFifo()
{
  const ProcessorInterface::ProcessorInterfaceManager& pi = m_system.GetProcessorInterface();
  // Filled by position, so the order base, end, write pointer has to match the struct's fields.
  return {pi.m_fifo_cpu_base, pi.m_fifo_cpu_end, pi.m_fifo_cpu_write_pointer};
}

// Counterpart of GetCPUFifo: writes the same three fields back. They are overwritten together, so
// to change one, read the struct first and alter that copy.
void VideoConsole::SetCPUFifo(const VideoCommon::CPUFifoPointers& fifo)
{
  ProcessorInterface::ProcessorInterfaceManager& pi = m_system.GetProcessorInterface();
  pi.m_fifo_cpu_base = fifo.base;
  pi.m_fifo_cpu_end = fifo.end;
  pi.m_fifo_cpu_write_pointer = fifo.write_pointer;
}

// The returned handle is what ScheduleEvent expects, so registration has to come first. The
// callback is taken by value and moved on, which spares a second copy.
CoreTiming::EventType* VideoConsole::RegisterEvent(const std::string& name, TimedCallback callback)
{
  return m_system.GetCoreTiming().RegisterEvent(name, std::move(callback));
}

void VideoConsole::ScheduleEvent(s64 cycles_into_future, CoreTiming::EventType* event, u64 userdata,
                                 bool from_cpu_thread)
{
  // The flag becomes CoreTiming's thread tag. Nothing here detects the calling thread, so the
  // caller has to state it correctly.
  m_system.GetCoreTiming().ScheduleEvent(cycles_into_future, event, userdata,
                                         from_cpu_thread ? CoreTiming::FromThread::CPU
                                                         : CoreTiming::FromThread::NON_CPU);
}

void VideoConsole::ForceExceptionCheck(s64 cycles)
{
  m_system.GetCoreTiming().ForceExceptionCheck(cycles);
}

u32 VideoConsole::GetTicksPerSecond()
{
  return m_system.GetSystemTimers().GetTicksPerSecond();
}

void VideoConsole::SleepUntil(std::chrono::steady_clock::time_point time)
{
  m_system.GetCoreTiming().SleepUntil(time);
}

// Converts emulated ticks to a point on the host's steady clock, the same type SleepUntil takes,
// so the result can be passed there directly.
std::chrono::steady_clock::time_point VideoConsole::GetTargetHostTime(s64 ticks)
{
  return m_system.GetCoreTiming().GetTargetHostTime(ticks);
}

VideoCommon::RefreshRate VideoConsole::GetTargetRefreshRate()
{
  const VideoInterface::VideoInterfaceManager& vi = m_system.GetVideoInterface();
  // Kept as numerator and denominator, so a rate such as 60000/1001 is not rounded to 59.94.
  return {vi.GetTargetRefreshRateNumerator(), vi.GetTargetRefreshRateDenominator()};
}

float VideoConsole::GetVideoInterfaceAspectRatio()
{
  return m_system.GetVideoInterface().GetAspectRatio();
}

bool VideoConsole::IsFifoPlayerPlaying()
{
  return m_system.GetFifoPlayer().IsPlaying();
}

void VideoConsole::FakeVIUpdate(u32 xfb_address, u32 fb_width, u32 fb_stride, u32 fb_height)
{
  m_system.GetVideoInterface().FakeVIUpdate(xfb_address, fb_width, fb_stride, fb_height);
}

// Hands on the memory manager's pointer without a check; the caller has to deal with whatever
// comes back for a bad range.
u8* VideoConsole::GetPointerForRange(u32 address, u64 size)
{
  return m_system.GetMemory().GetPointerForRange(address, size);
}

// Takes no size, unlike GetPointerForRange; compare the length of the returned span with what is
// needed before reading.
std::span<u8> VideoConsole::GetSpanForAddress(u32 address)
{
  return m_system.GetMemory().GetSpanForAddress(address);
}

// The destination must have room for size bytes, as a bare pointer carries no length to check.
void VideoConsole::CopyFromEmu(void* data, u32 address, u64 size)
{
  m_system.GetMemory().CopyFromEmu(data, address, size);
}

u32 VideoConsole::GetPC()
{
  return m_system.GetPPCState().pc;
}

u32 VideoConsole::GetLR()
{
  // The link register has no field of its own like pc; it sits in the special purpose register
  // array.
  return m_system.GetPPCState().spr[PowerPC::SPR_LR];
}

// Exact negation of IsCoreRunning, so one of the two is true in any core state. A core that is
// starting already counts as running.
bool VideoConsole::IsCoreUninitialized()
{
  return !Core::IsRunningOrStarting(m_system);
}

bool VideoConsole::IsCoreRunning()
{
  return Core::IsRunningOrStarting(m_system);
}

bool VideoConsole::IsCoreStopping()
{
  // Compares with a single state, apart from the running test above.
  return Core::GetState(m_system) == Core::State::Stopping;
}

std::string VideoConsole::GetGameID()
{
  return SConfig::GetInstance().GetGameID();
}

void VideoConsole::DisplayMessage(const std::string& message, int time_in_ms)
{
  Core::DisplayMessage(message, time_in_ms);
}

void VideoConsole::OnFrameEnd()
{
  // The time base is sent only during a netplay session; otherwise the end of a frame does nothing
  // here.
  if (NetPlay::IsNetPlayRunning())
    NetPlay::SendTimeBase();
}

void VideoConsole::RequestStop()
{
  // Queued as a host job, not run in place, so the caller gets control back without waiting for
  // the stop. The lambda captures nothing and uses the system passed to it, so it does not depend
  // on this object still existing when it runs.
  Core::QueueHostJob([](Core::System& system) { Core::Stop(system); });
}
} // namespace HW
