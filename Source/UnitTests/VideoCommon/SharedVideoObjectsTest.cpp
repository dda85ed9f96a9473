#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/HookableEvent.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/Video/VideoFixture.h"
#include "VideoCommon/AbstractGfx.h"
#include "VideoCommon/BoundingBox.h"
#include "VideoCommon/ConsoleServices.h"
#include "VideoCommon/EFBInterface.h"
#include "VideoCommon/FramebufferManager.h"
#include "VideoCommon/NullBackend.h"
#include "VideoCommon/NullBoundingBox.h"
#include "VideoCommon/NullGfx.h"
#include "VideoCommon/NullVertexManager.h"
#include "VideoCommon/PerfQueryBase.h"
#include "VideoCommon/Present.h"
#include "VideoCommon/TextureCacheBase.h"
#include "VideoCommon/VertexManagerBase.h"
#include "VideoCommon/VideoBackendBase.h"
#include "VideoCommon/VideoConfig.h"
#include "VideoCommon/VideoEvents.h"

namespace
{
// A backend whose device objects may refuse to start.
class FailingBackend final : public VideoBackendBase
{
public:
  bool perf_query_fails = false;
  bool bounding_box_fails = false;
  int shutdowns = 0;

  bool Initialize(VideoCommon::ConsoleServices& console, const WindowSystemInfo&) override
  {
    class PerfQuery final : public PerfQueryBase
    {
    public:
      explicit PerfQuery(bool fails) : m_fails(fails) {}
      bool Initialize() override { return !m_fails; }

    private:
      bool m_fails;
    };
    class Box final : public BoundingBox
    {
    public:
      explicit Box(bool fails) : m_fails(fails) {}
      bool Initialize() override { return !m_fails; }

    protected:
      std::vector<s32> Read(u32, u32 length) override { return std::vector<s32>(length); }
      void Write(u32, std::span<const s32>) override {}

    private:
      bool m_fails;
    };
    return InitializeSharedObjects(
        console, std::make_unique<Null::NullGfx>(), std::make_unique<Null::NullVertexManager>(),
        std::make_unique<PerfQuery>(perf_query_fails), std::make_unique<Box>(bounding_box_fails),
        std::make_unique<NullEFBInterface>(console), std::make_unique<TextureCacheBase>(console));
  }
  void Shutdown() override
  {
    ++shutdowns;
    ShutdownShared();
  }
  std::string GetName() const override { return "Failing"; }
  void InitBackendInfo(const WindowSystemInfo&) override {}

protected:
  void PresentXFB(u32, u32, u32, u32, u64) override {}
};

class SharedVideoObjectsTest : public HardwareFixture
{
protected:
  void SetUp() override
  {
    HardwareFixture::SetUp();
    m_saved_info = g_backend_info;
  }
  void TearDown() override
  {
    g_backend_info = m_saved_info;
    HardwareFixture::TearDown();
  }

private:
  BackendInfo m_saved_info;
};
} // namespace

TEST_F(SharedVideoObjectsTest, TheNullBackendInstallsItsDeviceObjectsAndRemovesThem)
{
  Null::VideoBackend backend;
  backend.InitBackendInfo({});
  EXPECT_TRUE(g_backend_info.bSupportsBBox);
  EXPECT_FALSE(g_backend_info.bSupportsLogicOp);
  ASSERT_TRUE(backend.Initialize(m_system.GetVideoConsole(), {}));
  ASSERT_NE(g_gfx, nullptr);
  EXPECT_TRUE(g_gfx->IsHeadless());
  EXPECT_NE(g_perf_query, nullptr);
  EXPECT_NE(g_bounding_box, nullptr);
  EXPECT_NE(g_vertex_manager, nullptr);
  EXPECT_NE(g_texture_cache, nullptr);
  ASSERT_NE(g_framebuffer_manager, nullptr);
  EXPECT_EQ(g_framebuffer_manager->GetEFBWidth(), 640u);
  // The null device has no EFB: pokes vanish and peeks read zero.
  ASSERT_NE(g_efb_interface, nullptr);
  g_active_config.bEFBAccessEnable = true;
  g_efb_interface->PokeColor(1, 1, 0xFFFFFFFF);
  EXPECT_EQ(g_efb_interface->PeekColor(1, 1), 0u);
  EXPECT_EQ(g_framebuffer_manager->GetPendingColorPokeVertices(), 0u);
  g_active_config.bEFBAccessEnable = false;
  backend.Shutdown();
  EXPECT_EQ(g_gfx, nullptr);
  EXPECT_EQ(g_perf_query, nullptr);
  EXPECT_EQ(g_bounding_box, nullptr);
  EXPECT_EQ(g_framebuffer_manager, nullptr);
  EXPECT_EQ(g_efb_interface, nullptr);
  EXPECT_EQ(g_vertex_manager, nullptr);
  EXPECT_EQ(g_texture_cache, nullptr);
}

