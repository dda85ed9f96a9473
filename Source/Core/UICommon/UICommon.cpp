/*
 * Sets up and tears down what the emulator's front ends share: the user folders, the
 * configuration, logging, statistics and the controller services. Folder choice works from a
 * snapshot of environment variables, so it doesn't query the environment itself. Init registers a
 * callback that reapplies path and alert settings when the configuration changes, and Shutdown
 * removes it again. The controller services have their own pair of calls, since they need a window
 * system description.
 */
#include "UICommon/UICommon.h"

#include <array>
#include <bit>
#include <locale>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Host/Environment.h"
#include "Common/Logging/LogManager.h"
#include "Common/MsgHandler.h"
#include "Core/Config/GraphicsSettings.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigLoaders/BaseConfigLoader.h"
#include "Core/ConfigManager.h"
#include "Core/Core.h"
#include "Core/CoreTiming.h"
#include "Core/FreeLookManager.h"
#include "Core/HW/GBAPad.h"
#include "Core/HW/GCKeyboard.h"
#include "Core/HW/GCPad.h"
#include "Core/HW/SystemTimers.h"
#include "Core/HW/Wiimote.h"
#include "Core/HotkeyManager.h"
#include "Core/OrvexAnalytics.h"
#include "Core/System.h"
#include "InputCommon/ControllerInterface/ControllerInterface.h"
#include "InputCommon/GCAdapter.h"
#include "VideoCommon/Backend/ConsoleServices.h"
#include "VideoCommon/Presentation/PerformanceMetrics.h"
#include "VideoCommon/Presentation/Statistics.h"

