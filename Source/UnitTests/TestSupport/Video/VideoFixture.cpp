#include "TestSupport/Video/VideoFixture.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "VideoCommon/AsyncRequests.h"
#include "VideoCommon/Fifo.h"

Core::System& QuirkRecordingConsole::GetSystem()
{
  return m_inner.GetSystem();
}
bool QuirkRecordingConsole::IsDualCoreMode()
{
  return m_inner.IsDualCoreMode();
}
bool QuirkRecordingConsole::IsWii()
{
  return wii_override ? *wii_override : m_inner.IsWii();
}
CommandProcessor::CommandProcessorManager& QuirkRecordingConsole::GetCommandProcessor()
{
  return m_inner.GetCommandProcessor();
}
Fifo::FifoManager& QuirkRecordingConsole::GetFifo()
{
  return m_inner.GetFifo();
}
PixelEngine::PixelEngineManager& QuirkRecordingConsole::GetPixelEngine()
{
  return m_inner.GetPixelEngine();
}
XFStateManager& QuirkRecordingConsole::GetXFStateManager()
{
  return m_inner.GetXFStateManager();
}
void QuirkRecordingConsole::SetInterrupt(u32 cause_mask, bool set)
{
  m_inner.SetInterrupt(cause_mask, set);
}
VideoCommon::CPUFifoPointers QuirkRecordingConsole::GetCPUFifo()
{
  return m_inner.GetCPUFifo();
}
void QuirkRecordingConsole::SetCPUFifo(const VideoCommon::CPUFifoPointers& fifo)
{
  m_inner.SetCPUFifo(fifo);
}
CoreTiming::EventType* QuirkRecordingConsole::RegisterEvent(const std::string& name,
                                                            TimedCallback callback)
{
  return m_inner.RegisterEvent(name, std::move(callback));
}
void QuirkRecordingConsole::ScheduleEvent(s64 cycles, CoreTiming::EventType* event, u64 userdata,
                                          bool cpu)
{
  m_inner.ScheduleEvent(cycles, event, userdata, cpu);
}
void QuirkRecordingConsole::ForceExceptionCheck(s64 cycles)
{
  m_inner.ForceExceptionCheck(cycles);
}
u8* QuirkRecordingConsole::GetPointerForRange(u32 address, u64 size)
{
  return m_inner.GetPointerForRange(address, size);
}
void QuirkRecordingConsole::CopyFromEmu(void* data, u32 address, u64 size)
{
  m_inner.CopyFromEmu(data, address, size);
}
u32 QuirkRecordingConsole::GetPC()
{
  return m_inner.GetPC();
}
u32 QuirkRecordingConsole::GetLR()
{
  return m_inner.GetLR();
}
void QuirkRecordingConsole::RegisterMMIO16(MMIO::Mapping& mapping, u32 address,
                                           MMIO::ReadMethodPtr<u16> read,
                                           MMIO::WriteMethodPtr<u16> write)
{
  m_inner.RegisterMMIO16(mapping, address, std::move(read), std::move(write));
}
void QuirkRecordingConsole::RegisterWidthAdapters(MMIO::Mapping& mapping, u32 base, u32 size)
{
  m_inner.RegisterWidthAdapters(mapping, base, size);
}
void QuirkRecordingConsole::ReportGameQuirk(GameQuirk quirk)
{
  quirks.push_back(quirk);
}
bool QuirkRecordingConsole::IsCoreUninitialized()
{
  return m_inner.IsCoreUninitialized();
}
bool QuirkRecordingConsole::IsCoreRunning()
{
  return m_inner.IsCoreRunning();
}
void QuirkRecordingConsole::DisplayMessage(const std::string& message, int)
{
  messages.push_back(message);
}
void QuirkRecordingConsole::OnFrameEnd()
{
  m_inner.OnFrameEnd();
}

void VideoFixture::SetUp()
{
  HardwareFixture::SetUp();
  m_console = std::make_unique<QuirkRecordingConsole>(VideoCommon::Console());
  m_inner = &VideoCommon::Console();
  VideoCommon::InstallConsoleServices(m_console.get());
  Fifo::AsyncRequests::GetInstance().SetPassthrough(true);
  ASSERT_TRUE(m_backend.Initialize({}));
  m_system.GetFifo().RegisterSyncGPUEvent();
  g_vertex_manager = std::make_unique<CountingVertexManager>();
}

void VideoFixture::TearDown()
{
  g_vertex_manager.reset();
  m_backend.Shutdown();
  VideoCommon::InstallConsoleServices(m_inner);
  HardwareFixture::TearDown();
}

u64 VideoFixture::Flushes() const
{
  return g_vertex_manager->m_flush_count;
}

bool VideoFixture::Reported(GameQuirk quirk) const
{
  return std::find(m_console->quirks.begin(), m_console->quirks.end(), quirk) !=
         m_console->quirks.end();
}
