/*
 * Turns a game's INI files into a config layer and, for the user's own files, writes the layer
 * back. Load merges the files from general to specific, maps each INI name to a setting through
 * IniLocationToConfigLocation, and finally lays controller profiles over the result. Save starts
 * from the same merged files and goes the other way through ConfigLocationToIniLocation. Both
 * directions consult the same two tables, legacy names first and section aliases second, so a
 * change to a table affects reading and writing alike.
 */
#include "Core/ConfigLoaders/GameConfigLoader.h"

#include <array>
#include <map>
#include <string_view>
#include <tuple>

#include <fmt/format.h>

#include "Common/FileSystem/CommonPaths.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/NandPaths.h"
#include "Common/Formats/IniFile.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Text/StringUtil.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigLoaders/IsSettingSaveable.h"

namespace ConfigLoaders
{
namespace
{
using IniName = std::pair<std::string, std::string>;

// Ordered by plain string comparison of the INI names; saving scans them in that order.
const std::map<IniName, Config::Location>& LegacyKeys()
{
  // Built on the first call and not at program start, because it reads locations from setting
  // objects defined elsewhere, which might not be constructed yet.
  static const std::map<IniName, Config::Location> map = []
  {
    std::map<IniName, Config::Location> legacy{
        {{"Core", "ProgressiveScan"}, Config::SYSCONF_IPL_PGS.GetLocation()},
        {{"Core", "PAL60"}, Config::SYSCONF_IPL_E60.GetLocation()},
        {{"Wii", "Widescreen"}, Config::SYSCONF_IPL_AR.GetLocation()},
        {{"Wii", "Language"}, Config::SYSCONF_IPL_LNG.GetLocation()},
        {{"Core", "HLE_BS2"}, Config::MAIN_SKIP_IPL.GetLocation()},
        {{"Core", "GameCubeLanguage"}, Config::MAIN_SELECTED_LANGUAGE.GetLocation()},
        {{"Controls", "WiimoteSourceBB"}, Config::WIIMOTE_BALANCE_BOARD_SOURCE.GetLocation()},
    };
    // These names count from 0 (PadType0 to PadType3), while the profile keys further down count
    // from 1.
    for (int i = 0; i < 4; ++i)
    {
      legacy.emplace(IniName{"Controls", fmt::format("PadType{}", i)},
                     Config::GetInfoForSIDevice(i).GetLocation());
      legacy.emplace(IniName{"Controls", fmt::format("WiimoteSource{}", i)},
                     Config::GetInfoForWiimoteSource(i).GetLocation());
    }
    return legacy;
  }();
  return map;
}

// An alias replaces only the section; the key passes through unchanged. A key Foo under
// [Video_Hacks] becomes Foo in section Hacks of the Graphics system.
const std::map<std::string, std::pair<Config::System, std::string>>& SectionAliases()
{
  static const std::map<std::string, std::pair<Config::System, std::string>> map{
      {"Core", {Config::System::Orvex, "Core"}},
      {"DSP", {Config::System::Orvex, "DSP"}},
      {"Display", {Config::System::Orvex, "Display"}},
      {"Video_Hardware", {Config::System::Graphics, "Hardware"}},
      {"Video_Settings", {Config::System::Graphics, "Settings"}},
      {"Video_Enhancements", {Config::System::Graphics, "Enhancements"}},
      {"Video_Stereoscopy", {Config::System::Graphics, "Stereoscopy"}},
      {"Video_Hacks", {Config::System::Graphics, "Hacks"}},
      {"Video", {Config::System::Graphics, "GameSpecific"}},
      {"Controls", {Config::System::GameSettingsOnly, "Controls"}},
  };
  return map;
}

struct ControllerProfile
{
  Config::System system;
  const char* folder;
  const char* key_prefix;
};

// The second row with slot 3 looks up the key GBAProfile3, reads the named file from Profiles/GBA,
// and fills section GBA3 of the GCPad system. GBA therefore shares a system with GCPad and differs
// by section alone.
constexpr std::array<ControllerProfile, 3> kControllerProfiles{{
    {Config::System::GCPad, "GCPad", "Pad"},
    {Config::System::GCPad, "GBA", "GBA"},
    {Config::System::Wiimote, "Wiimote", "Wiimote"},
}};

// The system is not tested: an empty location still carries some system value, so only the two
// strings can mark a failed mapping.
bool IsEmpty(const Config::Location& location)
{
  return location.section.empty() && location.key.empty();
}

Common::IniFile LoadMergedIni(const std::string& folder, const std::string& id, u16 revision)
{
  Common::IniFile ini;
  // The true argument keeps what earlier files gave, so a later, more specific file overrides
  // single keys. Load's result is ignored, so a file that does not exist does not stop the rest.
  for (const std::string& name : GameIniFileNames(id, revision))
    ini.Load(folder + name, true);
  return ini;
}

class GameConfigLayerLoader final : public Config::ConfigLayerLoader
{
public:
  // The flag survives only as the layer type; Load and Save ask GetLayer() which folder applies
  // and whether writing is allowed.
  GameConfigLayerLoader(std::string id, u16 revision, bool global)
      : ConfigLayerLoader(global ? Config::LayerType::DefaultGame : Config::LayerType::LocalGame),
        m_id(std::move(id)), m_revision(revision)
  {
  }

