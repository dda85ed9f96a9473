#include "VideoBackends/Software/SWmain.h"

#include <gtest/gtest.h>

#include "Common/WindowSystemInfo.h"
#include "TestSupport/HW/HardwareFixture.h"
#include "VideoCommon/AbstractGfx.h"
#include "VideoCommon/AsyncRequests.h"
#include "VideoCommon/VideoBackendBase.h"
#include "VideoCommon/VideoConfig.h"

namespace
{
// The machine without a started video backend; each test starts the software one itself.
class SWmainTest : public HardwareFixture
{
protected:
  void SetUp() override
  {
    HardwareFixture::SetUp();
    Fifo::AsyncRequests::GetInstance().SetPassthrough(true);
    m_saved_config = g_active_config;
    m_saved_backend_info = g_backend_info;
  }

  void TearDown() override
  {
    if (m_backend.IsInitialized())
      m_backend.Shutdown();
    g_active_config = m_saved_config;
    g_backend_info = m_saved_backend_info;
    HardwareFixture::TearDown();
  }

  bool Start(const WindowSystemInfo& wsi)
  {
    m_backend.InitBackendInfo(wsi);
    return m_backend.Initialize(m_system.GetVideoConsole(), wsi);
  }

  Software::VideoBackend m_backend;

private:
  VideoConfig m_saved_config;
  BackendInfo m_saved_backend_info;
};

TEST_F(SWmainTest, NamesAndWarning)
{
  EXPECT_EQ(m_backend.GetName(), "Software Renderer");
  EXPECT_EQ(m_backend.GetDisplayName(), "Software Renderer");
  const auto warning = m_backend.GetWarningMessage();
  ASSERT_TRUE(warning.has_value());
  EXPECT_NE(warning->find("only recommended for debugging purposes.\n\nDo you really want"),
            std::string::npos);
}

TEST_F(SWmainTest, WithoutAWindowNothingStarts)
{
  // No GL context serves this window system.
  WindowSystemInfo wsi;
  wsi.type = WindowSystemType::Haiku;
  EXPECT_FALSE(Start(wsi));
  EXPECT_TRUE(m_alerts.Saw("Failed to create OpenGL window"));
  EXPECT_FALSE(m_backend.IsInitialized());
  EXPECT_EQ(g_gfx, nullptr);
}
} // namespace
