#pragma once

// The whole hardware with the video state of a started null backend, single core, on the test's
// thread as the CPU thread. The console services are wrapped so that tests see the quirks the
// video code reports.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Core/HW/MMIO.h"
#include "Core/HW/Memmap.h"
#include "Core/OrvexAnalytics.h"
#include "TestSupport/HW/HardwareFixture.h"
#include "VideoCommon/AsyncRequests.h"
#include "VideoCommon/ConsoleServices.h"
#include "VideoCommon/Fifo.h"
#include "VideoCommon/NullBackend.h"
#include "VideoCommon/VertexManagerBase.h"

// Passes every call to the console and remembers the quirks reported through it.
class QuirkRecordingConsole final : public VideoCommon::ConsoleServices
{
public:
  explicit QuirkRecordingConsole(VideoCommon::ConsoleServices& inner) : m_inner(inner) {}

  Core::System& GetSystem() override;
  bool IsDualCoreMode() override;
  bool IsWii() override;
  CommandProcessor::CommandProcessorManager& GetCommandProcessor() override;
  Fifo::FifoManager& GetFifo() override;
  PixelEngine::PixelEngineManager& GetPixelEngine() override;
  XFStateManager& GetXFStateManager() override;
  void SetInterrupt(u32 cause_mask, bool set) override;
  VideoCommon::CPUFifoPointers GetCPUFifo() override;
  void SetCPUFifo(const VideoCommon::CPUFifoPointers& fifo) override;
  CoreTiming::EventType* RegisterEvent(const std::string& name, TimedCallback callback) override;
  void ScheduleEvent(s64 cycles, CoreTiming::EventType* event, u64 userdata, bool cpu) override;
  void ForceExceptionCheck(s64 cycles) override;
  u8* GetPointerForRange(u32 address, u64 size) override;
  void CopyFromEmu(void* data, u32 address, u64 size) override;
  u32 GetPC() override;
  u32 GetLR() override;
  void RegisterMMIO16(MMIO::Mapping& mapping, u32 address, MMIO::ReadMethodPtr<u16> read,
                      MMIO::WriteMethodPtr<u16> write) override;
  void RegisterWidthAdapters(MMIO::Mapping& mapping, u32 base, u32 size) override;
  void ReportGameQuirk(GameQuirk quirk) override;
  bool IsCoreUninitialized() override;
  bool IsCoreRunning() override;
  void DisplayMessage(const std::string& message, int) override;
  void OnFrameEnd() override;

  std::vector<GameQuirk> quirks;
  std::vector<std::string> messages;
  std::optional<bool> wii_override;

private:
  VideoCommon::ConsoleServices& m_inner;
};

// Counts the flushes of the pending batch.
class CountingVertexManager final : public VertexManagerBase
{
};

class VideoFixture : public HardwareFixture
{
protected:
  void SetUp() override;
  void TearDown() override;

  u64 Flushes() const;
  bool Reported(GameQuirk quirk) const;

  Null::VideoBackend m_backend;
  std::unique_ptr<QuirkRecordingConsole> m_console;
  VideoCommon::ConsoleServices* m_inner = nullptr;
};