  void Load(Config::Layer& layer) override
  {
    const std::string folder = GetLayer() == Config::LayerType::DefaultGame
                                   ? File::GetSysDirectory() + GAMESETTINGS_DIR "/"
                                   : File::GetUserPath(File::D_GAMESETTINGS_IDX);
    const Common::IniFile ini = LoadMergedIni(folder, m_id, m_revision);
    for (const Common::IniFile::Section& section : ini.GetSections())
    {
      for (const auto& [key, value] : section.GetValues())
      {
        const Config::Location location = IniLocationToConfigLocation(section.GetName(), key);
        // An unmapped name has already been logged by the lookup and is dropped here. Session
        // settings are refused in both directions, so a game INI can neither set nor store them.
        if (IsEmpty(location) || location.system == Config::System::Session)
          continue;
        layer.Set(location, value);
      }
    }
    // Has to follow the loop: the profile names are looked up in the layer itself, and a profile's
    // values then replace those set from the INI files for the same location.
    LoadControllerProfiles(layer);
  }

  void Save(Config::Layer& layer) override
  {
    if (GetLayer() != Config::LayerType::LocalGame)
      return;

    const std::string folder = File::GetUserPath(File::D_GAMESETTINGS_IDX);
    // Starting from the files' present contents keeps entries the layer does not hold, which would
    // be lost if a fresh INI were written.
    Common::IniFile ini = LoadMergedIni(folder, m_id, m_revision);
    for (const auto& [location, value] : layer.GetLayerMap())
    {
      if (!Config::IsSettingSaveable(location) || location.system == Config::System::Session)
        continue;
      const auto [section, key] = ConfigLocationToIniLocation(location);
      if (section.empty() && key.empty())
        continue;
      // A location without a value stands for a removed setting, so its key must leave the file
      // too.
      if (value)
        ini.GetOrCreateSection(section)->Set(key, *value);
      else
        ini.DeleteKey(section, key);
    }

    File::CreateFullPath(folder);
    const std::string escaped = Common::EscapeFileName(m_id);
    const std::string revision_file = fmt::format("{}{}r{}.ini", folder, escaped, m_revision);
    // An existing revision file is read last and overrides the general one, so changes written to
    // the general file could be hidden by it at the next load.
    ini.Save(File::Exists(revision_file) ? revision_file
                                         : fmt::format("{}{}.ini", folder, escaped));
  }

private:
  void LoadControllerProfiles(Config::Layer& layer) const
  {
    if (m_id == "00000000")
      return;
    for (const ControllerProfile& profile : kControllerProfiles)
    {
      for (const char n : std::string_view("1234"))
      {
        const std::optional<std::string> name = layer.GetText(
            {profile.system, "Controls", fmt::format("{}Profile{}", profile.key_prefix, n)});
        if (!name)
          continue;
        const std::string path = fmt::format(
            "{}Profiles/{}/{}.ini", File::GetUserPath(File::D_CONFIG_IDX), profile.folder, *name);
        // A missing profile costs only its own slot; the user is told and the remaining slots are
        // still tried.
        if (!File::Exists(path))
        {
          PanicAlertFmtT(MASTER, "{}",
                         Common::TranslateString("Selected controller profile does not exist"));
          continue;
        }
        Common::IniFile profile_ini;
        profile_ini.Load(path);
        const Common::IniFile::Section* section = profile_ini.GetSection("Profile");
        if (!section)
          continue;
        for (const auto& [key, value] : section->GetValues())
          layer.Set({profile.system, fmt::format("{}{}", profile.folder, n), key}, value);
      }
    }
  }

