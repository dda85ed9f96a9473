#pragma once

// The launcher's controller state: connected SDL gamepads, the device in use, and the check
// that a GameCube controller profile exists before the runner starts.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvane::frontend
{
struct FrontendSettings;
}

namespace corvane::launcher
{
struct ControllerDevice
{
  // The name, or the name + " (n)" for the n-th device of that name (n from 2).
  std::string label;
  // "SDL/" + k + "/" + name, k counting devices of that name from 0.
  std::string deviceString;
};

struct ControllerSelection
{
  std::vector<ControllerDevice> devices;
  int32_t selectedIndex = -1;
  std::string selectedDevice;
  bool profileExists = false;
  std::vector<std::string> profileDevices;
  std::string statusText;
};

// Shared with the dialog callbacks, which may run on other threads.
struct LauncherInbox
{
  std::mutex mutex;
  std::optional<std::string> pickedImage;
  std::optional<std::string> pickedGameFolder;
  std::string message;
};

// One joystick as SDL reports it, in SDL's order.
struct JoystickEntry
{
  bool isGamepad = false;
  // The gamepad name for gamepads, else the joystick name; may be empty.
  std::string name;
};

// Names every joystick (so a non-gamepad shifts later ones of its name), lists the gamepads.
std::vector<ControllerDevice> NameControllerDevices(const std::vector<JoystickEntry>& joysticks);
// The connected joysticks through SDL, whose joystick and game-controller subsystems must be up.
std::vector<ControllerDevice> ListControllerDevices();
int32_t FindControllerDevice(const std::vector<ControllerDevice>& devices,
                             const std::string& deviceString);

// What the profile and the settings need to write a new profile.
struct ControllerContext
{
  LauncherInbox& inbox;
  frontend::FrontendSettings& settings;
  std::string resolutionName;
  bool showFps = true;
  std::filesystem::path userDataFolder;
};

// Takes the fresh device list; while no profile exists, writes one for the first gamepad.
void RefreshControllerDevices(ControllerSelection& selection, std::vector<ControllerDevice> devices,
                              const ControllerContext& context);
// True when the runner may start with a valid profile; otherwise the reason is in the inbox.
bool EnsureControllerProfile(ControllerSelection& selection, const ControllerContext& context);
// Writes the profile for devices[index] and records the choice in config.ini.
bool GenerateControllerProfile(ControllerSelection& selection, int32_t index,
                               const ControllerContext& context);
} // namespace corvane::launcher
