#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport/LogCapture.h"
#include "TestSupport/SavestateBuffer.h"
#include "VideoCommon/FreeLookCamera.h"

namespace
{
const auto kCameraState = [](PointerWrap& p) { g_freelook_camera.DoState(p); };
}

// Until free look is configured the camera changes no projection.
TEST(FreeLookCameraTest, StartsInactiveWithTheIdentityView)
{
  EXPECT_FALSE(g_freelook_camera.IsActive());
  EXPECT_EQ(g_freelook_camera.GetView().data, Common::Matrix44::Identity().data);
  EXPECT_EQ(g_freelook_camera.GetFieldOfViewScale().x, 1.0f);
  EXPECT_FALSE(g_freelook_camera.GetController()->IsDirty());
}

TEST(FreeLookCameraTest, AStateOfAnotherControlTypeFailsToLoad)
{
  std::vector<u8> state = SaveToBuffer(kCameraState);
  ASSERT_FALSE(state.empty());
  EXPECT_EQ(state[0], 0) << "no control type stored";
  EXPECT_TRUE(LoadFromBuffer(state, kCameraState));

  // The same state claiming the Orbital type (presence flag, then the 32-bit type).
  std::vector<u8> orbital = {1, 2, 0, 0, 0};
  orbital.insert(orbital.end(), state.begin() + 1, state.end());
  LogCapture log({"Video"});
  EXPECT_FALSE(LoadFromBuffer(orbital, kCameraState));
  EXPECT_NE(log.Take().find("State needs same free look camera type. Settings value '', loaded "
                            "value 'Orbital'.  Aborting load state"),
            std::string::npos);
  EXPECT_EQ(SaveToBuffer(kCameraState), state) << "the camera kept its own type and state";
}