  // Kept unescaped; escaping happens where a file name is built from it.
  const std::string m_id;
  const u16 m_revision;
};
} // namespace

// For ID ABCD12 and revision 2 the result is A.ini, ABC.ini, ABCD12.ini, ABCD12r2.ini. The two
// prefix files apply to six-character IDs only, and an empty ID gives an empty list, so nothing is
// loaded for it.
std::vector<std::string> GameIniFileNames(const std::string& id, std::optional<u16> revision)
{
  std::vector<std::string> names;
  if (id.empty())
    return names;
  if (id.size() == 6)
  {
    names.push_back(fmt::format("{}.ini", Common::EscapeFileName(id.substr(0, 1))));
    names.push_back(fmt::format("{}.ini", Common::EscapeFileName(id.substr(0, 3))));
  }
  const std::string escaped = Common::EscapeFileName(id);
  names.push_back(fmt::format("{}.ini", escaped));
  if (revision)
    names.push_back(fmt::format("{}r{}.ini", escaped, *revision));
  return names;
}

std::pair<std::string, std::string> ConfigLocationToIniLocation(const Config::Location& location)
{
  // Legacy names are tried first here as well, so a setting is written under the same name that
  // reading resolves first.
  for (const auto& [ini_name, legacy_location] : LegacyKeys())
  {
    if (legacy_location == location)
      return ini_name;
  }
  for (const auto& [ini_section, target] : SectionAliases())
  {
    if (target.first == location.system && target.second == location.section)
      return {ini_section, location.key};
  }
  // Settings without a special name are written as system name, dot, section, the form
  // IniLocationToConfigLocation splits again.
  return {Config::GetSystemName(location.system) + "." + location.section, location.key};
}

Config::Location IniLocationToConfigLocation(const std::string& section, const std::string& key)
{
  // Must precede the alias lookup: PAL60 under [Core] would also match the Core alias and end up
  // as an Orvex setting instead of SYSCONF_IPL_E60.
  if (const auto legacy = LegacyKeys().find({section, key}); legacy != LegacyKeys().end())
    return legacy->second;
  if (const auto alias = SectionAliases().find(section); alias != SectionAliases().end())
    return {alias->second.first, alias->second.second, key};

  const std::vector<std::string> parts = Common::SplitString(section, '.');
  std::optional<Config::System> system;
  // A section without a dot, or with nothing after it, leaves the system unset and is reported
  // like an unknown system name.
  if (parts.size() >= 2 && !parts[1].empty())
    system = Config::GetSystemFromName(parts[0]);
  if (!system)
  {
    WARN_LOG_FMT(CORE, "Unknown game INI option in section {}: {}", section, key);
    return {};
  }
  return {*system, parts[1], key};
}

std::unique_ptr<Config::ConfigLayerLoader> MakeDefaultGameConfigLoader(const std::string& id,
                                                                       u16 revision)
{
  return std::make_unique<GameConfigLayerLoader>(id, revision, true);
}

std::unique_ptr<Config::ConfigLayerLoader> MakeLocalGameConfigLoader(const std::string& id,
                                                                     u16 revision)
{
  return std::make_unique<GameConfigLayerLoader>(id, revision, false);
}
} // namespace ConfigLoaders
