/*
 * Initializes the session's Wii root twice in one process, first with the configured folder and
 * then with a temporary one, and expects the second call to raise an alert.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "Common/MsgHandler.h"
#include "Core/WiiRoot.h"
#include "TestSupport/LogCapture.h"

namespace
{
std::vector<std::string> s_alerts;

bool RecordAlert(const char*, const char* text, bool, Common::MsgType)
{
  s_alerts.emplace_back(text);
  return true;
}
} // namespace

// One test: the chosen root is process-wide and may be chosen once.
TEST(WiiRootTest, ChoosesTheSessionRootOnce)
{
  File::SetUserPath(File::D_USER_IDX, "/users/one");
  File::SetUserPath(File::D_WIIROOT_IDX, "/nand/root");

  Core::InitializeWiiRoot(false);
  // The path was set without a trailing slash; the session root gains one.
  EXPECT_EQ(File::GetUserPath(File::D_SESSION_WIIROOT_IDX), "/nand/root/");

  // Registered only after the first call, so the single alert counted below belongs to the second.
  Common::RegisterMsgAlertHandler(RecordAlert);
  Common::SetAlertsEnabled(true);
  LogCapture log{"COMMON", "IOS_FS"};
  Core::InitializeWiiRoot(true);
  Common::RegisterMsgAlertHandler(Common::DefaultMsgHandler);

  ASSERT_EQ(s_alerts.size(), 1u);
  EXPECT_NE(s_alerts[0].find("!s_wii_root_initialized"), std::string::npos) << s_alerts[0];
  EXPECT_EQ(File::GetUserPath(File::D_SESSION_WIIROOT_IDX), "/users/one/WiiSession/");
  EXPECT_NE(log.Take().find("Using temporary directory /users/one/WiiSession/ for minimal Wii FS"),
            std::string::npos);
}
