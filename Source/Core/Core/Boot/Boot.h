#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Common/CommonTypes.h"
#include "DiscIO/Enums.h"
#include "DiscIO/Riivolution/RiivolutionPatcher.h"
#include "DiscIO/Volume/Volume.h"
#include "DiscIO/Volume/VolumeDisc.h"

class PPCSymbolDB;

namespace Core
{
class CPUThreadGuard;
class System;
} // namespace Core

namespace IOS::HLE::FS
{
class FileSystem;
}

namespace NetPlay
{
struct NetSettings;
}

namespace PowerPC
{
struct PowerPCState;
}

// A program file the console can start without a disc. It owns the whole file.
class BootExecutableReader
{
public:
  explicit BootExecutableReader(const std::string& file_name);
  explicit BootExecutableReader(std::vector<u8> buffer);
  virtual ~BootExecutableReader();

  virtual u32 EntryPoint() const = 0;
  virtual bool IsValid() const = 0;
  virtual bool IsWii() const = 0;
  virtual bool LoadIntoMemory(Core::System& system, bool only_in_mem1 = false) const = 0;
  // True when at least one symbol was added.
  virtual bool LoadSymbols(const Core::CPUThreadGuard& guard, PPCSymbolDB& ppc_symbol_db,
                           const std::string& filename) const = 0;

protected:
  std::vector<u8> m_bytes;
};

// The per-session extras of a start.
struct BootSessionData
{
  enum class DeleteSavestateAfterBoot : u8
  {
    No,
    Yes
  };

  BootSessionData();
  BootSessionData(std::optional<std::string> savestate_path,
                  DeleteSavestateAfterBoot delete_savestate);
  BootSessionData(BootSessionData&&);
  BootSessionData& operator=(BootSessionData&&);
  ~BootSessionData();

  const std::optional<std::string>& GetSavestatePath() const { return m_savestate_path; }
  DeleteSavestateAfterBoot GetDeleteSavestate() const { return m_delete_savestate; }

  const std::vector<u64>& GetWiiSyncTitles() const { return m_wii_sync_titles; }
  const std::string& GetWiiSyncRedirectFolder() const { return m_wii_sync_redirect_folder; }
  // The temporary NAND that holds the host's Wii saves; null when none came.
  IOS::HLE::FS::FileSystem* GetWiiSyncFS() const { return m_wii_sync_fs.get(); }
  // Replaces the Wii save synchronisation data of a netplay session.
  void StoreWiiSyncData(std::unique_ptr<IOS::HLE::FS::FileSystem> fs, std::vector<u64> titles,
                        std::string redirect_folder, std::function<void()> cleanup);
  // Runs the stored clean-up, when there is one.
  void RunWiiSyncCleanup();

  const NetPlay::NetSettings* GetNetplaySettings() const { return m_netplay_settings.get(); }
  void StoreNetplaySettings(std::unique_ptr<NetPlay::NetSettings> netplay_settings);

private:
  std::optional<std::string> m_savestate_path;
  DeleteSavestateAfterBoot m_delete_savestate = DeleteSavestateAfterBoot::No;
  std::unique_ptr<IOS::HLE::FS::FileSystem> m_wii_sync_fs;
  std::vector<u64> m_wii_sync_titles;
  std::string m_wii_sync_redirect_folder;
  std::function<void()> m_wii_sync_cleanup;
  std::unique_ptr<NetPlay::NetSettings> m_netplay_settings;
};

// What the emulated console is to start. Move-only.
struct BootParameters
{
  struct DiscBoot
  {
    std::string path;
    std::unique_ptr<DiscIO::VolumeDisc> volume;
    std::vector<std::string> auto_disc_change_paths;
  };

  struct ExecutableBoot
  {
    std::string path;
    std::unique_ptr<BootExecutableReader> reader;
  };

  // A WAD file, opened as a volume.
  struct WadBoot
  {
    std::unique_ptr<DiscIO::Volume> wad;
  };

  struct NandTitleBoot
  {
    u64 id = 0;
  };

  struct IplBoot
  {
    explicit IplBoot(DiscIO::Region region_);
    IplBoot(DiscIO::Region region_, DiscBoot&& disc_);

    std::string path;
    DiscIO::Region region;
    std::optional<DiscBoot> disc;
  };

  // A FIFO log (".vxf") for the FIFO player.
  struct DffBoot
  {
    std::string dff_path;
  };

  // The index of each kind is fixed: the boot dispatches on it.
  using Parameters =
      std::variant<DiscBoot, ExecutableBoot, WadBoot, NandTitleBoot, IplBoot, DffBoot>;

  explicit BootParameters(Parameters&& parameters_, BootSessionData&& boot_session_data_ = {});
  BootParameters(BootParameters&&) = default;
  BootParameters& operator=(BootParameters&&) = default;
  ~BootParameters();

