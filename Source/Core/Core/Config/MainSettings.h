#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "Common/CommonTypes.h"
#include "Common/Config/ConfigInfo.h"
#include "Common/DiscEnums.h"

namespace PowerPC
{
enum class CPUCore;
}

namespace Config
{
// Settings of the main system (file Orvex.ini) and the small Session, SYSCONF and Wiimote
// systems, in declaration order. Arrays of four are indexed by controller or device number - 1.

// Core: processor, timing and memory

extern const Info<bool> MAIN_SKIP_IPL;
extern const Info<PowerPC::CPUCore> MAIN_CPU_CORE;
extern const Info<bool> MAIN_JIT_FOLLOW_BRANCH;
extern const Info<bool> MAIN_FASTMEM;
extern const Info<bool> MAIN_PAGE_TABLE_FASTMEM;
extern const Info<bool> MAIN_FASTMEM_ARENA;
extern const Info<bool> MAIN_LARGE_ENTRY_POINTS_MAP;
extern const Info<bool> MAIN_ACCURATE_CPU_CACHE;
extern const Info<bool> MAIN_DSPHLE;
extern const Info<int> MAIN_MAX_FALLBACK;
extern const Info<int> MAIN_TIMING_VARIANCE;
extern const Info<bool> MAIN_CORRECT_TIME_DRIFT;
extern const Info<bool> MAIN_RUSH_FRAME_PRESENTATION;
extern const Info<bool> MAIN_SMOOTH_EARLY_PRESENTATION;
extern const Info<bool> MAIN_CPU_THREAD;
extern const Info<bool> MAIN_LOAD_GAME_INTO_MEMORY;
extern const Info<bool> MAIN_SYNC_ON_SKIP_IDLE;
extern const Info<std::string> MAIN_DEFAULT_ISO;
extern const Info<int> MAIN_SELECTED_LANGUAGE;
extern const Info<bool> MAIN_OVERRIDE_REGION_SETTINGS;
extern const Info<bool> MAIN_MMU;
extern const Info<bool> MAIN_PAUSE_ON_PANIC;
extern const Info<int> MAIN_BB_DUMP_PORT;
extern const Info<bool> MAIN_SYNC_GPU;
extern const Info<int> MAIN_SYNC_GPU_MAX_DISTANCE;
extern const Info<int> MAIN_SYNC_GPU_MIN_DISTANCE;
extern const Info<float> MAIN_SYNC_GPU_OVERCLOCK;
extern const Info<bool> MAIN_FAST_DISC_SPEED;
extern const Info<bool> MAIN_LOW_DCBZ_HACK;
extern const Info<bool> MAIN_FLOAT_EXCEPTIONS;
extern const Info<bool> MAIN_DIV_BY_ZERO_EXCEPTIONS;
extern const Info<bool> MAIN_FPRF;
extern const Info<bool> MAIN_ACCURATE_NANS;
extern const Info<bool> MAIN_ACCURATE_FMADDS;
extern const Info<bool> MAIN_DISABLE_ICACHE;
extern const Info<float> MAIN_EMULATION_SPEED;
extern const Info<bool> MAIN_PRECISION_FRAME_TIMING;
extern const Info<float> MAIN_OVERCLOCK;
extern const Info<bool> MAIN_OVERCLOCK_ENABLE;
extern const Info<float> MAIN_VI_OVERCLOCK;
extern const Info<bool> MAIN_VI_OVERCLOCK_ENABLE;
extern const Info<bool> MAIN_RAM_OVERRIDE_ENABLE;
extern const Info<u32> MAIN_MEM1_SIZE;
extern const Info<u32> MAIN_MEM2_SIZE;
extern const Info<std::string> MAIN_GFX_BACKEND;
extern const Info<int> MAIN_HSP_DEVICE;
extern const Info<u32> MAIN_ARAM_EXPANSION_SIZE;
extern const Info<std::string> MAIN_GPU_DETERMINISM_MODE;
extern const Info<int> MAIN_OVERRIDE_BOOT_IOS;
extern const Info<std::string> MAIN_PERF_MAP_DIR;
extern const Info<bool> MAIN_ENABLE_CUSTOM_RTC;
extern const Info<u32> MAIN_CUSTOM_RTC_VALUE;
extern const Info<DiscIO::Region> MAIN_FALLBACK_REGION;
extern const Info<bool> MAIN_AUTO_DISC_CHANGE;

// Core: audio, memory cards, expansion devices and Wii peripherals

extern const Info<bool> MAIN_DPL2_DECODER;
extern const Info<int> MAIN_DPL2_QUALITY;
extern const Info<int> MAIN_AUDIO_LATENCY;
extern const Info<int> MAIN_AUDIO_BUFFER_SIZE;
extern const Info<bool> MAIN_AUDIO_FILL_GAPS;
extern const Info<bool> MAIN_AUDIO_PRESERVE_PITCH;
extern const Info<std::string> MAIN_MEMCARD_A_PATH;
extern const Info<std::string> MAIN_MEMCARD_B_PATH;
extern const Info<std::string> MAIN_AGP_CART_A_PATH;
extern const Info<std::string> MAIN_AGP_CART_B_PATH;
extern const Info<std::string> MAIN_GCI_FOLDER_A_PATH;
extern const Info<std::string> MAIN_GCI_FOLDER_B_PATH;
extern const Info<std::string> MAIN_GCI_FOLDER_A_PATH_OVERRIDE;
extern const Info<std::string> MAIN_GCI_FOLDER_B_PATH_OVERRIDE;
extern const Info<int> MAIN_MEMORY_CARD_SIZE;
extern const Info<int> MAIN_SLOT_A;
extern const Info<int> MAIN_SLOT_B;
extern const Info<int> MAIN_SERIAL_PORT1;
extern const Info<int> MAIN_SERIAL_PORT2;
extern const Info<std::string> MAIN_BBA_MAC;
// The host TAP device the TAP adapter attaches to (Linux; Windows finds its adapter itself).
extern const Info<std::string> MAIN_BBA_TAP_DEVICE;
extern const Info<std::string> MAIN_BBA_XLINK_IP;
extern const Info<bool> MAIN_BBA_XLINK_CHAT_OSD;
extern const Info<std::string> MAIN_BBA_BUILTIN_DNS;
extern const Info<std::string> MAIN_BBA_TAPSERVER_DESTINATION;
extern const Info<std::string> MAIN_MODEM_TAPSERVER_DESTINATION;
extern const Info<std::string> MAIN_BBA_BUILTIN_IP;
extern const Info<bool> MAIN_WII_SD_CARD_ALLOW_WRITES;
extern const Info<bool> MAIN_ENABLE_SAVE_STATES;
extern const Info<bool> MAIN_REAL_WII_REMOTE_REPEAT_REPORTS;
extern const Info<bool> MAIN_ENABLE_WII_LINK;
extern const Info<std::string> MAIN_WII_NUS_SHOP_URL;
// The WiiConnect24 services a new account's configuration points at; empty, it points nowhere.
// The mail host also gives the mail addresses' domain.
extern const Info<std::string> MAIN_WC24_ACCOUNT_HOST;
extern const Info<std::string> MAIN_WC24_CHECK_HOST;
extern const Info<std::string> MAIN_WC24_MAIL_HOST;
extern const Info<std::string> MAIN_TRIFORCE_IP_REDIRECTIONS;
extern const Info<bool> MAIN_WIIMOTE_AUDIO_ROUTING_ENABLED;
extern const std::array<Info<bool>, 4> MAIN_WIIMOTE_AUDIO_OUTPUT_ENABLED;
extern const std::array<Info<std::string>, 4> MAIN_WIIMOTE_AUDIO_OUTPUT_DEVICE;
extern const Info<bool> MAIN_WII_SD_CARD;
extern const Info<bool> MAIN_WII_SD_CARD_ENABLE_FOLDER_SYNC;
extern const Info<u64> MAIN_WII_SD_CARD_FILESIZE;
extern const Info<bool> MAIN_WII_KEYBOARD;
extern const Info<bool> MAIN_WIIMOTE_CONTINUOUS_SCANNING;
extern const Info<std::string> MAIN_WIIMOTE_AUTO_CONNECT_ADDRESSES;
extern const Info<bool> MAIN_WIIMOTE_ENABLE_SPEAKER;
extern const Info<bool> MAIN_CONNECT_WIIMOTES_FOR_CONTROLLER_INTERFACE;

// Display, interface, general, input and the usage report

extern const Info<std::string> MAIN_DISPLAY_FULLSCREEN_DISPLAY_RES;
extern const Info<bool> MAIN_DISPLAY_FULLSCREEN;
extern const Info<bool> MAIN_DISPLAY_RENDER_TO_MAIN;
extern const Info<int> MAIN_DISPLAY_RENDER_WINDOW_X_POS;
extern const Info<int> MAIN_DISPLAY_RENDER_WINDOW_Y_POS;
extern const Info<int> MAIN_DISPLAY_RENDER_WINDOW_WIDTH;
extern const Info<int> MAIN_DISPLAY_RENDER_WINDOW_HEIGHT;
extern const Info<bool> MAIN_DISPLAY_RENDER_WINDOW_AUTO_SIZE;
extern const Info<bool> MAIN_DISPLAY_RENDER_WINDOW_SAVE_ON_EXIT;
extern const Info<bool> MAIN_DISPLAY_DISABLE_SCREEN_SAVER;
extern const Info<std::string> MAIN_GENERAL_DUMP_PATH;
extern const Info<std::string> MAIN_GENERAL_LOAD_PATH;
extern const Info<std::string> MAIN_GENERAL_RESOURCE_PACK_PATH;
extern const Info<std::string> MAIN_GENERAL_NAND_ROOT_PATH;
extern const Info<std::string> MAIN_GENERAL_WFS_PATH;
extern const Info<bool> MAIN_GENERAL_SHOW_LAG;
extern const Info<bool> MAIN_GENERAL_SHOW_FRAME_COUNT;
extern const Info<std::string> MAIN_GENERAL_WIRELESS_MAC;
extern const Info<std::string> MAIN_GENERAL_GDB_SOCKET;
extern const Info<int> MAIN_GENERAL_GDB_PORT;
extern const Info<std::string> MAIN_GENERAL_GDB_ADDRESS;
extern const Info<std::string> MAIN_GENERAL_SKYLANDERS_COLLECTION_PATH;
extern const Info<bool> MAIN_GENERAL_ENABLE_PLAY_TIME_TRACKING;
extern const Info<bool> MAIN_INTERFACE_USE_HIGH_CONTRAST_TOOLTIPS;
extern const Info<bool> MAIN_INTERFACE_USE_PANIC_HANDLERS;
extern const Info<bool> MAIN_INTERFACE_ABORT_ON_PANIC_ALERT;
extern const Info<bool> MAIN_INTERFACE_ON_SCREEN_DISPLAY_MESSAGES;
extern const Info<int> MAIN_SETTINGS_OSD_FONT_SIZE;
extern const Info<bool> MAIN_INTERFACE_LOCK_CURSOR;
extern const Info<std::string> MAIN_INTERFACE_LANGUAGE_CODE;
extern const Info<bool> MAIN_INTERFACE_SHOW_ACTIVE_TITLE;
extern const Info<bool> MAIN_INTERFACE_USE_BUILTIN_TITLE_DATABASE;
extern const Info<std::string> MAIN_INTERFACE_THEME_NAME;
extern const Info<bool> MAIN_INTERFACE_PAUSE_ON_FOCUS_LOST;
extern const Info<bool> MAIN_INTERFACE_DEBUG_MODE_ENABLED;
extern const Info<std::string> MAIN_ANALYTICS_ID;
extern const Info<bool> MAIN_ANALYTICS_ENABLED;
extern const Info<std::string> MAIN_AUTOUPDATE_UPDATE_TRACK;
extern const Info<std::string> MAIN_AUTOUPDATE_HASH_OVERRIDE;
extern const Info<bool> MAIN_INPUT_BACKGROUND_INPUT;
extern const Info<std::string> MAIN_SDL_JOYSTICK_ENHANCED_REPORTS;
extern const Info<std::string> MAIN_SDL_JOYSTICK_WGI;
extern const Info<std::string> MAIN_SDL_JOYSTICK_HIDAPI_PS5_PLAYER_LED;
extern const Info<std::string> MAIN_SDL_JOYSTICK_DIRECTINPUT;
extern const Info<std::string> MAIN_SDL_JOYSTICK_HIDAPI_COMBINE_JOY_CONS;
extern const Info<std::string> MAIN_SDL_JOYSTICK_HIDAPI_VERTICAL_JOY_CONS;
extern const Info<std::string> MAIN_WII_SD_CARD_IMAGE_PATH;
extern const Info<std::string> MAIN_WII_SD_CARD_SYNC_FOLDER_PATH;
extern const Info<bool> MAIN_USE_DISCORD_PRESENCE;
extern const Info<bool> MAIN_HOTKEYS_REQUIRE_FOCUS;
extern const Info<bool> MAIN_RECURSIVE_ISO_PATHS;
extern const Info<std::string> MAIN_CURRENT_STATE_PATH;
extern const Info<bool> MAIN_DISPLAY_KEEP_WINDOW_ON_TOP;
extern const Info<bool> MAIN_GENERAL_ISO_PATHS;
extern const Info<bool> MAIN_INTERFACE_SKIP_NKIT_WARNING;
extern const Info<bool> MAIN_INTERFACE_CONFIRM_STOP;
extern const Info<int> MAIN_INTERFACE_CURSOR_VISIBILITY;
extern const Info<bool> MAIN_ANALYTICS_PERMISSION_ASKED;
extern const Info<bool> MAIN_GAMELIST_LIST_DRIVES;
extern const Info<bool> MAIN_GAMELIST_LIST_WAD;
extern const Info<bool> MAIN_GAMELIST_LIST_ELF_DOL;
extern const Info<bool> MAIN_GAMELIST_LIST_WII;
extern const Info<bool> MAIN_GAMELIST_LIST_GC;
extern const Info<bool> MAIN_GAMELIST_LIST_TRIFORCE;
extern const Info<bool> MAIN_GAMELIST_LIST_JAP;
extern const Info<bool> MAIN_GAMELIST_LIST_PAL;
extern const Info<bool> MAIN_GAMELIST_LIST_USA;
extern const Info<bool> MAIN_GAMELIST_LIST_AUSTRALIA;
extern const Info<bool> MAIN_GAMELIST_LIST_FRANCE;
extern const Info<bool> MAIN_GAMELIST_LIST_GERMANY;
extern const Info<bool> MAIN_GAMELIST_LIST_ITALY;
extern const Info<bool> MAIN_GAMELIST_LIST_KOREA;
extern const Info<bool> MAIN_GAMELIST_LIST_NETHERLANDS;
extern const Info<bool> MAIN_GAMELIST_LIST_RUSSIA;
extern const Info<bool> MAIN_GAMELIST_LIST_SPAIN;
extern const Info<bool> MAIN_GAMELIST_LIST_TAIWAN;
extern const Info<bool> MAIN_GAMELIST_LIST_WORLD;
extern const Info<bool> MAIN_GAMELIST_LIST_UNKNOWN;
extern const Info<int> MAIN_GAMELIST_LIST_SORT;
extern const Info<int> MAIN_GAMELIST_LIST_SORT_SECONDARY;
extern const Info<bool> MAIN_GAMELIST_COLUMN_PLATFORM;
extern const Info<bool> MAIN_GAMELIST_COLUMN_DESCRIPTION;
extern const Info<bool> MAIN_GAMELIST_COLUMN_BANNER;
extern const Info<bool> MAIN_GAMELIST_COLUMN_TITLE;
extern const Info<bool> MAIN_GAMELIST_COLUMN_NOTES;
extern const Info<bool> MAIN_GAMELIST_COLUMN_FILE_NAME;
extern const Info<bool> MAIN_GAMELIST_COLUMN_FILE_PATH;
extern const Info<bool> MAIN_GAMELIST_COLUMN_ID;
extern const Info<bool> MAIN_GAMELIST_COLUMN_REGION;
extern const Info<bool> MAIN_GAMELIST_COLUMN_SIZE;
extern const Info<bool> MAIN_GAMELIST_COLUMN_FILE_FORMAT;
extern const Info<bool> MAIN_GAMELIST_COLUMN_BLOCK_SIZE;
extern const Info<bool> MAIN_GAMELIST_COLUMN_COMPRESSION;
extern const Info<bool> MAIN_GAMELIST_COLUMN_TIME_PLAYED;
extern const Info<bool> MAIN_GAMELIST_COLUMN_TAGS;

// DSP, network, FIFO player, movie, debug and USB devices

extern const Info<bool> MAIN_DSP_THREAD;
extern const Info<bool> MAIN_DSP_CAPTURE_LOG;
extern const Info<bool> MAIN_DSP_JIT;
extern const Info<bool> MAIN_DUMP_AUDIO;
extern const Info<bool> MAIN_DUMP_AUDIO_SILENT;
extern const Info<bool> MAIN_DUMP_UCODE;
extern const Info<std::string> MAIN_AUDIO_BACKEND;
extern const Info<int> MAIN_AUDIO_VOLUME;
extern const Info<bool> MAIN_AUDIO_MUTED;
extern const Info<bool> MAIN_AUDIO_MUTE_ON_DISABLED_SPEED_LIMIT;
extern const Info<std::string> MAIN_WASAPI_DEVICE;
extern const Info<bool> MAIN_NETWORK_SSL_DUMP_READ;
extern const Info<bool> MAIN_NETWORK_SSL_DUMP_WRITE;
extern const Info<bool> MAIN_NETWORK_SSL_VERIFY_CERTIFICATES;
extern const Info<bool> MAIN_NETWORK_SSL_DUMP_ROOT_CA;
extern const Info<bool> MAIN_NETWORK_SSL_DUMP_PEER_CERT;
extern const Info<bool> MAIN_NETWORK_DUMP_BBA;
extern const Info<bool> MAIN_NETWORK_DUMP_AS_PCAP;
extern const Info<int> MAIN_NETWORK_TIMEOUT;
extern const Info<bool> MAIN_FIFOPLAYER_LOOP_REPLAY;
extern const Info<bool> MAIN_FIFOPLAYER_EARLY_MEMORY_UPDATES;
extern const Info<bool> MAIN_MOVIE_PAUSE_MOVIE;
extern const Info<std::string> MAIN_MOVIE_AUTHOR;
extern const Info<bool> MAIN_MOVIE_DUMP_FRAMES;
extern const Info<bool> MAIN_MOVIE_DUMP_FRAMES_SILENT;
extern const Info<bool> MAIN_MOVIE_SHOW_INPUT_DISPLAY;
extern const Info<bool> MAIN_MOVIE_SHOW_RTC;
extern const Info<bool> MAIN_MOVIE_SHOW_RERECORD;
extern const Info<bool> MAIN_MOVIE_SHOW_MOVIE_WINDOW;
extern const Info<bool> MAIN_DEBUG_JIT_OFF;
extern const Info<bool> MAIN_DEBUG_JIT_LOAD_STORE_OFF;
extern const Info<bool> MAIN_DEBUG_JIT_LOAD_STORE_LXZ_OFF;
extern const Info<bool> MAIN_DEBUG_JIT_LOAD_STORE_LWZ_OFF;
extern const Info<bool> MAIN_DEBUG_JIT_LOAD_STORE_LBZX_OFF;
extern const Info<bool> MAIN_DEBUG_JIT_LOAD_STORE_FLOATING_OFF;
extern const Info<bool> MAIN_DEBUG_JIT_LOAD_STORE_PAIRED_OFF;
extern const Info<bool> MAIN_DEBUG_JIT_FLOATING_POINT_OFF;
extern const Info<bool> MAIN_DEBUG_JIT_INTEGER_OFF;
extern const Info<bool> MAIN_DEBUG_JIT_PAIRED_OFF;
extern const Info<bool> MAIN_DEBUG_JIT_SYSTEM_REGISTERS_OFF;
extern const Info<bool> MAIN_DEBUG_JIT_BRANCH_OFF;
extern const Info<bool> MAIN_DEBUG_JIT_REGISTER_CACHE_OFF;
extern const Info<bool> MAIN_DEBUG_JIT_ENABLE_PROFILING;
extern const Info<bool> MAIN_BLUETOOTH_PASSTHROUGH_ENABLED;
extern const Info<int> MAIN_BLUETOOTH_PASSTHROUGH_VID;
extern const Info<int> MAIN_BLUETOOTH_PASSTHROUGH_PID;
extern const Info<std::string> MAIN_BLUETOOTH_PASSTHROUGH_LINK_KEYS;
// The folder the Realtek firmware files are downloaded from (an HTTPS address ending in '/');
// empty: no download is offered.
extern const Info<std::string> MAIN_BLUETOOTH_PASSTHROUGH_FIRMWARE_URL;
extern const Info<bool> MAIN_USBPASSTHROUGH_DISGUISE_PLAYSTATION_AS_WII;
extern const Info<std::string> MAIN_USBPASSTHROUGH_DEVICES;
extern const Info<bool> MAIN_EMULATE_SKYLANDER_PORTAL;
extern const Info<bool> MAIN_EMULATE_INFINITY_BASE;
extern const Info<bool> MAIN_EMULATE_WII_SPEAK;
extern const Info<std::string> MAIN_WII_SPEAK_MICROPHONE;
extern const Info<bool> MAIN_WII_SPEAK_MUTED;
extern const Info<s16> MAIN_WII_SPEAK_VOLUME_MODIFIER;
extern const std::array<Info<bool>, 4> MAIN_EMULATE_LOGITECH_MIC;
extern const std::array<Info<std::string>, 4> MAIN_LOGITECH_MIC_MICROPHONE;
extern const std::array<Info<bool>, 4> MAIN_LOGITECH_MIC_MUTED;
extern const std::array<Info<s16>, 4> MAIN_LOGITECH_MIC_VOLUME_MODIFIER;

// NetPlay

extern const Info<std::string> MAIN_NETPLAY_TRAVERSAL_SERVER;
extern const Info<std::string> MAIN_NETPLAY_TRAVERSAL_CHOICE;
extern const Info<std::string> MAIN_NETPLAY_INDEX_SERVER;
extern const Info<std::string> MAIN_NETPLAY_EXTERNAL_ADDRESS_SERVER;
extern const Info<bool> MAIN_NETPLAY_USE_INDEX;
extern const Info<std::string> MAIN_NETPLAY_INDEX_NAME;
extern const Info<std::string> MAIN_NETPLAY_INDEX_REGION;
extern const Info<std::string> MAIN_NETPLAY_INDEX_PASSWORD;
extern const Info<std::string> MAIN_NETPLAY_HOST_CODE;
extern const Info<std::string> MAIN_NETPLAY_ADDRESS;
extern const Info<std::string> MAIN_NETPLAY_NICKNAME;
extern const Info<bool> MAIN_NETPLAY_ENABLE_QOS;
extern const Info<bool> MAIN_NETPLAY_ENABLE_CHUNKED_UPLOAD_LIMIT;
extern const Info<u32> MAIN_NETPLAY_CHUNKED_UPLOAD_LIMIT;
extern const Info<bool> MAIN_NETPLAY_SYNC_SAVES;
extern const Info<bool> MAIN_NETPLAY_WRITE_SAVE_DATA;
extern const Info<bool> MAIN_NETPLAY_SYNC_ALL_WII_SAVES;
extern const Info<bool> MAIN_NETPLAY_SYNC_CODES;
extern const Info<bool> MAIN_NETPLAY_STRICT_SETTINGS_SYNC;
extern const Info<std::string> MAIN_NETPLAY_NETWORK_MODE;
extern const Info<bool> MAIN_NETPLAY_GOLF_MODE_OVERLAY;
extern const Info<bool> MAIN_NETPLAY_HIDE_REMOTE_GBAS;
extern const Info<int> MAIN_NETPLAY_TRAVERSAL_PORT;
extern const Info<u16> MAIN_NETPLAY_TRAVERSAL_PORT_ALT;
extern const Info<int> MAIN_NETPLAY_HOST_PORT;
extern const Info<int> MAIN_NETPLAY_CONNECT_PORT;
extern const Info<int> MAIN_NETPLAY_LISTEN_PORT;
extern const Info<bool> MAIN_NETPLAY_USE_UPNP;
extern const Info<int> MAIN_NETPLAY_BUFFER_SIZE;
extern const Info<int> MAIN_NETPLAY_BUFFER_SIZE_CLIENT;
extern const Info<bool> MAIN_NETPLAY_RECORD_INPUTS;

// Session, console (SYSCONF) and Wii Remote sources

extern const Info<bool> SESSION_USE_FMA;
extern const Info<bool> SESSION_LOAD_IPL_DUMP;
extern const Info<bool> SESSION_GCI_FOLDER_CURRENT_GAME_ONLY;
extern const Info<bool> SESSION_CHEAT_SYNC_OVERRIDE;
extern const Info<bool> SESSION_SAVE_DATA_WRITABLE;
extern const Info<bool> SESSION_SHOULD_FAKE_ERROR_001;
extern const Info<bool> MAIN_ENABLE_CHEATS;
extern const Info<bool> SYSCONF_IPL_SSV;
extern const Info<u32> SYSCONF_IPL_LNG;
extern const Info<u32> SYSCONF_IPL_SADR;
extern const Info<bool> SYSCONF_IPL_AR;
extern const Info<bool> SYSCONF_IPL_PGS;
extern const Info<bool> SYSCONF_IPL_E60;
extern const Info<u32> SYSCONF_IPL_SND;
extern const Info<u32> SYSCONF_BT_BAR;
extern const Info<u32> SYSCONF_BT_SENS;
extern const Info<u32> SYSCONF_BT_SPKV;
extern const Info<bool> SYSCONF_BT_MOT;
extern const Info<int> WIIMOTE_1_SOURCE;
extern const Info<int> WIIMOTE_2_SOURCE;
extern const Info<int> WIIMOTE_3_SOURCE;
extern const Info<int> WIIMOTE_4_SOURCE;
extern const Info<int> WIIMOTE_BALANCE_BOARD_SOURCE;

// Declared with the settings; nothing reads it.
extern const Info<bool> MAIN_USE_GAME_COVERS;

// Slots and ports: EXI slot 0 is slot A, 1 slot B, 2 serial port 1, 3 serial port 2; memory-card
// slots are 0 and 1; SI ports and adapter channels 0 to 3. Device types are stored as numbers.
const Info<int>& GetInfoForEXIDevice(int slot);
const Info<int>& GetInfoForSIDevice(int port);
// The GameCube has no NTSC-K consoles: those discs run as NTSC-J.
DiscIO::Region ToGameCubeRegion(DiscIO::Region region);
const Info<bool>& GetInfoForAdapterRumble(int channel);
const Info<bool>& GetInfoForSimulateKonga(int channel);
const Info<std::string>& GetInfoForMemcardPath(int slot);
const Info<std::string>& GetInfoForAGPCartPath(int slot);
const Info<std::string>& GetInfoForGCIPath(int slot);
const Info<std::string>& GetInfoForGCIPathOverride(int slot);
// 0 to 3 for the Wii Remote slots, 4 for the balance board.
const Info<int>& GetInfoForWiimoteSource(int index);

// The folder name of a region; jpn_form picks "JPN" over "JAP" for Japan.
const char* GetDirectoryForRegion(DiscIO::Region region, bool jpn_form = false);
std::string GetBootROMPath(std::string_view region_directory);
std::string GetGCIFolderPath(std::string configured_folder, int slot,
                             std::optional<DiscIO::Region> region);
std::string GetGCIFolderPath(int slot, std::optional<DiscIO::Region> region);
std::string GetMemcardPath(std::string configured_filename, int slot,
                           std::optional<DiscIO::Region> region, u16 size_mb);
std::string GetMemcardPath(int slot, std::optional<DiscIO::Region> region, u16 size_mb);

enum class GPUDeterminismMode
{
  Auto = 0,
  Disabled = 1,
  FakeCompletion = 2,
};
GPUDeterminismMode GetGPUDeterminismMode();

std::set<std::pair<u16, u16>> GetUSBDeviceWhitelist();
bool IsDebuggingEnabled();
bool ShouldUseDPL2Decoder();
// The emulated MEM1 and MEM2 sizes in bytes: the defaults unless the RAM override gives others.
u32 GetEmulatedMEM1Size();
u32 GetEmulatedMEM2Size();
} // namespace Config
