/*
 * Checks that a video backend's Initialize installs the shared global objects, such as the
 * graphics device, the vertex manager and the texture cache, and that Shutdown clears them. One
 * test hands InitializeSharedObjects local subclasses that can be told to refuse, and expects a
 * failed start to clean up after itself. The others take the null backend through start, use and
 * stop while watching globals, presents, alerts and log text. All of this is process-wide state,
 * so the settings the tests switch on in g_active_config are switched off again at their end.
 */
#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Common/HookableEvent.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/Video/VideoFixture.h"
#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Backend/AbstractTexture.h"
#include "VideoCommon/Backend/ConsoleServices.h"
#include "VideoCommon/Backend/NullBackend.h"
#include "VideoCommon/Backend/NullBoundingBox.h"
#include "VideoCommon/Backend/NullGfx.h"
#include "VideoCommon/Backend/NullVertexManager.h"
#include "VideoCommon/Backend/PerfQueryBase.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Backend/VideoEvents.h"
#include "VideoCommon/Presentation/EFBInterface.h"
#include "VideoCommon/Presentation/FramebufferManager.h"
#include "VideoCommon/Presentation/Present.h"
#include "VideoCommon/Registers/BoundingBox.h"
#include "VideoCommon/Textures/TextureCacheBase.h"
#include "VideoCommon/Vertex/VertexManagerBase.h"

namespace
{
// A backend whose device objects may refuse to start.
class FailingBackend final : public VideoBackendBase
{
public:
  // These switches are copied into the device objects while Initialize builds them, so a test has
  // to set them before that call.
  bool perf_query_fails = false;
  bool bounding_box_fails = false;
  bool vertex_manager_fails = false;
  // The device refuses the texture of this name.
  std::string failing_texture;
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
      // Returns as many zeros as were asked for, so a caller gets the length it expects.
      std::vector<s32> Read(u32, u32 length) override { return std::vector<s32>(length); }
      void Write(u32, std::span<const s32>) override {}

    private:
      bool m_fails;
    };
    class VertexManager final : public VertexManagerBase
    {
    public:
      explicit VertexManager(bool fails) : m_fails(fails) {}
      bool Initialize(VideoCommon::ConsoleServices& console) override
      {
        // The refusal is tested first, so a vertex manager told to fail never runs the base
        // start-up.
        return !m_fails && VertexManagerBase::Initialize(console);
      }

    private:
      bool m_fails;
    };
    class Gfx final : public Null::NullGfx
    {
    public:
      explicit Gfx(std::string failing) : m_failing(std::move(failing)) {}
      std::unique_ptr<AbstractTexture> CreateTexture(const TextureConfig& config,
                                                     std::string_view name) override
      {
        // Only the texture of the matching name is refused and the rest go to the null device.
        // This is how a row of the table makes the framebuffer manager or the texture cache fail
        // without replacing either class.
        return name == m_failing ? nullptr : NullGfx::CreateTexture(config, name);
      }

    private:
      std::string m_failing;
    };
    // The objects are all built before the call and handed over as unique_ptrs, so this backend
    // keeps no pointer to them. The simulated refusals come later, when Initialize or
    // CreateTexture runs on them.
    return InitializeSharedObjects(
        console, std::make_unique<Gfx>(failing_texture),
        std::make_unique<VertexManager>(vertex_manager_fails),
        std::make_unique<PerfQuery>(perf_query_fails), std::make_unique<Box>(bounding_box_fails),
        std::make_unique<NullEFBInterface>(console), std::make_unique<TextureCacheBase>(console));
  }
  // Counts the call before the shared clean-up, so a test can tell whether a failed start came
  // through this override too.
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

