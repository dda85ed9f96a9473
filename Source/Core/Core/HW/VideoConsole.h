/*
 * Declares the console's implementation of the video side's service interface. Video code calls
 * through the ConsoleServices base, so it needs no knowledge of the system class behind it. The
 * object wraps a reference to one system, and its methods fall into groups for managers,
 * interrupts and FIFO, timing, memory, CPU registers and core state.
 */
#pragma once

#include "VideoCommon/Backend/ConsoleServices.h"

namespace Core
{
// A forward declaration is enough, as only a reference is stored here; the full type is needed in
// the source file.
class System;
}

namespace HW
{
// The console's side of the video services: the scheduler, memory, processor interface and
// hardware managers of one system.
class VideoConsole final : public VideoCommon::ConsoleServices
{
public:
  // Only stores the reference and calls nothing on the system.
  explicit VideoConsole(Core::System& system) : m_system(system) {}

  bool IsDualCoreMode() override;
  bool IsWii() override;
  // This and the manager getters below return references to objects the system hands out;
  // ownership does not pass to the caller.
  CommandProcessor::CommandProcessorManager& GetCommandProcessor() override;
  Fifo::FifoManager& GetFifo() override;
  PixelEngine::PixelEngineManager& GetPixelEngine() override;
  XFStateManager& GetXFStateManager() override;
  PixelShaderManager& GetPixelShaderManager() override;
  VertexShaderManager& GetVertexShaderManager() override;
  GeometryShaderManager& GetGeometryShaderManager() override;
  FifoRecorder& GetFifoRecorder() override;
  PerformanceMetrics& GetPerformanceMetrics() override;
  VideoCommon::MovieStatus GetMovieStatus() override;

  void SetInterrupt(u32 cause_mask, bool set) override;
  VideoCommon::CPUFifoPointers GetCPUFifo() override;
  void SetCPUFifo(const VideoCommon::CPUFifoPointers& fifo) override;

  // Timing calls: register an event once, then schedule it by its handle.
  CoreTiming::EventType* RegisterEvent(const std::string& name, TimedCallback callback) override;
  void ScheduleEvent(s64 cycles_into_future, CoreTiming::EventType* event, u64 userdata,
                     bool from_cpu_thread) override;
  void ForceExceptionCheck(s64 cycles) override;
  u32 GetTicksPerSecond() override;
  void SleepUntil(std::chrono::steady_clock::time_point time) override;
  std::chrono::steady_clock::time_point GetTargetHostTime(s64 ticks) override;
  VideoCommon::RefreshRate GetTargetRefreshRate() override;
  float GetVideoInterfaceAspectRatio() override;
  bool IsFifoPlayerPlaying() override;
  void FakeVIUpdate(u32 xfb_address, u32 fb_width, u32 fb_stride, u32 fb_height) override;

  u8* GetPointerForRange(u32 address, u64 size) override;
  std::span<u8> GetSpanForAddress(u32 address) override;
  void CopyFromEmu(void* data, u32 address, u64 size) override;

  u32 GetPC() override;
  u32 GetLR() override;

  bool IsCoreUninitialized() override;
  bool IsCoreRunning() override;
  bool IsCoreStopping() override;
  std::string GetGameID() override;
  void DisplayMessage(const std::string& message, int time_in_ms) override;
  void OnFrameEnd() override;
  void RequestStop() override;

private:
  // Not owned; the system must outlive this object. Being a reference, it cannot be pointed at
  // another system later.
  Core::System& m_system;
};
} // namespace HW
