/*
 * Lets Direct3D 12 code run in a test with no emulated machine behind it. One class answers the
 * console interface with three real shader constant managers that it owns, with fixed values or
 * with nothing at all, and counts the stop requests it gets. The other puts itself into
 * g_video_backend for as long as it lives and keeps a pointer to such a console, so code that goes
 * through the active backend finds the test's object. The console is held by address only and has
 * to outlive the holder.
 */
#pragma once

#include <chrono>
#include <cstdlib>
#include <span>
#include <string>

#include "VideoCommon/Backend/ConsoleServices.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Shaders/GeometryShaderManager.h"
#include "VideoCommon/Shaders/PixelShaderManager.h"
#include "VideoCommon/Shaders/VertexShaderManager.h"

// The console as the vertex manager sees it: the three constant managers it uploads from. Nothing
// else is reached by the suites that use it; any other call ends the test program.
class D3D12TestConsole final : public VideoCommon::ConsoleServices
{
public:
  PixelShaderManager pixel;
  VertexShaderManager vertex;
  GeometryShaderManager geometry;

  PixelShaderManager& GetPixelShaderManager() override { return pixel; }
  VertexShaderManager& GetVertexShaderManager() override { return vertex; }
  GeometryShaderManager& GetGeometryShaderManager() override { return geometry; }

  bool IsDualCoreMode() override { return false; }
  bool IsWii() override { return false; }
  // This getter and the five that follow have to return a reference and there is no object to bind
  // one to, so they abort on the spot.
  CommandProcessor::CommandProcessorManager& GetCommandProcessor() override { std::abort(); }
  Fifo::FifoManager& GetFifo() override { std::abort(); }
  PixelEngine::PixelEngineManager& GetPixelEngine() override { std::abort(); }
  XFStateManager& GetXFStateManager() override { std::abort(); }
  FifoRecorder& GetFifoRecorder() override { std::abort(); }
  PerformanceMetrics& GetPerformanceMetrics() override { std::abort(); }
  VideoCommon::MovieStatus GetMovieStatus() override { return {}; }
  void SetInterrupt(u32, bool) override {}
  VideoCommon::CPUFifoPointers GetCPUFifo() override { return {}; }
  void SetCPUFifo(const VideoCommon::CPUFifoPointers&) override {}
  // The callback is dropped and null serves as the event handle. That fits ScheduleEvent below,
  // which ignores the handle it is given, so no callback ever runs.
  CoreTiming::EventType* RegisterEvent(const std::string&, TimedCallback) override
  {
    return nullptr;
  }
  void ScheduleEvent(s64, CoreTiming::EventType*, u64, bool) override {}
  void ForceExceptionCheck(s64) override {}
  u32 GetTicksPerSecond() override { return 486000000; }
  void SleepUntil(std::chrono::steady_clock::time_point) override {}
  std::chrono::steady_clock::time_point GetTargetHostTime(s64) override { return {}; }
  VideoCommon::RefreshRate GetTargetRefreshRate() override { return {60, 1}; }
  float GetVideoInterfaceAspectRatio() override { return 4.0f / 3.0f; }
  bool IsFifoPlayerPlaying() override { return false; }
  void FakeVIUpdate(u32, u32, u32, u32) override {}
  u8* GetPointerForRange(u32, u64) override { return nullptr; }
  std::span<u8> GetSpanForAddress(u32) override { return {}; }
  // The destination is left untouched: a caller reads back whatever its buffer held before.
  void CopyFromEmu(void*, u32, u64) override {}
  u32 GetPC() override { return 0; }
  u32 GetLR() override { return 0; }
  bool IsCoreUninitialized() override { return false; }
  bool IsCoreRunning() override { return true; }
  bool IsCoreStopping() override { return false; }
  std::string GetGameID() override { return {}; }
  void DisplayMessage(const std::string&, int) override {}
  void OnFrameEnd() override {}
  // Only counted, so the process runs on and a test can compare the number of requests.
  void RequestStop() override { ++stop_requests; }

  int stop_requests = 0;
};

// The active backend for the length of a test, holding the test's console, so that what a
// backend asks of its console (the stop after a lost device) reaches it.
class ConsoleHoldingBackend final : public VideoBackendBase
{
public:
  // The initialiser saves the old pointer before the body overwrites it. The saved backend is not
  // owned.
  explicit ConsoleHoldingBackend(VideoCommon::ConsoleServices& console)
      : m_previous(g_video_backend)
  {
    m_console = &console;
    g_video_backend = this;
  }
  // Puts back whatever was active before, null included. Nested holders must therefore end in the
  // reverse order of their creation.
  ~ConsoleHoldingBackend() override { g_video_backend = m_previous; }
  // A copy's destructor would write the global pointer a second time.
  ConsoleHoldingBackend(const ConsoleHoldingBackend&) = delete;
  ConsoleHoldingBackend& operator=(const ConsoleHoldingBackend&) = delete;

  bool Initialize(VideoCommon::ConsoleServices&, const WindowSystemInfo&) override { return false; }
  void Shutdown() override {}
  std::string GetName() const override { return "ConsoleHolding"; }
  void InitBackendInfo(const WindowSystemInfo&) override {}

private:
  VideoBackendBase* m_previous;
};
