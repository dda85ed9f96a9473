#include "Core/Config/MainSettings.h"

#include <string_view>

#include <fmt/format.h>

#include "Common/Assert.h"
#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Host/CPUDetect.h"
#include "Common/Logging/Log.h"
#include "Common/Text/StringUtil.h"
#include "Common/Version.h"
#include "Core/Config/DefaultLocale.h"

namespace Config
{
namespace
{
// Jit64 is the default core on this x86-64 host.
PowerPC::CPUCore DefaultCPUCore()
{
  return static_cast<PowerPC::CPUCore>(1);
}

// The configuration name of the first video backend the runner lists, the default renderer. The
// definitions are built before the program fills the list, so the name is written here.
std::string DefaultGFXBackend()
{
  return "Vulkan";
}

bool HostHasFMA()
{
  return Common::CPUInfo().bFMA;
}

std::string DefaultTriforceIPRedirections()
{
  static constexpr std::array<std::string_view, 12> rules{
      "192.168.29.150:5000-5008=127.0.0.1:5000-5008 MarioKart Seat #1 Static",
      "192.168.29.151:5000-5008=127.0.0.1:5010-5018 MarioKart Seat #2 Static",
      "192.168.29.152:5000-5008=127.0.0.1:5020-5028 MarioKart Seat #3 Static",
      "192.168.29.153:5000-5008=127.0.0.1:5030-5038 MarioKart Seat #4 Static",
      "192.168.29.150=127.0.0.1:50000-50999 MarioKart Seat #1 Ephemeral",
      "192.168.29.151=127.0.0.1:51000-51999 MarioKart Seat #2 Ephemeral",
      "192.168.29.152=127.0.0.1:52000-52999 MarioKart Seat #3 Ephemeral",
      "192.168.29.153=127.0.0.1:53000-53999 MarioKart Seat #4 Ephemeral",
      "192.168.29.104-107=127.0.0.1 MarioKart namcam2",
      "192.168.11.0/24=127.0.0.1 CyCraft",
      "192.168.13.0/24=127.0.0.1 The Key of Avalon",
      "192.168.150.0/24=127.0.0.1 ALL.Net",
  };
  std::string joined;
  for (std::string_view rule : rules)
  {
    if (!joined.empty())
      joined += ',';
    joined += rule;
  }
  return joined;
}

constexpr const char* kDefaultBuiltinDNS = "1.1.1.1";
constexpr const char* kDefaultTraversalServer = "traversal.orvex.org";
constexpr const char* kDefaultIndexServer = "https://lobby.orvex.org";
// Answers a GET of its root with the caller's public IPv4 address as text.
constexpr const char* kDefaultExternalAddressServer = "https://ip.orvex.org";
} // namespace

const Info<bool> MAIN_SKIP_IPL{{System::Orvex, "Core", "SkipIPL"}, true};
const Info<PowerPC::CPUCore> MAIN_CPU_CORE{{System::Orvex, "Core", "CPUCore"}, DefaultCPUCore()};
const Info<bool> MAIN_JIT_FOLLOW_BRANCH{{System::Orvex, "Core", "JITFollowBranch"}, true};
const Info<bool> MAIN_FASTMEM{{System::Orvex, "Core", "Fastmem"}, true};
const Info<bool> MAIN_PAGE_TABLE_FASTMEM{{System::Orvex, "Core", "PageTableFastmem"}, true};
const Info<bool> MAIN_FASTMEM_ARENA{{System::Orvex, "Core", "FastmemArena"}, true};
const Info<bool> MAIN_LARGE_ENTRY_POINTS_MAP{{System::Orvex, "Core", "LargeEntryPointsMap"}, true};
const Info<bool> MAIN_ACCURATE_CPU_CACHE{{System::Orvex, "Core", "AccurateCPUCache"}, false};
const Info<bool> MAIN_DSPHLE{{System::Orvex, "Core", "DSPHLE"}, true};
const Info<int> MAIN_MAX_FALLBACK{{System::Orvex, "Core", "MaxFallback"}, 100};
const Info<int> MAIN_TIMING_VARIANCE{{System::Orvex, "Core", "TimingVariance"}, 40};
const Info<bool> MAIN_CORRECT_TIME_DRIFT{{System::Orvex, "Core", "CorrectTimeDrift"}, false};
const Info<bool> MAIN_RUSH_FRAME_PRESENTATION{{System::Orvex, "Core", "RushFramePresentation"},
                                              false};
const Info<bool> MAIN_SMOOTH_EARLY_PRESENTATION{{System::Orvex, "Core", "SmoothEarlyPresentation"},
                                                false};
const Info<bool> MAIN_CPU_THREAD{{System::Orvex, "Core", "CPUThread"}, false};
const Info<bool> MAIN_LOAD_GAME_INTO_MEMORY{{System::Orvex, "Core", "LoadGameIntoMemory"}, false};
const Info<bool> MAIN_SYNC_ON_SKIP_IDLE{{System::Orvex, "Core", "SyncOnSkipIdle"}, true};
const Info<std::string> MAIN_DEFAULT_ISO{{System::Orvex, "Core", "DefaultISO"}, ""};
const Info<int> MAIN_SELECTED_LANGUAGE{{System::Orvex, "Core", "SelectedLanguage"}, 0};
const Info<bool> MAIN_OVERRIDE_REGION_SETTINGS{{System::Orvex, "Core", "OverrideRegionSettings"},
                                               false};
const Info<bool> MAIN_MMU{{System::Orvex, "Core", "MMU"}, false};
const Info<bool> MAIN_PAUSE_ON_PANIC{{System::Orvex, "Core", "PauseOnPanic"}, false};
const Info<int> MAIN_BB_DUMP_PORT{{System::Orvex, "Core", "BBDumpPort"}, -1};
const Info<bool> MAIN_SYNC_GPU{{System::Orvex, "Core", "SyncGPU"}, false};
const Info<int> MAIN_SYNC_GPU_MAX_DISTANCE{{System::Orvex, "Core", "SyncGpuMaxDistance"}, 200000};
const Info<int> MAIN_SYNC_GPU_MIN_DISTANCE{{System::Orvex, "Core", "SyncGpuMinDistance"}, -200000};
const Info<float> MAIN_SYNC_GPU_OVERCLOCK{{System::Orvex, "Core", "SyncGpuOverclock"}, 1.0f};
const Info<bool> MAIN_FAST_DISC_SPEED{{System::Orvex, "Core", "FastDiscSpeed"}, false};
const Info<bool> MAIN_LOW_DCBZ_HACK{{System::Orvex, "Core", "LowDCBZHack"}, false};
const Info<bool> MAIN_FLOAT_EXCEPTIONS{{System::Orvex, "Core", "FloatExceptions"}, false};
const Info<bool> MAIN_DIV_BY_ZERO_EXCEPTIONS{{System::Orvex, "Core", "DivByZeroExceptions"}, false};
const Info<bool> MAIN_FPRF{{System::Orvex, "Core", "FPRF"}, false};
const Info<bool> MAIN_ACCURATE_NANS{{System::Orvex, "Core", "AccurateNaNs"}, false};
const Info<bool> MAIN_ACCURATE_FMADDS{{System::Orvex, "Core", "AccurateFmadds"}, true};
const Info<bool> MAIN_DISABLE_ICACHE{{System::Orvex, "Core", "DisableICache"}, false};
const Info<float> MAIN_EMULATION_SPEED{{System::Orvex, "Core", "EmulationSpeed"}, 1.0f};
const Info<bool> MAIN_PRECISION_FRAME_TIMING{{System::Orvex, "Core", "PrecisionFrameTiming"}, true};
const Info<float> MAIN_OVERCLOCK{{System::Orvex, "Core", "Overclock"}, 1.0f};
const Info<bool> MAIN_OVERCLOCK_ENABLE{{System::Orvex, "Core", "OverclockEnable"}, false};
const Info<float> MAIN_VI_OVERCLOCK{{System::Orvex, "Core", "VIOverclock"}, 1.0f};
const Info<bool> MAIN_VI_OVERCLOCK_ENABLE{{System::Orvex, "Core", "VIOverclockEnable"}, false};
const Info<bool> MAIN_RAM_OVERRIDE_ENABLE{{System::Orvex, "Core", "RAMOverrideEnable"}, false};
const Info<u32> MAIN_MEM1_SIZE{{System::Orvex, "Core", "MEM1Size"}, 25165824};
const Info<u32> MAIN_MEM2_SIZE{{System::Orvex, "Core", "MEM2Size"}, 67108864};
const Info<std::string> MAIN_GFX_BACKEND{{System::Orvex, "Core", "GFXBackend"},
                                         DefaultGFXBackend()};
const Info<int> MAIN_HSP_DEVICE{{System::Orvex, "Core", "HSPDevice"}, 0};
const Info<u32> MAIN_ARAM_EXPANSION_SIZE{{System::Orvex, "Core", "ARAMExpansionSize"}, 4194304};
const Info<std::string> MAIN_GPU_DETERMINISM_MODE{{System::Orvex, "Core", "GPUDeterminismMode"},
                                                  "auto"};
const Info<int> MAIN_OVERRIDE_BOOT_IOS{{System::Orvex, "Core", "OverrideBootIOS"}, -1};
const Info<std::string> MAIN_PERF_MAP_DIR{{System::Orvex, "Core", "PerfMapDir"}, ""};
const Info<bool> MAIN_ENABLE_CUSTOM_RTC{{System::Orvex, "Core", "EnableCustomRTC"}, false};
const Info<u32> MAIN_CUSTOM_RTC_VALUE{{System::Orvex, "Core", "CustomRTCValue"}, 946684800};
const Info<DiscIO::Region> MAIN_FALLBACK_REGION{{System::Orvex, "Core", "FallbackRegion"},
                                                GetDefaultRegion()};
const Info<bool> MAIN_AUTO_DISC_CHANGE{{System::Orvex, "Core", "AutoDiscChange"}, false};

const Info<bool> MAIN_DPL2_DECODER{{System::Orvex, "Core", "DPL2Decoder"}, false};
const Info<int> MAIN_DPL2_QUALITY{{System::Orvex, "Core", "DPL2Quality"}, 2};
const Info<int> MAIN_AUDIO_LATENCY{{System::Orvex, "Core", "AudioLatency"}, 20};
const Info<int> MAIN_AUDIO_BUFFER_SIZE{{System::Orvex, "Core", "AudioBufferSize"}, 80};
const Info<bool> MAIN_AUDIO_FILL_GAPS{{System::Orvex, "Core", "AudioFillGaps"}, true};
const Info<bool> MAIN_AUDIO_PRESERVE_PITCH{{System::Orvex, "Core", "AudioPreservePitch"}, false};
const Info<std::string> MAIN_MEMCARD_A_PATH{{System::Orvex, "Core", "MemcardAPath"}, ""};
const Info<std::string> MAIN_MEMCARD_B_PATH{{System::Orvex, "Core", "MemcardBPath"}, ""};
const Info<std::string> MAIN_AGP_CART_A_PATH{{System::Orvex, "Core", "AgpCartAPath"}, ""};
const Info<std::string> MAIN_AGP_CART_B_PATH{{System::Orvex, "Core", "AgpCartBPath"}, ""};
const Info<std::string> MAIN_GCI_FOLDER_A_PATH{{System::Orvex, "Core", "GCIFolderAPath"}, ""};
const Info<std::string> MAIN_GCI_FOLDER_B_PATH{{System::Orvex, "Core", "GCIFolderBPath"}, ""};
const Info<std::string> MAIN_GCI_FOLDER_A_PATH_OVERRIDE{
    {System::Orvex, "Core", "GCIFolderAPathOverride"}, ""};
const Info<std::string> MAIN_GCI_FOLDER_B_PATH_OVERRIDE{
    {System::Orvex, "Core", "GCIFolderBPathOverride"}, ""};
const Info<int> MAIN_MEMORY_CARD_SIZE{{System::Orvex, "Core", "MemoryCardSize"}, -1};
const Info<int> MAIN_SLOT_A{{System::Orvex, "Core", "SlotA"}, 8};
const Info<int> MAIN_SLOT_B{{System::Orvex, "Core", "SlotB"}, 255};
const Info<int> MAIN_SERIAL_PORT1{{System::Orvex, "Core", "SerialPort1"}, 255};
const Info<int> MAIN_SERIAL_PORT2{{System::Orvex, "Core", "SerialPort2"}, 255};
const Info<std::string> MAIN_BBA_MAC{{System::Orvex, "Core", "BBA_MAC"}, ""};
const Info<std::string> MAIN_BBA_TAP_DEVICE{{System::Orvex, "Core", "BBA_TAP_DEVICE"}, "tap0"};
const Info<std::string> MAIN_BBA_XLINK_IP{{System::Orvex, "Core", "BBA_XLINK_IP"}, "127.0.0.1"};
const Info<bool> MAIN_BBA_XLINK_CHAT_OSD{{System::Orvex, "Core", "BBA_XLINK_CHAT_OSD"}, true};
const Info<std::string> MAIN_BBA_BUILTIN_DNS{{System::Orvex, "Core", "BBA_BUILTIN_DNS"},
                                             kDefaultBuiltinDNS};
const Info<std::string> MAIN_BBA_TAPSERVER_DESTINATION{
    {System::Orvex, "Core", "BBA_TAPSERVER_DESTINATION"}, "/tmp/orvex-tap"};
const Info<std::string> MAIN_MODEM_TAPSERVER_DESTINATION{
    {System::Orvex, "Core", "MODEM_TAPSERVER_DESTINATION"}, "/tmp/orvex-modem-tap"};
const Info<std::string> MAIN_BBA_BUILTIN_IP{{System::Orvex, "Core", "BBA_BUILTIN_IP"}, ""};
const Info<bool> MAIN_WII_SD_CARD_ALLOW_WRITES{{System::Orvex, "Core", "WiiSDCardAllowWrites"},
                                               true};
const Info<bool> MAIN_ENABLE_SAVE_STATES{{System::Orvex, "Core", "EnableSaveStates"}, false};
const Info<bool> MAIN_REAL_WII_REMOTE_REPEAT_REPORTS{
    {System::Orvex, "Core", "RealWiiRemoteRepeatReports"}, true};
const Info<bool> MAIN_ENABLE_WII_LINK{{System::Orvex, "Core", "EnableWiiLink"}, false};
const Info<std::string> MAIN_WII_NUS_SHOP_URL{{System::Orvex, "Core", "WiiNusShopUrl"}, ""};
const Info<std::string> MAIN_WC24_ACCOUNT_HOST{{System::Orvex, "WiiConnect24", "AccountHost"}, ""};
const Info<std::string> MAIN_WC24_CHECK_HOST{{System::Orvex, "WiiConnect24", "CheckHost"}, ""};
const Info<std::string> MAIN_WC24_MAIL_HOST{{System::Orvex, "WiiConnect24", "MailHost"}, ""};
const Info<std::string> MAIN_TRIFORCE_IP_REDIRECTIONS{
    {System::Orvex, "Core", "TriforceIPRedirections"}, DefaultTriforceIPRedirections()};
const Info<bool> MAIN_WIIMOTE_AUDIO_ROUTING_ENABLED{
    {System::Orvex, "Core", "WiimoteAudioRoutingEnabled"}, false};
const std::array<Info<bool>, 4> MAIN_WIIMOTE_AUDIO_OUTPUT_ENABLED{
    Info<bool>{{System::Orvex, "Core", "Wiimote1AudioOutputEnabled"}, false},
    Info<bool>{{System::Orvex, "Core", "Wiimote2AudioOutputEnabled"}, false},
    Info<bool>{{System::Orvex, "Core", "Wiimote3AudioOutputEnabled"}, false},
    Info<bool>{{System::Orvex, "Core", "Wiimote4AudioOutputEnabled"}, false},
};
const std::array<Info<std::string>, 4> MAIN_WIIMOTE_AUDIO_OUTPUT_DEVICE{
    Info<std::string>{{System::Orvex, "Core", "Wiimote1AudioOutputDevice"}, ""},
    Info<std::string>{{System::Orvex, "Core", "Wiimote2AudioOutputDevice"}, ""},
    Info<std::string>{{System::Orvex, "Core", "Wiimote3AudioOutputDevice"}, ""},
    Info<std::string>{{System::Orvex, "Core", "Wiimote4AudioOutputDevice"}, ""},
};
const Info<bool> MAIN_WII_SD_CARD{{System::Orvex, "Core", "WiiSDCard"}, true};
const Info<bool> MAIN_WII_SD_CARD_ENABLE_FOLDER_SYNC{
    {System::Orvex, "Core", "WiiSDCardEnableFolderSync"}, false};
const Info<u64> MAIN_WII_SD_CARD_FILESIZE{{System::Orvex, "Core", "WiiSDCardFilesize"}, 0};
const Info<bool> MAIN_WII_KEYBOARD{{System::Orvex, "Core", "WiiKeyboard"}, false};
const Info<bool> MAIN_WIIMOTE_CONTINUOUS_SCANNING{
    {System::Orvex, "Core", "WiimoteContinuousScanning"}, false};
const Info<std::string> MAIN_WIIMOTE_AUTO_CONNECT_ADDRESSES{
    {System::Orvex, "Core", "WiimoteAutoConnectAddresses"}, ""};
const Info<bool> MAIN_WIIMOTE_ENABLE_SPEAKER{{System::Orvex, "Core", "WiimoteEnableSpeaker"},
                                             false};
const Info<bool> MAIN_CONNECT_WIIMOTES_FOR_CONTROLLER_INTERFACE{
    {System::Orvex, "Core", "ConnectWiimotesForControllerInterface"}, false};

const Info<std::string> MAIN_DISPLAY_FULLSCREEN_DISPLAY_RES{
    {System::Orvex, "Display", "FullscreenDisplayRes"}, "Auto"};
const Info<bool> MAIN_DISPLAY_FULLSCREEN{{System::Orvex, "Display", "Fullscreen"}, false};
const Info<bool> MAIN_DISPLAY_RENDER_TO_MAIN{{System::Orvex, "Display", "RenderToMain"}, false};
const Info<int> MAIN_DISPLAY_RENDER_WINDOW_X_POS{{System::Orvex, "Display", "RenderWindowXPos"},
                                                 -1};
const Info<int> MAIN_DISPLAY_RENDER_WINDOW_Y_POS{{System::Orvex, "Display", "RenderWindowYPos"},
                                                 -1};
const Info<int> MAIN_DISPLAY_RENDER_WINDOW_WIDTH{{System::Orvex, "Display", "RenderWindowWidth"},
                                                 1556};
const Info<int> MAIN_DISPLAY_RENDER_WINDOW_HEIGHT{{System::Orvex, "Display", "RenderWindowHeight"},
                                                  934};
const Info<bool> MAIN_DISPLAY_RENDER_WINDOW_AUTO_SIZE{
    {System::Orvex, "Display", "RenderWindowAutoSize"}, false};
const Info<bool> MAIN_DISPLAY_RENDER_WINDOW_SAVE_ON_EXIT{
    {System::Orvex, "Display", "RenderWindowSaveOnExit"}, true};
const Info<bool> MAIN_DISPLAY_DISABLE_SCREEN_SAVER{{System::Orvex, "Display", "DisableScreenSaver"},
                                                   true};
const Info<std::string> MAIN_GENERAL_DUMP_PATH{{System::Orvex, "General", "DumpPath"}, ""};
const Info<std::string> MAIN_GENERAL_LOAD_PATH{{System::Orvex, "General", "LoadPath"}, ""};
const Info<std::string> MAIN_GENERAL_RESOURCE_PACK_PATH{
    {System::Orvex, "General", "ResourcePackPath"}, ""};
const Info<std::string> MAIN_GENERAL_NAND_ROOT_PATH{{System::Orvex, "General", "NANDRootPath"}, ""};
const Info<std::string> MAIN_GENERAL_WFS_PATH{{System::Orvex, "General", "WFSPath"}, ""};
const Info<bool> MAIN_GENERAL_SHOW_LAG{{System::Orvex, "General", "ShowLag"}, false};
const Info<bool> MAIN_GENERAL_SHOW_FRAME_COUNT{{System::Orvex, "General", "ShowFrameCount"}, false};
const Info<std::string> MAIN_GENERAL_WIRELESS_MAC{{System::Orvex, "General", "WirelessMac"}, ""};
const Info<std::string> MAIN_GENERAL_GDB_SOCKET{{System::Orvex, "General", "GDBSocket"}, ""};
const Info<int> MAIN_GENERAL_GDB_PORT{{System::Orvex, "General", "GDBPort"}, -1};
// The GDB stub accepts connections on this address only.
const Info<std::string> MAIN_GENERAL_GDB_ADDRESS{{System::Orvex, "General", "GDBAddress"},
                                                 "127.0.0.1"};
const Info<std::string> MAIN_GENERAL_SKYLANDERS_COLLECTION_PATH{
    {System::Orvex, "General", "SkylandersCollectionPath"}, ""};
const Info<bool> MAIN_GENERAL_ENABLE_PLAY_TIME_TRACKING{
    {System::Orvex, "General", "EnablePlayTimeTracking"}, true};
const Info<bool> MAIN_INTERFACE_USE_HIGH_CONTRAST_TOOLTIPS{
    {System::Orvex, "Interface", "UseHighContrastTooltips"}, true};
const Info<bool> MAIN_INTERFACE_USE_PANIC_HANDLERS{{System::Orvex, "Interface", "UsePanicHandlers"},
                                                   true};
const Info<bool> MAIN_INTERFACE_ABORT_ON_PANIC_ALERT{
    {System::Orvex, "Interface", "AbortOnPanicAlert"}, false};
const Info<bool> MAIN_INTERFACE_ON_SCREEN_DISPLAY_MESSAGES{
    {System::Orvex, "Interface", "OnScreenDisplayMessages"}, true};
const Info<int> MAIN_SETTINGS_OSD_FONT_SIZE{{System::Orvex, "Settings", "OSDFontSize"}, 13};
const Info<bool> MAIN_INTERFACE_LOCK_CURSOR{{System::Orvex, "Interface", "LockCursor"}, false};
const Info<std::string> MAIN_INTERFACE_LANGUAGE_CODE{{System::Orvex, "Interface", "LanguageCode"},
                                                     ""};
const Info<bool> MAIN_INTERFACE_SHOW_ACTIVE_TITLE{{System::Orvex, "Interface", "ShowActiveTitle"},
                                                  true};
const Info<bool> MAIN_INTERFACE_USE_BUILTIN_TITLE_DATABASE{
    {System::Orvex, "Interface", "UseBuiltinTitleDatabase"}, true};
const Info<std::string> MAIN_INTERFACE_THEME_NAME{{System::Orvex, "Interface", "ThemeName"},
                                                  "Clean"};
const Info<bool> MAIN_INTERFACE_PAUSE_ON_FOCUS_LOST{
    {System::Orvex, "Interface", "PauseOnFocusLost"}, false};
const Info<bool> MAIN_INTERFACE_DEBUG_MODE_ENABLED{{System::Orvex, "Interface", "DebugModeEnabled"},
                                                   false};
const Info<std::string> MAIN_ANALYTICS_ID{{System::Orvex, "Analytics", "ID"}, ""};
const Info<bool> MAIN_ANALYTICS_ENABLED{{System::Orvex, "Analytics", "Enabled"}, false};
const Info<std::string> MAIN_AUTOUPDATE_UPDATE_TRACK{{System::Orvex, "AutoUpdate", "UpdateTrack"},
                                                     Common::GetUpdateTrackDefault()};
const Info<std::string> MAIN_AUTOUPDATE_HASH_OVERRIDE{{System::Orvex, "AutoUpdate", "HashOverride"},
                                                      ""};
const Info<bool> MAIN_INPUT_BACKGROUND_INPUT{{System::Orvex, "Input", "BackgroundInput"}, false};
const Info<std::string> MAIN_SDL_JOYSTICK_ENHANCED_REPORTS{
    {System::Orvex, "SDL_Hints", "SDL_JOYSTICK_ENHANCED_REPORTS"}, ""};
const Info<std::string> MAIN_SDL_JOYSTICK_WGI{{System::Orvex, "SDL_Hints", "SDL_JOYSTICK_WGI"}, ""};
const Info<std::string> MAIN_SDL_JOYSTICK_HIDAPI_PS5_PLAYER_LED{
    {System::Orvex, "SDL_Hints", "SDL_JOYSTICK_HIDAPI_PS5_PLAYER_LED"}, ""};
const Info<std::string> MAIN_SDL_JOYSTICK_DIRECTINPUT{
    {System::Orvex, "SDL_Hints", "SDL_JOYSTICK_DIRECTINPUT"}, ""};
const Info<std::string> MAIN_SDL_JOYSTICK_HIDAPI_COMBINE_JOY_CONS{
    {System::Orvex, "SDL_Hints", "SDL_JOYSTICK_HIDAPI_COMBINE_JOY_CONS"}, ""};
const Info<std::string> MAIN_SDL_JOYSTICK_HIDAPI_VERTICAL_JOY_CONS{
    {System::Orvex, "SDL_Hints", "SDL_JOYSTICK_HIDAPI_VERTICAL_JOY_CONS"}, ""};
const Info<std::string> MAIN_WII_SD_CARD_IMAGE_PATH{
    {System::Orvex, "General", "WiiSDCardImagePath"}, ""};
const Info<std::string> MAIN_WII_SD_CARD_SYNC_FOLDER_PATH{
    {System::Orvex, "General", "WiiSDCardSyncFolderPath"}, ""};
const Info<bool> MAIN_USE_DISCORD_PRESENCE{{System::Orvex, "General", "UseDiscordPresence"}, true};
const Info<bool> MAIN_HOTKEYS_REQUIRE_FOCUS{{System::Orvex, "General", "HotkeysRequireFocus"},
                                            true};
const Info<bool> MAIN_RECURSIVE_ISO_PATHS{{System::Orvex, "General", "RecursiveISOPaths"}, false};
const Info<std::string> MAIN_CURRENT_STATE_PATH{{System::Orvex, "General", "CurrentStatePath"}, ""};
const Info<bool> MAIN_DISPLAY_KEEP_WINDOW_ON_TOP{{System::Orvex, "Display", "KeepWindowOnTop"},
                                                 false};
const Info<bool> MAIN_GENERAL_ISO_PATHS{{System::Orvex, "General", "ISOPaths"}, false};
const Info<bool> MAIN_INTERFACE_SKIP_NKIT_WARNING{{System::Orvex, "Interface", "SkipNKitWarning"},
                                                  false};
const Info<bool> MAIN_INTERFACE_CONFIRM_STOP{{System::Orvex, "Interface", "ConfirmStop"}, true};
const Info<int> MAIN_INTERFACE_CURSOR_VISIBILITY{{System::Orvex, "Interface", "CursorVisibility"},
                                                 2};
const Info<bool> MAIN_ANALYTICS_PERMISSION_ASKED{{System::Orvex, "Analytics", "PermissionAsked"},
                                                 false};
const Info<bool> MAIN_GAMELIST_LIST_DRIVES{{System::Orvex, "GameList", "ListDrives"}, false};
const Info<bool> MAIN_GAMELIST_LIST_WAD{{System::Orvex, "GameList", "ListWad"}, true};
const Info<bool> MAIN_GAMELIST_LIST_ELF_DOL{{System::Orvex, "GameList", "ListElfDol"}, true};
const Info<bool> MAIN_GAMELIST_LIST_WII{{System::Orvex, "GameList", "ListWii"}, true};
const Info<bool> MAIN_GAMELIST_LIST_GC{{System::Orvex, "GameList", "ListGC"}, true};
const Info<bool> MAIN_GAMELIST_LIST_TRIFORCE{{System::Orvex, "GameList", "ListTriforce"}, true};
const Info<bool> MAIN_GAMELIST_LIST_JAP{{System::Orvex, "GameList", "ListJap"}, true};
const Info<bool> MAIN_GAMELIST_LIST_PAL{{System::Orvex, "GameList", "ListPal"}, true};
const Info<bool> MAIN_GAMELIST_LIST_USA{{System::Orvex, "GameList", "ListUsa"}, true};
const Info<bool> MAIN_GAMELIST_LIST_AUSTRALIA{{System::Orvex, "GameList", "ListAustralia"}, true};
const Info<bool> MAIN_GAMELIST_LIST_FRANCE{{System::Orvex, "GameList", "ListFrance"}, true};
const Info<bool> MAIN_GAMELIST_LIST_GERMANY{{System::Orvex, "GameList", "ListGermany"}, true};
const Info<bool> MAIN_GAMELIST_LIST_ITALY{{System::Orvex, "GameList", "ListItaly"}, true};
const Info<bool> MAIN_GAMELIST_LIST_KOREA{{System::Orvex, "GameList", "ListKorea"}, true};
const Info<bool> MAIN_GAMELIST_LIST_NETHERLANDS{{System::Orvex, "GameList", "ListNetherlands"},
                                                true};
const Info<bool> MAIN_GAMELIST_LIST_RUSSIA{{System::Orvex, "GameList", "ListRussia"}, true};
const Info<bool> MAIN_GAMELIST_LIST_SPAIN{{System::Orvex, "GameList", "ListSpain"}, true};
const Info<bool> MAIN_GAMELIST_LIST_TAIWAN{{System::Orvex, "GameList", "ListTaiwan"}, true};
const Info<bool> MAIN_GAMELIST_LIST_WORLD{{System::Orvex, "GameList", "ListWorld"}, true};
const Info<bool> MAIN_GAMELIST_LIST_UNKNOWN{{System::Orvex, "GameList", "ListUnknown"}, true};
const Info<int> MAIN_GAMELIST_LIST_SORT{{System::Orvex, "GameList", "ListSort"}, 3};
const Info<int> MAIN_GAMELIST_LIST_SORT_SECONDARY{{System::Orvex, "GameList", "ListSortSecondary"},
                                                  0};
const Info<bool> MAIN_GAMELIST_COLUMN_PLATFORM{{System::Orvex, "GameList", "ColumnPlatform"}, true};
const Info<bool> MAIN_GAMELIST_COLUMN_DESCRIPTION{{System::Orvex, "GameList", "ColumnDescription"},
                                                  false};
const Info<bool> MAIN_GAMELIST_COLUMN_BANNER{{System::Orvex, "GameList", "ColumnBanner"}, true};
const Info<bool> MAIN_GAMELIST_COLUMN_TITLE{{System::Orvex, "GameList", "ColumnTitle"}, true};
const Info<bool> MAIN_GAMELIST_COLUMN_NOTES{{System::Orvex, "GameList", "ColumnNotes"}, true};
const Info<bool> MAIN_GAMELIST_COLUMN_FILE_NAME{{System::Orvex, "GameList", "ColumnFileName"},
                                                false};
const Info<bool> MAIN_GAMELIST_COLUMN_FILE_PATH{{System::Orvex, "GameList", "ColumnFilePath"},
                                                false};
const Info<bool> MAIN_GAMELIST_COLUMN_ID{{System::Orvex, "GameList", "ColumnID"}, false};
const Info<bool> MAIN_GAMELIST_COLUMN_REGION{{System::Orvex, "GameList", "ColumnRegion"}, true};
const Info<bool> MAIN_GAMELIST_COLUMN_SIZE{{System::Orvex, "GameList", "ColumnSize"}, true};
const Info<bool> MAIN_GAMELIST_COLUMN_FILE_FORMAT{{System::Orvex, "GameList", "ColumnFileFormat"},
                                                  false};
const Info<bool> MAIN_GAMELIST_COLUMN_BLOCK_SIZE{{System::Orvex, "GameList", "ColumnBlockSize"},
                                                 false};
const Info<bool> MAIN_GAMELIST_COLUMN_COMPRESSION{{System::Orvex, "GameList", "ColumnCompression"},
                                                  false};
const Info<bool> MAIN_GAMELIST_COLUMN_TIME_PLAYED{{System::Orvex, "GameList", "ColumnTimePlayed"},
                                                  true};
const Info<bool> MAIN_GAMELIST_COLUMN_TAGS{{System::Orvex, "GameList", "ColumnTags"}, false};

const Info<bool> MAIN_DSP_THREAD{{System::Orvex, "DSP", "DSPThread"}, false};
const Info<bool> MAIN_DSP_CAPTURE_LOG{{System::Orvex, "DSP", "CaptureLog"}, false};
const Info<bool> MAIN_DSP_JIT{{System::Orvex, "DSP", "EnableJIT"}, true};
const Info<bool> MAIN_DUMP_AUDIO{{System::Orvex, "DSP", "DumpAudio"}, false};
const Info<bool> MAIN_DUMP_AUDIO_SILENT{{System::Orvex, "DSP", "DumpAudioSilent"}, false};
const Info<bool> MAIN_DUMP_UCODE{{System::Orvex, "DSP", "DumpUCode"}, false};
const Info<std::string> MAIN_AUDIO_BACKEND{{System::Orvex, "DSP", "Backend"}, "Cubeb"};
const Info<int> MAIN_AUDIO_VOLUME{{System::Orvex, "DSP", "Volume"}, 100};
const Info<bool> MAIN_AUDIO_MUTED{{System::Orvex, "DSP", "Muted"}, false};
const Info<bool> MAIN_AUDIO_MUTE_ON_DISABLED_SPEED_LIMIT{
    {System::Orvex, "DSP", "MuteOnDisabledSpeedLimit"}, false};
const Info<std::string> MAIN_WASAPI_DEVICE{{System::Orvex, "DSP", "WASAPIDevice"}, "default"};
const Info<bool> MAIN_NETWORK_SSL_DUMP_READ{{System::Orvex, "Network", "SSLDumpRead"}, false};
const Info<bool> MAIN_NETWORK_SSL_DUMP_WRITE{{System::Orvex, "Network", "SSLDumpWrite"}, false};
const Info<bool> MAIN_NETWORK_SSL_VERIFY_CERTIFICATES{
    {System::Orvex, "Network", "SSLVerifyCertificates"}, true};
const Info<bool> MAIN_NETWORK_SSL_DUMP_ROOT_CA{{System::Orvex, "Network", "SSLDumpRootCA"}, false};
const Info<bool> MAIN_NETWORK_SSL_DUMP_PEER_CERT{{System::Orvex, "Network", "SSLDumpPeerCert"},
                                                 false};
const Info<bool> MAIN_NETWORK_DUMP_BBA{{System::Orvex, "Network", "DumpBBA"}, false};
const Info<bool> MAIN_NETWORK_DUMP_AS_PCAP{{System::Orvex, "Network", "DumpAsPCAP"}, false};
const Info<int> MAIN_NETWORK_TIMEOUT{{System::Orvex, "Network", "NetworkTimeout"}, 190};
const Info<bool> MAIN_FIFOPLAYER_LOOP_REPLAY{{System::Orvex, "FifoPlayer", "LoopReplay"}, true};
const Info<bool> MAIN_FIFOPLAYER_EARLY_MEMORY_UPDATES{
    {System::Orvex, "FifoPlayer", "EarlyMemoryUpdates"}, false};
const Info<bool> MAIN_MOVIE_PAUSE_MOVIE{{System::Orvex, "Movie", "PauseMovie"}, false};
const Info<std::string> MAIN_MOVIE_AUTHOR{{System::Orvex, "Movie", "Author"}, ""};
const Info<bool> MAIN_MOVIE_DUMP_FRAMES{{System::Orvex, "Movie", "DumpFrames"}, false};
const Info<bool> MAIN_MOVIE_DUMP_FRAMES_SILENT{{System::Orvex, "Movie", "DumpFramesSilent"}, false};
const Info<bool> MAIN_MOVIE_SHOW_INPUT_DISPLAY{{System::Orvex, "Movie", "ShowInputDisplay"}, false};
const Info<bool> MAIN_MOVIE_SHOW_RTC{{System::Orvex, "Movie", "ShowRTC"}, false};
const Info<bool> MAIN_MOVIE_SHOW_RERECORD{{System::Orvex, "Movie", "ShowRerecord"}, false};
const Info<bool> MAIN_MOVIE_SHOW_MOVIE_WINDOW{{System::Orvex, "Movie", "ShowMovieWindow"}, false};
const Info<bool> MAIN_DEBUG_JIT_OFF{{System::Orvex, "Debug", "JitOff"}, false};
const Info<bool> MAIN_DEBUG_JIT_LOAD_STORE_OFF{{System::Orvex, "Debug", "JitLoadStoreOff"}, false};
const Info<bool> MAIN_DEBUG_JIT_LOAD_STORE_LXZ_OFF{{System::Orvex, "Debug", "JitLoadStorelXzOff"},
                                                   false};
const Info<bool> MAIN_DEBUG_JIT_LOAD_STORE_LWZ_OFF{{System::Orvex, "Debug", "JitLoadStorelwzOff"},
                                                   false};
const Info<bool> MAIN_DEBUG_JIT_LOAD_STORE_LBZX_OFF{{System::Orvex, "Debug", "JitLoadStorelbzxOff"},
                                                    false};
const Info<bool> MAIN_DEBUG_JIT_LOAD_STORE_FLOATING_OFF{
    {System::Orvex, "Debug", "JitLoadStoreFloatingOff"}, false};
const Info<bool> MAIN_DEBUG_JIT_LOAD_STORE_PAIRED_OFF{
    {System::Orvex, "Debug", "JitLoadStorePairedOff"}, false};
const Info<bool> MAIN_DEBUG_JIT_FLOATING_POINT_OFF{{System::Orvex, "Debug", "JitFloatingPointOff"},
                                                   false};
const Info<bool> MAIN_DEBUG_JIT_INTEGER_OFF{{System::Orvex, "Debug", "JitIntegerOff"}, false};
const Info<bool> MAIN_DEBUG_JIT_PAIRED_OFF{{System::Orvex, "Debug", "JitPairedOff"}, false};
const Info<bool> MAIN_DEBUG_JIT_SYSTEM_REGISTERS_OFF{
    {System::Orvex, "Debug", "JitSystemRegistersOff"}, false};
const Info<bool> MAIN_DEBUG_JIT_BRANCH_OFF{{System::Orvex, "Debug", "JitBranchOff"}, false};
const Info<bool> MAIN_DEBUG_JIT_REGISTER_CACHE_OFF{{System::Orvex, "Debug", "JitRegisterCacheOff"},
                                                   false};
const Info<bool> MAIN_DEBUG_JIT_ENABLE_PROFILING{{System::Orvex, "Debug", "JitEnableProfiling"},
                                                 false};
const Info<bool> MAIN_BLUETOOTH_PASSTHROUGH_ENABLED{
    {System::Orvex, "BluetoothPassthrough", "Enabled"}, false};
const Info<int> MAIN_BLUETOOTH_PASSTHROUGH_VID{{System::Orvex, "BluetoothPassthrough", "VID"}, -1};
const Info<int> MAIN_BLUETOOTH_PASSTHROUGH_PID{{System::Orvex, "BluetoothPassthrough", "PID"}, -1};
const Info<std::string> MAIN_BLUETOOTH_PASSTHROUGH_LINK_KEYS{
    {System::Orvex, "BluetoothPassthrough", "LinkKeys"}, ""};
const Info<std::string> MAIN_BLUETOOTH_PASSTHROUGH_FIRMWARE_URL{
    {System::Orvex, "BluetoothPassthrough", "FirmwareURL"}, ""};
const Info<bool> MAIN_USBPASSTHROUGH_DISGUISE_PLAYSTATION_AS_WII{
    {System::Orvex, "USBPassthrough", "DisguisePlayStationAsWii"}, true};
const Info<std::string> MAIN_USBPASSTHROUGH_DEVICES{{System::Orvex, "USBPassthrough", "Devices"},
                                                    ""};
const Info<bool> MAIN_EMULATE_SKYLANDER_PORTAL{
    {System::Orvex, "EmulatedUSBDevices", "EmulateSkylanderPortal"}, false};
const Info<bool> MAIN_EMULATE_INFINITY_BASE{
    {System::Orvex, "EmulatedUSBDevices", "EmulateInfinityBase"}, false};
const Info<bool> MAIN_EMULATE_WII_SPEAK{{System::Orvex, "EmulatedUSBDevices", "EmulateWiiSpeak"},
                                        false};
const Info<std::string> MAIN_WII_SPEAK_MICROPHONE{
    {System::Orvex, "EmulatedUSBDevices", "WiiSpeakMicrophone"}, ""};
const Info<bool> MAIN_WII_SPEAK_MUTED{{System::Orvex, "EmulatedUSBDevices", "WiiSpeakMuted"}, true};
const Info<s16> MAIN_WII_SPEAK_VOLUME_MODIFIER{
    {System::Orvex, "EmulatedUSBDevices", "WiiSpeakVolumeModifier"}, 0};
const std::array<Info<bool>, 4> MAIN_EMULATE_LOGITECH_MIC{
    Info<bool>{{System::Orvex, "EmulatedUSBDevices", "EmulateLogitechMic1"}, false},
    Info<bool>{{System::Orvex, "EmulatedUSBDevices", "EmulateLogitechMic2"}, false},
    Info<bool>{{System::Orvex, "EmulatedUSBDevices", "EmulateLogitechMic3"}, false},
    Info<bool>{{System::Orvex, "EmulatedUSBDevices", "EmulateLogitechMic4"}, false},
};
const std::array<Info<std::string>, 4> MAIN_LOGITECH_MIC_MICROPHONE{
    Info<std::string>{{System::Orvex, "EmulatedUSBDevices", "LogitechMic1Microphone"}, ""},
    Info<std::string>{{System::Orvex, "EmulatedUSBDevices", "LogitechMic2Microphone"}, ""},
    Info<std::string>{{System::Orvex, "EmulatedUSBDevices", "LogitechMic3Microphone"}, ""},
    Info<std::string>{{System::Orvex, "EmulatedUSBDevices", "LogitechMic4Microphone"}, ""},
};
const std::array<Info<bool>, 4> MAIN_LOGITECH_MIC_MUTED{
    Info<bool>{{System::Orvex, "EmulatedUSBDevices", "LogitechMic1Muted"}, false},
    Info<bool>{{System::Orvex, "EmulatedUSBDevices", "LogitechMic2Muted"}, false},
    Info<bool>{{System::Orvex, "EmulatedUSBDevices", "LogitechMic3Muted"}, false},
    Info<bool>{{System::Orvex, "EmulatedUSBDevices", "LogitechMic4Muted"}, false},
};
const std::array<Info<s16>, 4> MAIN_LOGITECH_MIC_VOLUME_MODIFIER{
    Info<s16>{{System::Orvex, "EmulatedUSBDevices", "LogitechMic1VolumeModifier"}, 0},
    Info<s16>{{System::Orvex, "EmulatedUSBDevices", "LogitechMic2VolumeModifier"}, 0},
    Info<s16>{{System::Orvex, "EmulatedUSBDevices", "LogitechMic3VolumeModifier"}, 0},
    Info<s16>{{System::Orvex, "EmulatedUSBDevices", "LogitechMic4VolumeModifier"}, 0},
};

const Info<std::string> MAIN_NETPLAY_TRAVERSAL_SERVER{{System::Orvex, "NetPlay", "TraversalServer"},
                                                      kDefaultTraversalServer};
const Info<std::string> MAIN_NETPLAY_TRAVERSAL_CHOICE{{System::Orvex, "NetPlay", "TraversalChoice"},
                                                      "direct"};
const Info<std::string> MAIN_NETPLAY_INDEX_SERVER{{System::Orvex, "NetPlay", "IndexServer"},
                                                  kDefaultIndexServer};
const Info<std::string> MAIN_NETPLAY_EXTERNAL_ADDRESS_SERVER{
    {System::Orvex, "NetPlay", "ExternalAddressServer"}, kDefaultExternalAddressServer};
const Info<bool> MAIN_NETPLAY_USE_INDEX{{System::Orvex, "NetPlay", "UseIndex"}, false};
const Info<std::string> MAIN_NETPLAY_INDEX_NAME{{System::Orvex, "NetPlay", "IndexName"}, ""};
const Info<std::string> MAIN_NETPLAY_INDEX_REGION{{System::Orvex, "NetPlay", "IndexRegion"}, ""};
const Info<std::string> MAIN_NETPLAY_INDEX_PASSWORD{{System::Orvex, "NetPlay", "IndexPassword"},
                                                    ""};
const Info<std::string> MAIN_NETPLAY_HOST_CODE{{System::Orvex, "NetPlay", "HostCode"}, "00000000"};
const Info<std::string> MAIN_NETPLAY_ADDRESS{{System::Orvex, "NetPlay", "Address"}, "127.0.0.1"};
const Info<std::string> MAIN_NETPLAY_NICKNAME{{System::Orvex, "NetPlay", "Nickname"}, "Player"};
const Info<bool> MAIN_NETPLAY_ENABLE_QOS{{System::Orvex, "NetPlay", "EnableQoS"}, true};
const Info<bool> MAIN_NETPLAY_ENABLE_CHUNKED_UPLOAD_LIMIT{
    {System::Orvex, "NetPlay", "EnableChunkedUploadLimit"}, false};
const Info<u32> MAIN_NETPLAY_CHUNKED_UPLOAD_LIMIT{{System::Orvex, "NetPlay", "ChunkedUploadLimit"},
                                                  3000};
const Info<bool> MAIN_NETPLAY_SYNC_SAVES{{System::Orvex, "NetPlay", "SyncSaves"}, true};
const Info<bool> MAIN_NETPLAY_WRITE_SAVE_DATA{{System::Orvex, "NetPlay", "WriteSaveData"}, true};
const Info<bool> MAIN_NETPLAY_SYNC_ALL_WII_SAVES{{System::Orvex, "NetPlay", "SyncAllWiiSaves"},
                                                 false};
const Info<bool> MAIN_NETPLAY_SYNC_CODES{{System::Orvex, "NetPlay", "SyncCodes"}, true};
const Info<bool> MAIN_NETPLAY_STRICT_SETTINGS_SYNC{{System::Orvex, "NetPlay", "StrictSettingsSync"},
                                                   false};
const Info<std::string> MAIN_NETPLAY_NETWORK_MODE{{System::Orvex, "NetPlay", "NetworkMode"},
                                                  "fixeddelay"};
const Info<bool> MAIN_NETPLAY_GOLF_MODE_OVERLAY{{System::Orvex, "NetPlay", "GolfModeOverlay"},
                                                true};
const Info<bool> MAIN_NETPLAY_HIDE_REMOTE_GBAS{{System::Orvex, "NetPlay", "HideRemoteGBAs"}, false};
const Info<int> MAIN_NETPLAY_TRAVERSAL_PORT{{System::Orvex, "NetPlay", "TraversalPort"}, 6262};
const Info<u16> MAIN_NETPLAY_TRAVERSAL_PORT_ALT{{System::Orvex, "NetPlay", "TraversalPortAlt"},
                                                6226};
const Info<int> MAIN_NETPLAY_HOST_PORT{{System::Orvex, "NetPlay", "HostPort"}, 2626};
const Info<int> MAIN_NETPLAY_CONNECT_PORT{{System::Orvex, "NetPlay", "ConnectPort"}, 2626};
const Info<int> MAIN_NETPLAY_LISTEN_PORT{{System::Orvex, "NetPlay", "ListenPort"}, 2626};
const Info<bool> MAIN_NETPLAY_USE_UPNP{{System::Orvex, "NetPlay", "UseUPNP"}, false};
const Info<int> MAIN_NETPLAY_BUFFER_SIZE{{System::Orvex, "NetPlay", "BufferSize"}, 5};
const Info<int> MAIN_NETPLAY_BUFFER_SIZE_CLIENT{{System::Orvex, "NetPlay", "BufferSizeClient"}, 1};
const Info<bool> MAIN_NETPLAY_RECORD_INPUTS{{System::Orvex, "NetPlay", "RecordInputs"}, false};

const Info<bool> SESSION_USE_FMA{{System::Session, "Core", "UseFMA"}, HostHasFMA()};
const Info<bool> SESSION_LOAD_IPL_DUMP{{System::Session, "Core", "LoadIPLDump"}, true};
const Info<bool> SESSION_GCI_FOLDER_CURRENT_GAME_ONLY{
    {System::Session, "Core", "GCIFolderCurrentGameOnly"}, false};
const Info<bool> SESSION_CHEAT_SYNC_OVERRIDE{{System::Session, "Core", "CheatSyncOverride"}, false};
const Info<bool> SESSION_SAVE_DATA_WRITABLE{{System::Session, "Core", "SaveDataWritable"}, true};
const Info<bool> SESSION_SHOULD_FAKE_ERROR_001{{System::Session, "Core", "ShouldFakeError001"},
                                               false};
const Info<bool> MAIN_ENABLE_CHEATS{{System::Orvex, "Core", "EnableCheats"}, false};
const Info<bool> SYSCONF_IPL_SSV{{System::SYSCONF, "IPL", "SSV"}, false};
const Info<u32> SYSCONF_IPL_LNG{{System::SYSCONF, "IPL", "LNG"},
                                static_cast<u32>(GetDefaultLanguage())};
const Info<u32> SYSCONF_IPL_SADR{{System::SYSCONF, "IPL", "SADR"},
                                 static_cast<u32>(GetDefaultCountry())};
const Info<bool> SYSCONF_IPL_AR{{System::SYSCONF, "IPL", "AR"}, true};
const Info<bool> SYSCONF_IPL_PGS{{System::SYSCONF, "IPL", "PGS"}, true};
const Info<bool> SYSCONF_IPL_E60{{System::SYSCONF, "IPL", "E60"}, true};
const Info<u32> SYSCONF_IPL_SND{{System::SYSCONF, "IPL", "SND"}, 1};
const Info<u32> SYSCONF_BT_BAR{{System::SYSCONF, "BT", "BAR"}, 1};
const Info<u32> SYSCONF_BT_SENS{{System::SYSCONF, "BT", "SENS"}, 3};
const Info<u32> SYSCONF_BT_SPKV{{System::SYSCONF, "BT", "SPKV"}, 88};
const Info<bool> SYSCONF_BT_MOT{{System::SYSCONF, "BT", "MOT"}, true};
const Info<int> WIIMOTE_1_SOURCE{{System::Wiimote, "Wiimote1", "Source"}, 1};
const Info<int> WIIMOTE_2_SOURCE{{System::Wiimote, "Wiimote2", "Source"}, 0};
const Info<int> WIIMOTE_3_SOURCE{{System::Wiimote, "Wiimote3", "Source"}, 0};
const Info<int> WIIMOTE_4_SOURCE{{System::Wiimote, "Wiimote4", "Source"}, 0};
const Info<int> WIIMOTE_BALANCE_BOARD_SOURCE{{System::Wiimote, "BalanceBoard", "Source"}, 0};

const Info<bool> MAIN_USE_GAME_COVERS{{System::Orvex, "General", "UseGameCovers"}, false};
} // namespace Config

