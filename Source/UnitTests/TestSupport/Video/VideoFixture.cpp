/*
 * Brings the video state up before each test and down after it, in reverse order, and implements
 * the two recorders that tests look into. The backend is started on the system's own console,
 * while the vertex manager gets the recording wrapper. The wrapper's calls defined here go on to
 * the wrapped console, except that messages are only kept and three answers can be replaced by an
 * override.
 */
#include "TestSupport/Video/VideoFixture.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "VideoCommon/Backend/AsyncRequests.h"
#include "VideoCommon/Fifo/Fifo.h"

// The quirk list is declared before m_previous, so it already exists when this object becomes the
// sink. Nested recorders must go in reverse order of creation, or the destructor puts back the
// wrong sink.
QuirkRecorder::QuirkRecorder() : m_previous(SetGameQuirkSink(this)) {}
QuirkRecorder::~QuirkRecorder()
{
  SetGameQuirkSink(m_previous);
}
void QuirkRecorder::ReportGameQuirk(GameQuirk quirk)
{
  quirks.push_back(quirk);
}

bool RecordingConsole::IsDualCoreMode()
{
  return m_inner.IsDualCoreMode();
}
bool RecordingConsole::IsWii()
{
  // Tests whether an override is present, not its value, so an override of false still hides a Wii
  // console.
  return wii_override ? *wii_override : m_inner.IsWii();
}
CommandProcessor::CommandProcessorManager& RecordingConsole::GetCommandProcessor()
{
  return m_inner.GetCommandProcessor();
}
Fifo::FifoManager& RecordingConsole::GetFifo()
{
  return m_inner.GetFifo();
}
PixelEngine::PixelEngineManager& RecordingConsole::GetPixelEngine()
{
  return m_inner.GetPixelEngine();
}
XFStateManager& RecordingConsole::GetXFStateManager()
{
  return m_inner.GetXFStateManager();
}

PixelShaderManager& RecordingConsole::GetPixelShaderManager()
{
  return m_inner.GetPixelShaderManager();
}

VertexShaderManager& RecordingConsole::GetVertexShaderManager()
{
  return m_inner.GetVertexShaderManager();
}

GeometryShaderManager& RecordingConsole::GetGeometryShaderManager()
{
  return m_inner.GetGeometryShaderManager();
}
FifoRecorder& RecordingConsole::GetFifoRecorder()
{
  return m_inner.GetFifoRecorder();
}

PerformanceMetrics& RecordingConsole::GetPerformanceMetrics()
{
  return m_inner.GetPerformanceMetrics();
}
VideoCommon::MovieStatus RecordingConsole::GetMovieStatus()
{
  return m_inner.GetMovieStatus();
}
void RecordingConsole::SetInterrupt(u32 cause_mask, bool set)
{
  m_inner.SetInterrupt(cause_mask, set);
}
VideoCommon::CPUFifoPointers RecordingConsole::GetCPUFifo()
{
  return m_inner.GetCPUFifo();
}
void RecordingConsole::SetCPUFifo(const VideoCommon::CPUFifoPointers& fifo)
{
  m_inner.SetCPUFifo(fifo);
}
CoreTiming::EventType* RecordingConsole::RegisterEvent(const std::string& name,
                                                       TimedCallback callback)
{
  return m_inner.RegisterEvent(name, std::move(callback));
}
void RecordingConsole::ScheduleEvent(s64 cycles, CoreTiming::EventType* event, u64 userdata,
                                     bool cpu)
{
  m_inner.ScheduleEvent(cycles, event, userdata, cpu);
}
void RecordingConsole::ForceExceptionCheck(s64 cycles)
{
  m_inner.ForceExceptionCheck(cycles);
}
u32 RecordingConsole::GetTicksPerSecond()
{
  return m_inner.GetTicksPerSecond();
}
void RecordingConsole::SleepUntil(std::chrono::steady_clock::time_point time)
{
  m_inner.SleepUntil(time);
}
std::chrono::steady_clock::time_point RecordingConsole::GetTargetHostTime(s64 ticks)
{
  return m_inner.GetTargetHostTime(ticks);
}
VideoCommon::RefreshRate RecordingConsole::GetTargetRefreshRate()
{
  return m_inner.GetTargetRefreshRate();
}
float RecordingConsole::GetVideoInterfaceAspectRatio()
{
  return vi_aspect_ratio_override ? *vi_aspect_ratio_override
                                  : m_inner.GetVideoInterfaceAspectRatio();
}
u8* RecordingConsole::GetPointerForRange(u32 address, u64 size)
{
  return m_inner.GetPointerForRange(address, size);
}
std::span<u8> RecordingConsole::GetSpanForAddress(u32 address)
{
  return m_inner.GetSpanForAddress(address);
}
void RecordingConsole::CopyFromEmu(void* data, u32 address, u64 size)
{
  m_inner.CopyFromEmu(data, address, size);
}
u32 RecordingConsole::GetPC()
{
  return m_inner.GetPC();
}
u32 RecordingConsole::GetLR()
{
  return m_inner.GetLR();
}
bool RecordingConsole::IsCoreUninitialized()
{
  return m_inner.IsCoreUninitialized();
}
bool RecordingConsole::IsCoreRunning()
{
  return m_inner.IsCoreRunning();
}
bool RecordingConsole::IsCoreStopping()
{
  return m_inner.IsCoreStopping();
}
std::string RecordingConsole::GetGameID()
{
  return game_id_override ? *game_id_override : m_inner.GetGameID();
}
void RecordingConsole::DisplayMessage(const std::string& message, int)
{
  // The message ends here and does not reach the wrapped console.
  messages.push_back(message);
}
void RecordingConsole::OnFrameEnd()
{
  m_inner.OnFrameEnd();
}

