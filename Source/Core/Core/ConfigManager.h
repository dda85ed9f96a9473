#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "Common/CommonTypes.h"
#include "DiscIO/Enums.h"

namespace Common
{
class IniFile;
}
namespace Core
{
class CPUThreadGuard;
class System;
} // namespace Core
namespace DiscIO
{
struct Partition;
class Volume;
} // namespace DiscIO
struct BootParameters;
class InputConfig;

// The running program's identity (game ID, title ID, revision, names) and the run switches
// that no settings file holds. One process-wide instance between Init and Shutdown.
struct SConfig
{
  bool m_start_paused = false;
  bool m_no_block_cache = false;
  bool m_no_block_linking = false;
  bool m_copy_wii_save_netplay = true;
  DiscIO::Region m_region = DiscIO::Region::Unknown;
  std::string m_boot_rom_path;
  std::string m_sram_path;
  std::string m_debugger_game_id;
  bool m_disc_booted_from_game_list = false;

  static SConfig& GetInstance();
  static void Init(Core::System& system);
  static void Shutdown();

  SConfig(const SConfig&) = delete;
  SConfig& operator=(const SConfig&) = delete;

  void LoadSettings();
  void LoadDefaults();

  std::string GetGameID() const;
  std::string GetGameTDBID() const;
  std::string GetTitleName() const;
  std::string GetTitleDescription() const;
  u64 GetTitleID() const;
  u16 GetRevision() const;

  void SetRunningGameMetadata(const std::string& game_id);
  void SetRunningGameMetadata(const std::string& game_id, const std::string& gametdb_id,
                              u64 title_id, u16 revision, DiscIO::Region region);
  void SetRunningGameMetadata(const DiscIO::Volume& volume, const DiscIO::Partition& partition);
  void ResetRunningGameMetadata();

  // Sets the identity, region and boot-ROM and SRAM paths of what is about to boot; false
  // when the target cannot be booted.
  bool SetPathsAndGameMetadata(Core::System& system, const BootParameters& boot);

  // A program has been set up to run.
  void OnNewTitleLoad(const Core::CPUThreadGuard& guard);
  // The system software switched to another title.
  void OnTitleChangedByES();
  // Loads a controller set with the running game's input profiles.
  bool LoadInputConfig(InputConfig& config) const;

  // "ID-" and the file name without its extension.
  static std::string MakeGameID(std::string_view file_name);

  DiscIO::Language GetCurrentLanguage(bool wii) const;
  DiscIO::Language GetLanguageAdjustedForRegion(bool wii, DiscIO::Region region) const;

  // Game INI documents of a game, later files overriding earlier ones.
  static Common::IniFile LoadDefaultGameIni(const std::string& id, std::optional<u16> revision);
  static Common::IniFile LoadLocalGameIni(const std::string& id, std::optional<u16> revision);
  static Common::IniFile LoadGameIni(const std::string& id, std::optional<u16> revision);
  Common::IniFile LoadDefaultGameIni() const;
  Common::IniFile LoadLocalGameIni() const;
  Common::IniFile LoadGameIni() const;

private:
  explicit SConfig(Core::System& system);
  ~SConfig();

  static SConfig* s_instance;

  Core::System& m_system;

  mutable std::recursive_mutex m_metadata_lock;
  std::string m_game_id;
  std::string m_gametdb_id;
  std::string m_title_name;
  std::string m_title_description;
  u64 m_title_id = 0;
  u16 m_revision = 0;
};
