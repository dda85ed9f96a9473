/*
 * Tests loading, saving and game profiles of a controller set, along with device names and
 * generated button textures. A test writes ini files into the temporary user folder, calls
 * LoadInputConfig or SaveConfig, and then compares the controllers' bindings, the recorded alerts
 * or the files. When a game runs, its settings may name profiles that take the place of a
 * controller's section in the main file.
 */
#include "InputCommon/InputConfig.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "Core/ConfigManager.h"
#include "InputCommon/DynamicInputTextures/ImageOperations.h"
#include "TestSupport/Input/InputConfigFixture.h"

namespace
{
class InputConfigTest : public InputConfigFixture
{
protected:
  // Runs before SetUp has chosen the user folder, so the object's paths must be worked out when
  // asked for, not when it is built.
  InputConfigTest() { AddControllers(m_config, "Ctl", 4); }

  void WriteConfigFile(const std::string& text) { WriteFile(m_config.GetIniPath(), text); }
  std::string ProfileFolder() const { return m_config.GetUserProfileDirectoryPath(); }

  // The arguments supply the file name TestNew.ini, the profile folder TestDir and the prefix of
  // game keys such as TestProfile1.
  InputConfig m_config{"TestNew", "Test", "TestDir", "Test"};
};

// Only Ctl1 names a device, which lets tests tell a loaded device from an absent one.
constexpr const char* kConfigFile = "[Ctl1]\nDevice = XInput/0/Gamepad\nButtons/A = `Button A`\n"
                                    "[Ctl2]\nButtons/A = file 2\n[Ctl3]\nButtons/A = file 3\n"
                                    "[Ctl4]\nButtons/A = file 4\n";
} // namespace

TEST_F(InputConfigTest, PathsFollowTheConfigurationFolder)
{
  EXPECT_EQ(m_config.GetIniPath(), ConfigFolder() + "TestNew.ini");
  EXPECT_EQ(m_config.GetUserProfileDirectoryPath(), ConfigFolder() + "Profiles/TestDir/");
}

TEST_F(InputConfigTest, LoadsEachControllerFromItsSection)
{
  WriteConfigFile(kConfigFile);
  EXPECT_TRUE(SConfig::GetInstance().LoadInputConfig(m_config));

  EXPECT_EQ(Controller(m_config, 0).m_button_a, "`Button A`");
  EXPECT_EQ(Controller(m_config, 0).GetDefaultDevice().ToString(), "XInput/0/Gamepad");
  EXPECT_EQ(Controller(m_config, 3).m_button_a, "file 4");
  EXPECT_EQ(Controller(m_config, 3).GetDefaultDevice().ToString(), "");
}

TEST_F(InputConfigTest, WithoutAUsableFileOnlyTheFirstControllerGetsItsDefaults)
{
  // The empty text stands for no file at all, so it has to come first; the second pass has a file,
  // but its key belongs to no section.
  for (const char* text : {"", "Buttons/A = outside any section\n"})
  {
    SCOPED_TRACE(text);
    if (*text)
      WriteConfigFile(text);
    // Marks old bindings, so that the checks can tell a cleared value from one left untouched.
    for (std::size_t i = 0; i < 4; ++i)
      Controller(m_config, i).m_button_a = "stale";

    EXPECT_FALSE(SConfig::GetInstance().LoadInputConfig(m_config));
    EXPECT_EQ(Controller(m_config, 0).m_button_a, "default A");
    for (std::size_t i = 1; i < 4; ++i)
      EXPECT_EQ(Controller(m_config, i).m_button_a, "") << "cleared, no default bindings";
  }
}

TEST_F(InputConfigTest, EmptyDeviceKeyKeepsTheDefaultDevice)
{
  WriteConfigFile(kConfigFile);
  ASSERT_TRUE(SConfig::GetInstance().LoadInputConfig(m_config));
  // The second load changes the binding but leaves Device blank; the device from the first load
  // must survive.
  WriteConfigFile("[Ctl1]\nDevice = \nButtons/A = again\n");
  ASSERT_TRUE(SConfig::GetInstance().LoadInputConfig(m_config));
  EXPECT_EQ(Controller(m_config, 0).GetDefaultDevice().ToString(), "XInput/0/Gamepad");
  EXPECT_EQ(Controller(m_config, 0).m_button_a, "again");
}

