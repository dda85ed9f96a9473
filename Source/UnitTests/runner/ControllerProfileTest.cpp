/*
 * Checks the profile that maps SDL gamepads to the GameCube pads from both ends: the file in the
 * user folder, and the pad status while inputs are held. The pad tests share a fixture that
 * registers two test gamepads, writes a profile naming them and then starts the pads, so a held
 * input goes through the mapping before Pad::GetStatus returns it. The other tests need no
 * gamepads and work on files in a temporary folder.
 */
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "Common/Formats/IniFile.h"
#include "Core/HW/GCPad.h"
#include "InputCommon/ControllerInterface/ControllerInterface.h"
#include "InputCommon/GCPadStatus.h"
#include "TestSupport/Input/InputConfigFixture.h"
#include "TestSupport/Input/TestDevice.h"
#include "TestSupport/TempFolder.h"
#include "runner/Settings/ControllerProfile.h"

namespace
{
namespace fs = std::filesystem;
using namespace corvane::frontend;

std::string Read(const fs::path& path)
{
  std::string text;
  File::ReadFileToString(path.string(), text);
  return text;
}

// Creates the parent folders first because ofstream doesn't. Binary mode keeps line ends such as
// "\r\n" as given, and the temporary stream closes at the end of its statement.
void Write(const fs::path& path, std::string_view text)
{
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Two SDL gamepads of one model with the standard gamepad's inputs and motors, and the four
// pads loaded from the profile written for them into the user folder.
class ControllerProfilePadTest : public InputConfigFixture
{
protected:
  // The order matters: the interface must run before it takes devices, and the profile must be in
  // place before Pad::Initialize, which sets the pads up from it.
  void SetUp() override
  {
    InputConfigFixture::SetUp();
    g_controller_interface.Initialize(WindowSystemInfo{});
    for (s32 id : {0, 1})
    {
      // Source and name are equal for both, so only the id tells them apart: 0 and 1 give the
      // "SDL/0/Pad One" and "SDL/1/Pad One" that the profile names.
      auto pad = std::make_shared<TestDevice>(TestDevice::Options{
          .source = "SDL",
          .name = "Pad One",
          .inputs = {"Button A", "Button B", "Button X", "Button Y", "Shoulder R", "Start",
                     "Trigger L", "Trigger R", "Pad N", "Pad S", "Pad W", "Pad E"},
          .outputs = {"Motor L", "Motor R"},
          .axes = {{"Left X-", "Left X+"},
                   {"Left Y-", "Left Y+"},
                   {"Right X-", "Right X+"},
                   {"Right Y-", "Right Y+"}},
          .preferred_id = id,
      });
      // The raw pointer is usable only while the interface holds the device, since the local
      // shared_ptr goes at the end of this pass.
      m_pads.push_back(pad.get());
      ASSERT_TRUE(g_controller_interface.AddDevice(pad));
    }
    ASSERT_TRUE(
        WriteControllerProfile(UserFolder(), {"SDL/0/Pad One", "SDL/1/Pad One"}, &m_message));
    Pad::Initialize();
  }

  // Undoes SetUp in reverse, so the pads stop before the devices they read; m_pads must not be
  // used after the interface shuts down.
  void TearDown() override
  {
    Pad::Shutdown();
    g_controller_interface.Shutdown();
    InputConfigFixture::TearDown();
  }

  fs::path UserFolder() const { return m_folder / "user"; }

  // Pad `pad`'s status while the inputs of gamepad `device` are held.
  GCPadStatus Hold(std::size_t device, std::initializer_list<const char*> inputs, int pad)
  {
    // Every input returns to 0 after the read, so one call doesn't affect the next. device indexes
    // m_pads and pad is the console port, so a caller can hold one gamepad and read the other's
    // pad.
    for (const char* input : inputs)
      m_pads[device]->Set(input, 1.0);
    const GCPadStatus status = Pad::GetStatus(pad);
    for (const char* input : inputs)
      m_pads[device]->Set(input, 0.0);
    return status;
  }

  std::vector<TestDevice*> m_pads;
  std::string m_message;
};

TEST_F(ControllerProfilePadTest, EachGamepadDrivesItsPadThroughTheStandardLayout)
{
  EXPECT_EQ(m_message, "2 GameCube controllers mapped");
  struct Case
  {
    const char* input;
    u16 button;
  };
  // A, B, X, Y, Z, Start; the D-pad's up, down, left, right; the digital L and R.
  const Case buttons[] = {
      {"Button A", 0x0100},   {"Button B", 0x0200}, {"Button X", 0x0400},  {"Button Y", 0x0800},
      {"Shoulder R", 0x0010}, {"Start", 0x1000},    {"Pad N", 0x0008},     {"Pad S", 0x0004},
      {"Pad W", 0x0001},      {"Pad E", 0x0002},    {"Trigger L", 0x0040}, {"Trigger R", 0x0020},
  };
  for (const std::size_t device : {0u, 1u})
  {
    for (const Case& c : buttons)
    {
      SCOPED_TRACE(testing::Message() << "gamepad " << device << " " << c.input);
      // The whole button word is compared, so no other button may come on: "Trigger L" must give
      // exactly 0x0040. The same input must leave pad 1 - device at 0.
      const GCPadStatus own = Hold(device, {c.input}, static_cast<int>(device));
      EXPECT_TRUE(own.is_connected);
      EXPECT_EQ(own.button, c.button);
      EXPECT_EQ(Hold(device, {c.input}, static_cast<int>(1 - device)).button, 0) << "the other pad";
    }
  }
  // The triggers drive their analog values too.
  EXPECT_EQ(Hold(0, {"Trigger L"}, 0).trigger_left, 255);
  EXPECT_EQ(Hold(0, {"Trigger R"}, 0).trigger_right, 255);

  // The left stick is the main stick, the right one the C-stick, up positive.
  const GCPadStatus right_up = Hold(0, {"Left X+", "Right Y+"}, 0);
  // Each hold moves one axis per stick and the other must stay exactly at its centre, so swapped
  // axes or sticks show up. Only the direction is checked, not the reach.
  EXPECT_GT(right_up.stick_x, GCPadStatus::kMainStickCenter);
  EXPECT_EQ(right_up.stick_y, GCPadStatus::kMainStickCenter);
  EXPECT_EQ(right_up.substick_x, GCPadStatus::kCStickCenter);
  EXPECT_GT(right_up.substick_y, GCPadStatus::kCStickCenter);
  const GCPadStatus left_down = Hold(0, {"Left Y-", "Right X-"}, 0);
  EXPECT_EQ(left_down.stick_x, GCPadStatus::kMainStickCenter);
  EXPECT_LT(left_down.stick_y, GCPadStatus::kMainStickCenter);
  EXPECT_LT(left_down.substick_x, GCPadStatus::kCStickCenter);
  EXPECT_EQ(left_down.substick_y, GCPadStatus::kCStickCenter);
}

TEST_F(ControllerProfilePadTest, RumbleDrivesBothMotorsOfItsGamepad)
{
  Pad::Rumble(1, 0.5);
  EXPECT_EQ(m_pads[1]->GetOutputState("Motor L"), 0.5);
  EXPECT_EQ(m_pads[1]->GetOutputState("Motor R"), 0.5);
  EXPECT_EQ(m_pads[0]->GetOutputState("Motor L"), 0.0);
  Pad::ResetRumble(1);
  EXPECT_EQ(m_pads[1]->GetOutputState("Motor R"), 0.0);
}

TEST_F(ControllerProfilePadTest, TheFileHoldsTheFourPadsAndReadsBackItsDevices)
{
  Common::IniFile ini;
  ASSERT_TRUE(ini.Load(GetControllerProfilePath(UserFolder()).string()));
  std::string device;
  for (const auto& [pad, expected] :
       {std::pair{"GCPad1", "SDL/0/Pad One"}, std::pair{"GCPad2", "SDL/1/Pad One"}})
  {
    const auto* section = ini.GetSection(pad);
    ASSERT_NE(section, nullptr) << pad;
    EXPECT_TRUE(section->Get("Device", &device));
    EXPECT_EQ(device, expected);
  }
  // Pads without a gamepad still get a section, but one without a Device key.
  for (const char* pad : {"GCPad3", "GCPad4"})
  {
    const auto* section = ini.GetSection(pad);
    ASSERT_NE(section, nullptr) << pad;
    EXPECT_FALSE(section->Exists("Device")) << pad;
  }
  EXPECT_EQ(ReadProfileDevices(UserFolder()),
            (std::vector<std::string>{"SDL/0/Pad One", "SDL/1/Pad One"}));

  // A single device replaces the profile.
  ASSERT_TRUE(WriteSingleDeviceProfile(UserFolder(), "SDL/0/Other", &m_message));
  EXPECT_EQ(m_message, "1 GameCube controller mapped");
  EXPECT_EQ(ReadProfileDevices(UserFolder()), (std::vector<std::string>{"SDL/0/Other"}));
}

TEST(ControllerProfileTest, BadDeviceListsAreRefused)
{
  struct Case
  {
    std::vector<std::string> devices;
    std::string message;
  };
  const auto Unstorable = [](const std::string& name)
  {
    return "can't store the gamepad name \"" + name +
           "\": both readers of the profile drop white space at its ends and quotes around it";
  };
  // A line break would end the Device line and start a second one. A lone quote is refused because
  // it is both the first and the last character; a quote at one end of a longer name can be
  // stored, as StoredNamesReadBackExactly shows.
  const std::vector<Case> cases{
      {{}, "select between one and four connected SDL gamepads"},
      {{"a", "b", "c", "d", "e"}, "select between one and four connected SDL gamepads"},
      {{"a", ""}, "select connected SDL gamepads"},
      {{"a\nDevice = b"}, "select connected SDL gamepads"},
      {{"a", "SDL/0/Pad "}, Unstorable("SDL/0/Pad ")},
      {{"\tSDL/0/Pad"}, Unstorable("\tSDL/0/Pad")},
      {{"\""}, Unstorable("\"")},
      {{"\"SDL/0/Pad\""}, Unstorable("\"SDL/0/Pad\"")},
  };
  // All cases share this folder, so a file left behind by one refused list would also fail the
  // cases after it.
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
  // This profile maps no gamepad, so finding it unchanged shows that both calls go by the file's
  // presence and not by its content.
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
  // A plain file takes the directory's name, so creating the directory fails whatever rights the
  // test runs with.
  Write(user.Path() / "Config", "a file where the folder belongs");
  std::string message;
  EXPECT_FALSE(WriteControllerProfile(user.Path(), {"SDL/0/Pad"}, &message));
  EXPECT_TRUE(message.starts_with("can't create controller config directory: ")) << message;
}

TEST(ControllerProfileTest, DevicesAreReadFromPadSectionsOnly)
{
  TempFolder user;
  // Lines before the first section, in [Other] or in [GCPad5] are ignored, as is the lower-case
  // key. Blanks and the "\r" around a value are dropped, and the last of two Device lines wins.
  // The result follows pad numbers, not file order: GCPad1's "first again" comes before GCPad3's
  // name, with no gap for GCPad2.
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

namespace
{
// Names with inner spaces and quotes are stored as they are, and both readers give them back.
TEST(ControllerProfileTest, StoredNamesReadBackExactly)
{
  TempFolder user;
  // Quotes inside a name or at one end only must survive, and so must "#", "=" and ";", which INI
  // readers often take for comment or separator marks.
  const std::vector<std::string> devices{"SDL/0/Pad \"One\" X", "SDL/1/a\"", "\"SDL/2/b",
                                         "SDL/3/#=;"};
  ASSERT_TRUE(WriteControllerProfile(user.Path(), devices));
  EXPECT_EQ(ReadProfileDevices(user.Path()), devices);
  Common::IniFile ini;
  ASSERT_TRUE(ini.Load(GetControllerProfilePath(user.Path()).string()));
  for (size_t pad = 0; pad < devices.size(); ++pad)
  {
    std::string device;
    const auto* section = ini.GetSection("GCPad" + std::to_string(pad + 1));
    ASSERT_NE(section, nullptr);
    EXPECT_TRUE(section->Get("Device", &device));
    EXPECT_EQ(device, devices[pad]);
  }
}
} // namespace
