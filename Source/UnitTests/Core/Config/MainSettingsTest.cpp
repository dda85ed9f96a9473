/*
 * Pins the main, session, console and Wii Remote settings to their file keys and defaults, then
 * tests the functions that derive paths, tables and switches from them. Defaults that are too long
 * or may vary are checked by location first and by shape in a later test. The path tests share a
 * fixture that installs an empty base layer and a fixed user folder; each test writes raw setting
 * text into that layer, announces the change and then calls the function under test. Recorded
 * alerts show which bad inputs are reported.
 */
#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Host/CPUDetect.h"
#include "Common/Version.h"
#include "Core/Config/DefaultLocale.h"
#include "Core/Config/MainSettings.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/Config/SettingsFixture.h"
#include "TestSupport/TempFolder.h"

using namespace Config;

// Every definition of the main, session, console and Wii Remote systems, in declaration order,
// with the keys and defaults of the settings files.
TEST(MainSettingsTest, DefinitionsMatchTheFileFormat)
{
  ExpectDefinition(MAIN_SKIP_IPL, System::Orvex, "Core", "SkipIPL", true);
  // The core is given by its number because the number is the value being pinned. An enumerator's
  // name would follow a renumbering of the enum and keep passing, although a stored 1 would then
  // mean another core.
  ExpectDefinition(MAIN_CPU_CORE, System::Orvex, "Core", "CPUCore",
                   static_cast<PowerPC::CPUCore>(1));
  ExpectDefinition(MAIN_JIT_FOLLOW_BRANCH, System::Orvex, "Core", "JITFollowBranch", true);
  ExpectDefinition(MAIN_FASTMEM, System::Orvex, "Core", "Fastmem", true);
  ExpectDefinition(MAIN_PAGE_TABLE_FASTMEM, System::Orvex, "Core", "PageTableFastmem", true);
  ExpectDefinition(MAIN_FASTMEM_ARENA, System::Orvex, "Core", "FastmemArena", true);
  ExpectDefinition(MAIN_LARGE_ENTRY_POINTS_MAP, System::Orvex, "Core", "LargeEntryPointsMap", true);
  ExpectDefinition(MAIN_ACCURATE_CPU_CACHE, System::Orvex, "Core", "AccurateCPUCache", false);
  ExpectDefinition(MAIN_DSPHLE, System::Orvex, "Core", "DSPHLE", true);
  ExpectDefinition(MAIN_MAX_FALLBACK, System::Orvex, "Core", "MaxFallback", 100);
  ExpectDefinition(MAIN_TIMING_VARIANCE, System::Orvex, "Core", "TimingVariance", 40);
  ExpectDefinition(MAIN_CORRECT_TIME_DRIFT, System::Orvex, "Core", "CorrectTimeDrift", false);
  ExpectDefinition(MAIN_RUSH_FRAME_PRESENTATION, System::Orvex, "Core", "RushFramePresentation",
                   false);
  ExpectDefinition(MAIN_SMOOTH_EARLY_PRESENTATION, System::Orvex, "Core", "SmoothEarlyPresentation",
                   false);
  ExpectDefinition(MAIN_CPU_THREAD, System::Orvex, "Core", "CPUThread", false);
  ExpectDefinition(MAIN_LOAD_GAME_INTO_MEMORY, System::Orvex, "Core", "LoadGameIntoMemory", false);
  ExpectDefinition(MAIN_SYNC_ON_SKIP_IDLE, System::Orvex, "Core", "SyncOnSkipIdle", true);
  ExpectDefinition(MAIN_DEFAULT_ISO, System::Orvex, "Core", "DefaultISO", std::string(""));
  ExpectDefinition(MAIN_SELECTED_LANGUAGE, System::Orvex, "Core", "SelectedLanguage", 0);
  ExpectDefinition(MAIN_OVERRIDE_REGION_SETTINGS, System::Orvex, "Core", "OverrideRegionSettings",
                   false);
  ExpectDefinition(MAIN_MMU, System::Orvex, "Core", "MMU", false);
  ExpectDefinition(MAIN_PAUSE_ON_PANIC, System::Orvex, "Core", "PauseOnPanic", false);
  ExpectDefinition(MAIN_BB_DUMP_PORT, System::Orvex, "Core", "BBDumpPort", -1);
  ExpectDefinition(MAIN_SYNC_GPU, System::Orvex, "Core", "SyncGPU", false);
  // The capitals differ between related keys: SyncGPU above, but SyncGpu in the distance and
  // overclock keys. The two distances mirror each other around zero, 200000 and -200000, so the
  // type must be signed.
  ExpectDefinition(MAIN_SYNC_GPU_MAX_DISTANCE, System::Orvex, "Core", "SyncGpuMaxDistance", 200000);
  ExpectDefinition(MAIN_SYNC_GPU_MIN_DISTANCE, System::Orvex, "Core", "SyncGpuMinDistance",
                   -200000);
  ExpectDefinition(MAIN_SYNC_GPU_OVERCLOCK, System::Orvex, "Core", "SyncGpuOverclock", 1.0f);
  ExpectDefinition(MAIN_FAST_DISC_SPEED, System::Orvex, "Core", "FastDiscSpeed", false);
  ExpectDefinition(MAIN_LOW_DCBZ_HACK, System::Orvex, "Core", "LowDCBZHack", false);
  ExpectDefinition(MAIN_FLOAT_EXCEPTIONS, System::Orvex, "Core", "FloatExceptions", false);
  ExpectDefinition(MAIN_DIV_BY_ZERO_EXCEPTIONS, System::Orvex, "Core", "DivByZeroExceptions",
                   false);
  ExpectDefinition(MAIN_FPRF, System::Orvex, "Core", "FPRF", false);
  ExpectDefinition(MAIN_ACCURATE_NANS, System::Orvex, "Core", "AccurateNaNs", false);
  ExpectDefinition(MAIN_ACCURATE_FMADDS, System::Orvex, "Core", "AccurateFmadds", true);
  ExpectDefinition(MAIN_DISABLE_ICACHE, System::Orvex, "Core", "DisableICache", false);
  ExpectDefinition(MAIN_EMULATION_SPEED, System::Orvex, "Core", "EmulationSpeed", 1.0f);
  ExpectDefinition(MAIN_PRECISION_FRAME_TIMING, System::Orvex, "Core", "PrecisionFrameTiming",
                   true);
  // Factor and switch are separate keys. With the switch off and the factor at 1.0, both defaults
  // agree on normal speed, and a stored factor is kept while the switch is off. The VI pair below
  // follows the same pattern.
  ExpectDefinition(MAIN_OVERCLOCK, System::Orvex, "Core", "Overclock", 1.0f);
  ExpectDefinition(MAIN_OVERCLOCK_ENABLE, System::Orvex, "Core", "OverclockEnable", false);
  ExpectDefinition(MAIN_VI_OVERCLOCK, System::Orvex, "Core", "VIOverclock", 1.0f);
  ExpectDefinition(MAIN_VI_OVERCLOCK_ENABLE, System::Orvex, "Core", "VIOverclockEnable", false);
  ExpectDefinition(MAIN_RAM_OVERRIDE_ENABLE, System::Orvex, "Core", "RAMOverrideEnable", false);
  // Sizes are in bytes: 25165824 is 24 * 1024 * 1024, so 24 MiB, and the 67108864 below is 64 MiB.
  ExpectDefinition(MAIN_MEM1_SIZE, System::Orvex, "Core", "MEM1Size", u32{25165824});
  ExpectDefinition(MAIN_MEM2_SIZE, System::Orvex, "Core", "MEM2Size", u32{67108864});
  ExpectDefinition(MAIN_GFX_BACKEND, System::Orvex, "Core", "GFXBackend", std::string("Vulkan"));
  ExpectDefinition(MAIN_HSP_DEVICE, System::Orvex, "Core", "HSPDevice", 0);
  // In bytes again: 4194304 is 4 * 1024 * 1024, so 4 MiB.
  ExpectDefinition(MAIN_ARAM_EXPANSION_SIZE, System::Orvex, "Core", "ARAMExpansionSize",
                   u32{4194304});
  ExpectDefinition(MAIN_GPU_DETERMINISM_MODE, System::Orvex, "Core", "GPUDeterminismMode",
                   std::string("auto"));
  ExpectDefinition(MAIN_OVERRIDE_BOOT_IOS, System::Orvex, "Core", "OverrideBootIOS", -1);
  ExpectDefinition(MAIN_PERF_MAP_DIR, System::Orvex, "Core", "PerfMapDir", std::string(""));
  ExpectDefinition(MAIN_ENABLE_CUSTOM_RTC, System::Orvex, "Core", "EnableCustomRTC", false);
  ExpectDefinition(MAIN_CUSTOM_RTC_VALUE, System::Orvex, "Core", "CustomRTCValue", u32{946684800});
  // The expected value is computed because it depends on the locale of the machine running the
  // test. A literal region would pass on some hosts and fail on others. ComputedDefaults below
  // adds that the result is not Unknown.
  ExpectDefinition(MAIN_FALLBACK_REGION, System::Orvex, "Core", "FallbackRegion",
                   GetDefaultRegion());
  ExpectDefinition(MAIN_AUTO_DISC_CHANGE, System::Orvex, "Core", "AutoDiscChange", false);
  ExpectDefinition(MAIN_DPL2_DECODER, System::Orvex, "Core", "DPL2Decoder", false);
  ExpectDefinition(MAIN_DPL2_QUALITY, System::Orvex, "Core", "DPL2Quality", 2);
  // Latency and buffer size are neighbouring numbers with different defaults, 20 and 80, so
  // exchanging them fails here.
  ExpectDefinition(MAIN_AUDIO_LATENCY, System::Orvex, "Core", "AudioLatency", 20);
  ExpectDefinition(MAIN_AUDIO_BUFFER_SIZE, System::Orvex, "Core", "AudioBufferSize", 80);
  ExpectDefinition(MAIN_AUDIO_FILL_GAPS, System::Orvex, "Core", "AudioFillGaps", true);
  ExpectDefinition(MAIN_AUDIO_PRESERVE_PITCH, System::Orvex, "Core", "AudioPreservePitch", false);
  ExpectDefinition(MAIN_MEMCARD_A_PATH, System::Orvex, "Core", "MemcardAPath", std::string(""));
  ExpectDefinition(MAIN_MEMCARD_B_PATH, System::Orvex, "Core", "MemcardBPath", std::string(""));
  ExpectDefinition(MAIN_AGP_CART_A_PATH, System::Orvex, "Core", "AgpCartAPath", std::string(""));
  ExpectDefinition(MAIN_AGP_CART_B_PATH, System::Orvex, "Core", "AgpCartBPath", std::string(""));
  ExpectDefinition(MAIN_GCI_FOLDER_A_PATH, System::Orvex, "Core", "GCIFolderAPath",
                   std::string(""));
  ExpectDefinition(MAIN_GCI_FOLDER_B_PATH, System::Orvex, "Core", "GCIFolderBPath",
                   std::string(""));
  // The override has a key of its own next to the plain folder path. Both default to empty, so
  // only the key shows which of the two a definition is.
  ExpectDefinition(MAIN_GCI_FOLDER_A_PATH_OVERRIDE, System::Orvex, "Core", "GCIFolderAPathOverride",
                   std::string(""));
  ExpectDefinition(MAIN_GCI_FOLDER_B_PATH_OVERRIDE, System::Orvex, "Core", "GCIFolderBPathOverride",
                   std::string(""));
  ExpectDefinition(MAIN_MEMORY_CARD_SIZE, System::Orvex, "Core", "MemoryCardSize", -1);
  // Slot A is the exception with 8; slot B and both serial ports default to 255. SlotAndPortTables
  // below reaches the first and last of these four through their index.
  ExpectDefinition(MAIN_SLOT_A, System::Orvex, "Core", "SlotA", 8);
  ExpectDefinition(MAIN_SLOT_B, System::Orvex, "Core", "SlotB", 255);
  ExpectDefinition(MAIN_SERIAL_PORT1, System::Orvex, "Core", "SerialPort1", 255);
  ExpectDefinition(MAIN_SERIAL_PORT2, System::Orvex, "Core", "SerialPort2", 255);
  // The adapter keys are written in capitals with underscores, unlike the mixed-case keys around
  // them. The spelling is part of the file format and has to stay.
  ExpectDefinition(MAIN_BBA_MAC, System::Orvex, "Core", "BBA_MAC", std::string(""));
  ExpectDefinition(MAIN_BBA_XLINK_IP, System::Orvex, "Core", "BBA_XLINK_IP",
                   std::string("127.0.0.1"));
  ExpectDefinition(MAIN_BBA_XLINK_CHAT_OSD, System::Orvex, "Core", "BBA_XLINK_CHAT_OSD", true);
  // Only the location is checked here. The default is left to ComputedDefaults, which tests the
  // form of the text and not its exact value. The redirections, the traversal server and the index
  // server are split in the same way.
  ExpectLocation(MAIN_BBA_BUILTIN_DNS, System::Orvex, "Core", "BBA_BUILTIN_DNS");
  // The two tap destinations differ only by the word modem in their paths, so a definition that
  // took over the other's default would fail.
  ExpectDefinition(MAIN_BBA_TAPSERVER_DESTINATION, System::Orvex, "Core",
                   "BBA_TAPSERVER_DESTINATION", std::string("/tmp/orvex-tap"));
  ExpectDefinition(MAIN_MODEM_TAPSERVER_DESTINATION, System::Orvex, "Core",
                   "MODEM_TAPSERVER_DESTINATION", std::string("/tmp/orvex-modem-tap"));
  ExpectDefinition(MAIN_BBA_BUILTIN_IP, System::Orvex, "Core", "BBA_BUILTIN_IP", std::string(""));
  ExpectDefinition(MAIN_WII_SD_CARD_ALLOW_WRITES, System::Orvex, "Core", "WiiSDCardAllowWrites",
                   true);
  ExpectDefinition(MAIN_ENABLE_SAVE_STATES, System::Orvex, "Core", "EnableSaveStates", false);
  ExpectDefinition(MAIN_REAL_WII_REMOTE_REPEAT_REPORTS, System::Orvex, "Core",
                   "RealWiiRemoteRepeatReports", true);
  ExpectDefinition(MAIN_ENABLE_WII_LINK, System::Orvex, "Core", "EnableWiiLink", false);
  ExpectDefinition(MAIN_WII_NUS_SHOP_URL, System::Orvex, "Core", "WiiNusShopUrl", std::string(""));
  // The three host keys belong to WiiConnect24, although they stand between Core keys. The list
  // follows declaration order, so the section has to be read from each line and not from its
  // neighbours.
  ExpectDefinition(MAIN_WC24_ACCOUNT_HOST, System::Orvex, "WiiConnect24", "AccountHost",
                   std::string(""));
  ExpectDefinition(MAIN_WC24_CHECK_HOST, System::Orvex, "WiiConnect24", "CheckHost",
                   std::string(""));
  ExpectDefinition(MAIN_WC24_MAIL_HOST, System::Orvex, "WiiConnect24", "MailHost", std::string(""));
  ExpectLocation(MAIN_TRIFORCE_IP_REDIRECTIONS, System::Orvex, "Core", "TriforceIPRedirections");
  ExpectDefinition(MAIN_WIIMOTE_AUDIO_ROUTING_ENABLED, System::Orvex, "Core",
                   "WiimoteAudioRoutingEnabled", false);
  // Array indices start at 0 but the numbers in the keys start at 1: element 0 is Wiimote1 and
  // element 3 is Wiimote4. Building a key from the index without adding 1 would shift every remote
  // by one.
  ExpectDefinition(MAIN_WIIMOTE_AUDIO_OUTPUT_ENABLED[0], System::Orvex, "Core",
                   "Wiimote1AudioOutputEnabled", false);
  ExpectDefinition(MAIN_WIIMOTE_AUDIO_OUTPUT_ENABLED[1], System::Orvex, "Core",
                   "Wiimote2AudioOutputEnabled", false);
  ExpectDefinition(MAIN_WIIMOTE_AUDIO_OUTPUT_ENABLED[2], System::Orvex, "Core",
                   "Wiimote3AudioOutputEnabled", false);
  ExpectDefinition(MAIN_WIIMOTE_AUDIO_OUTPUT_ENABLED[3], System::Orvex, "Core",
                   "Wiimote4AudioOutputEnabled", false);
  ExpectDefinition(MAIN_WIIMOTE_AUDIO_OUTPUT_DEVICE[0], System::Orvex, "Core",
                   "Wiimote1AudioOutputDevice", std::string(""));
  ExpectDefinition(MAIN_WIIMOTE_AUDIO_OUTPUT_DEVICE[1], System::Orvex, "Core",
                   "Wiimote2AudioOutputDevice", std::string(""));
  ExpectDefinition(MAIN_WIIMOTE_AUDIO_OUTPUT_DEVICE[2], System::Orvex, "Core",
                   "Wiimote3AudioOutputDevice", std::string(""));
  ExpectDefinition(MAIN_WIIMOTE_AUDIO_OUTPUT_DEVICE[3], System::Orvex, "Core",
                   "Wiimote4AudioOutputDevice", std::string(""));
  ExpectDefinition(MAIN_WII_SD_CARD, System::Orvex, "Core", "WiiSDCard", true);
  ExpectDefinition(MAIN_WII_SD_CARD_ENABLE_FOLDER_SYNC, System::Orvex, "Core",
                   "WiiSDCardEnableFolderSync", false);
  // The size is 64 bits wide, as a 32-bit byte count ends just below 4 GiB.
  ExpectDefinition(MAIN_WII_SD_CARD_FILESIZE, System::Orvex, "Core", "WiiSDCardFilesize", u64{0});
  ExpectDefinition(MAIN_WII_KEYBOARD, System::Orvex, "Core", "WiiKeyboard", false);
  ExpectDefinition(MAIN_WIIMOTE_CONTINUOUS_SCANNING, System::Orvex, "Core",
                   "WiimoteContinuousScanning", false);
  ExpectDefinition(MAIN_WIIMOTE_AUTO_CONNECT_ADDRESSES, System::Orvex, "Core",
                   "WiimoteAutoConnectAddresses", std::string(""));
  ExpectDefinition(MAIN_WIIMOTE_ENABLE_SPEAKER, System::Orvex, "Core", "WiimoteEnableSpeaker",
                   false);
  ExpectDefinition(MAIN_CONNECT_WIIMOTES_FOR_CONTROLLER_INTERFACE, System::Orvex, "Core",
                   "ConnectWiimotesForControllerInterface", false);
  ExpectDefinition(MAIN_DISPLAY_FULLSCREEN_DISPLAY_RES, System::Orvex, "Display",
                   "FullscreenDisplayRes", std::string("Auto"));
  ExpectDefinition(MAIN_DISPLAY_FULLSCREEN, System::Orvex, "Display", "Fullscreen", false);
  ExpectDefinition(MAIN_DISPLAY_RENDER_TO_MAIN, System::Orvex, "Display", "RenderToMain", false);
  // A window position of -1 needs a signed type, and so does the Y position below. Width and
  // height have positive defaults, 1556 and 934.
  ExpectDefinition(MAIN_DISPLAY_RENDER_WINDOW_X_POS, System::Orvex, "Display", "RenderWindowXPos",
                   -1);
  ExpectDefinition(MAIN_DISPLAY_RENDER_WINDOW_Y_POS, System::Orvex, "Display", "RenderWindowYPos",
                   -1);
  ExpectDefinition(MAIN_DISPLAY_RENDER_WINDOW_WIDTH, System::Orvex, "Display", "RenderWindowWidth",
                   1556);
  ExpectDefinition(MAIN_DISPLAY_RENDER_WINDOW_HEIGHT, System::Orvex, "Display",
                   "RenderWindowHeight", 934);
  ExpectDefinition(MAIN_DISPLAY_RENDER_WINDOW_AUTO_SIZE, System::Orvex, "Display",
                   "RenderWindowAutoSize", false);
  ExpectDefinition(MAIN_DISPLAY_RENDER_WINDOW_SAVE_ON_EXIT, System::Orvex, "Display",
                   "RenderWindowSaveOnExit", true);
  ExpectDefinition(MAIN_DISPLAY_DISABLE_SCREEN_SAVER, System::Orvex, "Display",
                   "DisableScreenSaver", true);
  ExpectDefinition(MAIN_GENERAL_DUMP_PATH, System::Orvex, "General", "DumpPath", std::string(""));
  ExpectDefinition(MAIN_GENERAL_LOAD_PATH, System::Orvex, "General", "LoadPath", std::string(""));
  ExpectDefinition(MAIN_GENERAL_RESOURCE_PACK_PATH, System::Orvex, "General", "ResourcePackPath",
                   std::string(""));
  ExpectDefinition(MAIN_GENERAL_NAND_ROOT_PATH, System::Orvex, "General", "NANDRootPath",
                   std::string(""));
  ExpectDefinition(MAIN_GENERAL_WFS_PATH, System::Orvex, "General", "WFSPath", std::string(""));
  ExpectDefinition(MAIN_GENERAL_SHOW_LAG, System::Orvex, "General", "ShowLag", false);
  ExpectDefinition(MAIN_GENERAL_SHOW_FRAME_COUNT, System::Orvex, "General", "ShowFrameCount",
                   false);
  ExpectDefinition(MAIN_GENERAL_WIRELESS_MAC, System::Orvex, "General", "WirelessMac",
                   std::string(""));
  ExpectDefinition(MAIN_GENERAL_GDB_SOCKET, System::Orvex, "General", "GDBSocket", std::string(""));
  ExpectDefinition(MAIN_GENERAL_GDB_PORT, System::Orvex, "General", "GDBPort", -1);
  ExpectDefinition(MAIN_GENERAL_SKYLANDERS_COLLECTION_PATH, System::Orvex, "General",
                   "SkylandersCollectionPath", std::string(""));
  ExpectDefinition(MAIN_GENERAL_ENABLE_PLAY_TIME_TRACKING, System::Orvex, "General",
                   "EnablePlayTimeTracking", true);
  ExpectDefinition(MAIN_INTERFACE_USE_HIGH_CONTRAST_TOOLTIPS, System::Orvex, "Interface",
                   "UseHighContrastTooltips", true);
  ExpectDefinition(MAIN_INTERFACE_USE_PANIC_HANDLERS, System::Orvex, "Interface",
                   "UsePanicHandlers", true);
  ExpectDefinition(MAIN_INTERFACE_ABORT_ON_PANIC_ALERT, System::Orvex, "Interface",
                   "AbortOnPanicAlert", false);
  ExpectDefinition(MAIN_INTERFACE_ON_SCREEN_DISPLAY_MESSAGES, System::Orvex, "Interface",
                   "OnScreenDisplayMessages", true);
  // The font size is in the Settings section of the main file, not in Interface like the lines
  // around it. Graphics keys also use a section named Settings, but under another system.
  ExpectDefinition(MAIN_SETTINGS_OSD_FONT_SIZE, System::Orvex, "Settings", "OSDFontSize", 13);
  ExpectDefinition(MAIN_INTERFACE_LOCK_CURSOR, System::Orvex, "Interface", "LockCursor", false);
  ExpectDefinition(MAIN_INTERFACE_LANGUAGE_CODE, System::Orvex, "Interface", "LanguageCode",
                   std::string(""));
  ExpectDefinition(MAIN_INTERFACE_SHOW_ACTIVE_TITLE, System::Orvex, "Interface", "ShowActiveTitle",
                   true);
  ExpectDefinition(MAIN_INTERFACE_USE_BUILTIN_TITLE_DATABASE, System::Orvex, "Interface",
                   "UseBuiltinTitleDatabase", true);
  ExpectDefinition(MAIN_INTERFACE_THEME_NAME, System::Orvex, "Interface", "ThemeName",
                   std::string("Clean"));
  ExpectDefinition(MAIN_INTERFACE_PAUSE_ON_FOCUS_LOST, System::Orvex, "Interface",
                   "PauseOnFocusLost", false);
  ExpectDefinition(MAIN_INTERFACE_DEBUG_MODE_ENABLED, System::Orvex, "Interface",
                   "DebugModeEnabled", false);
  ExpectDefinition(MAIN_ANALYTICS_ID, System::Orvex, "Analytics", "ID", std::string(""));
  ExpectDefinition(MAIN_ANALYTICS_ENABLED, System::Orvex, "Analytics", "Enabled", false);
  // The expected track comes from the same function that the build uses to choose its default, so
  // the line holds whichever track that is.
  ExpectDefinition(MAIN_AUTOUPDATE_UPDATE_TRACK, System::Orvex, "AutoUpdate", "UpdateTrack",
                   Common::GetUpdateTrackDefault());
  ExpectDefinition(MAIN_AUTOUPDATE_HASH_OVERRIDE, System::Orvex, "AutoUpdate", "HashOverride",
                   std::string(""));
  ExpectDefinition(MAIN_INPUT_BACKGROUND_INPUT, System::Orvex, "Input", "BackgroundInput", false);
  // Keys in this section are complete SDL hint names, prefix included, and must match SDL's
  // spelling exactly. SDL takes hint values as text, so the defaults are strings even where a hint
  // acts as a switch.
  ExpectDefinition(MAIN_SDL_JOYSTICK_ENHANCED_REPORTS, System::Orvex, "SDL_Hints",
                   "SDL_JOYSTICK_ENHANCED_REPORTS", std::string(""));
  ExpectDefinition(MAIN_SDL_JOYSTICK_WGI, System::Orvex, "SDL_Hints", "SDL_JOYSTICK_WGI",
                   std::string(""));
  ExpectDefinition(MAIN_SDL_JOYSTICK_HIDAPI_PS5_PLAYER_LED, System::Orvex, "SDL_Hints",
                   "SDL_JOYSTICK_HIDAPI_PS5_PLAYER_LED", std::string(""));
  ExpectDefinition(MAIN_SDL_JOYSTICK_DIRECTINPUT, System::Orvex, "SDL_Hints",
                   "SDL_JOYSTICK_DIRECTINPUT", std::string(""));
  ExpectDefinition(MAIN_SDL_JOYSTICK_HIDAPI_COMBINE_JOY_CONS, System::Orvex, "SDL_Hints",
                   "SDL_JOYSTICK_HIDAPI_COMBINE_JOY_CONS", std::string(""));
  ExpectDefinition(MAIN_SDL_JOYSTICK_HIDAPI_VERTICAL_JOY_CONS, System::Orvex, "SDL_Hints",
                   "SDL_JOYSTICK_HIDAPI_VERTICAL_JOY_CONS", std::string(""));
  ExpectDefinition(MAIN_WII_SD_CARD_IMAGE_PATH, System::Orvex, "General", "WiiSDCardImagePath",
                   std::string(""));
  ExpectDefinition(MAIN_WII_SD_CARD_SYNC_FOLDER_PATH, System::Orvex, "General",
                   "WiiSDCardSyncFolderPath", std::string(""));
  ExpectDefinition(MAIN_USE_DISCORD_PRESENCE, System::Orvex, "General", "UseDiscordPresence", true);
  ExpectDefinition(MAIN_HOTKEYS_REQUIRE_FOCUS, System::Orvex, "General", "HotkeysRequireFocus",
                   true);
  ExpectDefinition(MAIN_RECURSIVE_ISO_PATHS, System::Orvex, "General", "RecursiveISOPaths", false);
  ExpectDefinition(MAIN_CURRENT_STATE_PATH, System::Orvex, "General", "CurrentStatePath",
                   std::string(""));
  // This Display key stands among General ones because it is declared there. Sorting the list by
  // section would break its match with the declaration order.
  ExpectDefinition(MAIN_DISPLAY_KEEP_WINDOW_ON_TOP, System::Orvex, "Display", "KeepWindowOnTop",
                   false);
  ExpectDefinition(MAIN_GENERAL_ISO_PATHS, System::Orvex, "General", "ISOPaths", false);
  ExpectDefinition(MAIN_INTERFACE_SKIP_NKIT_WARNING, System::Orvex, "Interface", "SkipNKitWarning",
                   false);
  ExpectDefinition(MAIN_INTERFACE_CONFIRM_STOP, System::Orvex, "Interface", "ConfirmStop", true);
  ExpectDefinition(MAIN_INTERFACE_CURSOR_VISIBILITY, System::Orvex, "Interface", "CursorVisibility",
                   2);
  ExpectDefinition(MAIN_ANALYTICS_PERMISSION_ASKED, System::Orvex, "Analytics", "PermissionAsked",
                   false);
  // Of the List switches this is the only one that defaults to false; the platform, region and
  // file type filters after it all default to true.
  ExpectDefinition(MAIN_GAMELIST_LIST_DRIVES, System::Orvex, "GameList", "ListDrives", false);
  ExpectDefinition(MAIN_GAMELIST_LIST_WAD, System::Orvex, "GameList", "ListWad", true);
  ExpectDefinition(MAIN_GAMELIST_LIST_ELF_DOL, System::Orvex, "GameList", "ListElfDol", true);
  ExpectDefinition(MAIN_GAMELIST_LIST_WII, System::Orvex, "GameList", "ListWii", true);
  ExpectDefinition(MAIN_GAMELIST_LIST_GC, System::Orvex, "GameList", "ListGC", true);
  ExpectDefinition(MAIN_GAMELIST_LIST_TRIFORCE, System::Orvex, "GameList", "ListTriforce", true);
  ExpectDefinition(MAIN_GAMELIST_LIST_JAP, System::Orvex, "GameList", "ListJap", true);
  ExpectDefinition(MAIN_GAMELIST_LIST_PAL, System::Orvex, "GameList", "ListPal", true);
  ExpectDefinition(MAIN_GAMELIST_LIST_USA, System::Orvex, "GameList", "ListUsa", true);
  ExpectDefinition(MAIN_GAMELIST_LIST_AUSTRALIA, System::Orvex, "GameList", "ListAustralia", true);
  ExpectDefinition(MAIN_GAMELIST_LIST_FRANCE, System::Orvex, "GameList", "ListFrance", true);
  ExpectDefinition(MAIN_GAMELIST_LIST_GERMANY, System::Orvex, "GameList", "ListGermany", true);
  ExpectDefinition(MAIN_GAMELIST_LIST_ITALY, System::Orvex, "GameList", "ListItaly", true);
  ExpectDefinition(MAIN_GAMELIST_LIST_KOREA, System::Orvex, "GameList", "ListKorea", true);
  ExpectDefinition(MAIN_GAMELIST_LIST_NETHERLANDS, System::Orvex, "GameList", "ListNetherlands",
                   true);
  ExpectDefinition(MAIN_GAMELIST_LIST_RUSSIA, System::Orvex, "GameList", "ListRussia", true);
  ExpectDefinition(MAIN_GAMELIST_LIST_SPAIN, System::Orvex, "GameList", "ListSpain", true);
  ExpectDefinition(MAIN_GAMELIST_LIST_TAIWAN, System::Orvex, "GameList", "ListTaiwan", true);
  ExpectDefinition(MAIN_GAMELIST_LIST_WORLD, System::Orvex, "GameList", "ListWorld", true);
  ExpectDefinition(MAIN_GAMELIST_LIST_UNKNOWN, System::Orvex, "GameList", "ListUnknown", true);
  // The first sort key defaults to 3 and the secondary one to 0, so the two cannot share a single
  // default.
  ExpectDefinition(MAIN_GAMELIST_LIST_SORT, System::Orvex, "GameList", "ListSort", 3);
  ExpectDefinition(MAIN_GAMELIST_LIST_SORT_SECONDARY, System::Orvex, "GameList",
                   "ListSortSecondary", 0);
  // Column defaults are mixed, so each has to be checked by itself. Description, for example, is
  // off while Banner and Title are on.
  ExpectDefinition(MAIN_GAMELIST_COLUMN_PLATFORM, System::Orvex, "GameList", "ColumnPlatform",
                   true);
  ExpectDefinition(MAIN_GAMELIST_COLUMN_DESCRIPTION, System::Orvex, "GameList", "ColumnDescription",
                   false);
  ExpectDefinition(MAIN_GAMELIST_COLUMN_BANNER, System::Orvex, "GameList", "ColumnBanner", true);
  ExpectDefinition(MAIN_GAMELIST_COLUMN_TITLE, System::Orvex, "GameList", "ColumnTitle", true);
  ExpectDefinition(MAIN_GAMELIST_COLUMN_NOTES, System::Orvex, "GameList", "ColumnNotes", true);
  ExpectDefinition(MAIN_GAMELIST_COLUMN_FILE_NAME, System::Orvex, "GameList", "ColumnFileName",
                   false);
  ExpectDefinition(MAIN_GAMELIST_COLUMN_FILE_PATH, System::Orvex, "GameList", "ColumnFilePath",
                   false);
  ExpectDefinition(MAIN_GAMELIST_COLUMN_ID, System::Orvex, "GameList", "ColumnID", false);
  ExpectDefinition(MAIN_GAMELIST_COLUMN_REGION, System::Orvex, "GameList", "ColumnRegion", true);
  ExpectDefinition(MAIN_GAMELIST_COLUMN_SIZE, System::Orvex, "GameList", "ColumnSize", true);
  ExpectDefinition(MAIN_GAMELIST_COLUMN_FILE_FORMAT, System::Orvex, "GameList", "ColumnFileFormat",
                   false);
  ExpectDefinition(MAIN_GAMELIST_COLUMN_BLOCK_SIZE, System::Orvex, "GameList", "ColumnBlockSize",
                   false);
  ExpectDefinition(MAIN_GAMELIST_COLUMN_COMPRESSION, System::Orvex, "GameList", "ColumnCompression",
                   false);
  ExpectDefinition(MAIN_GAMELIST_COLUMN_TIME_PLAYED, System::Orvex, "GameList", "ColumnTimePlayed",
                   true);
  ExpectDefinition(MAIN_GAMELIST_COLUMN_TAGS, System::Orvex, "GameList", "ColumnTags", false);
  ExpectDefinition(MAIN_DSP_THREAD, System::Orvex, "DSP", "DSPThread", false);
  ExpectDefinition(MAIN_DSP_CAPTURE_LOG, System::Orvex, "DSP", "CaptureLog", false);
  // The key is EnableJIT, with a verb that the constant lacks. Likewise, the timeout in the
  // Network section repeats the section's name in its key.
  ExpectDefinition(MAIN_DSP_JIT, System::Orvex, "DSP", "EnableJIT", true);
  ExpectDefinition(MAIN_DUMP_AUDIO, System::Orvex, "DSP", "DumpAudio", false);
  ExpectDefinition(MAIN_DUMP_AUDIO_SILENT, System::Orvex, "DSP", "DumpAudioSilent", false);
  ExpectDefinition(MAIN_DUMP_UCODE, System::Orvex, "DSP", "DumpUCode", false);
  ExpectDefinition(MAIN_AUDIO_BACKEND, System::Orvex, "DSP", "Backend", std::string("Cubeb"));
  ExpectDefinition(MAIN_AUDIO_VOLUME, System::Orvex, "DSP", "Volume", 100);
  ExpectDefinition(MAIN_AUDIO_MUTED, System::Orvex, "DSP", "Muted", false);
  ExpectDefinition(MAIN_AUDIO_MUTE_ON_DISABLED_SPEED_LIMIT, System::Orvex, "DSP",
                   "MuteOnDisabledSpeedLimit", false);
  // The default is the word default and not an empty string, so code that tests this setting for
  // emptiness would not recognise the unset state.
  ExpectDefinition(MAIN_WASAPI_DEVICE, System::Orvex, "DSP", "WASAPIDevice",
                   std::string("default"));
  ExpectDefinition(MAIN_NETWORK_SSL_DUMP_READ, System::Orvex, "Network", "SSLDumpRead", false);
  ExpectDefinition(MAIN_NETWORK_SSL_DUMP_WRITE, System::Orvex, "Network", "SSLDumpWrite", false);
  // Certificate checking is on by default, while the SSL dump switches around it are off.
  ExpectDefinition(MAIN_NETWORK_SSL_VERIFY_CERTIFICATES, System::Orvex, "Network",
                   "SSLVerifyCertificates", true);
  ExpectDefinition(MAIN_NETWORK_SSL_DUMP_ROOT_CA, System::Orvex, "Network", "SSLDumpRootCA", false);
  ExpectDefinition(MAIN_NETWORK_SSL_DUMP_PEER_CERT, System::Orvex, "Network", "SSLDumpPeerCert",
                   false);
  ExpectDefinition(MAIN_NETWORK_DUMP_BBA, System::Orvex, "Network", "DumpBBA", false);
  ExpectDefinition(MAIN_NETWORK_DUMP_AS_PCAP, System::Orvex, "Network", "DumpAsPCAP", false);
  ExpectDefinition(MAIN_NETWORK_TIMEOUT, System::Orvex, "Network", "NetworkTimeout", 190);
  ExpectDefinition(MAIN_FIFOPLAYER_LOOP_REPLAY, System::Orvex, "FifoPlayer", "LoopReplay", true);
  ExpectDefinition(MAIN_FIFOPLAYER_EARLY_MEMORY_UPDATES, System::Orvex, "FifoPlayer",
                   "EarlyMemoryUpdates", false);
  ExpectDefinition(MAIN_MOVIE_PAUSE_MOVIE, System::Orvex, "Movie", "PauseMovie", false);
  ExpectDefinition(MAIN_MOVIE_AUTHOR, System::Orvex, "Movie", "Author", std::string(""));
  ExpectDefinition(MAIN_MOVIE_DUMP_FRAMES, System::Orvex, "Movie", "DumpFrames", false);
  ExpectDefinition(MAIN_MOVIE_DUMP_FRAMES_SILENT, System::Orvex, "Movie", "DumpFramesSilent",
                   false);
  ExpectDefinition(MAIN_MOVIE_SHOW_INPUT_DISPLAY, System::Orvex, "Movie", "ShowInputDisplay",
                   false);
  ExpectDefinition(MAIN_MOVIE_SHOW_RTC, System::Orvex, "Movie", "ShowRTC", false);
  ExpectDefinition(MAIN_MOVIE_SHOW_RERECORD, System::Orvex, "Movie", "ShowRerecord", false);
  ExpectDefinition(MAIN_MOVIE_SHOW_MOVIE_WINDOW, System::Orvex, "Movie", "ShowMovieWindow", false);
  ExpectDefinition(MAIN_DEBUG_JIT_OFF, System::Orvex, "Debug", "JitOff", false);
  ExpectDefinition(MAIN_DEBUG_JIT_LOAD_STORE_OFF, System::Orvex, "Debug", "JitLoadStoreOff", false);
  // The capital X in the middle of this key is part of the stored name. The two keys after it
  // spell their instruction names wholly in lower case.
  ExpectDefinition(MAIN_DEBUG_JIT_LOAD_STORE_LXZ_OFF, System::Orvex, "Debug", "JitLoadStorelXzOff",
                   false);
  ExpectDefinition(MAIN_DEBUG_JIT_LOAD_STORE_LWZ_OFF, System::Orvex, "Debug", "JitLoadStorelwzOff",
                   false);
  ExpectDefinition(MAIN_DEBUG_JIT_LOAD_STORE_LBZX_OFF, System::Orvex, "Debug",
                   "JitLoadStorelbzxOff", false);
  ExpectDefinition(MAIN_DEBUG_JIT_LOAD_STORE_FLOATING_OFF, System::Orvex, "Debug",
                   "JitLoadStoreFloatingOff", false);
  ExpectDefinition(MAIN_DEBUG_JIT_LOAD_STORE_PAIRED_OFF, System::Orvex, "Debug",
                   "JitLoadStorePairedOff", false);
  ExpectDefinition(MAIN_DEBUG_JIT_FLOATING_POINT_OFF, System::Orvex, "Debug", "JitFloatingPointOff",
                   false);
  ExpectDefinition(MAIN_DEBUG_JIT_INTEGER_OFF, System::Orvex, "Debug", "JitIntegerOff", false);
  ExpectDefinition(MAIN_DEBUG_JIT_PAIRED_OFF, System::Orvex, "Debug", "JitPairedOff", false);
  ExpectDefinition(MAIN_DEBUG_JIT_SYSTEM_REGISTERS_OFF, System::Orvex, "Debug",
                   "JitSystemRegistersOff", false);
  ExpectDefinition(MAIN_DEBUG_JIT_BRANCH_OFF, System::Orvex, "Debug", "JitBranchOff", false);
  ExpectDefinition(MAIN_DEBUG_JIT_REGISTER_CACHE_OFF, System::Orvex, "Debug", "JitRegisterCacheOff",
                   false);
  ExpectDefinition(MAIN_DEBUG_JIT_ENABLE_PROFILING, System::Orvex, "Debug", "JitEnableProfiling",
                   false);
  ExpectDefinition(MAIN_BLUETOOTH_PASSTHROUGH_ENABLED, System::Orvex, "BluetoothPassthrough",
                   "Enabled", false);
  // USB vendor and product IDs are 16-bit numbers from 0 to 65535, so -1 can never equal a real
  // one. The type has to be wider than 16 bits to hold both the full range and the -1.
  ExpectDefinition(MAIN_BLUETOOTH_PASSTHROUGH_VID, System::Orvex, "BluetoothPassthrough", "VID",
                   -1);
  ExpectDefinition(MAIN_BLUETOOTH_PASSTHROUGH_PID, System::Orvex, "BluetoothPassthrough", "PID",
                   -1);
  ExpectDefinition(MAIN_BLUETOOTH_PASSTHROUGH_LINK_KEYS, System::Orvex, "BluetoothPassthrough",
                   "LinkKeys", std::string(""));
  ExpectDefinition(MAIN_BLUETOOTH_PASSTHROUGH_FIRMWARE_URL, System::Orvex, "BluetoothPassthrough",
                   "FirmwareURL", std::string(""));
  ExpectDefinition(MAIN_USBPASSTHROUGH_DISGUISE_PLAYSTATION_AS_WII, System::Orvex, "USBPassthrough",
                   "DisguisePlayStationAsWii", true);
  ExpectDefinition(MAIN_USBPASSTHROUGH_DEVICES, System::Orvex, "USBPassthrough", "Devices",
                   std::string(""));
  ExpectDefinition(MAIN_EMULATE_SKYLANDER_PORTAL, System::Orvex, "EmulatedUSBDevices",
                   "EmulateSkylanderPortal", false);
  ExpectDefinition(MAIN_EMULATE_INFINITY_BASE, System::Orvex, "EmulatedUSBDevices",
                   "EmulateInfinityBase", false);
  ExpectDefinition(MAIN_EMULATE_WII_SPEAK, System::Orvex, "EmulatedUSBDevices", "EmulateWiiSpeak",
                   false);
  ExpectDefinition(MAIN_WII_SPEAK_MICROPHONE, System::Orvex, "EmulatedUSBDevices",
                   "WiiSpeakMicrophone", std::string(""));
  // This microphone starts muted, while the four Logitech ones below start unmuted.
  ExpectDefinition(MAIN_WII_SPEAK_MUTED, System::Orvex, "EmulatedUSBDevices", "WiiSpeakMuted",
                   true);
  // The modifier is a signed 16-bit number, so it can go below zero, down to -32768. The default
  // of 0 lies in the middle of the range.
  ExpectDefinition(MAIN_WII_SPEAK_VOLUME_MODIFIER, System::Orvex, "EmulatedUSBDevices",
                   "WiiSpeakVolumeModifier", s16{0});
  // As with the Wii Remote arrays, element 0 carries number 1 in its key. The number ends the
  // Emulate keys but stands in the middle of the others, as in LogitechMic1Muted, so one pattern
  // does not build them all.
  ExpectDefinition(MAIN_EMULATE_LOGITECH_MIC[0], System::Orvex, "EmulatedUSBDevices",
                   "EmulateLogitechMic1", false);
  ExpectDefinition(MAIN_EMULATE_LOGITECH_MIC[1], System::Orvex, "EmulatedUSBDevices",
                   "EmulateLogitechMic2", false);
  ExpectDefinition(MAIN_EMULATE_LOGITECH_MIC[2], System::Orvex, "EmulatedUSBDevices",
                   "EmulateLogitechMic3", false);
  ExpectDefinition(MAIN_EMULATE_LOGITECH_MIC[3], System::Orvex, "EmulatedUSBDevices",
                   "EmulateLogitechMic4", false);
  ExpectDefinition(MAIN_LOGITECH_MIC_MICROPHONE[0], System::Orvex, "EmulatedUSBDevices",
                   "LogitechMic1Microphone", std::string(""));
  ExpectDefinition(MAIN_LOGITECH_MIC_MICROPHONE[1], System::Orvex, "EmulatedUSBDevices",
                   "LogitechMic2Microphone", std::string(""));
  ExpectDefinition(MAIN_LOGITECH_MIC_MICROPHONE[2], System::Orvex, "EmulatedUSBDevices",
                   "LogitechMic3Microphone", std::string(""));
  ExpectDefinition(MAIN_LOGITECH_MIC_MICROPHONE[3], System::Orvex, "EmulatedUSBDevices",
                   "LogitechMic4Microphone", std::string(""));
  ExpectDefinition(MAIN_LOGITECH_MIC_MUTED[0], System::Orvex, "EmulatedUSBDevices",
                   "LogitechMic1Muted", false);
  ExpectDefinition(MAIN_LOGITECH_MIC_MUTED[1], System::Orvex, "EmulatedUSBDevices",
                   "LogitechMic2Muted", false);
  ExpectDefinition(MAIN_LOGITECH_MIC_MUTED[2], System::Orvex, "EmulatedUSBDevices",
                   "LogitechMic3Muted", false);
  ExpectDefinition(MAIN_LOGITECH_MIC_MUTED[3], System::Orvex, "EmulatedUSBDevices",
                   "LogitechMic4Muted", false);
  ExpectDefinition(MAIN_LOGITECH_MIC_VOLUME_MODIFIER[0], System::Orvex, "EmulatedUSBDevices",
                   "LogitechMic1VolumeModifier", s16{0});
  ExpectDefinition(MAIN_LOGITECH_MIC_VOLUME_MODIFIER[1], System::Orvex, "EmulatedUSBDevices",
                   "LogitechMic2VolumeModifier", s16{0});
  ExpectDefinition(MAIN_LOGITECH_MIC_VOLUME_MODIFIER[2], System::Orvex, "EmulatedUSBDevices",
                   "LogitechMic3VolumeModifier", s16{0});
  ExpectDefinition(MAIN_LOGITECH_MIC_VOLUME_MODIFIER[3], System::Orvex, "EmulatedUSBDevices",
                   "LogitechMic4VolumeModifier", s16{0});
  ExpectLocation(MAIN_NETPLAY_TRAVERSAL_SERVER, System::Orvex, "NetPlay", "TraversalServer");
  ExpectDefinition(MAIN_NETPLAY_TRAVERSAL_CHOICE, System::Orvex, "NetPlay", "TraversalChoice",
                   std::string("direct"));
  ExpectLocation(MAIN_NETPLAY_INDEX_SERVER, System::Orvex, "NetPlay", "IndexServer");
  ExpectDefinition(MAIN_NETPLAY_USE_INDEX, System::Orvex, "NetPlay", "UseIndex", false);
  ExpectDefinition(MAIN_NETPLAY_INDEX_NAME, System::Orvex, "NetPlay", "IndexName", std::string(""));
  ExpectDefinition(MAIN_NETPLAY_INDEX_REGION, System::Orvex, "NetPlay", "IndexRegion",
                   std::string(""));
  ExpectDefinition(MAIN_NETPLAY_INDEX_PASSWORD, System::Orvex, "NetPlay", "IndexPassword",
                   std::string(""));
  ExpectDefinition(MAIN_NETPLAY_HOST_CODE, System::Orvex, "NetPlay", "HostCode",
                   std::string("00000000"));
  ExpectDefinition(MAIN_NETPLAY_ADDRESS, System::Orvex, "NetPlay", "Address",
                   std::string("127.0.0.1"));
  ExpectDefinition(MAIN_NETPLAY_NICKNAME, System::Orvex, "NetPlay", "Nickname",
                   std::string("Player"));
  ExpectDefinition(MAIN_NETPLAY_ENABLE_QOS, System::Orvex, "NetPlay", "EnableQoS", true);
  ExpectDefinition(MAIN_NETPLAY_ENABLE_CHUNKED_UPLOAD_LIMIT, System::Orvex, "NetPlay",
                   "EnableChunkedUploadLimit", false);
  // The limit has a default of 3000 even though the switch above it is off, so turning the switch
  // on works without also entering a limit.
  ExpectDefinition(MAIN_NETPLAY_CHUNKED_UPLOAD_LIMIT, System::Orvex, "NetPlay",
                   "ChunkedUploadLimit", u32{3000});
  ExpectDefinition(MAIN_NETPLAY_SYNC_SAVES, System::Orvex, "NetPlay", "SyncSaves", true);
  ExpectDefinition(MAIN_NETPLAY_WRITE_SAVE_DATA, System::Orvex, "NetPlay", "WriteSaveData", true);
  ExpectDefinition(MAIN_NETPLAY_SYNC_ALL_WII_SAVES, System::Orvex, "NetPlay", "SyncAllWiiSaves",
                   false);
  ExpectDefinition(MAIN_NETPLAY_SYNC_CODES, System::Orvex, "NetPlay", "SyncCodes", true);
  ExpectDefinition(MAIN_NETPLAY_STRICT_SETTINGS_SYNC, System::Orvex, "NetPlay",
                   "StrictSettingsSync", false);
  ExpectDefinition(MAIN_NETPLAY_NETWORK_MODE, System::Orvex, "NetPlay", "NetworkMode",
                   std::string("fixeddelay"));
  ExpectDefinition(MAIN_NETPLAY_GOLF_MODE_OVERLAY, System::Orvex, "NetPlay", "GolfModeOverlay",
                   true);
  ExpectDefinition(MAIN_NETPLAY_HIDE_REMOTE_GBAS, System::Orvex, "NetPlay", "HideRemoteGBAs",
                   false);
  // The port numbers are easy to confuse: 6262 for traversal, 6226 for the alternative and 2626
  // for host, connect and listen. They use the same digits, so check the order when editing.
  ExpectDefinition(MAIN_NETPLAY_TRAVERSAL_PORT, System::Orvex, "NetPlay", "TraversalPort", 6262);
  ExpectDefinition(MAIN_NETPLAY_TRAVERSAL_PORT_ALT, System::Orvex, "NetPlay", "TraversalPortAlt",
                   u16{6226});
  ExpectDefinition(MAIN_NETPLAY_HOST_PORT, System::Orvex, "NetPlay", "HostPort", 2626);
  ExpectDefinition(MAIN_NETPLAY_CONNECT_PORT, System::Orvex, "NetPlay", "ConnectPort", 2626);
  ExpectDefinition(MAIN_NETPLAY_LISTEN_PORT, System::Orvex, "NetPlay", "ListenPort", 2626);
  ExpectDefinition(MAIN_NETPLAY_USE_UPNP, System::Orvex, "NetPlay", "UseUPNP", false);
  // The buffer defaults differ by role: 5 in the general key and 1 in the client one.
  ExpectDefinition(MAIN_NETPLAY_BUFFER_SIZE, System::Orvex, "NetPlay", "BufferSize", 5);
  ExpectDefinition(MAIN_NETPLAY_BUFFER_SIZE_CLIENT, System::Orvex, "NetPlay", "BufferSizeClient",
                   1);
  ExpectDefinition(MAIN_NETPLAY_RECORD_INPUTS, System::Orvex, "NetPlay", "RecordInputs", false);
  // The default depends on the processor running the test, so the expected value asks for the same
  // CPU flag. On a machine without FMA both sides are false. The section is Core again, but the
  // system is Session, which keeps these keys apart from the main ones.
  ExpectDefinition(SESSION_USE_FMA, System::Session, "Core", "UseFMA", Common::CPUInfo().bFMA);
  ExpectDefinition(SESSION_LOAD_IPL_DUMP, System::Session, "Core", "LoadIPLDump", true);
  ExpectDefinition(SESSION_GCI_FOLDER_CURRENT_GAME_ONLY, System::Session, "Core",
                   "GCIFolderCurrentGameOnly", false);
  ExpectDefinition(SESSION_CHEAT_SYNC_OVERRIDE, System::Session, "Core", "CheatSyncOverride",
                   false);
  ExpectDefinition(SESSION_SAVE_DATA_WRITABLE, System::Session, "Core", "SaveDataWritable", true);
  ExpectDefinition(SESSION_SHOULD_FAKE_ERROR_001, System::Session, "Core", "ShouldFakeError001",
                   false);
  // This key returns to the main system after the session block, in line with its place in the
  // declarations.
  ExpectDefinition(MAIN_ENABLE_CHEATS, System::Orvex, "Core", "EnableCheats", false);
  ExpectDefinition(SYSCONF_IPL_SSV, System::SYSCONF, "IPL", "SSV", false);
  // Language and country come from the host locale, as the fallback region does. Both are cast to
  // u32, the width of the console setting; the country starts as a u8, so widening it loses
  // nothing.
  ExpectDefinition(SYSCONF_IPL_LNG, System::SYSCONF, "IPL", "LNG",
                   static_cast<u32>(GetDefaultLanguage()));
  ExpectDefinition(SYSCONF_IPL_SADR, System::SYSCONF, "IPL", "SADR",
                   static_cast<u32>(GetDefaultCountry()));
  ExpectDefinition(SYSCONF_IPL_AR, System::SYSCONF, "IPL", "AR", true);
  ExpectDefinition(SYSCONF_IPL_PGS, System::SYSCONF, "IPL", "PGS", true);
  ExpectDefinition(SYSCONF_IPL_E60, System::SYSCONF, "IPL", "E60", true);
  ExpectDefinition(SYSCONF_IPL_SND, System::SYSCONF, "IPL", "SND", u32{1});
  ExpectDefinition(SYSCONF_BT_BAR, System::SYSCONF, "BT", "BAR", u32{1});
  ExpectDefinition(SYSCONF_BT_SENS, System::SYSCONF, "BT", "SENS", u32{3});
  ExpectDefinition(SYSCONF_BT_SPKV, System::SYSCONF, "BT", "SPKV", u32{88});
  ExpectDefinition(SYSCONF_BT_MOT, System::SYSCONF, "BT", "MOT", true);
  // The four remotes and the balance board share the key Source and differ by section. Only the
  // first remote defaults to 1; the others and the board default to 0.
  ExpectDefinition(WIIMOTE_1_SOURCE, System::Wiimote, "Wiimote1", "Source", 1);
  ExpectDefinition(WIIMOTE_2_SOURCE, System::Wiimote, "Wiimote2", "Source", 0);
  ExpectDefinition(WIIMOTE_3_SOURCE, System::Wiimote, "Wiimote3", "Source", 0);
  ExpectDefinition(WIIMOTE_4_SOURCE, System::Wiimote, "Wiimote4", "Source", 0);
  ExpectDefinition(WIIMOTE_BALANCE_BOARD_SOURCE, System::Wiimote, "BalanceBoard", "Source", 0);
  ExpectDefinition(MAIN_USE_GAME_COVERS, System::Orvex, "General", "UseGameCovers", false);
}

