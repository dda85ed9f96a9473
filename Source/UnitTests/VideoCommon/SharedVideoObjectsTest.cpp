#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport/AlertRecorder.h"
#include "TestSupport/Video/VideoFixture.h"
#include "VideoCommon/AbstractGfx.h"
#include "VideoCommon/BoundingBox.h"
#include "VideoCommon/EFBInterface.h"
#include "VideoCommon/FramebufferManager.h"
#include "VideoCommon/NullBoundingBox.h"
#include "VideoCommon/NullGfx.h"
#include "VideoCommon/PerfQueryBase.h"
#include "VideoCommon/TextureCacheBase.h"
#include "VideoCommon/VertexManagerBase.h"
#include "VideoCommon/VideoBackendBase.h"
#include "VideoCommon/VideoConfig.h"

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
    return InitializeSharedObjects(console, std::make_unique<Null::NullGfx>(),
                                   std::make_unique<PerfQuery>(perf_query_fails),
                                   std::make_unique<Box>(bounding_box_fails));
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
