/*
 * Prepares configuration for one boot, starts the core with it, and later takes that configuration
 * away again. BootCore rejects unusable input, then layers netplay, region and hardware settings
 * over the user's own, initialises the system, and for Wii writes the settings to SYSCONF before
 * calling Core::Init. The overrides go into the current-run and netplay layers rather than the
 * base layer, which lets RestoreConfig undo them by dropping layers.
 */
#include "Core/BootManager.h"

#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "Common/Config/Config.h"
#include "Common/FileSystem/CommonPaths.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Host/WindowSystemInfo.h"
#include "Common/MsgHandler.h"
#include "Core/Boot/Boot.h"
#include "Core/Config/GraphicsSettings.h"
#include "Core/Config/MainSettings.h"
#include "Core/Config/NetPlaySettings.h"
#include "Core/ConfigLoaders/BaseConfigLoader.h"
#include "Core/ConfigLoaders/NetPlayConfigLoader.h"
#include "Core/ConfigManager.h"
#include "Core/Core.h"
#include "Core/Movie.h"
#include "Core/NetPlayEntryPoints.h"
#include "Core/System.h"
#include "Core/WiiRoot.h"

namespace BootManager
{
namespace
{
// The media board's EXI baseboard and serial device numbers.
constexpr int kEXIDeviceBaseboard = 6;
constexpr int kSIDeviceMediaBoard = 11;

// Writes a 32-bit setting into the current-run layer as "0x{:08x}" text.
void SetCurrentU32(const Config::Info<u32>& info, u32 value)
{
  // The text is compared, not the number, and an unset value never matches. Returning early when
  // nothing changes avoids a needless change notification. A value of 49 is stored as
  // "0x00000031".
  const std::string text = fmt::format("0x{:08x}", value);
  std::optional<std::string> old_text;
  Config::GetLayerText(Config::LayerType::CurrentRun, info.GetLocation(), &old_text);
  if (old_text == text)
    return;
  Config::SetLayerText(Config::LayerType::CurrentRun, info.GetLocation(), text);
  Config::OnConfigChanged();
}

// Picks one country to stand for each region; 0 means there is none, and BootCore then leaves the
// setting alone. Each code returned must map back to the same region in RegionForCountryCode, or a
// corrected setting would still count as a mismatch.
u32 CountryCodeForRegion(DiscIO::Region region)
{
  switch (region)
  {
  case DiscIO::Region::NTSC_J:
    return 1;
  case DiscIO::Region::NTSC_U:
    return 49;
  case DiscIO::Region::PAL:
    return 108;
  case DiscIO::Region::NTSC_K:
    return 136;
  default:
    return 0;
  }
}

// Classifies by number range, so gaps such as 55 come out as Unknown and never match a known
// region.
DiscIO::Region RegionForCountryCode(u32 country)
{
  if (country == 1)
    return DiscIO::Region::NTSC_J;
  if (country == 136)
    return DiscIO::Region::NTSC_K;
  if (country >= 8 && country <= 52)
    return DiscIO::Region::NTSC_U;
  if (country >= 64 && country <= 121)
    return DiscIO::Region::PAL;
  return DiscIO::Region::Unknown;
}

bool IsNTSC(DiscIO::Region region)
{
  return region == DiscIO::Region::NTSC_J || region == DiscIO::Region::NTSC_U ||
         region == DiscIO::Region::NTSC_K;
}

// Clears cards left from earlier playback so that a movie recorded from a clear save starts from
// one again. It acts on GameCube-side movies that carry their own configuration, and only for
// slots the movie uses.
void DeleteMovieMemcards(Core::System& system)
{
  const Movie::MovieManager& movie = system.GetMovie();
  if (!movie.IsPlayingInput() || !movie.IsConfigSaved() || system.IsWii())
    return;
  const std::string folder = File::GetUserPath(File::D_GCUSER_IDX);
  for (int slot = 0; slot < 2; ++slot)
  {
    if (!movie.IsUsingMemcard(slot) || !movie.IsStartingFromClearSave())
      continue;
    const std::string file = fmt::format("{}Movie{}.raw", folder, slot == 0 ? "A" : "B");
    if (File::Exists(file))
      File::Delete(file);
    // Both slots share this directory, so the second pass may find it already gone.
    if (File::IsDirectory(folder + "Movie"))
      File::DeleteDirRecursively(folder + "Movie");
  }
}
} // namespace

bool BootCore(Core::System& system, std::unique_ptr<BootParameters> boot,
              const WindowSystemInfo& wsi)
{
  if (!boot)
    return false;

  // Runs before any setting is touched, so a bad executable leaves the configuration as it was.
  // Other kinds of boot pass straight through.
  if (const auto* executable = std::get_if<BootParameters::ExecutableBoot>(&boot->parameters);
      executable && (!executable->reader || !executable->reader->IsValid()))
  {
    PanicAlertFmtT(MASTER, "\"{0}\" is not a valid DOL or ELF executable.", executable->path);
    return false;
  }

  SConfig& config = SConfig::GetInstance();
  if (!config.SetPathsAndGameMetadata(system, *boot))
    return false;

  DeleteMovieMemcards(system);

  if (NetPlay::IsNetPlayRunning())
  {
    const NetPlay::NetSettings* netplay_settings = boot->boot_session_data.GetNetplaySettings();
    if (netplay_settings == nullptr)
      return false;
    // Added ahead of the Config::Get calls below so that they already see the session's settings.
    Config::AddLayer(ConfigLoaders::MakeNetPlayConfigLoader(*netplay_settings));
    config.m_copy_wii_save_netplay = netplay_settings->sync_saves;
  }

  const DiscIO::Region region = config.m_region;
  if (!Config::Get(Config::MAIN_OVERRIDE_REGION_SETTINGS))
  {
    Config::SetCurrent(Config::MAIN_SELECTED_LANGUAGE,
                       static_cast<int>(DiscIO::ToGameCubeLanguage(
                           config.GetLanguageAdjustedForRegion(false, region))));
    if (system.IsWii())
    {
      const u32 language = static_cast<u32>(config.GetLanguageAdjustedForRegion(true, region));
      if (Config::Get(Config::SYSCONF_IPL_LNG) != language)
        SetCurrentU32(Config::SYSCONF_IPL_LNG, language);
      const u32 country = CountryCodeForRegion(region);
      // A country that already belongs to the disc's region is kept. For a PAL disc, 110 stays as
      // it is, while 49 is an NTSC_U code and is replaced by 108.
      if (country != 0 && RegionForCountryCode(Config::Get(Config::SYSCONF_IPL_SADR)) != region)
        SetCurrentU32(Config::SYSCONF_IPL_SADR, country);
    }
  }

  // Stands outside the override test above, so it applies even when the user overrides the region
  // settings.
  if (system.IsWii() && IsNTSC(region) && Config::Get(Config::SYSCONF_IPL_E60))
    Config::SetCurrent(Config::SYSCONF_IPL_E60, false);

  if (!boot->riivolution_patches.empty())
    Config::SetCurrent(Config::MAIN_FAST_DISC_SPEED, true);

  // Each default is applied only while the setting still comes from the base layer; a value set by
  // a higher layer, such as a game's own configuration, is left in place.
  if (system.IsTriforce())
  {
    if (Config::GetActiveLayerForConfig(Config::MAIN_SERIAL_PORT1.GetLocation()) ==
        Config::LayerType::Base)
    {
      Config::SetCurrent(Config::MAIN_SERIAL_PORT1, kEXIDeviceBaseboard);
    }
    const Config::Info<int>& si_device = Config::GetInfoForSIDevice(0);
    if (Config::GetActiveLayerForConfig(si_device.GetLocation()) == Config::LayerType::Base)
      Config::SetCurrent(si_device, kSIDeviceMediaBoard);
    if (Config::GetActiveLayerForConfig(Config::GFX_SUGGESTED_ASPECT_RATIO.GetLocation()) ==
        Config::LayerType::Base)
    {
      Config::SetCurrent(Config::GFX_SUGGESTED_ASPECT_RATIO, 2);
    }
  }

  system.Initialize();
  // Settles the determinism question first, because the choice of Wii root and the SYSCONF write
  // below both ask for the answer.
  Core::UpdateWantDeterminism(system, true);
  ConfigLoaders::TransferSYSCONFControlToGuest();

  if (system.IsWii())
  {
    Core::InitializeWiiRoot(Core::WantsDeterminism());
    if (!Core::WantsDeterminism())
    {
      ConfigLoaders::SaveToSYSCONF(Config::LayerType::Active, false);
    }
    else
    {
      // In a deterministic run the predicate holds only for settings whose active layer ranks
      // above LocalGame, so personal base or per-game values are not picked out.
      ConfigLoaders::SaveToSYSCONF(
          Config::LayerType::Active, false,
          [](const Config::Location& location)
          { return Config::GetActiveLayerForConfig(location) > Config::LayerType::LocalGame; });
    }
  }

  // A GameCube disc goes through the IPL unless that is skipped. The disc and session data are
  // moved into the new parameters, so boot must not be used after this point.
  if (!system.IsWii() && !Config::Get(Config::MAIN_SKIP_IPL) &&
      std::holds_alternative<BootParameters::DiscBoot>(boot->parameters))
  {
    auto ipl = std::make_unique<BootParameters>(
        BootParameters::IplBoot(region,
                                std::move(std::get<BootParameters::DiscBoot>(boot->parameters))),
        std::move(boot->boot_session_data));
    return Core::Init(system, std::move(ipl), wsi);
  }
  return Core::Init(system, std::move(boot), wsi);
}

void RestoreConfig()
{
  // Goes first, while the layers from the finished run are still present; the calls below remove
  // them.
  ConfigLoaders::TransferSYSCONFControlFromGuest(true);
  Config::ClearCurrentRunLayer();
  Config::RemoveLayer(Config::LayerType::Movie);
  Config::RemoveLayer(Config::LayerType::NetPlay);
  Config::RemoveLayer(Config::LayerType::DefaultGame);
  Config::RemoveLayer(Config::LayerType::LocalGame);
  SConfig::GetInstance().ResetRunningGameMetadata();
}
} // namespace BootManager
