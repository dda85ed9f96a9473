/*
 * Checks how the video settings are read, corrected against the backend's abilities and compared
 * for changes, and how a backend is chosen. Settings go from the Config layers into g_config and
 * from there into g_active_config, while g_backend_info limits what is allowed. All of these are
 * globals that outlive a test, so each test leaves them reset. The last test runs without the
 * fixture because it needs a core that hasn't started, and so does its own setup and cleanup.
 */
#include <string>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Core/Config/GraphicsSettings.h"
#include "Core/Config/MainSettings.h"
#include "Core/System.h"
#include "TestSupport/Video/VideoFixture.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"

namespace
{
class VideoConfigTest : public VideoFixture
{
protected:
  void TearDown() override
  {
    // Back to default values, so limits and settings made up by one test don't leak into the next.
    g_backend_info = BackendInfo{};
    g_config = VideoConfig{};
    g_active_config = VideoConfig{};
    VideoFixture::TearDown();
  }
};
} // namespace

TEST_F(VideoConfigTest, ValidityClampsAgainstTheBackend)
{
  g_backend_info.Adapters = {"a", "b"};
  g_backend_info.AAModes = {1, 2, 4};
  g_backend_info.bSupportsGeometryShaders = false;
  // Index 5 is outside the two adapters and 3 is not an offered sample count. Both fall back to
  // the first choice, 0 and 1, not to the nearest valid value.
  g_config.iAdapter = 5;
  g_config.iMultisamples = 3;
  g_config.stereo_mode = 1;
  g_config.VerifyValidity(*m_console);
  EXPECT_EQ(g_config.iAdapter, 0);
  EXPECT_EQ(g_config.iMultisamples, 1u);
  EXPECT_EQ(g_config.stereo_mode, 0);
  // Exactly one message: the adapter and sample count are corrected silently, and only the loss of
  // stereo is shown.
  ASSERT_EQ(m_console->messages.size(), 1u);
  EXPECT_EQ(m_console->messages[0],
            "Stereoscopic 3D isn't supported by your GPU, support for OpenGL 3.2 is required.");

  // Values the backend does offer must come through unchanged.
  g_config.iAdapter = 1;
  g_config.iMultisamples = 4;
  g_config.VerifyValidity(*m_console);
  EXPECT_EQ(g_config.iAdapter, 1);
  EXPECT_EQ(g_config.iMultisamples, 4u);
}

TEST_F(VideoConfigTest, RefreshReadsTheSettingsWithTheirDerivedForms)
{
  Config::SetCurrent(Config::GFX_PERF_SAMP_WINDOW_MS, 250);
  Config::SetCurrent(Config::GFX_HACK_VI_SKIP, true);
  Config::SetCurrent(Config::GFX_HACK_SKIP_DUPLICATE_XF_BS, false);
  Config::SetCurrent(Config::GFX_STEREO_STEREO_DEPTH, 50.0f);
  Config::SetCurrent(Config::GFX_STEREO_STEREO_DEPTH_PERCENTAGE, 200.0f);
  g_config.Refresh(m_system.GetVideoConsole());
  // Milliseconds become microseconds: 250 * 1000.
  EXPECT_EQ(g_config.iPerfSampleUSec, 250000);
  // True although its own setting is off, because skipping by VI implies it.
  EXPECT_TRUE(g_config.bSkipPresentingDuplicateXFBs);
  // The percentage scales the depth, and the result is in thousandths: 50 * 200 / 100 * 0.001 =
  // 0.1.
  EXPECT_FLOAT_EQ(g_config.iStereoDepth, 0.1f);
  EXPECT_TRUE(g_config.bShaderCache);
  EXPECT_EQ(g_config.iMaxAnisotropy, -1);
  EXPECT_EQ(g_config.iMissingColorValue, 0xFFFFFFFFu);
}

TEST_F(VideoConfigTest, ChangeBitsNameWhatChanged)
{
  int events = 0;
  u32 last_bits = 0;
  const Common::EventHook hook = g_config_changed_event.Register(
      [&](u32 bits)
      {
        ++events;
        last_bits = bits;
      });
  // Makes the active configuration equal to the pending one, so the first check has nothing to
  // report and raises no event.
  UpdateActiveConfig();
  EXPECT_EQ(CheckForConfigChanges(*m_console), 0u);
  EXPECT_EQ(events, 0);

  // Edits go to g_config only; the check itself brings them into the active configuration and
  // returns the differences as bits.
  g_config.aspect_mode = 2;
  EXPECT_EQ(CheckForConfigChanges(*m_console), u32{CONFIG_CHANGE_BIT_ASPECT_RATIO});
  EXPECT_EQ(last_bits, u32{CONFIG_CHANGE_BIT_ASPECT_RATIO});
  EXPECT_TRUE(m_console->messages.empty());

  // Two edits before one check arrive as a single event with both bits set, which is why the total
  // ends at 2. Unlike the aspect ratio, this change reloads shaders and says so once.
  g_config.bEnablePixelLighting = true;
  g_config.iMultisamples = 4;
  EXPECT_EQ(CheckForConfigChanges(*m_console),
            u32{CONFIG_CHANGE_BIT_HOST_CONFIG | CONFIG_CHANGE_BIT_MULTISAMPLES});
  EXPECT_EQ(m_console->messages,
            (std::vector<std::string>{"Video config changed, reloading shaders."}));
  EXPECT_EQ(events, 2);
}

