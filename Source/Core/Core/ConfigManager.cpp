/*
 * Keeps the identity of the running program (IDs, revision, names) and works out from a boot
 * target which console, region and system files the run needs. SetPathsAndGameMetadata visits the
 * boot target, sets the console type first and then hands the IDs to SetRunningGameMetadata, which
 * looks up the names and adds the game's two settings layers. The identity fields are shared
 * between threads under m_metadata_lock; the getters return copies. Controller bindings and
 * textures are loaded from that identity, so it must be set before OnNewTitleLoad or
 * OnTitleChangedByES runs. Init must come before the first GetInstance.
 */
#include "Core/ConfigManager.h"

#include <set>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "Common/Assert.h"
#include "Common/Config/Config.h"
#include "Common/FileSystem/CommonPaths.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Formats/IniFile.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Text/StringUtil.h"
#include "Core/Boot/Boot.h"
#include "Core/CPUThreadGuard.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigLoaders/GameConfigLoader.h"
#include "Core/HLE/HLE.h"
#include "Core/HW/GCKeyboard.h"
#include "Core/HW/GCPad.h"
#include "Core/HW/Wiimote.h"
#include "Core/IOS/Network/WC24PatchList.h"
#include "Core/PatchEngine.h"
#include "Core/PowerPC/PPCSymbolDB.h"
#include "Core/System.h"
#include "Core/TitleDatabase.h"
#include "DiscIO/Volume/Volume.h"
#include "InputCommon/InputConfig.h"
#include "VideoCommon/FifoLog/FifoDataFile.h"
#include "VideoCommon/Textures/HiresTextures.h"

SConfig* SConfig::s_instance = nullptr;

namespace
{
// Eight characters long, so it never passes for a six-character disc ID: with title ID 0 the
// debugger ID is cleared.
constexpr const char* kNoGameID = "00000000";

// Stacks the files on top of the INI passed in. The true argument keeps what is already loaded, so
// a later file replaces only the keys it names. The result of Load is not checked, so a game
// without some of these files simply contributes nothing for them.
Common::IniFile LoadIniFiles(const std::string& folder, const std::string& id,
                             std::optional<u16> revision, Common::IniFile ini = {})
{
  for (const std::string& name : ConfigLoaders::GameIniFileNames(id, revision))
    ini.Load(folder + name, true);
  return ini;
}

// The trailing slash matters: LoadIniFiles joins folder and file name without adding a separator.
std::string SystemGameSettingsFolder()
{
  return File::GetSysDirectory() + GAMESETTINGS_DIR "/";
}

// The region whose GameCube folders serve a region: Korean units use the Japanese ones.
DiscIO::Region ToGameCubeRegion(DiscIO::Region region)
{
  return region == DiscIO::Region::NTSC_K ? DiscIO::Region::NTSC_J : region;
}

constexpr auto kRegionDevelopment = static_cast<DiscIO::Region>(5);
} // namespace

// s_instance is still null while this runs, so code reached from here must use m_system and this
// object, not GetInstance.
SConfig::SConfig(Core::System& system) : m_system(system)
{
  LoadDefaults();
  LoadSettings();
}

SConfig::~SConfig() = default;

SConfig& SConfig::GetInstance()
{
  ASSERT(s_instance);
  return *s_instance;
}

void SConfig::Init(Core::System& system)
{
  // The settings are the process's, made once at start-up for its one console.
  if (!s_instance)
    s_instance = new SConfig(system);
}

// Settings are written out before the instance goes. A second call finds a null pointer and does
// nothing, and a later Init would build a fresh instance.
void SConfig::Shutdown()
{
  if (!s_instance)
    return;
  NOTICE_LOG_FMT(BOOT, "Saving settings to {}", File::GetUserPath(File::F_MAINCONFIG_IDX));
  Config::Save();
  delete s_instance;
  s_instance = nullptr;
}

