/*
 * Saves the global video configuration, runs the backend under fixed settings and restores it,
 * failing the test on captured validation errors.
 */
#include "VulkanTestBackend.h"

#include "Common/FileSystem/FileUtil.h"
#include "VideoCommon/Backend/AsyncRequests.h"
#include "VideoCommon/Backend/VideoBackendBase.h"

void VulkanTestBackend::SetUp()
{
  HardwareFixture::SetUp();
  Fifo::AsyncRequests::GetInstance().SetPassthrough(true);
  File::SetUserPath(File::D_USER_IDX, m_user_folder / "user/");
  m_saved_config = g_config;
#if defined(__SANITIZE_THREAD__)
  g_config.bEnableValidationLayer = false;
#else
  g_config.bEnableValidationLayer = true;
#endif
  g_config.bBackendMultithreading = false;
  g_config.iEFBScale = 2;
  g_config.iMultisamples = 1;
  ASSERT_TRUE(m_shim.Loaded());
}

bool VulkanTestBackend::Start()
{
  return m_backend.Initialize(m_system.GetVideoConsole(), {});
}

void VulkanTestBackend::TearDown()
{
  // A test may not have started the backend, or may have shut it down itself. Shutdown precedes
  // reading the log so that errors raised by it count too.
  if (m_backend.IsInitialized())
    m_backend.Shutdown();
  g_config = m_saved_config;
  UpdateActiveConfig();
  g_backend_info = BackendInfo{};
  const std::string errors = LinesWith(m_log.Take(), "E[Host GPU]: Vulkan debug message:");
  EXPECT_TRUE(errors.empty()) << errors;
  HardwareFixture::TearDown();
}