// Covers the defaults for which the list above checks only the location, together with the region
// taken from the host.
TEST(MainSettingsTest, ComputedDefaults)
{
  const std::string rules = MAIN_TRIFORCE_IP_REDIRECTIONS.GetDefaultValue();
  // Each rule reads as a source, an equals sign, a target and then a label after a space. The
  // first and last rules are compared as text, which also fixes the order at both ends of the
  // list.
  EXPECT_TRUE(rules.starts_with("192.168.29.150:5000-5008=127.0.0.1:5000-5008 MarioKart Seat #1 "
                                "Static,192.168.29.151:5000-5008="));
  EXPECT_TRUE(rules.ends_with(",192.168.150.0/24=127.0.0.1 ALL.Net"));
  // Commas separate the rules, so 11 commas mean 12 rules. Adding a rule to the default needs a
  // new count here.
  EXPECT_EQ(std::count(rules.begin(), rules.end(), ','), 11);
  // No space may follow a comma, so a rule starts directly with its source once the text is split.
  EXPECT_EQ(rules.find(", "), std::string::npos);

  unsigned a, b, c, d;
  // sscanf returns the number of fields it converted, so 4 means that all four numbers of a dotted
  // address were read. The address itself can change without breaking the test.
  EXPECT_EQ(
      std::sscanf(MAIN_BBA_BUILTIN_DNS.GetDefaultValue().c_str(), "%u.%u.%u.%u", &a, &b, &c, &d),
      4);
  // Only the scheme of the index server is fixed, and for the traversal server only that it is not
  // empty, so either host can change freely.
  EXPECT_TRUE(MAIN_NETPLAY_INDEX_SERVER.GetDefaultValue().starts_with("https://"));
  EXPECT_FALSE(MAIN_NETPLAY_TRAVERSAL_SERVER.GetDefaultValue().empty());
  EXPECT_NE(GetDefaultRegion(), DiscIO::Region::Unknown);
}