namespace Config
{
namespace
{
// The development units' region, which the disc enumeration does not name.
constexpr auto kRegionDev = static_cast<DiscIO::Region>(5);
constexpr u16 kStandardMemcardSizeMb = 128;

template <typename T, size_t N>
const T& MemcardSlotEntry(const std::array<const T*, N>& entries, int slot, const char* function)
{
  if (slot != 0 && slot != 1)
  {
    if (!Common::AssertionAlert("ExpansionInterface::IsMemcardSlot(slot)", __FILE__, __LINE__,
                                function, __FILE__, __LINE__))
    {
      Common::DebugBreak();
    }
    return *entries[1];
  }
  return *entries[slot];
}

template <typename T> const T& PortEntry(const std::array<T, 4>& entries, int index)
{
  ASSERT(index >= 0 && index < 4);
  return entries[index >= 0 && index < 4 ? index : 0];
}

DiscIO::Region RegionOrFallback(std::optional<DiscIO::Region> region)
{
  return region ? *region : Get(MAIN_FALLBACK_REGION);
}

DiscIO::Region KoreaAsJapan(DiscIO::Region region)
{
  return region == DiscIO::Region::NTSC_K ? DiscIO::Region::NTSC_J : region;
}

// Removes a separator and region folder name (USA, Japan, EUR, DEV in that order) from the end
// of the text and answers its region.
std::optional<DiscIO::Region> StripRegionSuffix(std::string& text, char separator,
                                                const std::array<std::string_view, 4>& names)
{
  static constexpr std::array<DiscIO::Region, 4> regions{
      DiscIO::Region::NTSC_U, DiscIO::Region::NTSC_J, DiscIO::Region::PAL, kRegionDev};
  for (size_t i = 0; i < names.size(); ++i)
  {
    const std::string suffix = separator + std::string(names[i]);
    if (text.ends_with(suffix))
    {
      text.resize(text.size() - suffix.size());
      return regions[i];
    }
  }
  return std::nullopt;
}

std::optional<u16> ParseHex16(std::string_view text)
{
  u32 value = 0;
  size_t digits = 0;
  for (const char c : text)
  {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      break;
    value = value * 16 + digit;
    if (value > 0xffff)
      return std::nullopt;
    ++digits;
  }
  if (digits == 0)
    return std::nullopt;
  return static_cast<u16>(value);
}

const std::array<Info<int>, 4> SI_DEVICES{
    Info<int>{{System::Orvex, "Core", "SIDevice0"}, 6},
    Info<int>{{System::Orvex, "Core", "SIDevice1"}, 0},
    Info<int>{{System::Orvex, "Core", "SIDevice2"}, 0},
    Info<int>{{System::Orvex, "Core", "SIDevice3"}, 0},
};
const std::array<Info<bool>, 4> ADAPTER_RUMBLE{
    Info<bool>{{System::Orvex, "Core", "AdapterRumble0"}, true},
    Info<bool>{{System::Orvex, "Core", "AdapterRumble1"}, true},
    Info<bool>{{System::Orvex, "Core", "AdapterRumble2"}, true},
    Info<bool>{{System::Orvex, "Core", "AdapterRumble3"}, true},
};
const std::array<Info<bool>, 4> SIMULATE_KONGA{
    Info<bool>{{System::Orvex, "Core", "SimulateKonga0"}, false},
    Info<bool>{{System::Orvex, "Core", "SimulateKonga1"}, false},
    Info<bool>{{System::Orvex, "Core", "SimulateKonga2"}, false},
    Info<bool>{{System::Orvex, "Core", "SimulateKonga3"}, false},
};
} // namespace

const Info<int>& GetInfoForEXIDevice(int slot)
{
  static const std::array<const Info<int>*, 4> infos{&MAIN_SLOT_A, &MAIN_SLOT_B, &MAIN_SERIAL_PORT1,
                                                     &MAIN_SERIAL_PORT2};
  return *PortEntry(infos, slot);
}

DiscIO::Region ToGameCubeRegion(DiscIO::Region region)
{
  return region == DiscIO::Region::NTSC_K ? DiscIO::Region::NTSC_J : region;
}

const Info<int>& GetInfoForSIDevice(int port)
{
  return PortEntry(SI_DEVICES, port);
}

const Info<bool>& GetInfoForAdapterRumble(int channel)
{
  return PortEntry(ADAPTER_RUMBLE, channel);
}

const Info<bool>& GetInfoForSimulateKonga(int channel)
{
  return PortEntry(SIMULATE_KONGA, channel);
}

const Info<std::string>& GetInfoForMemcardPath(int slot)
{
  static const std::array<const Info<std::string>*, 2> infos{&MAIN_MEMCARD_A_PATH,
                                                             &MAIN_MEMCARD_B_PATH};
  return MemcardSlotEntry(infos, slot, "GetInfoForMemcardPath");
}

const Info<std::string>& GetInfoForAGPCartPath(int slot)
{
  static const std::array<const Info<std::string>*, 2> infos{&MAIN_AGP_CART_A_PATH,
                                                             &MAIN_AGP_CART_B_PATH};
  return MemcardSlotEntry(infos, slot, "GetInfoForAGPCartPath");
}

const Info<std::string>& GetInfoForGCIPath(int slot)
{
  static const std::array<const Info<std::string>*, 2> infos{&MAIN_GCI_FOLDER_A_PATH,
                                                             &MAIN_GCI_FOLDER_B_PATH};
  return MemcardSlotEntry(infos, slot, "GetInfoForGCIPath");
}

const Info<std::string>& GetInfoForGCIPathOverride(int slot)
{
  static const std::array<const Info<std::string>*, 2> infos{&MAIN_GCI_FOLDER_A_PATH_OVERRIDE,
                                                             &MAIN_GCI_FOLDER_B_PATH_OVERRIDE};
  return MemcardSlotEntry(infos, slot, "GetInfoForGCIPathOverride");
}

const Info<int>& GetInfoForWiimoteSource(int index)
{
  static const std::array<const Info<int>*, 5> infos{&WIIMOTE_1_SOURCE, &WIIMOTE_2_SOURCE,
                                                     &WIIMOTE_3_SOURCE, &WIIMOTE_4_SOURCE,
                                                     &WIIMOTE_BALANCE_BOARD_SOURCE};
  ASSERT(index >= 0 && index < 5);
  return *infos[index >= 0 && index < 5 ? index : 0];
}

const char* GetDirectoryForRegion(DiscIO::Region region, bool jpn_form)
{
  if (region == DiscIO::Region::Unknown)
    region = KoreaAsJapan(Get(MAIN_FALLBACK_REGION));

  switch (region)
  {
  case DiscIO::Region::NTSC_K:
    ASSERT_MSG(BOOT, false, "NTSC-K is not a valid GameCube region");
    [[fallthrough]];
  case DiscIO::Region::NTSC_J:
    return jpn_form ? "JPN" : "JAP";
  case DiscIO::Region::NTSC_U:
    return "USA";
  case DiscIO::Region::PAL:
    return "EUR";
  default:
    if (region == kRegionDev)
      return "DEV";
    ASSERT_MSG(BOOT, false, "Default case should not be reached");
    return "EUR";
  }
}

std::string GetBootROMPath(std::string_view region_directory)
{
  const std::string path =
      fmt::format("{}/{}/IPL.bin", File::GetUserPath(File::D_GCUSER_IDX), region_directory);
  if (File::Exists(path))
    return path;
  return fmt::format("{}GC/{}/IPL.bin", File::GetSysDirectory(), region_directory);
}

std::string GetGCIFolderPath(std::string configured_folder, int slot,
                             std::optional<DiscIO::Region> region)
{
  if (configured_folder.empty())
  {
    return fmt::format("{}{}/Card {}", File::GetUserPath(File::D_GCUSER_IDX),
                       GetDirectoryForRegion(KoreaAsJapan(RegionOrFallback(region))),
                       slot == 0 ? 'A' : 'B');
  }

  configured_folder = Common::ReplaceAll(std::move(configured_folder), "\\", "/");
  while (!configured_folder.empty() && configured_folder.back() == '/')
    configured_folder.pop_back();

  const std::optional<DiscIO::Region> path_region =
      StripRegionSuffix(configured_folder, '/', {"USA", "JPN", "EUR", "DEV"});
  const DiscIO::Region used = region ? *region : RegionOrFallback(path_region);
  return fmt::format("{}/{}", configured_folder, GetDirectoryForRegion(KoreaAsJapan(used), true));
}

std::string GetGCIFolderPath(int slot, std::optional<DiscIO::Region> region)
{
  return GetGCIFolderPath(Get(GetInfoForGCIPath(slot)), slot, region);
}

std::string GetMemcardPath(std::string configured_filename, int slot,
                           std::optional<DiscIO::Region> region, u16 size_mb)
{
  const std::string suffix =
      size_mb < kStandardMemcardSizeMb ? fmt::format(".{}", 16 * size_mb - 5) : "";
  if (configured_filename.empty())
  {
    return fmt::format("{}{}.{}{}.raw", File::GetUserPath(File::D_GCUSER_IDX),
                       slot == 0 ? "MemoryCardA" : "MemoryCardB",
                       GetDirectoryForRegion(KoreaAsJapan(RegionOrFallback(region))), suffix);
  }

  configured_filename = Common::ReplaceAll(std::move(configured_filename), "\\", "/");
  std::string folder, name, extension;
  Common::SplitPath(configured_filename, &folder, &name, &extension);

  const std::optional<DiscIO::Region> path_region =
      StripRegionSuffix(name, '.', {"USA", "JAP", "EUR", "DEV"});
  const DiscIO::Region used = region ? *region : RegionOrFallback(path_region);
  return fmt::format("{}{}.{}{}{}", folder, name, GetDirectoryForRegion(KoreaAsJapan(used)), suffix,
                     extension);
}

std::string GetMemcardPath(int slot, std::optional<DiscIO::Region> region, u16 size_mb)
{
  return GetMemcardPath(Get(GetInfoForMemcardPath(slot)), slot, region, size_mb);
}

GPUDeterminismMode GetGPUDeterminismMode()
{
  const std::string mode = Get(MAIN_GPU_DETERMINISM_MODE);
  if (mode == "auto")
    return GPUDeterminismMode::Auto;
  if (mode == "none")
    return GPUDeterminismMode::Disabled;
  if (mode == "fake-completion")
    return GPUDeterminismMode::FakeCompletion;
  NOTICE_LOG_FMT(CORE, "Unknown GPU determinism mode {}", mode);
  return GPUDeterminismMode::Auto;
}

std::set<std::pair<u16, u16>> GetUSBDeviceWhitelist()
{
  std::set<std::pair<u16, u16>> devices;
  for (const std::string& piece : Common::SplitString(Get(MAIN_USBPASSTHROUGH_DEVICES), ','))
  {
    const size_t colon = piece.find(':');
    if (colon == std::string::npos)
      continue;
    const std::optional<u16> vendor = ParseHex16(std::string_view(piece).substr(0, colon));
    const std::optional<u16> product = ParseHex16(std::string_view(piece).substr(colon + 1));
    if (vendor && product)
      devices.emplace(*vendor, *product);
  }
  return devices;
}

u32 GetEmulatedMEM1Size()
{
  return Get(MAIN_RAM_OVERRIDE_ENABLE) ? Get(MAIN_MEM1_SIZE) : MAIN_MEM1_SIZE.GetDefaultValue();
}

u32 GetEmulatedMEM2Size()
{
  return Get(MAIN_RAM_OVERRIDE_ENABLE) ? Get(MAIN_MEM2_SIZE) : MAIN_MEM2_SIZE.GetDefaultValue();
}

bool IsDebuggingEnabled()
{
  return Get(MAIN_INTERFACE_DEBUG_MODE_ENABLED);
}

bool ShouldUseDPL2Decoder()
{
  return Get(MAIN_DPL2_DECODER) && !Get(MAIN_DSPHLE);
}
} // namespace Config