  // Boot parameters for the paths: the first is booted, all of them form the disc-change list
  // when there are several. Alerts and returns nothing when the first cannot be booted.
  static std::unique_ptr<BootParameters> GenerateFromFile(std::vector<std::string> paths,
                                                          BootSessionData boot_session_data = {});
  static std::unique_ptr<BootParameters> GenerateFromPath(std::string path,
                                                          BootSessionData boot_session_data = {});
  // The existing paths an M3U playlist names, relative to folder; empty after an alert when
  // one is missing or none is named.
  static std::vector<std::string> ReadM3U(const std::string& path, const std::string& folder);

  Parameters parameters;
  std::vector<DiscIO::Riivolution::Patch> riivolution_patches;
  BootSessionData boot_session_data;
};

// Moves the patches into a disc boot; drops them for any other kind.
void AddRiivolutionPatches(BootParameters* boot_params,
                           std::vector<DiscIO::Riivolution::Patch> riivolution_patches);

// The boot of a program: the dispatcher, the emulated boot ROM and the register set-up.
class CBoot
{
public:
  static bool BootUp(Core::System& system, const Core::CPUThreadGuard& guard,
                     std::unique_ptr<BootParameters> boot);

  // The 32-byte Wii system menu state file, state.dat.
  struct StateFlagsRecord
  {
    u32 checksum;
    u8 flags;
    u8 type;
    u8 discstate;
    u8 returnto;
    u32 unknown[6];
  };
  static_assert(sizeof(StateFlagsRecord) == 32);

  static bool BootFromParameters(Core::System& system, const Core::CPUThreadGuard& guard,
                                 BootParameters& boot);
  static bool BootExecutable(Core::System& system, const Core::CPUThreadGuard& guard,
                             const BootParameters::ExecutableBoot& executable);
  static bool BootGCIPL(Core::System& system, const Core::CPUThreadGuard& guard,
                        BootParameters::IplBoot& ipl);
  static bool LoadGCIPL(Core::System& system, const std::string& path);

  // The volume now in the drive, or null.
  static DiscIO::VolumeDisc* InsertDisc(Core::System& system,
                                        std::unique_ptr<DiscIO::VolumeDisc> disc,
                                        std::vector<std::string> auto_disc_change_paths = {});
  static void InsertDefaultDisc(Core::System& system);

  static bool RunEmulatedBS2(Core::System& system, const Core::CPUThreadGuard& guard, bool is_wii,
                             const DiscIO::VolumeDisc& volume,
                             const std::vector<DiscIO::Riivolution::Patch>& riivolution_patches);
  static bool EmulatedBS2_GC(Core::System& system, const Core::CPUThreadGuard& guard,
                             const DiscIO::VolumeDisc& volume,
                             const std::vector<DiscIO::Riivolution::Patch>& riivolution_patches);
  static bool EmulatedBS2_Wii(Core::System& system, const Core::CPUThreadGuard& guard,
                              const DiscIO::VolumeDisc& volume,
                              const std::vector<DiscIO::Riivolution::Patch>& riivolution_patches);
  static bool RunApploader(Core::System& system, const Core::CPUThreadGuard& guard, bool is_wii,
                           const DiscIO::VolumeDisc& volume,
                           const std::vector<DiscIO::Riivolution::Patch>& riivolution_patches);

  // Runs the guest function at address until it returns to address 0; false when it has not
  // returned within max_steps instructions.
  static bool RunGuestFunction(Core::System& system, u32 address, u64 max_steps);
  // Instructions an apploader function may take before the boot gives up on it.
  static constexpr u64 kApploaderStepLimit = 20'000'000;
  // Calls of the apploader's main function before the boot gives up on it.
  static constexpr u32 kApploaderMainCallLimit = 10'000;

  // Bytes of RAM from the guest address on (through any 1 GiB mirror); 0 outside RAM.
  static u64 RAMBytesAt(Core::System& system, u32 address);

  static bool DVDRead(Core::System& system, const DiscIO::VolumeDisc& volume, u64 dvd_offset,
                      u32 output_address, u32 length, const DiscIO::Partition& partition);
  static bool ReadDiscIdToRAM(Core::System& system, const DiscIO::VolumeDisc& volume,
                              u32 output_address);

  static void SetBootMSR(Core::System& system);
  static void SetBootHID(PowerPC::PowerPCState& ppc_state, bool is_wii);
  static void SetBootBATs(Core::System& system, bool is_wii);
  static void WriteGCLowMemory(Core::System& system, const Core::CPUThreadGuard& guard);

  static bool SetupWiiMemory(Core::System& system, int console_type);
  static void UpdateStateFlags(std::function<void(StateFlagsRecord*)> update_function);
  static void CreateSystemMenuDirs();
  static void ResetPlayRecord();
  static DiscIO::Region RegionFromCountryCode(char country_code);

  static bool Boot_WiiWAD(Core::System& system, const DiscIO::Volume& wad);
  static bool BootNANDTitle(Core::System& system, u64 title_id);
};
