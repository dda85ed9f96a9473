/*
 * Drives the Vulkan backend through its public calls and checks what each one leaves in the
 * globals, the alerts and the log. One fixture holds a backend object and a log capture directly,
 * for adapter queries and for starts that must fail; the tests of full starts run on
 * VulkanTestBackend and its Start(). Settings go in through g_config and results come back through
 * g_backend_info, so a test writes the former before the call it examines. The loader's global
 * function pointers serve as the sign of whether the library is still loaded.
 */
#include "VideoBackends/Vulkan/VKMain.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "Core/System.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/TempFolder.h"
#include "VideoBackends/Vulkan/CommandBufferManager.h"
#include "VideoBackends/Vulkan/ObjectCache.h"
#include "VideoBackends/Vulkan/VKGfx.h"
#include "VideoBackends/Vulkan/VulkanContext.h"
#include "VideoBackends/Vulkan/VulkanLoader.h"
#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Presentation/FramebufferManager.h"
#include "VulkanTestBackend.h"
#include "VulkanTestDevice.h"

namespace
{
// Searched for as part of a log line: reading adapter info must not log it, while a start with a
// bad index must log it once.
constexpr const char* kAdapterWarning =
    "Vulkan adapter index out of range, selecting first adapter.";

// The backend as the video layer starts it, in a fresh user folder, with the validation layer
// where the build runs it (see VulkanTestDevice); a layer error fails the test.
class VulkanBackendTest : public ::testing::Test
{
protected:
  VulkanBackendTest()
  {
    // Members are constructed before this body runs, so m_user_folder can already be used here.
    File::SetUserPath(File::D_USER_IDX, m_user_folder / "user/");
#if defined(__SANITIZE_THREAD__)
    g_config.bEnableValidationLayer = false;
#else
    g_config.bEnableValidationLayer = true;
#endif
    g_config.iAdapter = 0;
    g_config.bBackendMultithreading = true;
  }

  ~VulkanBackendTest() override
  {
    // Both are process-wide, so they return to their defaults here or the next test would inherit
    // this one's settings and adapter list.
    g_config = VideoConfig{};
    g_backend_info = BackendInfo{};
    // Joins the text tests took earlier with what is still in the capture; checking only the
    // capture would miss messages already removed by TakeLog.
    const std::string messages =
        LinesWith(m_all_log + m_log.Take(), "E[Host GPU]: Vulkan debug message:");
    EXPECT_TRUE(messages.empty()) << messages;
  }

  // Hands out the log since the last call and keeps a copy, so that reading it in a test doesn't
  // hide layer errors from the destructor's check.
  std::string TakeLog()
  {
    std::string text = m_log.Take();
    m_all_log += text;
    return text;
  }

  static VideoCommon::ConsoleServices& Console()
  {
    return Core::System::GetInstance().GetVideoConsole();
  }

  // What a failed start must leave: no backend object and no library.
  static void ExpectTornDown()
  {
    EXPECT_EQ(Vulkan::g_vulkan_context, nullptr);
    EXPECT_EQ(Vulkan::g_object_cache, nullptr);
    EXPECT_EQ(Vulkan::g_command_buffer_mgr, nullptr);
    EXPECT_EQ(Vulkan::vkCreateInstance, nullptr);
    EXPECT_EQ(Vulkan::vkGetInstanceProcAddr, nullptr);
  }

