#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/FileUtil.h"
#include "TestSupport/TempFolder.h"
#include "runner/Settings/ControllerProfile.h"

namespace
{
namespace fs = std::filesystem;
using namespace corvane::frontend;

constexpr std::string_view kMapping = "Buttons/A = `Button A`\n"
                                      "Buttons/B = `Button B`\n"
                                      "Buttons/X = `Button X`\n"
                                      "Buttons/Y = `Button Y`\n"
                                      "Buttons/Z = `Shoulder R`\n"
                                      "Buttons/Start = Start\n"
                                      "Main Stick/Up = `Left Y+`\n"
                                      "Main Stick/Down = `Left Y-`\n"
                                      "Main Stick/Left = `Left X-`\n"
                                      "Main Stick/Right = `Left X+`\n"
                                      "Main Stick/Calibration = 100.00\n"
                                      "C-Stick/Up = `Right Y+`\n"
                                      "C-Stick/Down = `Right Y-`\n"
                                      "C-Stick/Left = `Right X-`\n"
                                      "C-Stick/Right = `Right X+`\n"
                                      "C-Stick/Calibration = 100.00\n"
                                      "Triggers/L = `Trigger L`\n"
                                      "Triggers/R = `Trigger R`\n"
                                      "Triggers/L-Analog = `Trigger L`\n"
                                      "Triggers/R-Analog = `Trigger R`\n"
                                      "D-Pad/Up = `Pad N`\n"
                                      "D-Pad/Down = `Pad S`\n"
                                      "D-Pad/Left = `Pad W`\n"
                                      "D-Pad/Right = `Pad E`\n"
                                      "Rumble/Motor = `Motor L` | `Motor R`\n";

std::string Read(const fs::path& path)
{
  std::string text;
  File::ReadFileToString(path.string(), text);
  return text;
}

void Write(const fs::path& path, std::string_view text)
{
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(ControllerProfileTest, TwoDevicesGiveTheExactFile)
{
  TempFolder user;
  std::string message;
  ASSERT_TRUE(WriteControllerProfile(user.Path(), {"SDL/0/Pad One", "SDL/1/Pad One"}, &message));
  EXPECT_EQ(message, "2 GameCube controllers mapped");
  const std::string expected = "[GCPad1]\nDevice = SDL/0/Pad One\n" + std::string(kMapping) +
                               "[GCPad2]\nDevice = SDL/1/Pad One\n" + std::string(kMapping) +
                               "[GCPad3]\n[GCPad4]\n";
  EXPECT_EQ(Read(user.Path() / "Config" / "GCPadNew.ini"), expected);
  EXPECT_EQ(ReadProfileDevices(user.Path()),
            (std::vector<std::string>{"SDL/0/Pad One", "SDL/1/Pad One"}));

  ASSERT_TRUE(WriteSingleDeviceProfile(user.Path(), "SDL/0/Other", &message));
  EXPECT_EQ(message, "1 GameCube controller mapped");
}

TEST(ControllerProfileTest, BadDeviceListsAreRefused)
{
  struct Case
  {
    std::vector<std::string> devices;
    std::string_view message;
  };
  const std::vector<Case> cases{
      {{}, "select between one and four connected SDL gamepads"},
      {{"a", "b", "c", "d", "e"}, "select between one and four connected SDL gamepads"},
      {{"a", ""}, "select connected SDL gamepads"},
      {{"a\nDevice = b"}, "select connected SDL gamepads"},
  };
  TempFolder user;
  for (const Case& c : cases)
  {
    std::string message;
    EXPECT_FALSE(WriteControllerProfile(user.Path(), c.devices, &message));
    EXPECT_EQ(message, c.message);
    EXPECT_FALSE(ControllerProfileExists(user.Path()));
  }
}

TEST(ControllerProfileTest, AnExistingProfileStaysUntouched)
{
  TempFolder user;
  const fs::path path = GetControllerProfilePath(user.Path());
  Write(path, "[GCPad1]\n");
  std::string message;
  EXPECT_TRUE(EnsureControllerProfile(user.Path(), "SDL/0/Pad", &message));
  EXPECT_EQ(message, "using existing controller profile");
  EXPECT_TRUE(EnsureControllerProfileForDevices(user.Path(), {"SDL/0/Pad"}, &message));
  EXPECT_EQ(Read(path), "[GCPad1]\n");
}

TEST(ControllerProfileTest, AnUnwritableFolderIsReported)
{
  TempFolder user;
  Write(user.Path() / "Config", "a file where the folder belongs");
  std::string message;
  EXPECT_FALSE(WriteControllerProfile(user.Path(), {"SDL/0/Pad"}, &message));
  EXPECT_TRUE(message.starts_with("can't create controller config directory: ")) << message;
}

TEST(ControllerProfileTest, DevicesAreReadFromPadSectionsOnly)
{
  TempFolder user;
  Write(GetControllerProfilePath(user.Path()), "Device = outside\n"
                                               "[GCPad3]\n"
                                               "  Device   =  SDL/0/Third \r\n"
                                               "device = lower case\n"
                                               "[GCPad1]\n"
                                               "Device = first\n"
                                               "Device = first again\n"
                                               "[Other]\n"
                                               "Device = not a pad\n"
                                               "[GCPad5]\n"
                                               "Device = no such pad\n");
  EXPECT_EQ(ReadProfileDevices(user.Path()),
            (std::vector<std::string>{"first again", "SDL/0/Third"}));
  EXPECT_TRUE(ReadProfileDevices(user.Path() / "missing").empty());
}
} // namespace
