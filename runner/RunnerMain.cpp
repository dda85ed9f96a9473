/*
 * Carries a run from the command line to the process exit code. RunnerProgram reads the
 * environment, pins the CPUs if asked, and calls RunnerMain, which merges built-in defaults,
 * command line and config.ini into one options record; a value from the command line is kept where
 * config.ini offers the same setting. After the game release is checked, RunNetplay or RunSolo
 * takes over. In a solo run the signal handler sets a flag, and a watcher thread turns it into a
 * stop request. Failures print a message, some with a hint, and return a non-zero code.
 */
#include "runner/RunnerMain.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "Common/FileSystem/UTF8Path.h"
#include "Common/Host/Environment.h"
#include "Core/StateFile.h"
#include "Core/System.h"
#include "UICommon/UICommon.h"
#if VELMORA_NETPLAY
#include "runner/Netplay/NetplaySession.h"
#endif
#include "runner/RunnerHost.h"
#include "runner/Runtime.h"
#include "runner/RuntimeOptions.h"
#include "runner/SdlControllerDetect.h"
#include "runner/Settings/ControllerProfile.h"
#include "runner/Settings/FrontendSettings.h"
#include "runner/Settings/ReleaseCheck.h"
#include "runner/Settings/UserDataFolder.h"
#include "runner/VideoBackendList.h"