void SConfig::LoadSettings()
{
  INFO_LOG_FMT(BOOT, "Loading Settings from {}", File::GetUserPath(File::F_MAINCONFIG_IDX));
  Config::Load();
}

// Resets only the run's own state; the values held by the Config layers are untouched.
void SConfig::LoadDefaults()
{
  m_start_paused = false;
  m_system.SetIsWii(false);
  m_system.SetIsTriforce(false);
  ResetRunningGameMetadata();
}

// Returns a copy, since a reference would outlive the lock. Each getter locks on its own, so two
// calls in a row may straddle a title change.
std::string SConfig::GetGameID() const
{
  std::lock_guard lock(m_metadata_lock);
  return m_game_id;
}

std::string SConfig::GetGameTDBID() const
{
  std::lock_guard lock(m_metadata_lock);
  return m_gametdb_id;
}

std::string SConfig::GetTitleName() const
{
  std::lock_guard lock(m_metadata_lock);
  return m_title_name;
}

std::string SConfig::GetTitleDescription() const
{
  std::lock_guard lock(m_metadata_lock);
  return m_title_description;
}

u64 SConfig::GetTitleID() const
{
  std::lock_guard lock(m_metadata_lock);
  return m_title_id;
}

u16 SConfig::GetRevision() const
{
  std::lock_guard lock(m_metadata_lock);
  return m_revision;
}

// Takes the lock that the five-argument overload takes again, which works because the mutex is
// recursive.
void SConfig::SetRunningGameMetadata(const std::string& game_id)
{
  std::lock_guard lock(m_metadata_lock);
  SetRunningGameMetadata(game_id, "", 0, 0, DiscIO::Region::Unknown);
}

void SConfig::ResetRunningGameMetadata()
{
  std::lock_guard lock(m_metadata_lock);
  SetRunningGameMetadata(kNoGameID, "", 0, 0, DiscIO::Region::Unknown);
}

// The setter the other overloads end in. It compares the new identity with the old one before
// storing it, and a repeat of the same identity neither looks up the names again nor adds the
// settings layers a second time. The region plays no part in that comparison.
void SConfig::SetRunningGameMetadata(const std::string& game_id, const std::string& gametdb_id,
                                     u64 title_id, u16 revision, DiscIO::Region region)
{
  std::lock_guard lock(m_metadata_lock);
  const bool changed = !(m_game_id == game_id && m_gametdb_id == gametdb_id &&
                         m_title_id == title_id && m_revision == revision);
  m_game_id = game_id;
  m_gametdb_id = gametdb_id;
  m_title_id = title_id;
  m_revision = revision;

  // Done before the check for a change, so the debugger ID is derived again even for an unchanged
  // game. Title ID 0x0001000148414241 without a six-character game ID gives "00010001_48414241".
  if (game_id.size() == 6)
    m_debugger_game_id = game_id;
  else if (title_id != 0)
    m_debugger_game_id = fmt::format("{:08X}_{:08X}", title_id >> 32, title_id & 0xFFFFFFFF);
  else
    m_debugger_game_id.clear();

  if (!changed)
    return;

  // No program means no names to look up and no game settings to add.
  if (game_id == kNoGameID)
  {
    m_title_name.clear();
    m_title_description.clear();
    return;
  }

  (void)region;
  const Core::TitleDatabase title_database;
  // The language depends on the console type, so SetIsWii has to be called before the metadata is
  // set.
  const DiscIO::Language language = GetCurrentLanguage(m_system.IsWii());
  m_title_name = title_database.GetTitleName(m_gametdb_id, language);
  m_title_description = title_database.GetTitleDescription(m_gametdb_id, language);
  NOTICE_LOG_FMT(CORE, "Active title: {}", m_title_description);

  // The local layer follows the default one, and both are made for this exact ID and revision.
  Config::AddLayer(ConfigLoaders::MakeDefaultGameConfigLoader(game_id, revision));
  Config::AddLayer(ConfigLoaders::MakeLocalGameConfigLoader(game_id, revision));
}