// Saves g_backend_info around each test, because the tests change support flags in that global
// record and a later test would otherwise inherit them.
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
  // InitBackendInfo writes the capability flags into the global g_backend_info, so they can be
  // checked before Initialize.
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
  // Access is switched on so that the vanished poke and the zero peek come from the null EFB and
  // not from the setting.
  g_active_config.bEFBAccessEnable = true;
  g_efb_interface->PokeColor(1, 1, 0xFFFFFFFF);
  EXPECT_EQ(g_efb_interface->PeekColor(1, 1), 0u);
  // No queued vertices means the poke did not reach the framebuffer manager's pending list.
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
  // The rows are filled by position, and the columns are not in the order of FailingBackend's
  // fields. In the fifth row the closing true, true, false mean that the bounding box refuses, the
  // GPU supports it and the start must fail. The sixth row has the same refusal with support off,
  // and starts.
  const struct
  {
    const char* name;
    bool vertex_manager_fails;
    bool perf_query_fails;
    const char* failing_texture;
    bool bounding_box_fails;
    bool supports_bbox;
    bool starts;
  } cases[] = {
      {"vertex manager", true, false, "", false, true, false},
      {"perf query", false, true, "", false, true, false},
      {"framebuffer manager", false, false, "EFB color texture", false, true, false},
      {"texture cache", false, false, "EFB encoding texture", false, true, false},
      {"bounding box", false, false, "", true, true, false},
      // Without GPU support the bounding box is installed but never started.
      {"bounding box without support", false, false, "", true, false, true},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    AlertRecorder alerts;
    // FailingBackend leaves InitBackendInfo empty, so that function cannot overwrite this flag.
    g_backend_info.bSupportsBBox = c.supports_bbox;
    // A new backend for each row starts with shutdowns at 0.
    FailingBackend backend;
    backend.vertex_manager_fails = c.vertex_manager_fails;
    backend.perf_query_fails = c.perf_query_fails;
    backend.failing_texture = c.failing_texture;
    backend.bounding_box_fails = c.bounding_box_fails;
    EXPECT_EQ(backend.Initialize(m_system.GetVideoConsole(), {}), c.starts);
    EXPECT_EQ(alerts.Saw("Failed to initialize renderer classes"), !c.starts);
    EXPECT_EQ(backend.IsInitialized(), c.starts);
    EXPECT_EQ(g_gfx != nullptr, c.starts);
    if (c.starts)
      backend.Shutdown();
    // The test calls Shutdown only after a successful start, so a count of 1 in a failed row
    // proves that Initialize shut the backend down itself, and did so once.
    EXPECT_EQ(backend.shutdowns, 1);
    EXPECT_EQ(g_texture_cache, nullptr);
    EXPECT_EQ(g_vertex_manager, nullptr);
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
  // The hook appends to the local vector by reference, so it must not outlive it; it is reset
  // below before the backend stops.
  Common::EventHook hook = VideoEvents::BeforePresentEvent.Register([&](const PresentInfo& info)
                                                                    { presents.push_back(info); });
  backend.Video_OutputXFB(0x00800000, 640, 1280, 480, 1000);
  ASSERT_EQ(presents.size(), 1u);
  EXPECT_EQ(presents[0].reason, PresentInfo::PresentReason::VideoInterface);
  EXPECT_EQ(presents[0].emulated_timestamp, 1000u);
  // Two fields have been sent by now, but the one before the start is not counted.
  EXPECT_EQ(g_presenter->GetFrameCount(), 1u);

  // With immediate XFB only the estimate moves: a copy shown at once carries it.
  g_active_config.bImmediateXFB = true;
  backend.Video_OutputXFB(0x00800000, 640, 1280, 480, 5000);
  EXPECT_EQ(presents.size(), 1u);
  const VideoCommon::RefreshRate rate = console.GetTargetRefreshRate();
  ASSERT_NE(rate.numerator, 0u);
  // The estimate lies one refresh period after the field. With 486,000,000 ticks per second and a
  // rate of 60000/1001, the product is 486,486,000,000, which needs 64 bits, the period is
  // 8,108,100 ticks and next is 8,113,100. Dividing last keeps the precision of the fractional
  // rate.
  const u64 next = 5000 + u64{console.GetTicksPerSecond()} * rate.denominator / rate.numerator;
  // This call passes no timestamp, so the one the hook sees has to be the estimate left by the
  // field at 5000.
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

TEST_F(SharedVideoObjectsTest, BoundingBoxReadsWarnOnceForEachReason)
{
  Null::VideoBackend backend;
  ASSERT_TRUE(backend.Initialize(m_system.GetVideoConsole(), {}));
  {
    LogCapture log({"Video"});
    g_active_config.bBBoxEnable = false;
    backend.Video_GetBoundingBox(0);
    backend.Video_GetBoundingBox(1);
    const std::string text = log.Take();
    const std::string warning = "BBox shall be used but it is disabled.";
    const std::size_t first = text.find(warning);
    ASSERT_NE(first, std::string::npos) << text;
    // Searching on from one character past the first match finds nothing if the second read stayed
    // silent.
    EXPECT_EQ(text.find(warning, first + 1), std::string::npos) << text;
  }
  {
    AlertRecorder alerts;
    g_active_config.bBBoxEnable = true;
    // Support is withdrawn only after the start, so the reads meet the second reason while the
    // setting itself is on.
    g_backend_info.bSupportsBBox = false;
    backend.Video_GetBoundingBox(2);
    backend.Video_GetBoundingBox(3);
    const auto& texts = alerts.texts();
    // Only alerts with this phrase are counted, so an unrelated alert would not change the result.
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& text)
                            { return text.find("requires bounding box emulation") != text.npos; }),
              1);
  }
  // Perf queries read 0 while they are off.
  g_active_config.bPerfQueriesEnable = false;
  EXPECT_EQ(backend.Video_GetQueryResult(PerfQueryType::ZCompInput), 0u);
  g_active_config.bBBoxEnable = false;
  backend.Shutdown();
}