TEST_F(InputConfigTest, GameProfilesReplaceTheFileSectionsOfTheFirstFourControllers)
{
  WriteConfigFile(kConfigFile);
  WriteFile(ProfileFolder() + "b.ini", "[Profile]\nButtons/A = profile b\n");
  // Both files in "set" match the folder name. In sorted order set/a/x.ini comes before set/b.ini,
  // so its binding is the one used.
  WriteFile(ProfileFolder() + "set/b.ini", "[Profile]\nButtons/A = folder b\n");
  WriteFile(ProfileFolder() + "set/a/x.ini", "[Profile]\nButtons/A = folder a/x\n");
  WriteFile(ProfileFolder() + "bad.ini", "not an ini [file");
  // Profile 1 is a list whose first name does not exist, profile 3 has no key, and profile 4 names
  // a file without a [Profile] section.
  WriteGameIni("DKVN35", "[Controls]\nTestProfile1 = missing, b\nTestProfile2 = set\n"
                         "TestProfile4 = bad\n");
  StartGame("DKVN35");

  EXPECT_TRUE(SConfig::GetInstance().LoadInputConfig(m_config));
  // A missing name raises no alert as long as another name in the same list is found.
  EXPECT_TRUE(s_alerts.empty());
  EXPECT_EQ(Controller(m_config, 0).m_button_a, "profile b") << "first name that exists";
  EXPECT_EQ(Controller(m_config, 1).m_button_a, "folder a/x") << "sorted, sub-folders searched";
  EXPECT_EQ(Controller(m_config, 2).m_button_a, "file 3") << "no key: the file's section";
  EXPECT_EQ(Controller(m_config, 3).m_button_a, "") << "a profile without section: defaults";
}

TEST_F(InputConfigTest, ProfilesAreIgnoredWhileNoGameRuns)
{
  WriteConfigFile(kConfigFile);
  WriteFile(ProfileFolder() + "b.ini", "[Profile]\nButtons/A = profile b\n");
  // If this file were read, controller 1 would get profile b and the second key would raise an
  // alert; neither may happen.
  WriteGameIni("00000000", "[Controls]\nTestProfile1 = b\nTestProfile2 = missing\n");

  EXPECT_TRUE(SConfig::GetInstance().LoadInputConfig(m_config));
  EXPECT_EQ(Controller(m_config, 0).m_button_a, "`Button A`");
  EXPECT_TRUE(s_alerts.empty());
}

TEST_F(InputConfigTest, AProfileThatCannotBeFoundRaisesTheAlertAndFallsBackToTheFile)
{
  WriteConfigFile(kConfigFile);
  // Names leaving the profile folder are not followed, even to a file that exists.
  WriteFile(ConfigFolder() + "Profiles/escape.ini", "[Profile]\nButtons/A = escaped\n");
  // A valid profile in the folder makes sure that the blank TestProfile4 is not taken as a match
  // for whatever the folder holds.
  WriteFile(ProfileFolder() + "inside.ini", "[Profile]\nButtons/A = inside\n");
  // Target of the absolute path in TestProfile3; the relative "../escape" leads to the copy one
  // folder above the profiles.
  WriteFile(ConfigFolder() + "escape.ini", "[Profile]\nButtons/A = escaped\n");
  WriteGameIni("DKVN35", "[Controls]\nTestProfile1 = nothing\nTestProfile2 = ../escape\n"
                         "TestProfile3 = " +
                             ConfigFolder() + "escape\nTestProfile4 =\n");
  StartGame("DKVN35");

  EXPECT_TRUE(SConfig::GetInstance().LoadInputConfig(m_config));
  // One alert for each of the four settings, in controller order, the blank one included.
  ASSERT_EQ(s_alerts.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i)
  {
    EXPECT_EQ(s_alerts[i],
              "No profiles found for game setting 'TestProfile" + std::to_string(i + 1) + "'");
    EXPECT_NE(Controller(m_config, i).m_button_a, "escaped");
  }
  // The file's section is still loaded after the failed profile.
  EXPECT_EQ(Controller(m_config, 0).m_button_a, "`Button A`");
}

