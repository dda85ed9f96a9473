/*
 * Checks the global controller sets: the names and paths each one is built with, and how a game's
 * settings pick a profile for one controller. The first two tests only read the sets, while the
 * last fills the GameCube pad set, writes INI files into the test's config folder, starts a game
 * and loads the configuration. The sets are globals shared by the tests, so a test that adds
 * controllers has to clear them again.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Core/ConfigManager.h"
#include "Core/FreeLookManager.h"
#include "Core/HW/GBAPad.h"
#include "Core/HW/GCKeyboard.h"
#include "Core/HW/GCPad.h"
#include "Core/HW/Wiimote.h"
#include "Core/HotkeyManager.h"
#include "TestSupport/Input/InputConfigFixture.h"

namespace
{
using ControllerSetsTest = InputConfigFixture;
} // namespace

TEST_F(ControllerSetsTest, TheSixSetsAndTheirTexts)
{
  struct Case
  {
    const InputConfig* config;
    const char* ini_name;
    const char* gui_name;
    const char* profile_folder;
    const char* profile_key;
  };
  // The INI name and the profile folder are separate texts: the GameCube pad loads GCPadNew.ini
  // but keeps its profiles in Profiles/GCPad/.
  const Case cases[] = {
      {Pad::GetConfig(), "GCPadNew", "Pad", "GCPad", "Pad"},
      {Wiimote::GetConfig(), "WiimoteNew", "Wii Remote", "Wiimote", "Wiimote"},
      {&FreeLook::g_freelook_config, "FreeLookController", "FreeLook", "FreeLookController",
       "FreeLookController"},
      {Pad::GetGBAConfig(), "GBA", "Pad", "GBA", "GBA"},
      {Keyboard::GetConfig(), "GCKeyNew", "Keyboard", "GCKey", "GCKey"},
      {&HotkeyManager::g_hotkey_config, "Hotkeys", "Hotkeys", "Hotkeys", "Hotkeys"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.ini_name);
    EXPECT_EQ(c.config->GetIniName(), c.ini_name);
    EXPECT_EQ(c.config->GetGUIName(), c.gui_name);
    EXPECT_EQ(c.config->GetProfileDirectoryName(), c.profile_folder);
    EXPECT_EQ(c.config->GetProfileKey(), c.profile_key);
    // ConfigFolder() has to end in a slash, as the file name is appended directly.
    EXPECT_EQ(c.config->GetIniPath(), ConfigFolder() + c.ini_name + ".ini");
    EXPECT_EQ(c.config->GetUserProfileDirectoryPath(),
              ConfigFolder() + "Profiles/" + c.profile_folder + "/");
    // Holds only as long as no earlier test leaves controllers behind in these globals.
    EXPECT_TRUE(c.config->ControllersNeedToBeCreated()) << "sets start empty";
  }
  // The getters hand out the globals themselves, so changes made through either route reach the
  // same set.
  EXPECT_EQ(Pad::GetConfig(), &Pad::g_pad_config);
  EXPECT_EQ(Pad::GetGBAConfig(), &Pad::g_gba_config);
  EXPECT_EQ(Wiimote::GetConfig(), &Wiimote::g_wiimote_config);
  EXPECT_EQ(Keyboard::GetConfig(), &Keyboard::g_keyboard_config);
}

TEST_F(ControllerSetsTest, GameCubeAndGBASetsShareOnlyTheirDisplayName)
{
  EXPECT_EQ(Pad::g_pad_config.GetGUIName(), Pad::g_gba_config.GetGUIName());
  // Both sets show as "Pad", so the paths are what keep their files apart.
  EXPECT_NE(Pad::g_pad_config.GetIniPath(), Pad::g_gba_config.GetIniPath());
  EXPECT_NE(Pad::g_pad_config.GetUserProfileDirectoryPath(),
            Pad::g_gba_config.GetUserProfileDirectoryPath());
  EXPECT_EQ(FreeLook::g_freelook_config.GetIniPath(), ConfigFolder() + "FreeLookController.ini");
}

TEST_F(ControllerSetsTest, GameSettingPadProfile2SelectsAGCPadProfileForTheSecondController)
{
  AddControllers(Pad::g_pad_config, "GCPad", 4);
  // The set outlives the test.
  const std::unique_ptr<InputConfig, void (*)(InputConfig*)> clear(
      &Pad::g_pad_config, [](InputConfig* config) { config->ClearControllers(); });
  WriteFile(ConfigFolder() + "GCPadNew.ini",
            "[GCPad1]\nButtons/A = one\n[GCPad2]\nButtons/A = two\n");
  WriteFile(ConfigFolder() + "Profiles/GCPad/Travel.ini", "[Profile]\nButtons/A = travel\n");
  // A profile of the same name in the other set's folder. If the lookup used that folder, the
  // button would read "wrong set".
  WriteFile(ConfigFolder() + "Profiles/GBA/Travel.ini", "[Profile]\nButtons/A = wrong set\n");
  // The settings count from 1 and the controllers from 0, so PadProfile2 concerns controller 1. No
  // file exists for "Lost".
  WriteGameIni("DKVN35", "[Controls]\nPadProfile2 = Travel\nPadProfile3 = Lost\n");
  StartGame("DKVN35");

  // Loading succeeds even though one of the requested profiles is missing; that is reported by an
  // alert instead.
  EXPECT_TRUE(SConfig::GetInstance().LoadInputConfig(Pad::g_pad_config));
  // No PadProfile1 is set, so the first controller keeps the value from GCPadNew.ini, while on the
  // second the profile's "travel" replaces "two".
  EXPECT_EQ(Controller(Pad::g_pad_config, 0).m_button_a, "one");
  EXPECT_EQ(Controller(Pad::g_pad_config, 1).m_button_a, "travel");
  // Exactly one alert, for PadProfile3, and the size must hold before the first entry is read.
  ASSERT_EQ(s_alerts.size(), 1u);
  EXPECT_EQ(s_alerts[0], "No profiles found for game setting 'PadProfile3'");
}