void VideoFixture::SetUp()
{
  // The base class is set up first and torn down last, so the video state lives wholly within the
  // hardware's lifetime.
  HardwareFixture::SetUp();
  m_console = std::make_unique<RecordingConsole>(m_system.GetVideoConsole());
  Fifo::AsyncRequests::GetInstance().SetPassthrough(true);
  // A failed assertion returns from SetUp at once, so the steps below can rely on a started
  // backend.
  ASSERT_TRUE(m_backend.Initialize(m_system.GetVideoConsole(), {}));
  // Copied after Initialize, so that what TearDown puts back includes anything the start changed.
  m_saved_config = g_active_config;
  m_saved_backend_info = g_backend_info;
  m_system.GetFifo().RegisterSyncGPUEvent();
  g_vertex_manager = std::make_unique<RecordingVertexManager>();
  ASSERT_TRUE(g_vertex_manager->Initialize(*m_console));
}

void VideoFixture::TearDown()
{
  // The vertex manager goes while the backend is still up, and the globals are restored before
  // Shutdown, which thus sees the settings of the start and not a test's edits.
  g_vertex_manager.reset();
  g_active_config = m_saved_config;
  g_backend_info = m_saved_backend_info;
  m_backend.Shutdown();
  HardwareFixture::TearDown();
}

// Counts at most one flush a call, since it only looks at a flag: after a result of 4, the next
// call gives 5 whether one or three flushes came between, and 4 if none did. Each call changes the
// vertex manager by adding a triangle, so compare the results of two calls and do not call it
// merely to look.
u64 VideoFixture::Flushes()
{
  RecordingVertexManager& manager = Manager();
  // Read before the new triangle goes in, which would make the batch pending again and hide the
  // flush.
  if (manager.IsFlushed())
    ++m_flushes;
  // One triangle of three 12-byte vertices.
  constexpr u32 kStride = 12;
  const auto triangles = OpcodeDecoder::Primitive::GX_DRAW_TRIANGLES;
  manager.PrepareForAdditionalData(triangles, 3, kStride, false);
  manager.AddIndices(triangles, 3);
  manager.AddVertices(3, kStride);
  return m_flushes;
}

RecordingVertexManager& VideoFixture::Manager() const
{
  // The cast is unchecked: it holds only between SetUp and TearDown, and while a test has not put
  // another kind of manager in the global.
  return static_cast<RecordingVertexManager&>(*g_vertex_manager);
}

bool VideoFixture::Reported(GameQuirk quirk) const
{
  // Searches everything recorded since the fixture was constructed, including quirks reported
  // during SetUp.
  return std::find(m_quirks.quirks.begin(), m_quirks.quirks.end(), quirk) != m_quirks.quirks.end();
}
