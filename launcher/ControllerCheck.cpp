/*
 * Turns SDL's joystick list into named devices, keeps the launcher's selection in step with it,
 * and writes a controller profile when the user has none. A fresh list goes from
 * ListControllerDevices through NameControllerDevices into RefreshControllerDevices;
 * EnsureControllerProfile is the check before the start, where an existing profile file overrides
 * the selection. Both write a new profile through GenerateControllerProfile. Failure texts go into
 * the inbox under its mutex; the selection and the settings get no locking here.
 */
#include "launcher/ControllerCheck.h"

#include <algorithm>
#include <map>
#include <utility>

#include <SDL.h>

#include "runner/Settings/ControllerProfile.h"
#include "runner/Settings/FrontendSettings.h"

namespace corvane::launcher
{
namespace
{
// The inbox keeps one message: a new text replaces one not yet read.
void PostMessage(LauncherInbox& inbox, std::string text)
{
  std::lock_guard lock(inbox.mutex);
  inbox.message = std::move(text);
}
} // namespace

std::vector<ControllerDevice> NameControllerDevices(const std::vector<JoystickEntry>& joysticks)
{
  std::vector<ControllerDevice> devices;
  std::map<std::string, int> counts;
  for (const JoystickEntry& joystick : joysticks)
  {
    const std::string name = joystick.name.empty() ? "Unknown Controller" : joystick.name;
    // Counted before the gamepad test. With a plain joystick "Pad" followed by a gamepad "Pad",
    // the gamepad gets k = 1: label "Pad (2)", device string "SDL/1/Pad".
    const int k = counts[name]++;
    if (!joystick.isGamepad)
      continue;
    devices.push_back({k == 0 ? name : name + " (" + std::to_string(k + 1) + ")",
                       "SDL/" + std::to_string(k) + "/" + name});
  }
  return devices;
}

std::vector<ControllerDevice> ListControllerDevices()
{
  std::vector<JoystickEntry> joysticks;
  const int count = SDL_NumJoysticks();
  for (int index = 0; index < count; ++index)
  {
    JoystickEntry entry;
    entry.isGamepad = SDL_IsGameController(index) == SDL_TRUE;
    const char* name =
        entry.isGamepad ? SDL_GameControllerNameForIndex(index) : SDL_JoystickNameForIndex(index);
    // SDL may return null for a name, which a std::string must not be built from.
    entry.name = name != nullptr ? name : "";
    joysticks.push_back(std::move(entry));
  }
  return NameControllerDevices(joysticks);
}

int32_t FindControllerDevice(const std::vector<ControllerDevice>& devices,
                             const std::string& deviceString)
{
  for (size_t i = 0; i < devices.size(); ++i)
  {
    if (devices[i].deviceString == deviceString)
      return static_cast<int32_t>(i);
  }
  return -1;
}

void RefreshControllerDevices(ControllerSelection& selection, std::vector<ControllerDevice> devices,
                              const ControllerContext& context)
{
  selection.devices = std::move(devices);
  // An index into the old list means nothing in the new one, so the device is looked up again by
  // its string; an unplugged one gives -1.
  selection.selectedIndex = FindControllerDevice(selection.devices, selection.selectedDevice);
  if (selection.profileExists)
  {
    selection.statusText = "Using existing GCPadNew.ini";
    return;
  }
  if (selection.selectedIndex == -1 && !selection.devices.empty())
  {
    selection.selectedIndex = 0;
    selection.selectedDevice = selection.devices[0].deviceString;
  }
  if (selection.selectedIndex == -1)
    selection.statusText = "No SDL gamepad detected";
  else
    GenerateControllerProfile(selection, selection.selectedIndex, context);
}

bool EnsureControllerProfile(ControllerSelection& selection, const ControllerContext& context)
{
  if (frontend::ControllerProfileExists(context.userDataFolder))
  {
    selection.profileExists = true;
    selection.profileDevices = frontend::ReadProfileDevices(context.userDataFolder);
    if (selection.profileDevices.empty())
    {
      PostMessage(context.inbox, "GCPadNew.ini has no configured controller device");
      return false;
    }
    // The profile decides, not the earlier choice: its first device becomes the selected one. The
    // index is -1 when that device is not connected, and the check still passes.
    selection.selectedDevice = selection.profileDevices.front();
    selection.selectedIndex = FindControllerDevice(selection.devices, selection.selectedDevice);
    selection.statusText = "Using existing GCPadNew.ini";
    return true;
  }
  if (selection.selectedIndex >= 0)
    return GenerateControllerProfile(selection, selection.selectedIndex, context);
  PostMessage(context.inbox, "Connect an SDL-compatible controller before playing");
  return false;
}

bool GenerateControllerProfile(ControllerSelection& selection, int32_t index,
                               const ControllerContext& context)
{
  if (index < 0 || static_cast<size_t>(index) >= selection.devices.size())
    return false;
  const std::string device = selection.devices[static_cast<size_t>(index)].deviceString;
  std::string summary;
  // summary holds the error text when this fails and the status text when it succeeds.
  if (!frontend::WriteSingleDeviceProfile(context.userDataFolder, device, &summary))
  {
    PostMessage(context.inbox, std::move(summary));
    return false;
  }
  std::string error;
  if (!frontend::UpdateFrontendSettings(context.userDataFolder, context.resolutionName,
                                        context.showFps, device, &error))
  {
    PostMessage(context.inbox, std::move(error));
    return false;
  }
  // Reached only after both files are written, so a failed write leaves the selection and
  // context.settings as they were.
  selection.selectedDevice = device;
  selection.profileDevices = {device};
  context.settings.controller = device;
  context.settings.controllers = {device};
  context.settings.resolution = context.resolutionName;
  context.settings.show_fps_in_title = context.showFps;
  selection.profileExists = true;
  selection.statusText = std::move(summary);
  return true;
}
} // namespace corvane::launcher