TEST_F(SharedVideoObjectsTest, AnObjectThatFailsToStartStopsTheBackend)
{
  const struct
  {
    bool perf_query_fails;
    bool bounding_box_fails;
    bool supports_bbox;
    bool starts;
  } cases[] = {
      {true, false, true, false},
      {false, true, true, false},
      // Without GPU support the bounding box is installed but never started.
      {false, true, false, true},
  };
  for (const auto& c : cases)
  {
    AlertRecorder alerts;
    g_backend_info.bSupportsBBox = c.supports_bbox;
    FailingBackend backend;
    backend.perf_query_fails = c.perf_query_fails;
    backend.bounding_box_fails = c.bounding_box_fails;
    EXPECT_EQ(backend.Initialize(m_system.GetVideoConsole(), {}), c.starts);
    EXPECT_EQ(alerts.Saw("Failed to initialize renderer classes"), !c.starts);
    EXPECT_EQ(backend.IsInitialized(), c.starts);
    EXPECT_EQ(g_gfx != nullptr, c.starts);
    if (c.starts)
      backend.Shutdown();
    EXPECT_EQ(backend.shutdowns, 1);
  }
}

TEST_F(SharedVideoObjectsTest, AFieldReachesThePresenterAndSetsTheNextSwapEstimate)
{
  Null::VideoBackend backend;
  VideoCommon::ConsoleServices& console = m_system.GetVideoConsole();
  // Before the start nothing happens.
  backend.Video_OutputXFB(0x00800000, 640, 1280, 480, 1000);
  ASSERT_TRUE(backend.Initialize(console, {}));
  g_active_config.bImmediateXFB = false;

  std::vector<PresentInfo> presents;
  Common::EventHook hook = VideoEvents::BeforePresentEvent.Register([&](const PresentInfo& info)
                                                                    { presents.push_back(info); });
  backend.Video_OutputXFB(0x00800000, 640, 1280, 480, 1000);
  ASSERT_EQ(presents.size(), 1u);
  EXPECT_EQ(presents[0].reason, PresentInfo::PresentReason::VideoInterface);
  EXPECT_EQ(presents[0].emulated_timestamp, 1000u);
  EXPECT_EQ(g_presenter->GetFrameCount(), 1u);

  // With immediate XFB only the estimate moves: a copy shown at once carries it.
  g_active_config.bImmediateXFB = true;
  backend.Video_OutputXFB(0x00800000, 640, 1280, 480, 5000);
  EXPECT_EQ(presents.size(), 1u);
  const VideoCommon::RefreshRate rate = console.GetTargetRefreshRate();
  ASSERT_NE(rate.numerator, 0u);
  const u64 next = 5000 + u64{console.GetTicksPerSecond()} * rate.denominator / rate.numerator;
  g_presenter->PresentXfbCopy(0x00800000, 640, 1280, 480);
  ASSERT_EQ(presents.size(), 2u);
  EXPECT_EQ(presents[1].reason, PresentInfo::PresentReason::Immediate);
  EXPECT_EQ(presents[1].emulated_timestamp, next);
  g_active_config.bImmediateXFB = false;
  hook.reset();
  backend.Shutdown();
  EXPECT_EQ(g_texture_cache, nullptr);
  EXPECT_EQ(g_presenter, nullptr);
}