TEST_F(InputConfigTest, SaveWritesEveryControllerAndKeepsOtherSections)
{
  // [Ctl2] starts with a device that its controller in memory does not have, so saving must remove
  // the key, while the unrelated section stays.
  WriteConfigFile("[Other]\nKey = kept\n[Ctl2]\nDevice = SDL//Old Pad\n");
  Controller(m_config, 0).SetDefaultDevice("DInput/0/Keyboard Mouse");
  Controller(m_config, 0).m_button_a = "`Click 0` | Space";

  ASSERT_TRUE(m_config.SaveConfig());

  Common::IniFile ini;
  ASSERT_TRUE(ini.Load(m_config.GetIniPath()));
  std::string value;
  EXPECT_TRUE(ini.GetSection("Other")->Get("Key", &value) && value == "kept");
  EXPECT_TRUE(ini.GetSection("Ctl1")->Get("Device", &value));
  EXPECT_EQ(value, "DInput/0/Keyboard Mouse");
  EXPECT_TRUE(ini.GetSection("Ctl1")->Get("Buttons/A", &value));
  EXPECT_EQ(value, "`Click 0` | Space");
  EXPECT_FALSE(ini.GetSection("Ctl2")->Exists("Device")) << "no default device: no key";

  // Reads the saved file into a fresh set, showing that the backquotes and the bar in the
  // expression survive the round trip.
  InputConfig reloaded{"TestNew", "Test", "TestDir", "Test"};
  AddControllers(reloaded, "Ctl", 1);
  EXPECT_TRUE(SConfig::GetInstance().LoadInputConfig(reloaded));
  EXPECT_EQ(Controller(reloaded, 0).m_button_a, "`Click 0` | Space");
}

TEST_F(InputConfigTest, SaveFailureIsReportedAndDamagesNothing)
{
  // The folder path without its trailing slash. A plain file of that name keeps the configuration
  // folder from being created, so the save cannot succeed.
  const std::string blocker = ConfigFolder().substr(0, ConfigFolder().size() - 1);
  WriteFile(blocker, "a file where the folder goes");
  EXPECT_FALSE(m_config.SaveConfig());
  std::string text;
  EXPECT_TRUE(File::ReadFileToString(blocker, text));
  EXPECT_EQ(text, "a file where the folder goes");
}

TEST_F(InputConfigTest, DeviceQualifierText)
{
  struct Case
  {
    const char* text;
    const char* source;
    int cid;
    const char* name;
    const char* saved;
  };
  // The text splits at the first two slashes, and later slashes belong to the name. An empty
  // number gives -1, one with no digits gives 0, and " 3x" gives 3. Saving therefore normalizes:
  // "XInput/ 3x/Gamepad" becomes "XInput/3/Gamepad", and -1 is written as nothing.
  const Case cases[] = {
      {"DInput/0/Keyboard Mouse", "DInput", 0, "Keyboard Mouse", "DInput/0/Keyboard Mouse"},
      {"SDL//Pad", "SDL", -1, "Pad", "SDL//Pad"},
      {"evdev/2/Pad/With/Slashes", "evdev", 2, "Pad/With/Slashes", "evdev/2/Pad/With/Slashes"},
      {"XInput/ 3x/Gamepad", "XInput", 3, "Gamepad", "XInput/3/Gamepad"},
      {"XInput/abc/Gamepad", "XInput", 0, "Gamepad", "XInput/0/Gamepad"},
      {"Source", "Source", -1, "", "Source//"},
      {"", "", -1, "", ""},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    ciface::Core::DeviceQualifier qualifier;
    qualifier.FromString(c.text);
    EXPECT_EQ(qualifier.source, c.source);
    EXPECT_EQ(qualifier.cid, c.cid);
    EXPECT_EQ(qualifier.name, c.name);
    EXPECT_EQ(qualifier.ToString(), c.saved);
  }
  EXPECT_EQ(ciface::Core::DeviceQualifier{}.ToString(), "");
}

