/*
 * Covers the step between the launcher's page widgets and the saved settings. FillPageMirrors
 * copies settings into fields the widgets can edit, and ApplyNetplaySettings and ApplyUiSelections
 * carry the edits back. The tests change those fields directly, without a window, and then look at
 * the settings, the message left in the inbox and the text of config.ini.
 */
#include "launcher/LauncherPages.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LauncherFixture.h"
#include "TestSupport/TempFolder.h"
#include "launcher/LauncherWindow.h"
#include "runner/Settings/FrontendSettings.h"

using namespace corvane::launcher;
using namespace LauncherTest;

namespace
{
// The state contains a mutex and cannot be moved, so it is returned by pointer. The mirrors are
// filled last because they are derived from the settings.
std::unique_ptr<LauncherState> MakeState(const TempFolder& folder,
                                         const corvane::frontend::FrontendSettings& settings)
{
  auto state = std::make_unique<LauncherState>();
  state->userDataFolder = folder.Path() / "user";
  state->executableFolder = folder.Path() / "bin";
  state->settings = settings;
  FillPageMirrors(*state);
  return state;
}

// Returns a copy, so the text can be used after the lock is released.
std::string Message(LauncherState& state)
{
  std::lock_guard lock(state.inbox.mutex);
  return state.inbox.message;
}

std::string Config(const LauncherState& state)
{
  return ReadText(state.userDataFolder / "config.ini");
}
} // namespace

TEST(LauncherPages, MirrorsStartFromTheSettings)
{
  TempFolder folder;
  corvane::frontend::FrontendSettings settings;
  settings.msaa = 8;
  settings.resolution = "2560x1440";
  settings.backend = "OGL";
  settings.buffer = "7";
  settings.nickname = std::string(40, 'n');
  const std::unique_ptr<LauncherState> state = MakeState(folder, settings);
  // The indexes count positions in the list of choices: msaa 8 is the fourth of 1, 2, 4 and 8,
  // hence 3.
  EXPECT_EQ(state->msaaIndex, 3);
  EXPECT_EQ(state->resolutionIndex, 3u);
  EXPECT_EQ(state->backendIndex, 1u);
  EXPECT_FALSE(state->autoBuffer);
  EXPECT_EQ(state->bufferValue, 7);
  // The field holds at most 30 characters, so a name of 40 is cut.
  EXPECT_EQ(std::string(state->nickname.data()), std::string(30, 'n'));

  // Values that match no choice fall back to the first entry. "auto" checks the box and leaves the
  // slider at 5, so there is a usable number once the box is cleared.
  settings.msaa = 3;
  settings.resolution = "1x1";
  settings.buffer = "auto";
  const std::unique_ptr<LauncherState> defaults = MakeState(folder, settings);
  EXPECT_EQ(defaults->msaaIndex, 0);
  EXPECT_EQ(defaults->resolutionIndex, 0u);
  EXPECT_TRUE(defaults->autoBuffer);
  EXPECT_EQ(defaults->bufferValue, 5);
}

TEST(LauncherPages, NetplayFieldsAreSavedWhenASessionStarts)
{
  TempFolder folder;
  corvane::frontend::FrontendSettings settings;
  settings.resolution = "1920x1080";
  const std::unique_ptr<LauncherState> state = MakeState(folder, settings);
  // The slider counts only while the box is unchecked.
  state->autoBuffer = false;
  state->bufferValue = 7;
  // The port field accepts numbers outside the valid range; saving brings 70000 down to 65535 and,
  // further below, 0 up to 1.
  state->port = 70000;
  state->controllers.profileDevices = {"SDL/0/Pad", "SDL/1/Pad"};
  ASSERT_TRUE(ApplyNetplaySettings(*state)) << Message(*state);
  EXPECT_NE(Config(*state).find("buffer=7\n"), std::string::npos) << Config(*state);
  EXPECT_NE(Config(*state).find("port=65535\n"), std::string::npos) << Config(*state);
  // Starting a session also takes over the devices of the controller profiles, in their order.
  EXPECT_EQ(state->settings.controllers, state->controllers.profileDevices);

  // With the box checked the slider's value does not count.
  state->autoBuffer = true;
  state->port = 0;
  ASSERT_TRUE(ApplyNetplaySettings(*state)) << Message(*state);
  EXPECT_NE(Config(*state).find("buffer=auto\n"), std::string::npos) << Config(*state);
  EXPECT_NE(Config(*state).find("port=1\n"), std::string::npos) << Config(*state);
}

// A failed netplay save reverts nothing: the bad nickname stays in the settings and every later
// save fails until the field is fixed and a session is started again.
TEST(LauncherPages, AFailedNetplaySaveKeepsFailingUntilFixed)
{
  TempFolder folder;
  corvane::frontend::FrontendSettings settings;
  settings.resolution = "1920x1080";
  const std::unique_ptr<LauncherState> state = MakeState(folder, settings);
  // Saving once first proves the settings are valid, so the later failures can only come from the
  // nickname.
  ASSERT_TRUE(SaveLauncherSettings(*state));
  const std::string saved = Config(*state);

  // Filling the buffer with zeros makes an empty nickname, which validation refuses.
  state->nickname.fill('\0');
  EXPECT_FALSE(ApplyNetplaySettings(*state));
  EXPECT_EQ(Message(*state), "invalid frontend settings");
  EXPECT_EQ(state->settings.nickname, "");

  // This change is valid on its own, but the save checks all settings together and stops at the
  // empty nickname.
  state->settings.vsync = true;
  EXPECT_FALSE(SaveLauncherSettings(*state));
  EXPECT_EQ(Config(*state), saved);

  std::snprintf(state->nickname.data(), state->nickname.size(), "Diver");
  EXPECT_TRUE(ApplyNetplaySettings(*state));
  EXPECT_NE(Config(*state).find("nickname=Diver\n"), std::string::npos) << Config(*state);
  // The vsync change was refused earlier but never dropped from the settings, so the first
  // successful save writes it too.
  EXPECT_NE(Config(*state).find("vsync=true\n"), std::string::npos) << Config(*state);
}

TEST(LauncherPages, UiSelectionsCarryTheResolutionAndTheController)
{
  TempFolder folder;
  const std::unique_ptr<LauncherState> state = MakeState(folder, {});
  state->resolutionIndex = 1;
  state->showFps = false;
  state->controllers.selectedDevice = "SDL/0/Pad";
  // An old device is placed here to show that the selection replaces the list rather than being
  // added to it.
  state->settings.controllers = {"SDL/9/Old"};
  ApplyUiSelections(*state);
  EXPECT_EQ(state->settings.resolution, "1280x720");
  EXPECT_FALSE(state->settings.show_fps_in_title);
  EXPECT_EQ(state->settings.controller, "SDL/0/Pad");
  EXPECT_EQ(state->settings.controllers, std::vector<std::string>{"SDL/0/Pad"});

  // With no device selected the previous controllers are kept; clearing them would lose the user's
  // setup.
  state->controllers.selectedDevice.clear();
  ApplyUiSelections(*state);
  EXPECT_EQ(state->settings.controllers, std::vector<std::string>{"SDL/0/Pad"});
}
