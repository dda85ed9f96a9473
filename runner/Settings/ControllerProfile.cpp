/*
 * Turns a list of SDL device names into a controller configuration file and reads the names back
 * out of it. The functions share no state but the file itself, and one path function locates it,
 * so the writer, the existence test and the reader agree on the place. The single-device and
 * Ensure variants all end in WriteControllerProfile, which checks every name before it opens the
 * file and reports through a bool and an optional message. The Ensure variants first look for a
 * profile and count finding one as success, while the Write variants replace it.
 */
#include "runner/Settings/ControllerProfile.h"

#include <array>
#include <fstream>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "Common/FileSystem/UTF8Path.h"

namespace corvane::frontend
{
namespace fs = std::filesystem;

namespace
{
constexpr size_t kMaxPads = 4;

constexpr std::string_view kStandardGamepadMapping = "Buttons/A = `Button A`\n"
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

// Always returns false, so a caller can set the reason and leave in one return statement. A null
// message drops the text.
bool Fail(std::string* message, std::string text)
{
  if (message)
    *message = std::move(text);
  return false;
}

// Trimmed of C-locale white space.
std::string_view Trim(std::string_view text)
{
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t first = text.find_first_not_of(kSpace);
  // Text made of white space alone gives an empty view. Past this point a last non-space character
  // must exist, so the length below cannot wrap: "  ab " has first 2 and last 3, which gives 2
  // characters.
  if (first == std::string_view::npos)
    return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// A "Device = " value comes back trimmed, and the emulator's reader also drops one pair of
// enclosing quotes.
bool ReadsBackAsItself(std::string_view device)
{
  // front and back need a non-empty name, which is why the caller tests for empty first.
  return Trim(device) == device && !(device.front() == '"' && device.back() == '"');
}
} // namespace

fs::path GetControllerProfilePath(const fs::path& user_directory)
{
  return user_directory / "Config" / "GCPadNew.ini";
}

bool ControllerProfileExists(const fs::path& user_directory)
{
  // The error_code form does not throw. A query that fails counts as no profile, and so does a
  // directory of that name.
  std::error_code error;
  return fs::is_regular_file(GetControllerProfilePath(user_directory), error) && !error;
}

bool WriteControllerProfile(const fs::path& user_directory, const std::vector<std::string>& devices,
                            std::string* message)
{
  // The upper limit also keeps the loop below from leaving out a device, since it writes one
  // section per pad and stops at kMaxPads.
  if (devices.empty() || devices.size() > kMaxPads)
    return Fail(message, "select between one and four connected SDL gamepads");
  for (const std::string& device : devices)
  {
    // Names go into the file without escaping, so a line break inside one would end the Device
    // line early and turn the rest into a line of its own.
    if (device.empty() || device.find_first_of("\r\n") != std::string::npos)
      return Fail(message, "select connected SDL gamepads");
    if (!ReadsBackAsItself(device))
    {
      return Fail(message, fmt::format("can't store the gamepad name \"{}\": both readers of "
                                       "the profile drop white space at its ends and quotes "
                                       "around it",
                                       device));
    }
  }

  const fs::path path = GetControllerProfilePath(user_directory);
  std::error_code error;
  // The return value is no failure test here, because it is also false when the directory already
  // exists. The error code tells the two apart.
  fs::create_directories(path.parent_path(), error);
  if (error)
    return Fail(message, "can't create controller config directory: " + error.message());

  // Opening with trunc discards the old profile at once, so the name checks have to come before
  // it. Binary mode keeps each line end a single \n on every platform.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file)
    return Fail(message, "can't write " + File::PathToUTF8(path));
  // All four sections are written, whatever the number of devices. With two devices, GCPad1 and
  // GCPad2 get a Device line and the mapping, while GCPad3 and GCPad4 are bare headers.
  for (size_t pad = 1; pad <= kMaxPads; ++pad)
  {
    file << "[GCPad" << pad << "]\n";
    if (pad <= devices.size())
      file << "Device = " << devices[pad - 1] << '\n' << kStandardGamepadMapping;
  }
  // Pushes buffered bytes out while the stream state can still be tested. A write error that first
  // showed up in the destructor would go unreported.
  file.flush();
  if (!file)
    return Fail(message, "can't write " + File::PathToUTF8(path));

  if (message)
  {
    *message = fmt::format("{} GameCube controller{} mapped", devices.size(),
                           devices.size() == 1 ? "" : "s");
  }
  return true;
}

bool WriteSingleDeviceProfile(const fs::path& user_directory, const std::string& device,
                              std::string* message)
{
  return WriteControllerProfile(user_directory, {device}, message);
}

bool EnsureControllerProfileForDevices(const fs::path& user_directory,
                                       const std::vector<std::string>& devices,
                                       std::string* message)
{
  if (ControllerProfileExists(user_directory))
  {
    if (message)
      *message = "using existing controller profile";
    return true;
  }
  return WriteControllerProfile(user_directory, devices, message);
}

bool EnsureControllerProfile(const fs::path& user_directory, const std::string& device,
                             std::string* message)
{
  return EnsureControllerProfileForDevices(user_directory, {device}, message);
}

// Walks the file line by line, remembering which pad section it is in. Keys outside the four pad
// sections are skipped, and a repeated Device line in one section replaces the earlier one.
std::vector<std::string> ReadProfileDevices(const fs::path& user_directory)
{
  std::ifstream file(GetControllerProfilePath(user_directory), std::ios::binary);
  if (!file)
    return {};

  std::vector<std::string> devices;
  size_t current_pad = 0;
  std::string raw;
  while (std::getline(file, raw))
  {
    const std::string_view line = Trim(raw);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']')
    {
      // Each header first clears the pad, so a section such as [GCPad5] cannot add to the one
      // before it. "[GCPad3]" is 8 characters long with its digit at index 6, which gives pad 3.
      current_pad = 0;
      if (line.size() == 8 && line.starts_with("[GCPad") && line[6] >= '1' && line[6] <= '4')
        current_pad = static_cast<size_t>(line[6] - '0');
      continue;
    }
    if (current_pad == 0)
      continue;
    // Splits at the first equals sign, so a device name may contain others.
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos || Trim(line.substr(0, equals)) != "Device")
      continue;
    const std::string_view device = Trim(line.substr(equals + 1));
    if (device.empty())
      continue;
    // Grows but never shrinks, so sections may come in any order. If GCPad3 comes first, the list
    // gets size 3 with two empty entries before it.
    if (devices.size() < current_pad)
      devices.resize(current_pad);
    devices[current_pad - 1] = device;
  }
  // Closes the gaps left by pads without a device, so an index in the result is not a pad number:
  // devices on pads 1 and 3 come back as entries 0 and 1.
  std::erase_if(devices, [](const std::string& device) { return device.empty(); });
  return devices;
}
} // namespace corvane::frontend