TEST_F(InputConfigTest, GamepadDeviceDetection)
{
  const std::pair<const char*, bool> cases[] = {
      {"", false},
      {"DInput/0/Keyboard Mouse", false},
      {"DInput/0/Joystick", true},
      {"XInput2/0/Virtual core pointer", false},
      {"Quartz/0/Keyboard & Mouse", false},
      {"Android/0/Touchscreen", false},
      {"Android/1/Gamepad", true},
      {"XInput/0/Gamepad", true},
  };
  for (const auto& [device, gamepad] : cases)
  {
    SCOPED_TRACE(device);
    Controller(m_config, 0).SetDefaultDevice(device);
    EXPECT_EQ(m_config.IsControllerControlledByGamepadDevice(0), gamepad);
  }
  // Index 4 is one past the last controller: the answer is false and the pointer null.
  EXPECT_FALSE(m_config.IsControllerControlledByGamepadDevice(4));
  EXPECT_EQ(m_config.GetController(4), nullptr);
}

TEST_F(InputConfigTest, ControllerListLifecycle)
{
  EXPECT_FALSE(m_config.ControllersNeedToBeCreated());
  EXPECT_EQ(m_config.GetControllerCount(), 4u);
  m_config.ClearControllers();
  EXPECT_TRUE(m_config.ControllersNeedToBeCreated());
  // Fails before any file matters, unlike the earlier failures, where the controllers exist and
  // get defaults or cleared bindings.
  EXPECT_FALSE(SConfig::GetInstance().LoadInputConfig(m_config)) << "an empty set loads nothing";
}

TEST_F(InputConfigTest, ButtonTexturesFollowTheCurrentBindingsAndLeaveTheFileAlone)
{
  // The file binds Button B while the controller in memory holds Button A. The pack has an icon
  // for A alone, so a red corner proves that the bindings in memory were used.
  const std::string file_text = "[Ctl1]\nDevice = SDL/0/Pad\nButtons/A = `Button B`\n";
  WriteConfigFile(file_text);
  Controller(m_config, 0).SetDefaultDevice("SDL/0/Pad");
  Controller(m_config, 0).m_button_a = "`Button A`";

  const std::string pack = m_folder / "pack/";
  File::CreateDir(pack);
  // Red sits in the lowest byte and alpha in the highest, so 0xFFFF0000 is opaque blue.
  const u32 blue = 0xFFFF0000;
  const u32 red = 0xFF0000FF;
  const std::vector<u32> base(8 * 8, blue);
  const std::vector<u32> icon(4 * 4, red);
  ASSERT_TRUE(InputCommon::SaveRgbaImage(pack + "base.png", {base, 8, 8}));
  ASSERT_TRUE(InputCommon::SaveRgbaImage(pack + "a.png", {icon, 4, 4}));
  // The icon for Buttons/A covers the rectangle from (0, 0) to (4, 4) of the 8 by 8 base image.
  WriteFile(pack + "pack.json", R"({"output_textures": {"out.png": {"image": "base.png",
      "emulated_controls": {"Ctl1": {"Buttons/A": [[0, 0, 4, 4]]}},
      "host_controls": {"SDL/0/Pad": {"`Button A`": "a.png"}}}}})");

  File::CreateDirs(File::GetUserPath(File::D_HIRESTEXTURES_IDX));
  m_config.GenerateControllerTextures({pack}, "DKVN35");

  const auto out = InputCommon::LoadRgbaImage(File::GetUserPath(File::D_HIRESTEXTURES_IDX) +
                                              "DKVN35_Generated/out.png");
  ASSERT_TRUE(out);
  // Pixel 0 lies inside the icon's rectangle; index 7 * 8 + 7 = 63 is the opposite corner, outside
  // it, and keeps the base colour.
  EXPECT_EQ(out->pixels[0], red);
  EXPECT_EQ(out->pixels[7 * 8 + 7], blue);
  std::string text;
  ASSERT_TRUE(File::ReadFileToString(m_config.GetIniPath(), text));
  // Generating textures must not save the bindings held in memory over the user's file.
  EXPECT_EQ(text, file_text);
}