namespace corvane::runner
{
namespace fs = std::filesystem;

namespace
{
constexpr const char* kGameTitle = "Velmora Tidecoat: Voyage of the Hollow Lantern";

constexpr std::string_view kUsage =
    "usage: VelmoraRecompRunner [--game <extracted-root>] [--module <path>]\n"
    "       [--user-dir <path>] [--title <text>] [--load-state <path>]\n"
    "       [--core <jit|static>] [--graphics <backend>] [--audio <backend>]\n"
    "       [--mods <directory>] [--no-mods]\n"
    "       [--wayland] [-X11] [--headless] [--allow-interpreter]\n"
    "       [--netplay-host | --netplay-join <host>] [--netplay-port <port>]\n"
    "       [--nickname <name>] [--buffer <auto|1-20>] [--controller <device>]...\n";

// Set by the signal handler and consumed by SignalWatcherThread. A signal handler may touch little
// more than lock-free atomics, hence the assertion below.
std::atomic<int> s_termination_requested{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

void PrintError(std::string_view text)
{
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void PrintUsage()
{
  PrintError(kUsage);
}

// A line after a terse failure that says what to do about it.
void PrintHint(std::string_view text)
{
  PrintError(fmt::format("hint: {}\n", text));
}

// Where config.ini went wrong: its path, the system's reason for a file it cannot read or write,
// or the number of the line that failed.
void HintConfigError(const fs::path& user_directory, const std::string& error)
{
  const fs::path path = user_directory / "config.ini";
  std::string reason;
  // The branch is chosen by the start of the error text, so these prefixes must match the ones
  // that LoadFrontendSettings produces.
  if (error.starts_with("can't write "))
    reason = FileFailureReason(path, true);
  else if (error.starts_with("can't open "))
    reason = FileFailureReason(path, false);
  else if (error.starts_with("can't create user directory"))
    return;
  else
  {
    std::ifstream file(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    size_t line = 0;
    // The file is parsed a second time just to get the line number; 0 means the parser named no
    // line.
    frontend::ParseFrontendSettings(text, &line);
    PrintHint(line != 0 ? fmt::format("{}, line {}; mend or delete the file (a missing one is "
                                      "written again with the defaults)",
                                      File::PathToUTF8(path), line)
                        : fmt::format("{}; mend or delete the file (a missing one is written "
                                      "again with the defaults)",
                                      File::PathToUTF8(path)));
    return;
  }
  PrintHint(reason.empty() ? File::PathToUTF8(path)
                           : fmt::format("{}: {}", File::PathToUTF8(path), reason));
}

// --game names the folder a disc was extracted to; a disc image or its main.dol is a common slip.
void HintGameRoot(const fs::path& game_root)
{
  std::error_code error;
  if (!fs::is_regular_file(game_root, error))
    return;
  // For /games/tide/sys/main.dol the hint names /games/tide, two levels up from the file's name.
  if (game_root.filename() == "main.dol" && game_root.parent_path().filename() == "sys")
  {
    PrintHint(fmt::format("--game takes the extracted game folder, the one holding sys/ and "
                          "files/: {}",
                          File::PathToUTF8(game_root.parent_path().parent_path())));
    return;
  }
  PrintHint("--game takes an extracted game folder (sys/ and files/), not a disc image or a "
            "program file; extract the disc with `VelmoraRecomp --extract <image>`, which also "
            "makes it the default game");
}

// What the user can do after a runtime that was not created.
void HintCreateFailure(const RuntimeError& error, const fs::path& module_path)
{
  // Code 3 alone is not enough: just the rejected-module message gets this advice. Code 4 leads to
  // the display hint, and other failures print none.
  if (error.code == 3 && error.message.starts_with("native module was rejected"))
  {
    PrintHint(fmt::format("{} cannot run this game; build it again with Tools/recompile.sh, or "
                          "pass --allow-interpreter to run without it",
                          File::PathToUTF8(module_path)));
  }
  else if (error.code == 4)
  {
    // An empty DISPLAY is treated like one that is not set.
    const char* display = std::getenv("DISPLAY");
    PrintHint(display != nullptr && *display != '\0'
                  ? fmt::format("no window could be opened on the X display DISPLAY={}; start "
                                "an X server there, or pass --headless to run without a window",
                                display)
                  : std::string("DISPLAY is not set, so no window can be opened; run inside an X "
                                "session (or under Xvfb), or pass --headless to run without a "
                                "window"));
  }
}

// What the command line set beside the options record.
struct StartupState
{
  fs::path module_path;
  std::string core;
  // False leaves out the two default Mods folders; folders given with --mods stay in the options.
  bool mods_enabled = true;
  bool netplay = false;
  // 0 hosts, 1 joins. With both netplay options on the command line the later one decides.
  uint32_t netplay_mode = 0;
  std::string join_host;
  // Recorded separately, so RunNetplay need not read a meaning into port 0.
  bool port_given = false;
  uint16_t port = 0;
  std::string nickname;
  std::string buffer;
  std::vector<std::string> controllers;
};

// Takes decimal digits alone, so "+80", " 80" and "80x" are refused, as are 0 and 65536. Leading
// zeros pass: "0080" gives 80.
std::optional<uint16_t> ParsePortArgument(std::string_view text)
{
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
  {
    return std::nullopt;
  }
  // Parsed into 32 bits and range-checked before the cast, which would turn 65536 into 0.
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535)
    return std::nullopt;
  return static_cast<uint16_t>(value);
}

// 0 to go on; otherwise the exit code.
int ReadCommandLine(int argc, char** argv, RuntimeOptions& options, StartupState& startup)
{
  // RequireOptionValue moves i past the value it returns, so the loop does not read a value as an
  // option. A repeated option overwrites the earlier value, except --mods and --controller, which
  // collect.
  for (int i = 1; i < argc; ++i)
  {
    const std::string_view arg = argv[i];
    if (arg == "--game")
      options.game_root = File::PathFromUTF8(RequireOptionValue(argc, argv, i, arg));
    else if (arg == "--module")
      startup.module_path = File::PathFromUTF8(RequireOptionValue(argc, argv, i, arg));
    else if (arg == "--core")
    {
      startup.core = RequireOptionValue(argc, argv, i, arg);
      if (startup.core != "jit" && startup.core != "static")
      {
        PrintError("--core must be jit or static\n");
        return 2;
      }
    }
    else if (arg == "--user-dir")
      options.user_directory = File::PathFromUTF8(RequireOptionValue(argc, argv, i, arg));
    else if (arg == "--title")
      options.title = RequireOptionValue(argc, argv, i, arg);
    else if (arg == "--load-state")
    {
      const std::string path = RequireOptionValue(argc, argv, i, arg);
      std::error_code error;
      if (!fs::exists(File::PathFromUTF8(path), error))
      {
        PrintError("savestate not found: " + path + "\n");
        return 2;
      }
      // A file that cannot be loaded fails here like a missing one, not after a fresh boot.
      if (const std::optional<std::string> reason = State::CheckStateFile(path))
      {
        PrintError(fmt::format("savestate cannot be loaded: {}\n{} {}\n", path, path, *reason));
        return 2;
      }
      options.load_state = File::PathFromUTF8(path);
    }
    else if (arg == "--graphics")
      options.graphics_backend = RequireOptionValue(argc, argv, i, arg);
    else if (arg == "--audio")
      options.audio_backend = RequireOptionValue(argc, argv, i, arg);
    else if (arg == "--mods")
      options.mod_directories.push_back(File::PathFromUTF8(RequireOptionValue(argc, argv, i, arg)));
    else if (arg == "--no-mods")
      startup.mods_enabled = false;
    else if (arg == "-X11" || arg == "--x11" || arg == "--wayland")
      continue;
    else if (arg == "--mute")
      options.mute = true;
    else if (arg == "--automation-dir")
      options.automation_directory = File::PathFromUTF8(RequireOptionValue(argc, argv, i, arg));
    else if (arg == "--headless")
      options.headless = true;
    else if (arg == "--allow-interpreter")
      options.allow_interpreter = true;
    else if (arg == "--netplay-host")
    {
      startup.netplay = true;
      startup.netplay_mode = 0;
    }
    else if (arg == "--netplay-join")
    {
      startup.join_host = RequireOptionValue(argc, argv, i, arg);
      startup.netplay = true;
      startup.netplay_mode = 1;
    }
    else if (arg == "--netplay-port")
    {
      const std::optional<uint16_t> port =
          ParsePortArgument(RequireOptionValue(argc, argv, i, arg));
      if (!port)
      {
        PrintError("--netplay-port must be between 1 and 65535\n");
        return 2;
      }
      startup.port_given = true;
      startup.port = *port;
    }
    else if (arg == "--nickname")
      startup.nickname = RequireOptionValue(argc, argv, i, arg);
    else if (arg == "--buffer")
      startup.buffer = RequireOptionValue(argc, argv, i, arg);
    else if (arg == "--controller")
      startup.controllers.push_back(RequireOptionValue(argc, argv, i, arg));
    else if (arg == "--help" || arg == "-h")
    {
      PrintUsage();
      // Negative, so that RunnerMain can tell a help request from 0, which means go on, and exit
      // with success.
      return -1;
    }
    else
    {
      PrintError(fmt::format("unknown option: {}\n", arg));
      PrintUsage();
      return 2;
    }
  }
  return 0;
}

// Resolves the program path against the current folder, following links where the path exists.
// Without a program name, or on an error, the current folder is used.
fs::path ExecutableDirectory(const char* program)
{
  std::error_code error;
  const fs::path canonical =
      fs::weakly_canonical(File::PathFromUTF8(program ? program : ""), error);
  if (error || !program)
    return fs::current_path(error);
  return canonical.parent_path();
}

// Looks in a fixed order: the module named by the environment, which is returned without checking
// that it exists, then the executable's folder, then StaticRecompModules in the user folder. An
// empty path means nothing was found. For disc id GABC01 the Linux name is gGABC01_recomp.so.
fs::path FindModule(const RunnerEnvironment& environment, const fs::path& executable_directory,
                    const fs::path& user_directory, const std::string& disc_id)
{
  if (environment.static_recomp_module)
    return *environment.static_recomp_module;
    // Module libraries are shared objects on Linux and DLLs on Windows.
#ifdef _WIN32
  const std::string name = "g" + disc_id + "_recomp.dll";
#else
  const std::string name = "g" + disc_id + "_recomp.so";
#endif
  for (const fs::path& candidate :
       {executable_directory / name, user_directory / "StaticRecompModules" / name})
  {
    std::error_code error;
    if (fs::exists(candidate, error))
      return candidate;
  }
  return {};
}

// Writes the highest word first. The leading word has no padding, and each later one has 16 digits
// so its zeros keep their place: words {0xff, 0x1} give 1 followed by 00000000000000ff.
std::string MaskToHex(const std::vector<uint64_t>& mask)
{
  std::string text;
  for (size_t i = mask.size(); i-- > 0;)
    text += text.empty() ? fmt::format("{:x}", mask[i]) : fmt::format("{:016x}", mask[i]);
  return text.empty() ? "0" : text;
}

void InstallSignalHandlers()
{
  std::signal(SIGINT, OnTerminationSignal);
  std::signal(SIGTERM, OnTerminationSignal);
}

#if VELMORA_NETPLAY
// Takes each value from the command line first and from config.ini otherwise, then saves the
// choice back, so the next session starts with it even when this one fails to connect.
int RunNetplay(frontend::FrontendSettings& settings, const RuntimeOptions& options,
               const StartupState& startup)
{
  frontend::NetplaySessionOptions session;
  session.mode = startup.netplay_mode;
  session.host = !startup.join_host.empty() ? startup.join_host : settings.address;
  session.port = startup.port_given ? startup.port : settings.port;
  session.nickname = !startup.nickname.empty() ? startup.nickname : settings.nickname;
  session.buffer = !startup.buffer.empty() ? startup.buffer : settings.buffer;

  const std::vector<std::string> profile = frontend::ReadProfileDevices(options.user_directory);
  // Controllers have a longer chain: --controller, the devices in the saved profile, the
  // controllers list of config.ini, and last its single controller entry.
  session.controllers = !startup.controllers.empty() ? startup.controllers
                        : !profile.empty()           ? profile
                                                     : settings.controllers;
  if (session.controllers.empty() && !settings.controller.empty())
    session.controllers.push_back(settings.controller);
  if (session.controllers.empty())
  {
    PrintError("netplay requires at least one selected controller\n");
    return 2;
  }

  settings.address = session.host;
  settings.port = session.port;
  settings.nickname = session.nickname;
  settings.buffer = session.buffer;
  settings.controllers = session.controllers;
  // Kept equal to the first list entry, because solo runs read this single field.
  settings.controller = session.controllers.front();

  std::string message;
  // The profile is handled before the settings are saved; if it fails, config.ini keeps its old
  // content.
  if (!frontend::EnsureControllerProfileForDevices(options.user_directory, session.controllers,
                                                   &message))
  {
    PrintError("controller configuration: " + message + "\n");
    return 2;
  }
  if (!frontend::SaveFrontendSettings(options.user_directory, settings, &message))
  {
    PrintError("configuration: " + message + "\n");
    return 2;
  }
  PrintError("netplay: runner started\n");
  return frontend::RunNetplaySession(options, settings, std::move(session));
}
#endif

// Creates one runtime, runs it to its end and tears it down. The module path serves the hint
// alone; the runtime gets its module from options.
int RunSolo(RuntimeOptions options, const fs::path& module_path)
{
  // The process's one console; the runtime is handed it.
  RuntimeCreateResult created = Runtime::Create(Core::System::GetInstance(), std::move(options));
  if (!created.runtime)
  {
    PrintError("initialization failed: " + created.error->message + "\n");
    HintCreateFailure(*created.error, module_path);
    return 1;
  }
  Runtime& runtime = *created.runtime;
  std::printf("audio backend: %s\n", runtime.GetOptions().audio_backend.c_str());
  std::fflush(stdout);

  // Installed after creation, because the watcher needs a runtime to stop; until then the signals
  // keep their earlier handling.
  InstallSignalHandlers();
  std::jthread watcher([&runtime](std::stop_token stop) { SignalWatcherThread(stop, runtime); });
  const RuntimeRunResult result = runtime.Run();
  // Run can end without a signal, so the watcher is told to leave its loop.
  watcher.request_stop();
  int exit_code = 0;
  if (result.status == 1)
  {
    PrintError("runtime failed: " + (result.error ? result.error->message : std::string()) + "\n");
    exit_code = 1;
  }
  // The watcher holds a reference to the runtime, so it must have finished before the runtime is
  // destroyed. The wait lasts up to about one 50 ms sleep.
  watcher.join();
  created.runtime.reset();
  return exit_code;
}
} // namespace

// Runs in signal context, so it stores the flag and does nothing else; RequestStop is called from
// the watcher thread.
void OnTerminationSignal(int)
{
  s_termination_requested.store(1);
}

void SignalWatcherThread(std::stop_token stop, Runtime& runtime)
{
  while (!stop.stop_requested())
  {
    if (s_termination_requested.exchange(0) != 0)
    {
      runtime.RequestStop();
      return;
    }
    // Polling bounds the delay between a signal and the stop request to about 50 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

RunnerEnvironment ReadRunnerEnvironment(const Common::Environment& environment)
{
  RunnerEnvironment result;
  const char* affinity = environment.Get("CORVANE_CACHE_AFFINITY");
  // Affinity is on for the exact text 1 alone; unset, 0 or true leave it off.
  result.cache_affinity = affinity != nullptr && std::string_view(affinity) == "1";
  if (const char* module = environment.Get("STATICRECOMP_MODULE"))
    result.static_recomp_module = File::PathFromUTF8(module);
  result.runtime = ReadRuntimeEnvironment(environment);
  return result;
}

// A run without the variable, without a found L3 cache or with a refused mask goes on unpinned and
// prints nothing.
void PinToLargestL3Cores(const RunnerEnvironment& environment)
{
  if (!environment.cache_affinity)
    return;
  const std::optional<LargestL3Cache> cache = FindLargestL3Cache();
  if (!cache || !PinProcessToCpus(cache->mask))
    return;
  // The size is in bytes; >> 20 gives MB, so 33554432 prints as 32.
  std::printf("[perf] pinned to the cores sharing the largest L3 (%llu MB), mask 0x%s\n",
              static_cast<unsigned long long>(cache->size >> 20), MaskToHex(cache->mask).c_str());
  std::fflush(stdout);
}

fs::path GetUserDataDirectory(const UICommon::UserFolderEnvironment& folders)
{
  return FindUserDataDirectory({folders.local_app_data, folders.xdg_data_home, folders.home});
}

// Reads the first line of default-game.txt beside the executable; an empty path stands for a
// missing file or an empty line.
fs::path ReadDefaultGame(const fs::path& executable_directory)
{
  std::ifstream file(executable_directory / "default-game.txt", std::ios::binary);
  std::string line;
  if (!file || !std::getline(file, line))
    return {};
  // The file is opened as binary, so a line ending of CR LF leaves the CR on the line.
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  if (line.empty())
    return {};
  const fs::path path = File::PathFromUTF8(line);
  // A relative entry counts from the executable's folder, not from the current one.
  return path.is_absolute() ? path : executable_directory / path;
}

// Returns the argument after the option and moves the cursor onto it; the caller's ++i then steps
// past it. What follows is taken as it is, so "--title --mute" sets the title to --mute. With
// nothing left it exits the process with 2 rather than returning.
std::string RequireOptionValue(int argc, char** argv, int& cursor, std::string_view option)
{
  if (cursor + 1 >= argc)
  {
    PrintError(fmt::format("{} requires a value\n", option));
    std::fflush(stderr);
    std::exit(2);
  }
  ++cursor;
  return argv[cursor];
}

// The steps have to keep their order: the command line is read before config.ini, since --user-dir
// decides which config.ini is loaded, and the release check comes before FindModule, which needs
// the disc id.
int RunnerMain(int argc, char** argv, const RunnerEnvironment& environment,
               std::string_view pinned_main_dol_sha256)
{
  // For SDL, which reads it itself.
  SetEnvironmentValue("SDL_GAMECONTROLLER_ALLOW_STEAM_VIRTUAL_GAMEPAD", "1", false);
  PopulateVideoBackends();

  RuntimeOptions options;
  options.environment = environment.runtime;
  options.user_directory = GetUserDataDirectory(environment.runtime.user_folders);
  const fs::path executable_directory = ExecutableDirectory(argc > 0 ? argv[0] : nullptr);
  options.title = kGameTitle;

  StartupState startup;
  if (const int code = ReadCommandLine(argc, argv, options, startup); code != 0)
    return code < 0 ? 0 : code;
#if !VELMORA_NETPLAY
  // A build without the netplay library (no ENet for its system) runs solo games only; nothing
  // of the user's folder is touched for a session that cannot start.
  if (startup.netplay)
  {
    PrintError("netplay: sessions are not available in this build\n");
    return 1;
  }
#endif

  // --game wins over default-game.txt; the folder itself is judged later by CheckGameRelease.
  if (options.game_root.empty())
    options.game_root = ReadDefaultGame(executable_directory);
  if (options.game_root.empty())
  {
    PrintError("no game configured; use --game once or create " +
               File::PathToUTF8(executable_directory / "default-game.txt") + "\n");
    PrintUsage();
    return 2;
  }

  frontend::FrontendSettings settings =
      frontend::LoadFrontendSettings(options.user_directory, true);
  if (!settings.error.empty())
  {
    PrintError("invalid config.ini: " + settings.error + "\n");
    HintConfigError(options.user_directory, settings.error);
    return 2;
  }

  if (startup.core.empty())
    startup.core = settings.cpu_core;
  const bool static_core = startup.core == "static";
  // Overwrites a value from outside, so the variable agrees with the chosen core.
  SetEnvironmentValue("CORVANE_STATICRECOMP", static_core ? "1" : "0", true);
  // The JIT needs no native module.
  if (!static_core)
    options.allow_interpreter = true;

  options.internal_resolution = settings.resolution_id;
  options.msaa = settings.msaa;
  options.ssaa = settings.ssaa;
  options.anisotropy = settings.anisotropy;
  options.vsync = settings.vsync;
  options.aspect = settings.aspect;
  options.widescreen_hack = settings.widescreen_hack;
  options.efb_access = settings.efb_access;
  options.emulation_speed = settings.emulation_speed;
  options.volume = settings.volume;
  options.fullscreen = settings.fullscreen;
  options.show_fps_in_title = settings.show_fps_in_title;
  // Either source can mute; config.ini cannot undo --mute.
  options.mute = options.mute || settings.mute;
  // Headless with no backend on the command line runs the null backend (the runtime picks it
  // for an empty name): config.ini's backend is the window's.
  if (options.graphics_backend.empty() && !options.headless)
    options.graphics_backend = settings.backend;

  // The folders from --mods are already in the list, so they come before these two.
  if (startup.mods_enabled)
  {
    options.mod_directories.push_back(executable_directory / "Mods");
    options.mod_directories.push_back(options.user_directory / "Mods");
  }

  // RunNetplay prepares a profile for its whole device list, so this single-controller setup is
  // for solo runs.
  if (!startup.netplay)
  {
    std::string message;
    if (!settings.controller.empty())
    {
      if (!frontend::EnsureControllerProfile(options.user_directory, settings.controller, &message))
      {
        PrintError("controller configuration: " + message + "\n");
        const fs::path profile = frontend::GetControllerProfilePath(options.user_directory);
        if (const std::string reason = FileFailureReason(profile, true); !reason.empty())
          PrintHint(fmt::format("{}: {}", File::PathToUTF8(profile), reason));
        return 2;
      }
      std::printf("controller configuration: %s\n", message.c_str());
      std::fflush(stdout);
    }
    else if (settings.controllers.empty())
    {
      AutoConfigureSdlController(options.user_directory);
    }
  }

  // A non-zero exit code ends the run here, before a runtime is created. The folder hint is added
  // just when the game root itself was not valid.
  const ReleaseCheckResult release = CheckGameRelease(options.game_root, pinned_main_dol_sha256);
  if (release.exit_code != 0)
  {
    PrintError(release.message);
    if (!release.info.valid)
      HintGameRoot(options.game_root);
    return release.exit_code;
  }

  // An explicit --module is kept, and the JIT core needs no search.
  if (startup.core != "jit" && startup.module_path.empty())
    startup.module_path =
        FindModule(environment, executable_directory, options.user_directory, release.info.disc_id);
  if (startup.core != "jit" && !startup.module_path.empty())
    options.module_source = MakeModuleSourceFromPath(startup.module_path);
  else if (!startup.module_path.empty())
    PrintError("note: --module is ignored: the JIT core runs without it; add --core static\n");

  // Last fallback of the backend choice, after --graphics and config.ini. A headless run keeps the
  // empty name.
  if (!options.headless && options.graphics_backend.empty())
    options.graphics_backend = "Vulkan";

#if VELMORA_NETPLAY
  if (startup.netplay)
    return RunNetplay(settings, options, startup);
#endif
  return RunSolo(std::move(options), startup.module_path);
}

int RunnerProgram(int argc, char** argv, std::string_view pinned_main_dol_sha256)
{
  // A console program here: there is no console window to hide.
  try
  {
    // Inside the try block, so an exception here is reported like one in RunnerMain. Pinning comes
    // before the runtime starts threads, which inherit the mask.
    const RunnerEnvironment environment = ReadRunnerEnvironment(Common::Environment::FromProcess());
    PinToLargestL3Cores(environment);
    return RunnerMain(argc, argv, environment, pinned_main_dol_sha256);
  }
  catch (const std::exception& e)
  {
    std::fprintf(stderr, "fatal error: %s\n", e.what());
  }
  catch (...)
  {
    std::fprintf(stderr, "fatal error: unknown exception\n");
  }
  return 1;
}
} // namespace corvane::runner