TEST_F(VideoConfigTest, BackendInformationStaysWhileTheCoreRuns)
{
  ASSERT_FALSE(m_console->IsCoreUninitialized());
  // A marker no real backend would report; it would be replaced if the information were filled in
  // again.
  g_backend_info.MaxTextureSize = 1;
  VideoBackendBase::PopulateBackendInfo(m_system.GetVideoConsole(), {});
  EXPECT_EQ(g_backend_info.MaxTextureSize, 1u);
}

TEST_F(VideoConfigTest, ShaderCompilerThreads)
{
  // Without background compiling the configured count is ignored and no threads are used.
  g_backend_info.bSupportsBackgroundCompiling = false;
  g_config.iShaderCompilerThreads = 3;
  EXPECT_EQ(g_config.GetShaderCompilerThreads(), 0);
  g_backend_info.bSupportsBackgroundCompiling = true;
  EXPECT_EQ(g_config.GetShaderCompilerThreads(), 3);
  // -1 leaves the number to the host's processor, so only its limits, 1 to 4, can be checked.
  g_config.iShaderCompilerThreads = -1;
  const int threads = g_config.GetShaderCompilerThreads();
  EXPECT_GE(threads, 1);
  EXPECT_LE(threads, 4);
  // With waiting enabled the precompiler count is taken from its own setting, while the ordinary
  // one is still -1.
  g_config.bWaitForShadersBeforeStarting = true;
  g_config.iShaderPrecompilerThreads = 2;
  EXPECT_EQ(g_config.GetShaderPrecompilerThreads(), 2);
}

TEST(VideoBackendTest, BackendsAreChosenByName)
{
  // The console's services, without a machine: the core has not started.
  VideoCommon::ConsoleServices& console = Core::System::GetInstance().GetVideoConsole();
  // No fixture provides this layer here, and the backend setting made further down needs it.
  Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::CurrentRun));
  const auto& backends = VideoBackendBase::GetAvailableBackends();
  ASSERT_FALSE(backends.empty());
  EXPECT_EQ(VideoBackendBase::GetDefaultBackendConfigName(), backends.front()->GetName());
  VideoBackendBase::ActivateBackend("Null");
  VideoBackendBase* null_backend = g_video_backend;
  ASSERT_NE(null_backend, nullptr);
  EXPECT_EQ(null_backend->GetName(), "Null");
  VideoBackendBase::ActivateBackend("No such backend");
  // An unknown name leaves the current backend in place.
  EXPECT_EQ(g_video_backend, null_backend);
  VideoBackendBase::ActivateBackend("");
  EXPECT_EQ(g_video_backend, backends.front().get());

  Config::SetCurrent(Config::MAIN_GFX_BACKEND, std::string("Null"));
  // The same marker as in the running-core test, but here it must be overwritten, along with the
  // backend named in the settings becoming the active one.
  g_backend_info.MaxTextureSize = 1;
  VideoBackendBase::PopulateBackendInfo(console, {});
  EXPECT_EQ(g_backend_info.DisplayName, "Null");
  EXPECT_EQ(g_backend_info.MaxTextureSize, 16384u);
  EXPECT_TRUE(g_backend_info.bSupportsGLLayerInFS);

  const BackendInfo fresh;
  EXPECT_EQ(fresh.MaxTextureSize, 16384u);
  EXPECT_EQ(fresh.api_type, APIType::Nothing);
  EXPECT_TRUE(fresh.bSupportsGLLayerInFS);
  EXPECT_FALSE(fresh.bSupportsGeometryShaders);

  // The name is built from the shader stage, the active backend and the number, so this relies on
  // Null having been activated just above.
  EXPECT_NE(VideoBackendBase::BadShaderFileName("vs", 3).find("bad_vs_Null_3.txt"),
            std::string::npos);
  // Puts back by hand what a fixture would otherwise restore.
  g_video_backend = nullptr;
  g_backend_info = BackendInfo{};
  Config::RemoveLayer(Config::LayerType::CurrentRun);
}