void SConfig::SetRunningGameMetadata(const DiscIO::Volume& volume,
                                     const DiscIO::Partition& partition)
{
  // For the game partition the volume's own defaults are used, and the title ID is asked for
  // outside any partition. A missing title ID or revision becomes 0, and a title ID of 0 counts as
  // none when the debugger ID is chosen.
  if (partition == volume.GetGamePartition())
  {
    SetRunningGameMetadata(volume.GetGameID(), volume.GetTitleDatabaseID(),
                           volume.GetTitleID(DiscIO::PARTITION_NONE).value_or(0),
                           volume.GetRevision().value_or(0), volume.GetRegion());
  }
  else
  {
    SetRunningGameMetadata(volume.GetGameID(partition), volume.GetTitleDatabaseID(partition),
                           volume.GetTitleID(partition).value_or(0),
                           volume.GetRevision(partition).value_or(0), volume.GetRegion());
  }
}

// Returns false as soon as the target turns out to be unusable, before m_region and the two paths
// are touched. The MIOS flag and the game-list flag have been reset by then.
bool SConfig::SetPathsAndGameMetadata(Core::System& system, const BootParameters& boot)
{
  system.SetIsMIOS(false);
  m_disc_booted_from_game_list = false;

  // One overload for each kind of boot target. Each reports through the region reference and the
  // console type, and returns whether the boot can go on.
  struct SetGameMetadata
  {
    SConfig& config;
    Core::System& system;
    DiscIO::Region& region;

    bool operator()(const BootParameters::DiscBoot& disc) const
    {
      if (!disc.volume)
      {
        ERROR_LOG_FMT(BOOT, "No disc could be read from {}", disc.path);
        return false;
      }
      region = disc.volume->GetRegion();
      const DiscIO::Platform platform = disc.volume->GetVolumeType();
      // The console type comes before SetRunningGameMetadata, which reads it to pick the language
      // of the title's name.
      system.SetIsWii(platform == DiscIO::Platform::WiiDisc);
      system.SetIsTriforce(platform == DiscIO::Platform::Triforce);
      config.m_disc_booted_from_game_list = true;
      config.SetRunningGameMetadata(*disc.volume, disc.volume->GetGamePartition());
      return true;
    }

    bool operator()(const BootParameters::ExecutableBoot& executable) const
    {
      if (!executable.reader || !executable.reader->IsValid())
        return false;
      region = DiscIO::Region::Unknown;
      system.SetIsWii(executable.reader->IsWii());
      // Backslashes become slashes so that a Windows path splits the same way as the others.
      const std::string path = Common::ReplaceAll(executable.path, "\\", "/");
      std::string file_name, extension;
      Common::SplitPath(path, nullptr, &file_name, &extension);
      // MakeGameID cuts at the last dot, so the extension is put back first: "demo.v2.elf" becomes
      // "ID-demo.v2", where "demo.v2" alone would lose its ".v2".
      config.SetRunningGameMetadata(SConfig::MakeGameID(file_name + extension));
      // The setter derives the debugger ID from the game ID; the executable names its map.
      config.m_debugger_game_id = file_name;
      return true;
    }

    bool operator()(const BootParameters::WadBoot& wad) const
    {
      if (!wad.wad)
        return false;
      // No WAD can be installed to the emulated NAND yet.
      PanicAlertFmt("This title cannot be booted.");
      return false;
    }

    bool operator()(const BootParameters::NandTitleBoot&) const
    {
      // No title can be installed on the emulated NAND yet.
      PanicAlertFmt("This title cannot be booted.");
      return false;
    }

    bool operator()(const BootParameters::IplBoot& ipl) const
    {
      // The region comes from the boot request, and the game identity stays as it was.
      region = ipl.region;
      system.SetIsWii(false);
      return true;
    }

    bool operator()(const BootParameters::DffBoot& dff) const
    {
      // The header alone: the console type now, the memory sizes into the run's settings
      // before the memory is set up.
      const std::unique_ptr<FifoDataFile> log = FifoDataFile::Load(dff.dff_path, true);
      if (!log)
        return false;
      region = DiscIO::Region::NTSC_U;
      system.SetIsWii(log->GetIsWii());
      // A log recorded without a game ID of its own carries the default one, which must not be
      // taken for a real game.
      if (log->GetGameID() != FifoFileStruct::DEFAULT_GAME_ID)
        config.SetRunningGameMetadata(log->GetGameID());
      return true;
    }
  };

  DiscIO::Region region = DiscIO::Region::Unknown;
  if (!std::visit(SetGameMetadata{*this, system, region}, boot.parameters))
    return false;

  // An executable has no region, so the user's fallback decides. The Triforce check comes second
  // and therefore overrides both the disc's region and the fallback.
  if (region == DiscIO::Region::Unknown)
    region = Config::Get(Config::MAIN_FALLBACK_REGION);
  if (system.IsTriforce())
    region = kRegionDevelopment;
  m_region = region;

  // Only the boot ROM path depends on the region's folder; the SRAM path is the same for all
  // regions.
  const char* region_folder = Config::GetDirectoryForRegion(ToGameCubeRegion(region));
  m_sram_path = File::GetUserPath(File::F_GCSRAM_IDX);
  m_boot_rom_path = Config::GetBootROMPath(region_folder);
  return true;
}

