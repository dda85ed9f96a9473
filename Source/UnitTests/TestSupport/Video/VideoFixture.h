#pragma once

// The whole hardware with the video state of a started null backend, single core, on the test's
// thread as the CPU thread. Tests hand the video functions they call a wrapper of the console's
// video services that records messages and can pose as either console; the quirks reported
// meanwhile are recorded in place of the usage reports.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Core/HW/Memmap.h"
#include "GameQuirks/GameQuirk.h"
#include "MMIO/MMIO.h"
#include "TestSupport/HW/HardwareFixture.h"
#include "TestSupport/Video/RecordingVertexManager.h"
#include "VideoCommon/Backend/AsyncRequests.h"
#include "VideoCommon/Backend/ConsoleServices.h"
#include "VideoCommon/Backend/NullBackend.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Fifo/Fifo.h"

// Remembers the quirks reported while it lives, in place of the console's sink.
class QuirkRecorder final : public GameQuirkSink
{
public:
  QuirkRecorder();
  ~QuirkRecorder();
  QuirkRecorder(const QuirkRecorder&) = delete;
  QuirkRecorder& operator=(const QuirkRecorder&) = delete;

  void ReportGameQuirk(GameQuirk quirk) override;

  std::vector<GameQuirk> quirks;

private:
  GameQuirkSink* m_previous;
};

// Passes every call to the console and remembers the messages shown through it.
class RecordingConsole final : public VideoCommon::ConsoleServices
{
public:
  explicit RecordingConsole(VideoCommon::ConsoleServices& inner) : m_inner(inner) {}

  bool IsDualCoreMode() override;
  bool IsWii() override;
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
  CoreTiming::EventType* RegisterEvent(const std::string& name, TimedCallback callback) override;
  void ScheduleEvent(s64 cycles, CoreTiming::EventType* event, u64 userdata, bool cpu) override;
  void ForceExceptionCheck(s64 cycles) override;
  u32 GetTicksPerSecond() override;
  void SleepUntil(std::chrono::steady_clock::time_point time) override;
  std::chrono::steady_clock::time_point GetTargetHostTime(s64 ticks) override;
  VideoCommon::RefreshRate GetTargetRefreshRate() override;
  float GetVideoInterfaceAspectRatio() override;
  bool IsFifoPlayerPlaying() override { return false; }
  void FakeVIUpdate(u32, u32, u32, u32) override {}
  u8* GetPointerForRange(u32 address, u64 size) override;
  std::span<u8> GetSpanForAddress(u32 address) override;
  void CopyFromEmu(void* data, u32 address, u64 size) override;
  u32 GetPC() override;
  u32 GetLR() override;
  bool IsCoreUninitialized() override;
  bool IsCoreRunning() override;
  bool IsCoreStopping() override;
  std::string GetGameID() override;
  void DisplayMessage(const std::string& message, int) override;
  void OnFrameEnd() override;
  void RequestStop() override { ++stop_requests; }

  std::vector<std::string> messages;
  int stop_requests = 0;
  std::optional<bool> wii_override;
  std::optional<std::string> game_id_override;
  std::optional<float> vi_aspect_ratio_override;

private:
  VideoCommon::ConsoleServices& m_inner;
};

class VideoFixture : public HardwareFixture
{
protected:
  void SetUp() override;
  void TearDown() override;

  // The pending batches drawn so far: each call notes whether the batch the previous call
  // opened was flushed meanwhile, then opens another.
  u64 Flushes();
  bool Reported(GameQuirk quirk) const;
  RecordingVertexManager& Manager() const;

  Null::VideoBackend m_backend;
  QuirkRecorder m_quirks;
  std::unique_ptr<RecordingConsole> m_console;

private:
  u64 m_flushes = 0;
  // The settings and backend capabilities of the started backend, restored after each test.
  VideoConfig m_saved_config;
  BackendInfo m_saved_backend_info;
};
