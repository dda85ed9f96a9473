#pragma once

// The whole hardware with the video state of a started null backend, single core, on the test's
// thread as the CPU thread. Tests hand the video functions they call a wrapper of the console's
// video services that records messages and can pose as either console; the quirks reported
// meanwhile are recorded in place of the usage reports.

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Core/HW/HardwareFixture.h"
#include "Core/HW/Memmap.h"
#include "GameQuirks/GameQuirk.h"
#include "MMIO/MMIO.h"
#include "VideoCommon/AsyncRequests.h"
#include "VideoCommon/ConsoleServices.h"
#include "VideoCommon/Fifo.h"
#include "VideoCommon/NullBackend.h"
#include "VideoCommon/VertexManagerBase.h"

// Remembers the quirks reported while it lives, in place of the console's sink.
class QuirkRecorder final : public GameQuirkSink
{
public:
  QuirkRecorder() : m_previous(SetGameQuirkSink(this)) {}
  ~QuirkRecorder() { SetGameQuirkSink(m_previous); }
  QuirkRecorder(const QuirkRecorder&) = delete;
  QuirkRecorder& operator=(const QuirkRecorder&) = delete;

  void ReportGameQuirk(GameQuirk quirk) override { quirks.push_back(quirk); }

  std::vector<GameQuirk> quirks;

private:
  GameQuirkSink* m_previous;
};

// Passes every call to the console and remembers the messages shown through it.
class RecordingConsole final : public VideoCommon::ConsoleServices
{
public:
  explicit RecordingConsole(VideoCommon::ConsoleServices& inner) : m_inner(inner) {}

  Core::System& GetSystem() override { return m_inner.GetSystem(); }
  bool IsDualCoreMode() override { return m_inner.IsDualCoreMode(); }
  bool IsWii() override { return wii_override ? *wii_override : m_inner.IsWii(); }
  CommandProcessor::CommandProcessorManager& GetCommandProcessor() override
  {
    return m_inner.GetCommandProcessor();
  }
  Fifo::FifoManager& GetFifo() override { return m_inner.GetFifo(); }
  PixelEngine::PixelEngineManager& GetPixelEngine() override { return m_inner.GetPixelEngine(); }
  XFStateManager& GetXFStateManager() override { return m_inner.GetXFStateManager(); }
  void SetInterrupt(u32 cause_mask, bool set) override { m_inner.SetInterrupt(cause_mask, set); }
  VideoCommon::CPUFifoPointers GetCPUFifo() override { return m_inner.GetCPUFifo(); }
  void SetCPUFifo(const VideoCommon::CPUFifoPointers& fifo) override { m_inner.SetCPUFifo(fifo); }
  CoreTiming::EventType* RegisterEvent(const std::string& name, TimedCallback callback) override
  {
    return m_inner.RegisterEvent(name, std::move(callback));
  }
  void ScheduleEvent(s64 cycles, CoreTiming::EventType* event, u64 userdata, bool cpu) override
  {
    m_inner.ScheduleEvent(cycles, event, userdata, cpu);
  }
  void ForceExceptionCheck(s64 cycles) override { m_inner.ForceExceptionCheck(cycles); }
  u8* GetPointerForRange(u32 address, u64 size) override
  {
    return m_inner.GetPointerForRange(address, size);
  }
  void CopyFromEmu(void* data, u32 address, u64 size) override
  {
    m_inner.CopyFromEmu(data, address, size);
  }
  u32 GetPC() override { return m_inner.GetPC(); }
  u32 GetLR() override { return m_inner.GetLR(); }
  bool IsCoreUninitialized() override { return m_inner.IsCoreUninitialized(); }
  bool IsCoreRunning() override { return m_inner.IsCoreRunning(); }
  void DisplayMessage(const std::string& message, int) override { messages.push_back(message); }
  void OnFrameEnd() override { m_inner.OnFrameEnd(); }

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
  void SetUp() override
  {
    HardwareFixture::SetUp();
    m_console = std::make_unique<RecordingConsole>(m_system.GetVideoConsole());
    Fifo::AsyncRequests::GetInstance().SetPassthrough(true);
    ASSERT_TRUE(m_backend.Initialize(m_system.GetVideoConsole(), {}));
    m_system.GetFifo().RegisterSyncGPUEvent();
    g_vertex_manager = std::make_unique<CountingVertexManager>();
  }

  void TearDown() override
  {
    g_vertex_manager.reset();
    m_backend.Shutdown();
    HardwareFixture::TearDown();
  }

  u64 Flushes() const { return g_vertex_manager->m_flush_count; }
  bool Reported(GameQuirk quirk) const
  {
    return std::find(m_quirks.quirks.begin(), m_quirks.quirks.end(), quirk) !=
           m_quirks.quirks.end();
  }

  template <typename T> T Read(u32 address)
  {
    return m_system.GetMemory().GetMMIOMapping()->Read<T>(m_system, address);
  }
  template <typename T> void Write(u32 address, T value)
  {
    m_system.GetMemory().GetMMIOMapping()->Write<T>(m_system, address, value);
  }

  Null::VideoBackend m_backend;
  QuirkRecorder m_quirks;
  std::unique_ptr<RecordingConsole> m_console;
};