namespace
{
// The packs' button textures follow the bindings of each title start; the custom-texture scan
// that comes right after finds the generated ones.
void GenerateControllerTextures(const std::string& game_id)
{
  // Most users have no such packs: no folder, nothing to scan.
  const std::string& root = File::GetUserPath(File::D_DYNAMICINPUT_IDX);
  if (!File::IsDirectory(root))
    return;
  const std::set<std::string> found = GetTextureDirectoriesWithGameId(root, game_id);
  const std::vector<std::string> folders(found.begin(), found.end());
  for (InputConfig* config : {Pad::GetConfig(), Wiimote::GetConfig(), Keyboard::GetConfig()})
    config->GenerateControllerTextures(folders, game_id);
}
} // namespace

// Taking a guard obliges the caller to hold the CPU still while maps, hooks and patches are
// changed.
void SConfig::OnNewTitleLoad(const Core::CPUThreadGuard& guard)
{
  Core::System& system = guard.GetSystem();
  system.GetPPCSymbolDB().LoadRunningProgramMap(system);
  HLE::Reload(system);
  PatchEngine::ApplyStartupPatches(system);
  IOS::HLE::WC24PatchList::Reload();
  // A Wii title's own start (OnTitleChangedByES) rescans the packs of the title it runs.
  if (!system.IsWii())
  {
    GenerateControllerTextures(GetGameID());
    HiresTexture::Update(GetGameID());
  }
}

// Bindings are reloaded first because they depend on the game ID and the generated textures depend
// on them; the texture scan comes last to pick up the result. Emulated remotes are left alone when
// a real Bluetooth adapter is passed through.
void SConfig::OnTitleChangedByES()
{
  LoadInputConfig(*Pad::GetConfig());
  LoadInputConfig(*Keyboard::GetConfig());
  if (m_system.IsWii() && !Config::Get(Config::MAIN_BLUETOOTH_PASSTHROUGH_ENABLED))
  {
    LoadInputConfig(*Wiimote::GetConfig());
  }
  GenerateControllerTextures(GetGameID());
  HiresTexture::Update(GetGameID());
}

// With no game running there are no game settings to read, so the controllers get an empty INI.
bool SConfig::LoadInputConfig(InputConfig& config) const
{
  const std::string game_id = GetGameID();
  return config.LoadConfig(game_id, game_id == kNoGameID ? Common::IniFile{} : LoadGameIni());
}

