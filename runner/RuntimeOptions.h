#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Core/PowerPC/StaticRecomp/StaticRecompOptions.h"
#include "UICommon/UICommon.h"

struct StaticRecompModuleDescriptor;

namespace Common
{
class Environment;
}

namespace corvane
{
// What the runtime and what it starts take from the environment, read once by the program's
// start-up.
struct RuntimeEnvironment
{
  // KX_BOOT_ISO when set and not empty: booted in place of the game folder's sys/main.dol.
  std::string boot_path;
  // Whether KX_DUMP_TEXTURES, KX_EFB_ACCESS and KX_EFB_FULL exist (any value).
  bool dump_textures = false;
  bool efb_access = false;
  bool efb_full = false;
  // The per-user folder when no user folder is given.
  UICommon::UserFolderEnvironment user_folders;
  StaticRecompOptions static_recomp;
  // A perf map of the generated code (PERF_BUILDID_DIR).
  bool perf_map = false;
};

RuntimeEnvironment ReadRuntimeEnvironment(const Common::Environment& environment);

// Where the static core gets its recompiled module.
struct NativeModuleSource
{
  // 0 none, 1 library path, 2 module record already in the process.
  uint32_t kind = 0;
  std::filesystem::path library_path;
  const StaticRecompModuleDescriptor* record = nullptr;
};

// Everything one runtime needs to boot and run the game.
struct RuntimeOptions
{
  std::filesystem::path game_root;
  std::filesystem::path user_directory;
  NativeModuleSource module_source;
  std::vector<std::filesystem::path> mod_directories;
  std::string graphics_backend;
  // Internal render scale factor 1 to 12; absent leaves the emulator's own setting.
  std::optional<uint32_t> internal_resolution;
  uint32_t msaa = 1;
  bool ssaa = false;
  uint32_t anisotropy = 0;
  bool vsync = false;
  // 0 auto, 1 wide, 2 standard, 3 stretch.
  uint32_t aspect = 0;
  bool widescreen_hack = false;
  bool efb_access = true;
  float emulation_speed = 1.0f;
  // Empty lets the runtime choose; the runtime stores its choice back here.
  std::string audio_backend;
  bool mute = false;
  uint32_t volume = 100;
  bool background_input = false;
  bool headless = false;
  bool fullscreen = false;
  bool allow_interpreter = false;
  bool show_fps_in_title = true;
  std::optional<std::string> title;
  std::optional<std::filesystem::path> load_state;
  // Empty turns automation off.
  std::filesystem::path automation_directory;
  RuntimeEnvironment environment;
};

namespace frontend
{
// What a netplay session needs beyond the runtime options.
struct NetplaySessionOptions
{
  // 0 host, 1 join.
  uint32_t mode = 1;
  std::string host = "127.0.0.1";
  uint16_t port = 2626;
  std::string nickname = "Player";
  // "auto" or a number 1 to 20.
  std::string buffer = "auto";
  std::vector<std::string> controllers;
};
} // namespace frontend
} // namespace corvane