// Looks settings up by slot, port or channel number and checks that the right definition comes
// back. Where possible an index at the end of the range is used, since a table shifted by one
// would show there.
TEST(MainSettingsTest, SlotAndPortTables)
{
  ExpectDefinition(GetInfoForEXIDevice(0), System::Orvex, "Core", "SlotA", 8);
  ExpectDefinition(GetInfoForEXIDevice(3), System::Orvex, "Core", "SerialPort2", 255);
  // These keys count from 0, so the index goes into the name unchanged: index 3 gives SIDevice3.
  // The Wii Remote and microphone keys count from 1 instead. Port 0 defaults to 6 and port 3 to 0.
  ExpectDefinition(GetInfoForSIDevice(0), System::Orvex, "Core", "SIDevice0", 6);
  ExpectDefinition(GetInfoForSIDevice(3), System::Orvex, "Core", "SIDevice3", 0);
  ExpectDefinition(GetInfoForAdapterRumble(2), System::Orvex, "Core", "AdapterRumble2", true);
  ExpectDefinition(GetInfoForSimulateKonga(1), System::Orvex, "Core", "SimulateKonga1", false);
  // Addresses are compared, not values. Both card paths default to empty, so comparing defaults
  // could not tell slot A from slot B, while the address also proves that the global definition
  // itself is returned and not a copy.
  EXPECT_EQ(&GetInfoForMemcardPath(1), &MAIN_MEMCARD_B_PATH);
  EXPECT_EQ(&GetInfoForGCIPathOverride(0), &MAIN_GCI_FOLDER_A_PATH_OVERRIDE);
  // Remotes take indices 0 to 3, which puts the balance board at index 4.
  EXPECT_EQ(&GetInfoForWiimoteSource(4), &WIIMOTE_BALANCE_BOARD_SOURCE);

  // The recorder has to exist before the faulty call, or the alert would be raised with nothing
  // there to catch it.
  AlertRecorder alerts;
  // Slot 2 is not a memory card slot, so the call raises an assertion alert. Its text must hold
  // both the failed condition and the name of the function, and the returned reference is left
  // unused.
  GetInfoForAGPCartPath(2);
  EXPECT_TRUE(alerts.Saw("ExpansionInterface::IsMemcardSlot(slot)"));
  EXPECT_TRUE(alerts.Saw("GetInfoForAGPCartPath"));
}

