// In dual core the video interface's fields reach the presenter on the GPU thread, in order,
// through the request queue; the CPU thread's bounding-box read waits for them.

#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/HookableEvent.h"
#include "Core/Config/MainSettings.h"
#include "TestSupport/Video/VideoFixture.h"
#include "VideoCommon/Backend/AsyncRequests.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Backend/VideoEvents.h"
#include "VideoCommon/Fifo/Fifo.h"
#include "VideoCommon/Presentation/Present.h"
#include "VideoCommon/Registers/BoundingBox.h"

namespace
{
class DualCoreFramePathTest : public VideoFixture
{
protected:
  void SetUp() override
  {
    HardwareFixture::SetUp();
    Config::SetCurrent(Config::MAIN_CPU_THREAD, true);
    m_system.Initialize();
    ASSERT_TRUE(m_system.IsDualCoreMode());
    m_console = std::make_unique<RecordingConsole>(m_system.GetVideoConsole());
    ASSERT_TRUE(m_backend.Initialize(m_system.GetVideoConsole(), {}));
    g_active_config.bImmediateXFB = false;
    g_active_config.bBBoxEnable = true;

    Fifo::AsyncRequests::GetInstance().SetPassthrough(false);
    Fifo::FifoManager& fifo = m_system.GetFifo();
    fifo.Prepare();
    m_gpu_thread = std::thread([&fifo] { fifo.RunGpuLoop(); });
    fifo.EmulatorState(true);
  }
  void TearDown() override
  {
    if (m_gpu_thread.joinable())
    {
      m_system.GetFifo().ExitGpuLoop();
      m_gpu_thread.join();
    }
    Fifo::AsyncRequests::GetInstance().SetPassthrough(true);
    g_active_config.bBBoxEnable = false;
    m_backend.Shutdown();
    HardwareFixture::TearDown();
  }

  std::thread m_gpu_thread;
};
} // namespace

TEST_F(DualCoreFramePathTest, FieldsArePresentedOnTheGpuThreadInOrder)
{
  struct Present
  {
    std::thread::id thread;
    u64 timestamp;
  };
  std::vector<Present> presents;
  Common::EventHook hook = VideoEvents::BeforePresentEvent.Register(
      [&](const PresentInfo& info) {
        presents.push_back({std::this_thread::get_id(), info.emulated_timestamp});
      });
  constexpr u64 kFields = 50;
  for (u64 i = 1; i <= kFields; ++i)
    m_backend.Video_OutputXFB(0x00800000, 640, 1280, 480, i * 1000);
  // A blocking read runs after every request queued before it. Fields of one unchanged XFB
  // after the first are duplicates, which are counted but need not be presented again.
  m_backend.Video_GetBoundingBox(0);
  hook.reset();

  ASSERT_EQ(presents.size(), kFields);
  for (u64 i = 0; i < kFields; ++i)
  {
    EXPECT_NE(presents[i].thread, std::this_thread::get_id()) << i;
    EXPECT_EQ(presents[i].timestamp, (i + 1) * 1000) << i;
  }
}