// A name without a dot is kept whole, because rfind then returns npos and substr runs to the end.
std::string SConfig::MakeGameID(std::string_view file_name)
{
  const size_t dot = file_name.rfind('.');
  return "ID-" + std::string(file_name.substr(0, dot));
}

DiscIO::Language SConfig::GetCurrentLanguage(bool wii) const
{
  u32 language;
  if (wii)
  {
    language = Config::Get(Config::SYSCONF_IPL_LNG);
  }
  else
  {
    const int gc_language = Config::Get(Config::MAIN_SELECTED_LANGUAGE);
    // The GameCube setting counts from 0 and the shared language numbers from 1: setting 0 gives
    // 1, setting 5 gives 6, and anything outside 0 to 5 gives 10.
    language = gc_language >= 6 || gc_language < 0 ? 10 : static_cast<u32>(gc_language) + 1;
  }
  if (language > static_cast<u32>(DiscIO::Language::Unknown))
    language = static_cast<u32>(DiscIO::Language::Unknown);
  return static_cast<DiscIO::Language>(language);
}

// Picks a language that the region's consoles offer. The GameCube adjustment for Japan comes
// before the override check, so English turns into Japanese there even when the user overrides
// region settings.
DiscIO::Language SConfig::GetLanguageAdjustedForRegion(bool wii, DiscIO::Region region) const
{
  const DiscIO::Language language = GetCurrentLanguage(wii);
  if (!wii)
  {
    if (region == DiscIO::Region::NTSC_K)
      region = DiscIO::Region::NTSC_J;
    if (region == DiscIO::Region::NTSC_J && language == DiscIO::Language::English)
      return DiscIO::Language::Japanese;
  }
  if (Config::Get(Config::MAIN_OVERRIDE_REGION_SETTINGS))
    return language;

  const u32 number = static_cast<u32>(language);
  switch (region)
  {
  case DiscIO::Region::NTSC_J:
    return DiscIO::Language::Japanese;
  case DiscIO::Region::NTSC_U:
    if (language == DiscIO::Language::English ||
        (wii && (language == DiscIO::Language::French || language == DiscIO::Language::Spanish)))
    {
      return language;
    }
    return DiscIO::Language::English;
  case DiscIO::Region::PAL:
    // Numbers 1 to 6 pass; Japanese, for example, falls back to English on a PAL console.
    return number >= 1 && number <= 6 ? language : DiscIO::Language::English;
  case DiscIO::Region::NTSC_K:
    return DiscIO::Language::Korean;
  default:
    return language;
  }
}

Common::IniFile SConfig::LoadDefaultGameIni(const std::string& id, std::optional<u16> revision)
{
  return LoadIniFiles(SystemGameSettingsFolder(), id, revision);
}

Common::IniFile SConfig::LoadLocalGameIni(const std::string& id, std::optional<u16> revision)
{
  return LoadIniFiles(File::GetUserPath(File::D_GAMESETTINGS_IDX), id, revision);
}

// The shipped settings serve as the base and the user's files are loaded over them, so a key
// present in both takes the user's value.
Common::IniFile SConfig::LoadGameIni(const std::string& id, std::optional<u16> revision)
{
  return LoadIniFiles(File::GetUserPath(File::D_GAMESETTINGS_IDX), id, revision,
                      LoadDefaultGameIni(id, revision));
}

Common::IniFile SConfig::LoadDefaultGameIni() const
{
  return LoadDefaultGameIni(GetGameID(), GetRevision());
}

Common::IniFile SConfig::LoadLocalGameIni() const
{
  return LoadLocalGameIni(GetGameID(), GetRevision());
}

Common::IniFile SConfig::LoadGameIni() const
{
  return LoadGameIni(GetGameID(), GetRevision());
}