namespace UICommon
{
namespace
{
constexpr const char* kUserFolderName = "Orvex Emulator";

// Holds a value only between Init and Shutdown.
std::optional<u64> s_config_changed_callback_id;

// An empty setting leaves the current path alone instead of replacing it with an empty one.
void SetUserPathIfNotEmpty(u32 index, const std::string& path)
{
  if (!path.empty())
    File::SetUserPath(index, path);
}

void CreateUserFolders(std::initializer_list<u32> indices)
{
  for (const u32 index : indices)
    File::CreateFullPath(File::GetUserPath(index));
}

// Each root is set before its subfolders are looked up and created, so that the lookups happen
// after a configured root has taken effect. This runs on every configuration change, so it must
// tolerate folders that already exist.
void ApplyPathSettings()
{
  File::SetUserPath(File::D_WIIROOT_IDX, Config::Get(Config::MAIN_GENERAL_NAND_ROOT_PATH));

  SetUserPathIfNotEmpty(File::D_LOAD_IDX, Config::Get(Config::MAIN_GENERAL_LOAD_PATH));
  CreateUserFolders({File::D_HIRESTEXTURES_IDX, File::D_RIIVOLUTION_IDX, File::D_GRAPHICSMOD_IDX,
                     File::D_DYNAMICINPUT_IDX});

  SetUserPathIfNotEmpty(File::D_DUMP_IDX, Config::Get(Config::MAIN_GENERAL_DUMP_PATH));
  CreateUserFolders({File::D_DUMPAUDIO_IDX, File::D_DUMPDSP_IDX, File::D_DUMPSSL_IDX,
                     File::D_DUMPFRAMES_IDX, File::D_DUMPOBJECTS_IDX, File::D_DUMPTEXTURES_IDX,
                     File::D_DUMPDEBUG_IDX, File::D_DUMPDEBUG_BRANCHWATCH_IDX,
                     File::D_DUMPDEBUG_JITBLOCKS_IDX});

  SetUserPathIfNotEmpty(File::D_RESOURCEPACK_IDX,
                        Config::Get(Config::MAIN_GENERAL_RESOURCE_PACK_PATH));
  // The setting is used as a folder prefix, so a slash is added; for an empty setting that would
  // yield "/", hence the test.
  if (const std::string wfs = Config::Get(Config::MAIN_GENERAL_WFS_PATH); !wfs.empty())
    File::SetUserPath(File::D_WFSROOT_IDX, wfs + "/");

  File::SetUserPath(File::F_WIISDCARDIMAGE_IDX, Config::Get(Config::MAIN_WII_SD_CARD_IMAGE_PATH));
  File::SetUserPath(File::D_WIISDCARDSYNCFOLDER_IDX,
                    Config::Get(Config::MAIN_WII_SD_CARD_SYNC_FOLDER_PATH));
  CreateUserFolders({File::D_WIISDCARDSYNCFOLDER_IDX});
}

// The environment's locale, or the classic one when the environment names none installed.
std::locale UserLocale()
{
  try
  {
    return std::locale("");
  }
  catch (const std::runtime_error&)
  {
    return std::locale::classic();
  }
}

void ApplyAlertSettings()
{
  Common::SetAlertsEnabled(Config::Get(Config::MAIN_INTERFACE_USE_PANIC_HANDLERS));
  Common::SetAbortOnPanicAlert(Config::Get(Config::MAIN_INTERFACE_ABORT_ON_PANIC_ALERT));
}
} // namespace

// A variable that is unset becomes nullopt, while one set to nothing stays an empty string. The
// values are returned in the order of the struct's fields.
UserFolderEnvironment ReadUserFolderEnvironment(const Common::Environment& environment)
{
  const auto read = [&environment](const char* name) -> std::optional<std::string>
  {
    const char* value = environment.Get(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  };
  return {read("LOCALAPPDATA"), read("XDG_DATA_HOME"), read("HOME")};
}

// XDG_DATA_HOME wins over HOME: with only HOME=/home/u the result is /home/u/.local/share. With
// absolute_only, a relative or empty value is passed over as if it were unset; without it, any
// value that is set counts.
std::optional<std::filesystem::path> GetDataHome(const UserFolderEnvironment& folders,
                                                 bool absolute_only)
{
  const auto counts = [absolute_only](const std::optional<std::string>& value)
  { return value && (!absolute_only || value->starts_with('/')); };
  if (counts(folders.xdg_data_home))
    return std::filesystem::path(*folders.xdg_data_home);
  if (counts(folders.home))
    return std::filesystem::path(*folders.home) / ".local" / "share";
  return std::nullopt;
}

// A custom path takes precedence over everything else and is created at once.
void SetUserDirectory(std::string custom_path, const UserFolderEnvironment& folders)
{
  if (!custom_path.empty())
  {
    File::CreateFullPath(custom_path + "/");
    File::SetUserPath(File::D_USER_IDX, std::move(custom_path));
    return;
  }

  const std::string exe_folder = File::GetExeDirectory();
  // The per-user application-data folder of this platform: the XDG data home.
  const std::optional<std::filesystem::path> app_data = GetDataHome(folders, true);
  std::string user_path;
  // A portable.txt beside the executable keeps the user data there, and so does the lack of a
  // usable data home. Otherwise a data home of /home/u/.local/share gives
  // "/home/u/.local/share/Orvex Emulator/".
  if (File::Exists(exe_folder + "/portable.txt") || !app_data)
    user_path = exe_folder + "/User/";
  else
    user_path = app_data->string() + "/" + kUserFolderName + "/";
  File::SetUserPath(File::D_USER_IDX, std::move(user_path));
}

void Init(Core::System& system)
{
  Config::Init();
  // Registered before the base layer is added, so that changes reported from then on reach it.
  // Init doesn't call ApplyPathSettings itself, so the paths depend on this callback.
  s_config_changed_callback_id = Config::AddConfigChangedCallback(
      []
      {
        ApplyPathSettings();
        ApplyAlertSettings();
      });
  Config::AddLayer(ConfigLoaders::MakeBaseConfigLoader());

  // Texture dumping is turned off at each start, whatever the last session left behind.
  Config::SetBaseOrCurrent(Config::GFX_DUMP_TEXTURES, false);
  Config::Save();

  SConfig::Init(system);
  Common::Log::LogManager::Init();
  ApplyAlertSettings();
  // The usage report's per-frame sample; the system timers keep no speed estimate yet, so the
  // speed is the performance metrics' measured one.
  g_stats.Init(
      [](VideoCommon::ConsoleServices& console, u32 num_prims, u32 num_draw_calls)
      {
        OrvexAnalytics::Instance().AddPerformanceSample(
            {console.GetPerformanceMetrics().GetSpeed(), num_prims, num_draw_calls});
      });
}

void Shutdown()
{
  g_stats.Shutdown();
  // The callback goes before the layers are cleared, so that teardown can't set paths or create
  // folders from a half-dismantled configuration. Resetting the ID keeps a second Shutdown from
  // removing it twice.
  if (s_config_changed_callback_id)
  {
    Config::RemoveConfigChangedCallback(*s_config_changed_callback_id);
    s_config_changed_callback_id.reset();
  }
  Common::Log::LogManager::Shutdown();
  SConfig::Shutdown();
  Config::ClearLayers();
}

// The controller interface comes first because the emulated devices set up after it build on it;
// ShutdownControllerServices closes it last for the same reason.
void InitControllerServices(const WindowSystemInfo& wsi)
{
  g_controller_interface.Initialize(wsi);
  // The hooks look up the system when they are called, not now, so they follow the current
  // emulation state. There is no game time until the core has got past starting. Ticks are paired
  // with their rate, so 3000 ticks at 1000 per second stand for 3 seconds.
  GCAdapter::Init({.game_time = []() -> std::optional<GCAdapter::EmulationHooks::GameTime>
                   {
                     Core::System& system = Core::System::GetInstance();
                     const Core::State state = Core::GetState(system);
                     if (state == Core::State::Uninitialized || state == Core::State::Starting)
                       return std::nullopt;
                     return GCAdapter::EmulationHooks::GameTime{
                         static_cast<u64>(system.GetCoreTiming().GetTicks()),
                         system.GetSystemTimers().GetTicksPerSecond()};
                   },
                   .wants_determinism = [] { return Core::WantsDeterminism(); }});
  Pad::Initialize();
  Pad::InitializeGBA();
  Keyboard::Initialize();
  Wiimote::Initialize(Core::System::GetInstance(),
                      Wiimote::InitializeMode::DO_NOT_WAIT_FOR_WIIMOTES);
  HotkeyManager::Initialize();
  FreeLook::Initialize();
}

void ShutdownControllerServices()
{
  GCAdapter::Shutdown();
  Pad::Shutdown();
  Pad::ShutdownGBA();
  Keyboard::Shutdown();
  Wiimote::Shutdown();
  HotkeyManager::Shutdown();
  FreeLook::Shutdown();
  g_controller_interface.Shutdown();
}

// Each unit covers ten bits, so the highest set bit picks it: 1536 has bit 10 as its highest, 10 /
// 10 selects KiB, and 1536 / 1024 prints as 1.5 KiB with one decimal. 1023 stops at bit 9 and
// stays in B. Zero is treated as 1 for the choice of unit only, and still prints as 0.
std::string FormatSize(u64 bytes, int decimals)
{
  // Bit 63 gives index 6, so seven units cover the whole u64 range.
  static constexpr std::array<const char*, 7> units{"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  const int highest_bit = 63 - std::countl_zero(bytes == 0 ? u64{1} : bytes);
  const int unit = highest_bit / 10;
  // The shift reaches 60 for EiB, so the 1 has to be a u64.
  const double value = static_cast<double>(bytes) / static_cast<double>(u64{1} << (10 * unit));
  // The L option takes the decimal separator from the user's locale.
  return fmt::format(UserLocale(), "{:.{}Lf} {}", value, decimals,
                     Common::TranslateString(units[unit]));
}
} // namespace UICommon