// Gives each test a configuration with a single writable base layer, so a setting that the test
// does not write keeps its default. Paths start from a fixed user folder and do not depend on the
// machine.
class MainSettingsPathTest : public testing::Test
{
protected:
  void SetUp() override
  {
    // Init comes first so that the configuration is ready to accept the layer. The user folder is
    // a made-up one; tests that only build path text need nothing on disk.
    Config::Init();
    m_base = std::make_shared<Layer>(LayerType::Base);
    Config::InsertLayer(m_base);
    File::SetUserPath(File::D_USER_IDX, "/u/");
  }
  // Dropping the layers keeps text written by one test from reaching the next, which installs its
  // own base layer.
  void TearDown() override { Config::ClearLayers(); }

  // Stores the raw text a settings file would hold, so that the tests also cover its conversion to
  // numbers, switches and modes. The write goes straight to the layer, so OnConfigChanged has to
  // follow it to announce the new value to the rest of the configuration.
  void SetBaseText(const Location& location, const std::string& text)
  {
    m_base->Set(location, text);
    Config::OnConfigChanged();
  }

  // Shared with the configuration, so a write through this pointer changes the same layer that
  // lookups read.
  std::shared_ptr<Layer> m_base;
};

// Walks through the rules for a card file name: an empty setting builds a default name, while a
// configured path gets its region part replaced, kept or added.
TEST_F(MainSettingsPathTest, MemcardPaths)
{
  // Enum settings are stored as numbers. 1 is the American region, which is why a case without a
  // region ends in USA.
  SetBaseText(MAIN_FALLBACK_REGION.GetLocation(), "1");
  // Read after SetUp has set the user folder, so the expected paths start from the same place as
  // the results.
  const std::string gc = File::GetUserPath(File::D_GCUSER_IDX);
  struct Case
  {
    std::string configured;
    int slot;
    // Without a value, a region already in the file name is kept, and a name lacking one takes the
    // fallback region.
    std::optional<DiscIO::Region> region;
    // In the expected names, 16 goes with 251 and 4 with 59, which fits size * 16 - 5: 16 * 16 - 5
    // = 251 and 4 * 16 - 5 = 59. Size 128 adds no number to the name.
    u16 size;
    std::string expected;
  };
  // Slot 0 gives card A and slot 1 card B. NTSC_K shares the JAP name. In a configured path, JAP
  // becomes EUR when PAL is asked for, stays when no region is given, and USA is inserted before
  // the extension when the name has no region. Backslashes come back as forward slashes.
  const Case cases[] = {
      {"", 0, DiscIO::Region::NTSC_U, 128, gc + "MemoryCardA.USA.raw"},
      {"", 0, DiscIO::Region::NTSC_U, 16, gc + "MemoryCardA.USA.251.raw"},
      {"", 1, DiscIO::Region::NTSC_K, 4, gc + "MemoryCardB.JAP.59.raw"},
      {"", 1, std::nullopt, 128, gc + "MemoryCardB.USA.raw"},
      {"cards/mine.JAP.raw", 0, DiscIO::Region::PAL, 128, "cards/mine.EUR.raw"},
      {"cards/mine.JAP.raw", 0, std::nullopt, 128, "cards/mine.JAP.raw"},
      {"cards\\mine.raw", 0, std::nullopt, 128, "cards/mine.USA.raw"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetMemcardPath(c.configured, c.slot, c.region, c.size), c.expected) << c.configured;
}

// Folder paths follow the same idea as card files, but the region is the last folder of the path
// and Japan is written JPN here, not JAP.
TEST_F(MainSettingsPathTest, GCIFolderPaths)
{
  // 2 is the European region, so a result in EUR comes from the fallback when no region is passed.
  SetBaseText(MAIN_FALLBACK_REGION.GetLocation(), "2");
  const std::string gc = File::GetUserPath(File::D_GCUSER_IDX);
  // The path already ends in a region folder, so USA is kept although the fallback is EUR.
  // Backslashes are converted and the trailing one is dropped.
  EXPECT_EQ(GetGCIFolderPath("D:\\GCI\\USA\\", 0, std::nullopt), "D:/GCI/USA");
  // An explicit region replaces the last folder: USA becomes JPN, and no second region folder is
  // added below it.
  EXPECT_EQ(GetGCIFolderPath("D:\\GCI\\USA\\", 0, DiscIO::Region::NTSC_J), "D:/GCI/JPN");
  // The last folder is not a region, so the fallback region is appended to it.
  EXPECT_EQ(GetGCIFolderPath("saves/", 0, std::nullopt), "saves/EUR");
  // An empty setting leads to the user's own folder, with the region first and then the card: slot
  // 1 is Card B. The fallback fills in the region on the next line.
  EXPECT_EQ(GetGCIFolderPath("", 1, DiscIO::Region::PAL), gc + "EUR/Card B");
  EXPECT_EQ(GetGCIFolderPath("", 0, std::nullopt), gc + "EUR/Card A");
}

TEST_F(MainSettingsPathTest, RegionFolders)
{
  // Created before the first call, so the check for no alerts covers all three valid regions.
  AlertRecorder alerts;
  EXPECT_STREQ(GetDirectoryForRegion(DiscIO::Region::NTSC_U), "USA");
  // 5 is reached through a cast and has a folder of its own, DEV, without an alert. The 9 further
  // down is outside the known values.
  EXPECT_STREQ(GetDirectoryForRegion(static_cast<DiscIO::Region>(5)), "DEV");
  // The second argument selects JPN for Japan, the spelling used by the GCI folders above; without
  // it the folder is JAP, as the last case shows.
  EXPECT_STREQ(GetDirectoryForRegion(DiscIO::Region::NTSC_J, true), "JPN");
  // This has to run before the next two calls, which raise alerts on purpose.
  EXPECT_TRUE(alerts.texts().empty());

  // Korea still gets a usable folder, JAP, but passing it directly is reported.
  EXPECT_STREQ(GetDirectoryForRegion(DiscIO::Region::NTSC_K), "JAP");
  EXPECT_TRUE(alerts.Saw("NTSC-K is not a valid GameCube region"));
  // A value outside the enum's known regions is reported too and ends up in EUR, so the caller
  // still receives a folder name.
  EXPECT_STREQ(GetDirectoryForRegion(static_cast<DiscIO::Region>(9)), "EUR");
  EXPECT_TRUE(alerts.Saw("Default case should not be reached"));

  // An unknown region takes the fallback's folder, with Korea counting as Japan.
  SetBaseText(MAIN_FALLBACK_REGION.GetLocation(), "4");
  // The recorder keeps the two earlier alerts, so they must be cleared before checking that the
  // next call raises none.
  alerts.clear();
  // The fallback 4 is Korea, which was reported when passed directly above. Here it is turned into
  // Japan before the folder is chosen, so JAP comes back without an alert.
  EXPECT_STREQ(GetDirectoryForRegion(DiscIO::Region::Unknown), "JAP");
  EXPECT_TRUE(alerts.texts().empty());
}

// Looks for the boot ROM twice, before and after a user copy exists, to show that the user copy
// wins and that its presence is tested anew on the second call.
TEST_F(MainSettingsPathTest, BootROMPrefersTheUserFolder)
{
  TempFolder folder;
  // Replaces the made-up folder from SetUp with a real temporary one, because this test has to
  // create a file.
  File::SetUserPath(File::D_USER_IDX, folder / "user");
  const std::string sys_copy = File::GetSysDirectory() + "GC/USA/IPL.bin";
  // The user folder holds no copy yet, so the system path is returned. Only the path text is
  // compared, and the test does not create that file.
  EXPECT_EQ(GetBootROMPath("USA"), sys_copy);

  // The slash is part of the comparison: the paths are compared as text, so one that names the
  // same file with a different number of slashes would still fail.
  const std::string user_copy = File::GetUserPath(File::D_GCUSER_IDX) + "/USA/IPL.bin";
  // The parent folders have to exist before the file can be written. ASSERT stops the test if
  // either step fails, as the last check would have no meaning without the file.
  ASSERT_TRUE(File::CreateFullPath(user_copy));
  ASSERT_TRUE(File::WriteStringToFile(user_copy, "ipl"));
  EXPECT_EQ(GetBootROMPath("USA"), user_copy);
}

TEST_F(MainSettingsPathTest, USBDeviceWhitelist)
{
  // Entries are hexadecimal vendor:product pairs split by commas. zzzz is not hexadecimal, 12345
  // does not fit in 16 bits, :1 lacks a vendor and ab lacks a colon, so those entries are dropped
  // without affecting the rest. Upper and lower case give the same number, so both forms of
  // 057e:0305 become one entry.
  SetBaseText(MAIN_USBPASSTHROUGH_DEVICES.GetLocation(),
              "057e:0305,zzzz:1,1234:5678,057E:0305,12345:0001,12g4:5678,:1,ab");
  // Parsing stops at the first character that is not a hexadecimal digit, so 12g4 is read as 0x12
  // and its entry is kept. The set removes duplicates and makes the order of the text irrelevant.
  const std::set<std::pair<u16, u16>> expected{
      {0x0012, 0x5678}, {0x057E, 0x0305}, {0x1234, 0x5678}};
  EXPECT_EQ(GetUSBDeviceWhitelist(), expected);
}

TEST_F(MainSettingsPathTest, GPUDeterminismMode)
{
  // The mode is stored as text, and none is the spelling for Disabled. Auto with a capital A gives
  // the automatic mode as well.
  const std::pair<const char*, GPUDeterminismMode> cases[] = {
      {"auto", GPUDeterminismMode::Auto},
      {"none", GPUDeterminismMode::Disabled},
      {"fake-completion", GPUDeterminismMode::FakeCompletion},
      {"Auto", GPUDeterminismMode::Auto},
  };
  for (const auto& [text, mode] : cases)
  {
    // Each pass overwrites the same setting, so this also shows that a new text takes effect
    // without setting the configuration up again.
    SetBaseText(MAIN_GPU_DETERMINISM_MODE.GetLocation(), text);
    EXPECT_EQ(GetGPUDeterminismMode(), mode) << text;
  }
}

// Checks switches that are worked out from other settings, changing one setting at a time.
TEST_F(MainSettingsPathTest, DerivedSwitches)
{
  SetBaseText(MAIN_DPL2_DECODER.GetLocation(), "True");
  // Turning the decoder on is not enough, because DSPHLE is still at its default of true.
  EXPECT_FALSE(ShouldUseDPL2Decoder());
  SetBaseText(MAIN_DSPHLE.GetLocation(), "False");
  // With the decoder on and DSPHLE off the answer changes. The first write is still in the layer,
  // so the order of the two writes matters for what each check proves.
  EXPECT_TRUE(ShouldUseDPL2Decoder());
  // The test writes nothing to turn debugging on, so this shows the default state.
  EXPECT_FALSE(IsDebuggingEnabled());
}
