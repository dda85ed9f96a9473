/*
 * Holds the settings of one set of emulated controllers and moves them between the controllers and
 * their INI file. LoadConfig fills the controllers from that file, from profiles named by a game's
 * INI, or from defaults, and then binds their inputs to the host's devices; SaveConfig writes them
 * back. Access to the controllers' settings happens under the shared state lock of
 * EmulatedController. The hotplug callback repeats the binding when devices change, and Shutdown
 * drops it before the controllers are destroyed.
 */
#include "InputCommon/InputConfig.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "Common/FileSystem/FileSearch.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Formats/IniFile.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Text/StringUtil.h"
#include "InputCommon/ControllerInterface/ControllerInterface.h"

namespace
{
// With this id LoadConfig ignores the game's profile settings.
constexpr std::string_view kNoGameID = "00000000";
// A game INI names profiles for the first four controllers only.
constexpr std::size_t kMaxGameProfiles = 4;

// A profile name must stay inside the profile folder.
bool IsSafeProfileName(std::string_view name)
{
  // An absolute path and any backslash are refused outright.
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos)
    return false;
  for (const std::string& part : Common::SplitString(name, '/'))
  {
    // Compared part by part, so "a/../b" is refused while "a..b" and "racing/wheel" pass.
    if (part == "..")
      return false;
  }
  return true;
}

// The profile files that a comma-separated game setting names, in order: a folder stands for
// every ".ini" file below it, a name for that name + ".ini".
std::vector<std::string> GetProfilesFromSetting(const std::string& setting,
                                                const std::string& profile_root)
{
  std::vector<std::string> result;
  for (const std::string& piece : Common::SplitString(setting, ','))
  {
    // Blanks around a comma do not count: "pad, wheel" names "pad" and "wheel". An empty piece, as
    // after a trailing comma, is skipped without a warning.
    const std::string name(Common::StripWhitespace(piece));
    if (!IsSafeProfileName(name))
    {
      if (!name.empty())
        WARN_LOG_FMT(CI, "Ignoring profile name '{}' outside the profile folder", name);
      continue;
    }
    const std::string path = profile_root + name;
    // Tested before the file, so when "pad" is a folder and "pad.ini" exists too, the folder is
    // used.
    if (File::IsDirectory(path))
    {
      for (std::string& file : Common::DoFileSearch({path}, {".ini"}, true))
        result.push_back(std::move(file));
    }
    else if (File::Exists(path + ".ini"))
    {
      result.push_back(path + ".ini");
    }
  }
  return result;
}

std::string FileStem(const std::string& path)
{
  std::string stem;
  Common::SplitPath(path, nullptr, &stem, nullptr);
  return stem;
}
} // namespace

InputConfig::InputConfig(std::string ini_name, std::string gui_name,
                         std::string profile_directory_name, std::string profile_key)
    : m_ini_name(std::move(ini_name)), m_gui_name(std::move(gui_name)),
      m_profile_directory_name(std::move(profile_directory_name)),
      m_profile_key(std::move(profile_key))
{
}

InputConfig::~InputConfig() = default;

std::string InputConfig::GetIniPath() const
{
  return File::GetUserPath(File::D_CONFIG_IDX) + m_ini_name + ".ini";
}

std::string InputConfig::GetUserProfileDirectoryPath() const
{
  return fmt::format("{}Profiles/{}/", File::GetUserPath(File::D_CONFIG_IDX),
                     m_profile_directory_name);
}

// Profiles are looked up first and without the state lock, so a warning does not hold up users of
// the controllers. Returns true when the controllers' own INI file was usable and false when
// defaults were loaded; in the second case the profiles found are not applied.
bool InputConfig::LoadConfig(std::string_view game_id, const Common::IniFile& game_ini)
{
  std::array<std::string, kMaxGameProfiles> profile_paths;

  const Common::IniFile::Section* controls = game_ini.GetSection("Controls");
  if (game_id != kNoGameID && controls)
  {
    const std::string profile_root = GetUserProfileDirectoryPath();
    for (std::size_t i = 0; i < kMaxGameProfiles; ++i)
    {
      // The number counts from 1: with a profile key of "Pad", the first controller's setting is
      // "PadProfile1".
      const std::string key = fmt::format("{}Profile{}", m_profile_key, i + 1);
      std::string setting;
      if (!controls->Get(key, &setting))
        continue;
      const std::vector<std::string> profiles = GetProfilesFromSetting(setting, profile_root);
      if (profiles.empty())
      {
        GenericAlertFmt(false, Common::MsgType::Warning, CI,
                        "No profiles found for game setting '{0}'", key);
        continue;
      }
      // A setting may name several files, but only the first is loaded.
      profile_paths[i] = profiles.front();
    }
  }

  const auto lock = ControllerEmu::EmulatedController::GetStateLock();
  Common::IniFile inifile;
  // A file that loads but has no sections counts as unusable and leads to the defaults.
  if (inifile.Load(GetIniPath()) && !inifile.GetSections().empty())
  {
    for (std::size_t n = 0; n < m_controllers.size(); ++n)
    {
      ControllerEmu::EmulatedController& controller = *m_controllers[n];
      if (n < kMaxGameProfiles && !profile_paths[n].empty())
      {
        NOTICE_LOG_FMT(CI, "Loading game specific input profile '{}' for device '{}'",
                       FileStem(profile_paths[n]), controller.GetName());
        Common::IniFile profile_ini;
        profile_ini.Load(profile_paths[n]);
        // A profile file keeps its settings in one section with a fixed name, while the shared
        // file has one section per controller name.
        controller.LoadConfig(*profile_ini.GetOrCreateSection("Profile"));
      }
      else
      {
        controller.LoadConfig(*inifile.GetOrCreateSection(controller.GetName()));
      }
      // Newly loaded expressions are only text bound to no device until this runs, so it follows
      // each load.
      UpdateReferences(controller);
    }
    return true;
  }

  // Without a usable file the first controller gets its own defaults, the others are cleared.
  for (std::size_t n = 0; n < m_controllers.size(); ++n)
  {
    if (n == 0)
      m_controllers[n]->LoadDefaults();
    else
      m_controllers[n]->EmulatedController::LoadDefaults();
    UpdateReferences(*m_controllers[n]);
  }
  return false;
}

