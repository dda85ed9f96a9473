// An EFB scale of 0 is the presenter's automatic scale for the window, capped by the largest
// texture the backend makes.

#include <memory>

#include <gtest/gtest.h>

#include "TestSupport/Video/TexelEFB.h"
#include "TestSupport/Video/VideoFixture.h"
#include "VideoCommon/Backend/AbstractTexture.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Presentation/FramebufferManager.h"
#include "VideoCommon/Presentation/Present.h"

namespace
{
using EFBAutoScaleTest = VideoFixture;
} // namespace

TEST_F(EFBAutoScaleTest, ScaleZeroFollowsThePresenterUpToTheTextureLimit)
{
  // Before the window has a size the automatic scale is the native one.
  {
    ScopedTexelEFB efb(*m_console, Manager(), 0);
    ASSERT_TRUE(efb.initialized());
    EXPECT_EQ(efb.manager().GetEFBScale(), 1);
  }

  g_presenter->SetBackbuffer(2560, 1920);
  const int automatic = g_presenter->GetAutoResolutionScale();
  ASSERT_GT(automatic, 1);
  {
    ScopedTexelEFB efb(*m_console, Manager(), 0);
    ASSERT_TRUE(efb.initialized());
    EXPECT_EQ(efb.manager().GetEFBScale(), automatic);
    EXPECT_EQ(efb.manager().GetEFBColorTexture()->GetWidth(), 640u * static_cast<u32>(automatic));
  }

  g_backend_info.MaxTextureSize = 1300;
  ScopedTexelEFB efb(*m_console, Manager(), 0);
  ASSERT_TRUE(efb.initialized());
  EXPECT_EQ(efb.manager().GetEFBScale(), 2);
}