  Vulkan::VideoBackend m_backend;
  TempFolder m_user_folder;
  LogCapture m_log{"Host GPU", "Video", "MASTER"};
  std::string m_all_log;
};

// Sets an environment variable while it lives.
class ScopedEnv
{
public:
  // Stores the name as a bare pointer, so the string must outlive this object; the rows below pass
  // literals.
  ScopedEnv(const char* name, const char* value) : m_name(name)
  {
    // The old value is copied because setenv may invalidate the pointer getenv returned. The
    // optional keeps "was not set" apart from "was set to an empty text".
    if (const char* old = std::getenv(name))
      m_old = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv()
  {
    if (m_old)
      setenv(m_name, m_old->c_str(), 1);
    else
      unsetenv(m_name);
  }
  // A copy would restore the variable a second time, perhaps after someone else had changed it.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  const char* m_name;
  std::optional<std::string> m_old;
};
} // namespace

TEST_F(VulkanBackendTest, NamesAndInfoForEveryAdapterIndexWithoutWarningOrLibraryLeft)
{
  EXPECT_EQ(m_backend.GetName(), "Vulkan");
  EXPECT_EQ(m_backend.GetDisplayName(), "Vulkan");
  EXPECT_EQ(m_backend.GetWarningMessage(), std::nullopt);

  for (const int adapter : {0, 1, 7, -1})
  {
    SCOPED_TRACE(adapter);
    g_config.iAdapter = adapter;
    // Cleared on each pass, so the values checked below come from this call and not from the
    // previous index.
    g_backend_info = BackendInfo{};
    m_backend.InitBackendInfo({});
    EXPECT_EQ(g_backend_info.api_type, APIType::Vulkan);
    // Fatal on failure, because element 0 is read next.
    ASSERT_FALSE(g_backend_info.Adapters.empty());
    // Lavapipe is device 0 and the only one; every index falls back to it.
    EXPECT_NE(g_backend_info.Adapters[0].find("llvmpipe"), std::string::npos)
        << g_backend_info.Adapters[0];
    EXPECT_FALSE(g_backend_info.AAModes.empty());
    EXPECT_EQ(Vulkan::vkCreateInstance, nullptr);
  }
  EXPECT_EQ(TakeLog().find(kAdapterWarning), std::string::npos);
}

TEST_F(VulkanBackendTest, InfoWithoutALibraryKeepsTheFixedValues)
{
  // Must stand before InitBackendInfo: the load is attempted inside that call, and hiding this
  // function is what makes it fail.
  VulkanShim shim("vkEnumerateInstanceLayerProperties");
  ASSERT_TRUE(shim.Loaded());
  AlertRecorder alerts;
  m_backend.InitBackendInfo({});
  EXPECT_TRUE(alerts.Saw("Failed to load Vulkan library."));
  EXPECT_EQ(g_backend_info.api_type, APIType::Vulkan);
  EXPECT_TRUE(g_backend_info.Adapters.empty());
}

// Each row makes one step of the start fail, by the shim or the environment, and the start must
// show its text and leave nothing behind.
TEST_F(VulkanBackendTest, EachStartFailureShowsItsTextAndLeavesNothing)
{
  // One cause per row: hide goes to the shim's constructor, fail to FailCreations, and a null
  // env_name leaves the environment alone.
  struct Row
  {
    const char* text;
    const char* hide;
    const char* fail;
    const char* env_name;
    const char* env_value;
    WindowSystemType window;
  };
  const Row rows[] = {
      {"Failed to load Vulkan library.", "vkEnumerateInstanceLayerProperties", "", nullptr, nullptr,
       WindowSystemType::Headless},
      {"Failed to create Vulkan instance.", "", "", "VK_ICD_FILENAMES", "/nonexistent/icd.json",
       WindowSystemType::Headless},
      {"Failed to load Vulkan instance functions.", "vkEnumeratePhysicalDevices", "", nullptr,
       nullptr, WindowSystemType::Headless},
      // A driver whose hardware this machine lacks: an instance without devices.
      {"No Vulkan physical devices available.", "", "", "VK_ICD_FILENAMES",
       "/usr/share/vulkan/icd.d/radeon_icd.x86_64.json", WindowSystemType::Headless},
      {"Failed to create Vulkan surface.", "", "", nullptr, nullptr, WindowSystemType::X11},
      {"Failed to create Vulkan device", "vkCreateQueryPool", "", nullptr, nullptr,
       WindowSystemType::Headless},
      {"Failed to initialize Vulkan object cache.", "", "vkCreateSampler", nullptr, nullptr,
       WindowSystemType::Headless},
      {"Failed to create Vulkan command buffers", "", "vkCreateCommandPool", nullptr, nullptr,
       WindowSystemType::Headless},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.text);
    // Declared before the shim, so the variable is set before the shim loads and is restored only
    // after the shim is gone.
    std::optional<ScopedEnv> env;
    if (row.env_name)
      env.emplace(row.env_name, row.env_value);
    VulkanShim shim(row.hide);
    ASSERT_TRUE(shim.Loaded());
    shim.FailCreations(row.fail);
    AlertRecorder alerts;
    WindowSystemInfo wsi;
    wsi.type = row.window;
    // The same backend object serves all rows, so each start also relies on the previous failure
    // having been undone.
    EXPECT_FALSE(m_backend.Initialize(Console(), wsi));
    // Must be fatal: the message on the next line calls front(), which is undefined on an empty
    // list.
    ASSERT_FALSE(alerts.texts().empty());
    EXPECT_TRUE(alerts.Saw(row.text)) << alerts.texts().front();
    ExpectTornDown();
    // The returned text is not needed; the call moves this row's log into m_all_log for the
    // destructor.
    TakeLog();
  }
}

using VulkanBackendStartTest = VulkanTestBackend;

// The backend starts and stops cleanly: everything it made is gone afterwards.
TEST_F(VulkanBackendStartTest, StartsHeadlessAndStopsClean)
{
  ASSERT_TRUE(Start());
  EXPECT_NE(Vulkan::g_vulkan_context, nullptr);
  // The cast yields null for any other implementation, so this checks the concrete type as well as
  // that g_gfx exists.
  EXPECT_NE(dynamic_cast<Vulkan::VKGfx*>(g_gfx.get()), nullptr);
  EXPECT_FALSE(g_backend_info.bSupportsExclusiveFullscreen);
  EXPECT_EQ(g_framebuffer_manager->GetEFBWidth(), 1280u);
  m_backend.Shutdown();
  EXPECT_EQ(Vulkan::g_vulkan_context, nullptr);
  EXPECT_EQ(Vulkan::g_object_cache, nullptr);
  EXPECT_EQ(Vulkan::g_command_buffer_mgr, nullptr);
  EXPECT_EQ(g_gfx, nullptr);
  EXPECT_EQ(Vulkan::vkCreateInstance, nullptr);
}

TEST_F(VulkanBackendStartTest, AnOutOfRangeAdapterStartsOnDeviceZeroWithOneWarning)
{
  for (const int adapter : {1, 9, -1})
  {
    SCOPED_TRACE(adapter);
    g_config.iAdapter = adapter;
    ASSERT_TRUE(Start());
    m_backend.Shutdown();
    // Taken after Shutdown, so layer errors raised while stopping count too, and each pass sees
    // only its own lines.
    const std::string log = m_log.Take();
    EXPECT_EQ(LinesWith(log, "E[Host GPU]: Vulkan debug message:"), "");
    const std::string warnings = LinesWith(log, kAdapterWarning);
    // Each matching line ends in one newline, so the number of newlines is the number of warnings:
    // 1 for a start with index 9, not one per lookup of the adapter.
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1) << warnings;
    EXPECT_NE(warnings.find("W[Video]: "), std::string::npos) << warnings;
  }
}
