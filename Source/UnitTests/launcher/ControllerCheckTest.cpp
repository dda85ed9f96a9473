/*
 * Checks how the launcher names controllers, chooses one and writes or keeps the controller
 * profile. A joystick list becomes named devices, a refresh puts them into the selection, and the
 * launch check then accepts or refuses what it finds. Each profile test has its own temporary user
 * folder, while its selection, settings and inbox carry over from call to call, so the steps
 * within a test depend on their order.
 */
#include "launcher/ControllerCheck.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LauncherFixture.h"
#include "TestSupport/TempFolder.h"
#include "runner/Settings/ControllerProfile.h"
#include "runner/Settings/FrontendSettings.h"

namespace fs = std::filesystem;
using namespace corvane::launcher;
using namespace LauncherTest;

namespace
{
// Joins label and device string, so that one comparison covers names, numbering and order.
std::vector<std::string> Labels(const std::vector<ControllerDevice>& devices)
{
  std::vector<std::string> labels;
  for (const ControllerDevice& device : devices)
    labels.push_back(device.label + " = " + device.deviceString);
  return labels;
}

std::string Message(LauncherInbox& inbox)
{
  // The returned copy is made before the lock is released.
  std::lock_guard lock(inbox.mutex);
  return inbox.message;
}
} // namespace

TEST(ControllerCheck, DevicesOfOneNameAreNumberedCountingEveryJoystick)
{
  // The flag tells whether a joystick is a gamepad. The plain "Stick" is left out of the result
  // but still takes number 0, so the gamepad of that name becomes SDL/1/Stick and is labelled (2).
  const std::vector<ControllerDevice> devices = NameControllerDevices({
      {true, "Pad"},
      {false, "Stick"},
      {true, "Pad"},
      {true, "Stick"},
      {true, ""},
  });
  EXPECT_EQ(
      Labels(devices),
      (std::vector<std::string>{"Pad = SDL/0/Pad", "Pad (2) = SDL/1/Pad", "Stick (2) = SDL/1/Stick",
                                "Unknown Controller = SDL/0/Unknown Controller"}));
  // The result is an index into the filtered list, where this device is at 2 although it was
  // fourth among the joysticks. The match is case-sensitive, and -1 means not found.
  EXPECT_EQ(FindControllerDevice(devices, "SDL/1/Stick"), 2);
  EXPECT_EQ(FindControllerDevice(devices, "SDL/1/stick"), -1);
}

TEST(ControllerCheck, WithoutAProfileTheFirstGamepadGetsOne)
{
  TempFolder folder;
  LauncherInbox inbox;
  corvane::frontend::FrontendSettings settings;
  const ControllerContext context{inbox, settings, "1280x720", false, folder.Path()};
  ControllerSelection selection;

  // No profile and no gamepad: nothing written, the launch is refused.
  RefreshControllerDevices(selection, {}, context);
  EXPECT_EQ(selection.statusText, "No SDL gamepad detected");
  EXPECT_FALSE(EnsureControllerProfile(selection, context));
  EXPECT_EQ(Message(inbox), "Connect an SDL-compatible controller before playing");
  EXPECT_FALSE(corvane::frontend::ControllerProfileExists(folder.Path()));

  // Connecting one writes its profile and records it in config.ini at once.
  RefreshControllerDevices(selection, NameControllerDevices({{true, "Pad"}, {true, "Pad"}}),
                           context);
  // Two pads are connected, but just the first is mapped.
  EXPECT_EQ(selection.statusText, "1 GameCube controller mapped");
  EXPECT_EQ(selection.selectedDevice, "SDL/0/Pad");
  EXPECT_TRUE(selection.profileExists);
  EXPECT_EQ(corvane::frontend::ReadProfileDevices(folder.Path()),
            std::vector<std::string>{"SDL/0/Pad"});
  // Read back from disk, to show that the choice was saved and not merely kept in memory.
  const corvane::frontend::FrontendSettings saved =
      corvane::frontend::LoadFrontendSettings(folder.Path(), false);
  EXPECT_EQ(saved.error, "");
  EXPECT_EQ(saved.resolution, "1280x720");
  EXPECT_FALSE(saved.show_fps_in_title);
  EXPECT_EQ(saved.controllers, std::vector<std::string>{"SDL/0/Pad"});
  EXPECT_EQ(settings.controllers, std::vector<std::string>{"SDL/0/Pad"});

  // Once a profile exists, refreshes leave it alone; the Replace path still writes it.
  RefreshControllerDevices(selection, NameControllerDevices({{true, "Other"}}), context);
  EXPECT_EQ(selection.statusText, "Using existing GCPadNew.ini");
  EXPECT_EQ(corvane::frontend::ReadProfileDevices(folder.Path()),
            std::vector<std::string>{"SDL/0/Pad"});
  // Index 0 refers to the refreshed list, which now holds "Other" alone.
  EXPECT_TRUE(GenerateControllerProfile(selection, 0, context));
  EXPECT_EQ(corvane::frontend::ReadProfileDevices(folder.Path()),
            std::vector<std::string>{"SDL/0/Other"});
}

TEST(ControllerCheck, AnExistingProfileIsUsedAsItStands)
{
  TempFolder folder;
  LauncherInbox inbox;
  corvane::frontend::FrontendSettings settings;
  const ControllerContext context{inbox, settings, "1920x1080", true, folder.Path()};
  ControllerSelection selection;
  // Filled in by hand, because a refresh with a gamepad and no profile would write one.
  selection.devices = NameControllerDevices({{true, "Pad"}});
  selection.selectedIndex = 0;

  ASSERT_TRUE(corvane::frontend::WriteSingleDeviceProfile(folder.Path(), "SDL/3/Gone"));
  EXPECT_TRUE(EnsureControllerProfile(selection, context));
  EXPECT_EQ(selection.selectedDevice, "SDL/3/Gone");
  // The profile names a device that is not in the list, so nothing is selected there, yet the
  // launch is still allowed.
  EXPECT_EQ(selection.selectedIndex, -1);
  EXPECT_EQ(selection.statusText, "Using existing GCPadNew.ini");
  EXPECT_EQ(corvane::frontend::ReadProfileDevices(folder.Path()),
            std::vector<std::string>{"SDL/3/Gone"});

  // The file exists but names no device. The launch is refused even though a gamepad is listed.
  WriteText(folder.Path() / "Config/GCPadNew.ini", "[GCPad1]\nButtons/A = `Button S`\n");
  EXPECT_FALSE(EnsureControllerProfile(selection, context));
  EXPECT_EQ(Message(inbox), "GCPadNew.ini has no configured controller device");
}