bool InputConfig::SaveConfig()
{
  const std::string path = GetIniPath();
  Common::IniFile inifile;
  // Sections of controllers that this set does not hold stay as they were.
  inifile.Load(path);

  {
    // Held only while the controllers are read; the file is written after it is released.
    const auto lock = ControllerEmu::EmulatedController::GetStateLock();
    for (const auto& controller : m_controllers)
      controller->SaveConfig(inifile.GetOrCreateSection(controller->GetName()));
  }

  if (!File::CreateFullPath(path) || !inifile.Save(path))
  {
    ERROR_LOG_FMT(CI, "Could not save the controller settings to {}", path);
    return false;
  }
  return true;
}

void InputConfig::GenerateControllerTextures(const std::vector<std::string>& folders,
                                             const std::string& game_id)
{
  // Loaded first, so that the work below is skipped when there are no texture configurations.
  m_dynamic_input_textures.Load(folders, game_id);
  if (m_dynamic_input_textures.GetConfigurations().empty())
    return;

  Common::IniFile inifile;
  inifile.Load(GetIniPath());
  std::vector<std::string> controller_names;
  {
    const auto lock = ControllerEmu::EmulatedController::GetStateLock();
    for (const auto& controller : m_controllers)
    {
      // The current settings are laid over the file's contents in memory, so textures match
      // changes not yet saved. This copy is not written to disk.
      controller->SaveConfig(inifile.GetOrCreateSection(controller->GetName()));
      controller_names.push_back(controller->GetName());
    }
  }
  m_dynamic_input_textures.GenerateTextures(inifile, controller_names, game_id);
}

// Null when the index is past the last controller.
ControllerEmu::EmulatedController* InputConfig::GetController(std::size_t index) const
{
  return index < m_controllers.size() ? m_controllers[index].get() : nullptr;
}

void InputConfig::UpdateReferences(ControllerEmu::EmulatedController& controller) const
{
  controller.UpdateReferences(g_controller_interface);
}

void InputConfig::RegisterHotplugCallback()
{
  // The callback captures this object, so the hook has to be dropped before the object is
  // destroyed.
  m_hotplug_event_hook = g_controller_interface.RegisterDevicesChangedCallback(
      [this]
      {
        for (const auto& controller : m_controllers)
          UpdateReferences(*controller);
      });
}

void InputConfig::UnregisterHotplugCallback()
{
  m_hotplug_event_hook.reset();
}

// The hook goes first, so that a device change does not walk the list of controllers while it is
// emptied.
void InputConfig::Shutdown()
{
  UnregisterHotplugCallback();
  const auto lock = ControllerEmu::EmulatedController::GetStateLock();
  ClearControllers();
}

void InputConfig::ClearControllers()
{
  m_controllers.clear();
}

// Judges by the default device alone, not by the inputs bound one by one. No default device or an
// index out of range gives false, and a source not listed here counts as a gamepad.
bool InputConfig::IsControllerControlledByGamepadDevice(std::size_t index) const
{
  if (index >= m_controllers.size())
    return false;

  const ciface::Core::DeviceQualifier& device = m_controllers[index]->GetDefaultDevice();
  if (device.source.empty())
    return false;
  // The keyboard-and-mouse devices of each back-end.
  if (device.source == "Quartz" || device.source == "XInput2")
    return false;
  if (device.source == "Android" && device.cid < 1)
    return false;
  // This back-end also offers gamepads, so the name has to decide as well as the source.
  if (device.source == "DInput" && device.name == "Keyboard Mouse")
    return false;
  return true;
}
