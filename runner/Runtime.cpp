/*
 * Builds the one runtime a process may have around the emulator core, runs a game in it and takes
 * it down again. Creation checks the game folder and the native module, claims the user folder,
 * starts the UI, platform and controller services, and then publishes the runtime to file-level
 * globals that host callbacks and savestate reports read. A run boots the core, starts the helper
 * threads, blocks in the platform's main loop and then stops everything in a fixed order. With an
 * automation folder, a thread turns command files into input, savestates, screenshots and memory
 * access, and reports through a status file. Several threads meet here in atomics and small locked
 * blocks, so the order in which threads, hooks and core stop matters.
 */
#include "runner/Runtime.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "AudioCommon/AudioCommon.h"
#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/UTF8Path.h"
#include "Common/HookableEvent.h"
#include "Common/MsgHandler.h"
#include "Core/Boot/Boot.h"
#include "Core/BootManager.h"
#include "Core/CPUThreadGuard.h"
#include "Core/Config/GraphicsSettings.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompModuleSource.h"
#include "Core/State.h"
#include "Core/System.h"
#include "DiscIO/Volume/DolImage.h"
#include "UICommon/UICommon.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoEvents.h"
#include "VideoCommon/Presentation/FrameDumper.h"
#include "VideoCommon/Presentation/PerformanceMetrics.h"
#include "module/StaticRecompContract.h"
#include "runner/Automation/AutomationCommand.h"
#include "runner/Automation/InputOverride.h"
#include "runner/Mods/ModManager.h"
#include "runner/Module/StaticRecompModule.h"
#include "runner/Platform.h"
#include "runner/Settings/GameRoot.h"
#include "runner/UserFolderLock.h"

namespace corvane
{
namespace fs = std::filesystem;

// Shared by the automation thread, the presenting thread and whichever thread reports a savestate
// outcome. The mutex covers the command count and the two strings; the frame counters are atomic
// so that the present hooks never wait for a lock.
struct AutomationState
{
  std::mutex mutex;
  std::atomic<uint64_t> frame_count{0};
  std::atomic<uint64_t> present_count{0};
  uint64_t processed_commands = 0;
  std::string last_command;
  std::string last_error;
};

// The runtime's state, kept on the heap. Its address stays the same when the owning pointer moves,
// which the raw pointers and captured references to its members rely on. It is destroyed after the
// body of the runtime's destructor has run, so the user folder lock outlasts the shutdown of the
// UI services.
struct Runtime::Impl
{
  explicit Impl(Core::System& console) : system(console) {}

  Core::System& system;
  RuntimeOptions options;
  fs::path game_root;
  fs::path main_dol;
  std::string game_name;
  std::string disc_id;
  std::string window_title;
  std::unique_ptr<Platform> platform;
  // The core gets a raw pointer to this as the user data of its hook callbacks, so the manager has
  // to live until the core is shut down.
  std::unique_ptr<ModManager> mods;
  Common::EventHook state_changed_hook;
  bool started_ui_services = false;
  bool started_controllers = false;
  // True from a successful boot until the core has been shut down. The destructor uses it to tell
  // whether a core is left to stop, and the status writer to tell whether there is a core to ask.
  std::atomic<bool> core_started{false};
  // True from entry into Run until it returns, so it covers booting and shutdown as well, unlike
  // core_started.
  std::atomic<bool> running{false};
  // Set by the state hook: whether this run's core reached Running, and whether it went down
  // without having done so.
  std::atomic<bool> core_reached_running{false};
  std::atomic<bool> core_failed{false};
  AutomationState automation;
  Common::EventHook before_present_hook;
  Common::EventHook after_present_hook;
  bool input_overrides_installed = false;
  std::jthread automation_thread;
  // Held for the runtime's life; null when the folder cannot be written.
  std::unique_ptr<UserFolderLock> user_folder_lock;
};

namespace
{
constexpr int kHostMessageStop = static_cast<int>(Core::HostMessageID::WMUserStop);

// Guards s_active, s_shared_ui and s_pending_boot_session_data. Create holds it from start to
// finish, so two concurrent calls cannot both find the process free.
std::mutex s_runtime_mutex;
bool s_active = false;
// Null while no runtime is published. It is atomic because host callbacks and the title thread
// read it without taking s_runtime_mutex.
std::atomic<Platform*> s_active_platform{nullptr};
std::mutex s_title_mutex;
std::string s_base_window_title;
std::atomic<bool> s_show_fps{true};
bool s_shared_ui = false;
std::unique_ptr<BootSessionData> s_pending_boot_session_data;

// What the savestate outcomes need of the active runtime: its automation state (for
// `last_error`) and, when its user folder cannot be written, that folder.
struct SavestateReporting
{
  std::mutex mutex;
  AutomationState* automation = nullptr;
  std::string unwritable_user_folder;
  uint64_t failures = 0;
  std::string last_failure;
};
// The failure count only grows and survives the end of a runtime, so a caller must compare it with
// an earlier reading and not with zero.
SavestateReporting s_savestates;

// Savestate failures happen on the CPU thread or the save worker, away from whoever asked.
void OnSavestateOutcome(bool success, const std::string& message)
{
  if (success)
    return;
  // This mutex is taken before the automation mutex, and code that holds the automation mutex must
  // not call in here. Holding this one during the whole report also means that the destructor,
  // which clears the automation pointer under it, cannot free the state while it is being written.
  std::lock_guard lock(s_savestates.mutex);
  ++s_savestates.failures;
  s_savestates.last_failure = message;
  std::fprintf(stderr, "savestate failed: %s\n", message.c_str());
  if (!s_savestates.unwritable_user_folder.empty())
  {
    std::fprintf(stderr, "the user folder cannot be written: %s\n",
                 s_savestates.unwritable_user_folder.c_str());
  }
  if (AutomationState* automation = s_savestates.automation)
  {
    std::lock_guard automation_lock(automation->mutex);
    automation->last_error = message;
  }
}

uint64_t SavestateFailureCount()
{
  std::lock_guard lock(s_savestates.mutex);
  return s_savestates.failures;
}

// The last failure when any came after `count` was read.
std::optional<std::string> SavestateFailureSince(uint64_t count)
{
  // The caller reads the count before it starts the job and hands it back afterwards. With 4 read
  // before and one failure since, the count is 5 and the last message is returned; still at 4,
  // nothing failed. The count covers the whole process, so a failure from another savestate in
  // that window is reported too.
  std::lock_guard lock(s_savestates.mutex);
  if (s_savestates.failures == count)
    return std::nullopt;
  return s_savestates.last_failure;
}

RuntimeError Error(int32_t code, std::string message)
{
  return RuntimeError{code, std::move(message)};
}

RuntimeCreateResult CreateFailure(int32_t code, std::string message)
{
  RuntimeCreateResult result;
  result.error = Error(code, std::move(message));
  return result;
}

// A failed run has status 1 next to its error; the successful path returns a default-constructed
// result.
RuntimeRunResult RunFailure(int32_t code, std::string message)
{
  RuntimeRunResult result;
  result.status = 1;
  result.error = Error(code, std::move(message));
  return result;
}

// Read once per process: "0..." selects the JIT, anything else the static core.
PowerPC::CPUCore ChosenCpuCore()
{
  static const PowerPC::CPUCore core = []
  {
    // The lambda runs on the first call only, so changing the variable later in the process has no
    // effect. Only the first character counts: "01" selects the JIT just as "0" does.
    const char* value = std::getenv("CORVANE_STATICRECOMP");
    return value && value[0] == '0' ? PowerPC::CPUCore::JIT64 : PowerPC::CPUCore::StaticRecomp;
  }();
  return core;
}

// The line a backend name gets when nothing of that name exists.
void PrintUnknownBackend(const std::string& name, const std::string& used)
{
  std::fprintf(stderr, "Unknown backend %s, using %s instead.\n", name.c_str(), used.c_str());
}

// Headless runs get no sound, whatever was asked for. Otherwise a requested backend is used if it
// is listed, else the first listed one of Cubeb, Pulse and ALSA. With "Foo" requested and Pulse
// and ALSA listed, the result is Pulse and the replacement is printed; with no request the choice
// is silent.
std::string ChooseAudioBackend(const RuntimeOptions& options)
{
  if (options.headless)
    return "No Audio Output";
  const std::vector<std::string> available = AudioCommon::ListBackends();
  const auto has = [&available](std::string_view name)
  { return std::find(available.begin(), available.end(), name) != available.end(); };
  if (!options.audio_backend.empty() && has(options.audio_backend))
    return options.audio_backend;
  std::string chosen = "No Audio Output";
  for (const char* name : {"Cubeb", "Pulse", "ALSA"})
  {
    if (has(name))
    {
      chosen = name;
      break;
    }
  }
  if (!options.audio_backend.empty())
    PrintUnknownBackend(options.audio_backend, chosen);
  return chosen;
}

// A drawing backend nobody provides would leave no backend at all: the default one runs.
void ResolveGraphicsBackend(RuntimeOptions& options)
{
  const auto& backends = VideoBackendBase::GetAvailableBackends();
  // No name means the configured backend stands, and with an empty list there is nothing to check
  // against, so both cases leave the options as they are.
  if (options.graphics_backend.empty() || backends.empty() ||
      std::any_of(backends.begin(), backends.end(),
                  [&options](const auto& backend)
                  { return backend->GetName() == options.graphics_backend; }))
  {
    return;
  }
  const std::string fallback = VideoBackendBase::GetDefaultBackendConfigName();
  PrintUnknownBackend(options.graphics_backend, fallback);
  options.graphics_backend = fallback;
}

// Applied before the platform is created, unlike ApplyRunSettings, which follows once platform and
// controllers are up. The texture dump and EFB switches are only ever written when asked for, so
// without a request the configured values stay in force.
void ApplyEarlySettings(const RuntimeOptions& options)
{
  const RuntimeEnvironment& environment = options.environment;
  if (environment.dump_textures)
    Config::SetBase(Config::GFX_DUMP_TEXTURES, true);
  if (options.efb_access || environment.efb_access)
    Config::SetBase(Config::GFX_HACK_EFB_ACCESS_ENABLE, true);
  // This switch goes further than plain EFB access: it also turns off EFB copies that stay in
  // textures and the deferring of copies.
  if (environment.efb_full)
  {
    Config::SetBase(Config::GFX_HACK_EFB_ACCESS_ENABLE, true);
    Config::SetBase(Config::GFX_HACK_EFB_TO_TEXTURE_ENABLE, false);
    Config::SetBase(Config::GFX_HACK_DEFER_EFB_COPIES, false);
  }
  Config::SetBase(Config::MAIN_DISPLAY_FULLSCREEN, options.fullscreen);
}

// Takes the options by mutable reference because a named graphics backend that does not exist and
// the audio backend are replaced by the ones really used; code that reads the options later sees
// the replacement.
void ApplyRunSettings(RuntimeOptions& options)
{
  Config::SetBase(Config::MAIN_CPU_CORE, ChosenCpuCore());
  ResolveGraphicsBackend(options);
  if (!options.graphics_backend.empty())
    Config::SetBase(Config::MAIN_GFX_BACKEND, options.graphics_backend);
  else if (options.headless)
    Config::SetBase(Config::MAIN_GFX_BACKEND, std::string("Null"));
  // Without a value the configured resolution stays, and the log line below prints scale=0 for it.
  if (options.internal_resolution)
    Config::SetBase(Config::GFX_INTERNAL_RESOLUTION,
                    static_cast<int>(*options.internal_resolution));
  Config::SetBase(Config::GFX_MSAA, options.msaa);
  Config::SetBase(Config::GFX_SSAA, options.ssaa);
  Config::SetBase(Config::GFX_ENHANCE_MAX_ANISOTROPY, static_cast<int>(options.anisotropy));
  Config::SetBase(Config::GFX_VSYNC, options.vsync);
  Config::SetBase(Config::GFX_ASPECT_RATIO, static_cast<int>(options.aspect));
  Config::SetBase(Config::GFX_WIDE_SCREEN_HACK, options.widescreen_hack);
  Config::SetBase(Config::MAIN_EMULATION_SPEED, options.emulation_speed);
  std::fprintf(
      stderr,
      "[video] backend=%s scale=%d msaa=%d ssaa=%d af=%d vsync=%d aspect=%d "
      "widescreen=%d fullscreen=%d\n",
      options.graphics_backend.c_str(), static_cast<int>(options.internal_resolution.value_or(0)),
      static_cast<int>(options.msaa), options.ssaa ? 1 : 0, static_cast<int>(options.anisotropy),
      options.vsync ? 1 : 0, static_cast<int>(options.aspect), options.widescreen_hack ? 1 : 0,
      options.fullscreen ? 1 : 0);
  Config::SetBase(Config::GFX_SHADER_CACHE, true);
  Config::SetBase(Config::GFX_SHADER_COMPILATION_MODE, 2);
  Config::SetBase(Config::GFX_WAIT_FOR_SHADERS_BEFORE_STARTING, true);

  options.audio_backend = ChooseAudioBackend(options);
  Config::SetBase(Config::MAIN_AUDIO_BACKEND, options.audio_backend);
  Config::SetBase(Config::MAIN_DSP_THREAD, true);
  Config::SetBase(Config::MAIN_AUDIO_MUTED, options.mute);
  // Muting also sets the volume to 0, so the setting and the log line agree: mute with volume 80
  // gives "mute=1 volume=0".
  const int volume = options.mute ? 0 : static_cast<int>(options.volume);
  Config::SetBase(Config::MAIN_AUDIO_VOLUME, volume);
  std::fprintf(stderr, "[audio] mute=%d volume=%d\n", options.mute ? 1 : 0, volume);
  Config::SetBase(Config::MAIN_INPUT_BACKGROUND_INPUT, options.background_input);
}

// Called by the title thread and by the host's title callback. The base title is copied under its
// lock and the lock released before the platform is called, so a slow window system does not hold
// up whoever changes the title.
void RefreshTitle()
{
  Platform* platform = s_active_platform.load();
  if (!platform)
    return;
  std::string title;
  {
    std::lock_guard lock(s_title_mutex);
    title = s_base_window_title;
  }
  if (s_show_fps.load() && platform->GetWindowSystemInfo().type != WindowSystemType::Headless)
  {
    // The figure the status file reports: the presenting thread samples it each frame.
    title = Runtime::FormatWindowTitle(
        title, Core::System::GetInstance().GetPerformanceMetrics().GetFPS());
  }
  platform->SetTitle(title);
}

void TitleThread(std::stop_token stop)
{
  while (!stop.stop_requested())
  {
    RefreshTitle();
    // The pause of about a second is cut into ten slices of 100 ms, so that a stop request is
    // noticed within roughly one slice and the join at the end of a run stays short.
    for (int i = 0; i < 10 && !stop.stop_requested(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Savestates run as jobs on the CPU thread; the automation waits until they are done, so the
// next command sees the loaded machine and never touches guest memory beside a running job.
void WaitForCPUThreadJobs(Core::System& system, const std::stop_token& stop)
{
  // The marker job is queued behind the savestate job, so once it has run the earlier job is done.
  // The flag is shared with the job because this function may give up first, and the job would
  // otherwise write to a variable that no longer exists.
  auto done = std::make_shared<std::atomic<bool>>(false);
  Core::RunAsCPUThread(system, [done] { done->store(true); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done->load() && !stop.stop_requested() && std::chrono::steady_clock::now() < deadline)
  {
    // In a state other than running or paused the queued marker may never be executed, so waiting
    // for it would only use up the 60 seconds.
    const Core::State state = Core::GetState(system);
    if (state != Core::State::Running && state != Core::State::Paused)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Queues the screenshot with the frame dumper, which writes the next presented frame, and waits
// for that frame while the game runs, so a picture that could not be written fails the command.
// Paused, the command succeeds with the shot queued: it is taken when the game resumes. The null
// backend presents no picture, so there is nothing to take.
std::optional<RuntimeError> TakeScreenshot(Core::System& system, const fs::path& path,
                                           const std::stop_token& stop)
{
  // The error is not looked at here: if the folder could not be made, no file appears and the time
  // check at the end reports it.
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  const auto written_at = [&path]
  {
    std::error_code time_error;
    return fs::last_write_time(path, time_error);
  };
  // A missing file gives the minimum time here, since that is what last_write_time returns on an
  // error. The value lets the end of the function tell a fresh picture from an old file of the
  // same name.
  const fs::file_time_type before = written_at();
  {
    // The guard lives only in this block. The wait below needs the game to present another frame,
    // which it could not do while the CPU thread is held.
    Core::CPUThreadGuard guard(system);
    if (!g_frame_dumper || !g_video_backend || g_video_backend->GetName() == "Null")
      return Error(7, "screenshot needs a drawing backend: the Null backend presents no picture");
    // Reset before the request, or a signal left from an earlier picture would end the wait at
    // once.
    g_frame_dumper->GetScreenshotSavedEvent().Reset();
    g_frame_dumper->SaveScreenshot(File::PathToUTF8(path));
  }
  while (!g_frame_dumper->GetScreenshotSavedEvent().WaitFor(std::chrono::milliseconds(10)))
  {
    if (stop.stop_requested() || Core::GetState(system) != Core::State::Running)
      return std::nullopt;
  }
  // The event alone does not prove that a file was written. A minimum time means there is still no
  // file, and an unchanged time means the old one was not replaced; both fail the command.
  const fs::file_time_type after = written_at();
  if (after == fs::file_time_type::min() || after == before)
    return Error(5, "could not write screenshot " + File::PathToUTF8(path));
  return std::nullopt;
}

// Writes a value for every control of the port, so nothing is left over from an earlier command. A
// null pad leaves the port at 0.0 throughout; the override itself stays installed, so this does
// not hand the port back to a real controller.
void SetWholePort(int port, const AutomationPad* pad)
{
  for (size_t index = 0; index < kInputOverrideControls; ++index)
    SetInputOverrideValue(port, index, 0.0);
  if (!pad)
    return;
  for (size_t index = 0; index < kInputOverrideControls; ++index)
    SetInputOverrideValue(port, index, pad->values[index]);
}
// Empty when the module's chunks match main.dol (or cannot be compared); else why not.
std::string DescribeModuleImageMismatch(const StaticRecompModuleDescriptor& record,
                                        const fs::path& main_dol)
{
  std::string bytes;
  // An executable that cannot be read or parsed gives no verdict, and the module is then accepted
  // on the strength of its own checks.
  if (!File::ReadFileToString(File::PathToUTF8(main_dol), bytes))
    return {};
  const std::optional<DiscIO::DolImage> image =
      DiscIO::DolImage::Parse(std::span(reinterpret_cast<const u8*>(bytes.data()), bytes.size()));
  if (!image)
    return {};
  const StaticRecomp::ChunkImageMatch match = StaticRecomp::MatchChunksToImage(record, *image);
  if (!match.FromOtherImage())
    return {};
  // Even a few changed chunks mean another build, and the guard cannot catch them: their words
  // match main.dol, so the data-only rule would run the old native code over them.
  if (match.matching != 0)
  {
    // With 100 chunks compared and 97 matching, the message says that 3 of its 100 chunks do not
    // match. No match at all gets the wording below.
    return fmt::format("the module was generated from another main.dol: {} of its {} chunks do "
                       "not match {}",
                       match.compared - match.matching, match.compared, File::PathToUTF8(main_dol));
  }
  return fmt::format("the module was generated from another main.dol: none of its {} chunks "
                     "matches {}",
                     match.compared, File::PathToUTF8(main_dol));
}

// Empty for a module the static core can run; else the whole reason it cannot.
std::string DescribeModuleRejection(const ModuleOpenResult& opened, const fs::path& library_path,
                                    std::string mismatch)
{
  constexpr std::string_view kRejected = "native module was rejected";
  // Tested first because a mismatch is only looked for after the module opened successfully; the
  // switch below would then return the empty text that means acceptance.
  if (!mismatch.empty())
    return fmt::format("{}\n{}", kRejected, mismatch);
  switch (static_cast<ModuleOpen>(opened.result))
  {
  case ModuleOpen::Success:
    return {};
  case ModuleOpen::Rejected:
    return fmt::format("{}: {}", kRejected, GetModuleStatusName(static_cast<int>(opened.reason)));
  case ModuleOpen::MissingExport:
    return fmt::format("{}\n{}: it exports no module record", kRejected,
                       File::PathToUTF8(library_path));
  default:
    return fmt::format("{}\n{}: {}", kRejected, File::PathToUTF8(library_path),
                       opened.failure ? opened.failure : "it cannot be loaded");
  }
}
} // namespace

NativeModuleSource MakeModuleSourceFromPath(fs::path path)
{
  NativeModuleSource source;
  source.kind = StaticRecompModuleSource::LibraryPath;
  source.library_path = std::move(path);
  return source;
}

Runtime::Runtime(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// The failure codes are 0 for a runtime already active, 1 for the game folder, 2 for no module, 3
// for a rejected module, 4 for the platform and 8 for a user folder in use. The steps that can
// fail come before the globals are published, so a failure has only the UI services to undo.
RuntimeCreateResult Runtime::Create(Core::System& system, RuntimeOptions options)
{
  std::lock_guard lock(s_runtime_mutex);
  if (s_active)
    return CreateFailure(0, "only one Corvane runtime may be active per process");

  const frontend::GameRootInfo game = frontend::InspectGameRoot(options.game_root);
  if (!game.valid)
    return CreateFailure(1, game.error);

  // The requirements keep a pointer into the game's disc id, so the game information has to
  // outlive the module check.
  const ModuleRequirements requirements{STATICRECOMP_CPU_ABI_VERSION, STATICRECOMP_CPU_STATE_SIZE,
                                        game.disc_id.c_str()};
  const NativeModuleSource& source = options.module_source;
  // The module as judged here; the core runs it as it is rather than loading it again.
  StaticRecompModuleSource judged_module;
  if (source.kind == StaticRecompModuleSource::None)
  {
    if (!options.allow_interpreter)
      return CreateFailure(2, "no native module was supplied; use allow_interpreter explicitly");
  }
  else
  {
    std::unique_ptr<StaticRecompModuleHandle> handle = CreateStaticRecompModuleHandle();
    const ModuleOpenResult opened =
        source.kind == StaticRecompModuleSource::LibraryPath
            ? OpenStaticRecompModule(*handle, File::PathToUTF8(source.library_path).c_str(),
                                     &requirements)
            : UseStaticRecompModuleRecord(*handle, source.record, &requirements);
    // A module generated from another executable would run nothing natively: each chunk
    // would fail its hash and fall back to the JIT.
    std::string mismatch;
    // Only a successfully opened module has a record to compare, so the image check is skipped for
    // the other outcomes.
    if (opened.result == static_cast<u32>(ModuleOpen::Success))
      mismatch = DescribeModuleImageMismatch(*GetStaticRecompModuleRecord(*handle), game.main_dol);
    if (opened.result == static_cast<u32>(ModuleOpen::Success) && mismatch.empty())
    {
      // The record is taken while the handle still holds the module. If it came from a library,
      // ownership of that library moves into the judged source before the handle is closed;
      // closing it first would unload the code and data the record points to.
      judged_module.record = GetStaticRecompModuleRecord(*handle);
      judged_module.judged = true;
      if (handle->library.IsOpen())
      {
        judged_module.library =
            std::make_shared<Common::DynamicLibrary>(std::move(handle->library));
      }
    }
    CloseStaticRecompModule(*handle);
    const std::string rejection =
        DescribeModuleRejection(opened, source.library_path, std::move(mismatch));
    if (!rejection.empty())
    {
      // A rejected module ends creation unless the fallback is allowed. In that case the source is
      // reset to none, so that the core is not handed the path of a module that was just refused.
      if (!options.allow_interpreter)
        return CreateFailure(3, rejection);
      std::fprintf(stderr, "%s\nrunning without it, in the fallback JIT (--allow-interpreter)\n",
                   rejection.c_str());
      options.module_source = NativeModuleSource{};
    }
  }

  auto impl = std::make_unique<Impl>(system);
  impl->options = std::move(options);
  impl->game_root = game.root;
  impl->main_dol = game.main_dol;
  impl->game_name = game.game_name;
  impl->disc_id = game.disc_id;
  // The options parameter has been moved from, so from here on this reference must be used. It
  // also means that later changes, such as a replaced backend, land in the runtime's own copy.
  RuntimeOptions& opts = impl->options;
  impl->window_title =
      opts.title ? *opts.title : fmt::format("Corvane - {} [{}]", impl->game_name, impl->disc_id);

  impl->mods = std::make_unique<ModManager>();
  // A rejected mod is printed and left out; it does not stop the runtime from being created.
  const ModLoadResult mods = impl->mods->LoadAll(opts.mod_directories, impl->disc_id);
  for (const RejectedMod& rejected : mods.rejected)
    std::fprintf(stderr, "mod rejected: %s: %s\n", rejected.name.c_str(), rejected.message.c_str());
  for (const AttachedModInfo& attached : mods.attached)
    std::fprintf(stderr, "mod loaded: %s %s\n", attached.id.c_str(), attached.version.c_str());

  // Claimed before the UI services are pointed at the folder, so that a second runner is turned
  // away before it uses the same files. A folder in use is fatal, while one that cannot be written
  // only brings a warning and the run goes on without a lock.
  UserFolderLock::Result user_folder = UserFolderLock::Acquire(opts.user_directory);
  if (user_folder.outcome == UserFolderLock::Outcome::InUse)
  {
    return CreateFailure(8, fmt::format("the user folder is in use by another runner: {}\n"
                                        "end that runner, or give this one its own --user-dir",
                                        File::PathToUTF8(opts.user_directory)));
  }
  std::string unwritable_user_folder;
  if (user_folder.outcome == UserFolderLock::Outcome::Unwritable)
  {
    unwritable_user_folder =
        fmt::format("{} ({})", File::PathToUTF8(opts.user_directory), user_folder.reason);
    std::fprintf(stderr,
                 "warning: the user folder cannot be written: %s\n"
                 "settings, controller profiles and savestates will not be saved; "
                 "give a writable folder with --user-dir\n",
                 unwritable_user_folder.c_str());
  }
  impl->user_folder_lock = std::move(user_folder.lock);

  // When the UI services are shared, their owner has set them up and will shut them down; this
  // runtime then neither starts nor stops them, and started_ui_services stays false. The user
  // folder must be set before the services start, because they look up their paths in it.
  if (!s_shared_ui)
  {
    UICommon::SetUserDirectory(File::PathToUTF8(opts.user_directory),
                               opts.environment.user_folders);
    // The log manager opens "Logs/orvex.log" as it starts and never makes the folder; a user
    // who turns the file listener on expects the file.
    File::CreateFullPath(File::GetUserPath(File::D_LOGS_IDX));
    UICommon::Init(system);
    impl->started_ui_services = true;
  }

  ApplyEarlySettings(opts);

  impl->platform =
      opts.headless ? Platform::CreateHeadlessPlatform() : Platform::CreateWindowedPlatform();
  // Controller services are not up yet at this point, so the UI services are the only thing to
  // take back, and only if this call started them.
  if (!impl->platform->Init())
  {
    if (impl->started_ui_services)
      UICommon::Shutdown();
    return CreateFailure(4, "the requested Orvex host platform is unavailable");
  }

  // Needs the window information, so it has to follow a successful platform start.
  UICommon::InitControllerServices(impl->platform->GetWindowSystemInfo());
  impl->started_controllers = true;

  if (!opts.automation_directory.empty())
  {
    CreateAutomationDirectories(opts.automation_directory);
    // Every port gets both overrides and starts at 0.0, so an automated game sees neutral input
    // until the first pad command. Indices below kFirstWiimoteControl belong to the pad override,
    // the rest up to kInputOverrideControls to the Wiimote one.
    for (int port = 0; port < static_cast<int>(kInputOverridePorts); ++port)
    {
      InstallPadInputOverride(port);
      for (size_t index = 0; index < kFirstWiimoteControl; ++index)
        SetInputOverrideValue(port, index, 0.0);
      InstallWiimoteInputOverride(port);
      for (size_t index = kFirstWiimoteControl; index < kInputOverrideControls; ++index)
        SetInputOverrideValue(port, index, 0.0);
    }
    impl->input_overrides_installed = true;
  }

  impl->platform->SetTitle(impl->window_title);
  ApplyRunSettings(opts);

  // Starts from the judged module, so the record and the open library travel along. Kind and path
  // are filled in from the options, which read as "none" if the module was refused, and the mod
  // manager's three callbacks get the manager itself as user data.
  StaticRecompModuleSource module_source = std::move(judged_module);
  module_source.kind = static_cast<int>(opts.module_source.kind);
  module_source.path = File::PathToUTF8(opts.module_source.library_path);
  module_source.hook_handler = &ModManager::HookCallback;
  module_source.pc_filter = &ModManager::IsHookedPc;
  module_source.chunk_override = &ModManager::RangeHasHooks;
  module_source.user = impl->mods.get();
  JitInterface& jit_interface = system.GetJitInterface();
  jit_interface.SetStaticRecompModuleSource(module_source);
  jit_interface.SetStaticRecompOptions(opts.environment.static_recomp);
  jit_interface.SetPerfMapRequested(opts.environment.perf_map);

  // Set only now that no further step can return a failure, so the earlier exits need not clear
  // it.
  s_active = true;
  // The callbacks cope with a platform that is not stored yet, so one that arrives before the next
  // lines run is harmless.
  Core::SetHostCallbacks(Core::HostCallbacks{.update_title = OnHostUpdateTitle,
                                             .has_focus = HostWindowHasFocus,
                                             .message = [](Core::HostMessageID id)
                                             { OnHostMessage(static_cast<int>(id)); }});
  s_active_platform.store(impl->platform.get());
  {
    std::lock_guard title_lock(s_title_mutex);
    s_base_window_title = impl->window_title;
  }
  s_show_fps.store(opts.show_fps_in_title);
  {
    std::lock_guard savestate_lock(s_savestates.mutex);
    // Points into the heap-allocated state, so it stays valid when that state is moved into the
    // runtime below. The destructor clears it.
    s_savestates.automation = &impl->automation;
    s_savestates.unwritable_user_folder = std::move(unwritable_user_folder);
  }
  State::SetOutcomeCallback(OnSavestateOutcome);

  RuntimeCreateResult result;
  result.runtime.reset(new Runtime(std::move(impl)));
  return result;
}

// Helper threads stop first because they use the core, then the core, then the input overrides and
// controller services, then the UI services. The globals are cleared last, and the state they
// pointed to is freed only after this body.
Runtime::~Runtime()
{
  RequestStop();
  StopHelperThreads();
  Core::System& system = m_impl->system;
  // Run shuts its core down and clears this flag itself, so the branch is taken only if Run was
  // left before it got that far.
  if (m_impl->core_started.load())
  {
    Core::Stop(system);
    Core::Shutdown(system);
    m_impl->core_started.store(false);
  }
  if (m_impl->input_overrides_installed)
  {
    for (int port = 0; port < static_cast<int>(kInputOverridePorts); ++port)
    {
      RemovePadInputOverride(port);
      RemoveWiimoteInputOverride(port);
    }
    m_impl->input_overrides_installed = false;
  }
  // The hook refers to the runtime's state and its platform. It is dropped after the core is down,
  // so that the final state change can still be delivered.
  m_impl->state_changed_hook.reset();
  if (m_impl->started_controllers)
    UICommon::ShutdownControllerServices();
  if (m_impl->started_ui_services)
    UICommon::Shutdown();
  {
    std::lock_guard lock(s_runtime_mutex);
    s_active_platform.store(nullptr);
    {
      std::lock_guard title_lock(s_title_mutex);
      s_base_window_title.clear();
    }
    s_show_fps.store(true);
    State::SetOutcomeCallback(nullptr);
    {
      std::lock_guard savestate_lock(s_savestates.mutex);
      // Late savestate outcomes may still arrive from other threads. With the pointer cleared
      // under the mutex they can no longer reach the automation state that is about to be freed.
      s_savestates.automation = nullptr;
      s_savestates.unwritable_user_folder.clear();
    }
    Core::SetHostCallbacks({});
    // Last step under the lock: from here another runtime can be created.
    s_active = false;
  }
}

// Holds the data for one boot. The next Run takes it in preference to the load_state option and
// clears it, so a run after that falls back to the option.
void Runtime::SetPendingBootSessionData(std::unique_ptr<BootSessionData> data)
{
  std::lock_guard lock(s_runtime_mutex);
  s_pending_boot_session_data = std::move(data);
}

// Create reads this flag, so it has to be set beforehand; changing it later does not affect a
// runtime that exists.
void Runtime::SetSharedUICommon(bool shared)
{
  std::lock_guard lock(s_runtime_mutex);
  s_shared_ui = shared;
}

std::string Runtime::FormatWindowTitle(const std::string& title, double fps)
{
  // A rate that is not a number, infinite or negative is shown as 0.0. A title "Game" with 59.94
  // becomes "Game | 59.9 FPS".
  if (!std::isfinite(fps) || fps < 0)
    fps = 0;
  // The netplay wait figures join here once netplay sessions exist.
  return fmt::format("{} | {:.1f} FPS", title, fps);
}

const RuntimeOptions& Runtime::GetOptions() const
{
  return m_impl->options;
}

// Only asks the platform to end its loop and returns at once; Run still has to leave the loop and
// shut the core down.
void Runtime::RequestStop()
{
  if (m_impl->platform)
    m_impl->platform->RequestShutdown();
}

// Boots, blocks in the platform's loop and returns once the core is down again. Code 7 means that
// a run is already in progress, and code 6 covers a refused disc, a failed boot and a core that
// stopped by itself.
RuntimeRunResult Runtime::Run()
{
  Impl& impl = *m_impl;
  // The exchange tests and sets in one step, so of two simultaneous callers only one gets past it.
  // Each return below has to clear the flag again.
  if (impl.running.exchange(true))
    return RunFailure(7, "runtime is already running");
  // The alert count belongs to the process, so only its change during this run says anything about
  // this run.
  const unsigned critical_alerts_before = Common::CriticalAlertCount();

  std::unique_ptr<BootParameters> boot;
  {
    std::lock_guard lock(s_runtime_mutex);
    const std::string& boot_path = impl.options.environment.boot_path;
    const std::string path = !boot_path.empty() ? boot_path : File::PathToUTF8(impl.main_dol);
    BootSessionData session;
    if (s_pending_boot_session_data)
      session = std::move(*s_pending_boot_session_data);
    else if (impl.options.load_state)
      session = BootSessionData(File::PathToUTF8(*impl.options.load_state),
                                BootSessionData::DeleteSavestateAfterBoot::No);
    // Cleared whether or not the boot works out, so stale data cannot slip into a later run.
    s_pending_boot_session_data.reset();
    boot = BootParameters::GenerateFromPath(path, std::move(session));
  }
  if (!boot)
  {
    impl.running.store(false);
    return RunFailure(6, "Orvex rejected the extracted disc");
  }

  // Both flags are reset before the hook is registered and the boot begins, because the state may
  // change while the core is still booting.
  impl.core_reached_running.store(false);
  impl.core_failed.store(false);
  impl.state_changed_hook = Core::AddOnStateChangedCallback(
      [&impl](Core::State state)
      {
        if (state == Core::State::Running)
          impl.core_reached_running.store(true);
        // Going down ends the platform's loop, so a core that stops by itself also ends Run. If it
        // goes down without ever having reached Running, the run counts as a failed start.
        if (state != Core::State::Uninitialized)
          return;
        if (!impl.core_reached_running.load())
          impl.core_failed.store(true);
        impl.platform->Stop();
      });

  Core::System& system = impl.system;
  if (!BootManager::BootCore(system, std::move(boot), impl.platform->GetWindowSystemInfo()))
  {
    impl.running.store(false);
    return RunFailure(6, "Orvex could not boot sys/main.dol");
  }

  // Set before the automation thread starts, so that its first status already describes the booted
  // core.
  impl.core_started.store(true);
  // The frame counter counts the fields handed to the presenter: a field repeating the last
  // picture is not drawn again, yet it is a frame of the game's time (pad_frames counts them).
  impl.automation.frame_count.store(0);
  impl.automation.present_count.store(0);
  // The rate figures take in their samples where the on-screen statistics would, on the
  // presenting thread, which a headless run never draws.
  impl.before_present_hook = VideoEvents::BeforePresentEvent.Register(
      [&impl](const PresentInfo&)
      {
        impl.automation.frame_count.fetch_add(1);
        PerformanceMetrics& metrics = impl.system.GetPerformanceMetrics();
        metrics.GetFrameTracker().HandleRawDts();
        metrics.GetVBlankTracker().HandleRawDts();
      });
  impl.after_present_hook = VideoEvents::AfterPresentEvent.Register(
      [&impl](const PresentInfo& info)
      { impl.automation.present_count.store(info.present_count); });
  if (!impl.options.automation_directory.empty())
    impl.automation_thread = std::jthread([this](std::stop_token stop) { AutomationThread(stop); });
  std::jthread title_thread;
  if (!impl.options.headless && impl.options.show_fps_in_title)
    title_thread = std::jthread(TitleThread);

  // Blocks until a stop request, a stop message from the host or the state hook ends the loop. The
  // failure flag is read right after it: the shutdown below also takes the core down, and a user
  // who quits before the game reached Running would otherwise be told that the start failed.
  impl.platform->MainLoop();
  // A core that went down before it ever ran failed to start (boot, video or DSP start-up).
  const bool core_failed = impl.core_failed.load();

  // The title thread calls into the platform, so it is joined before the platform shuts down.
  title_thread.request_stop();
  if (title_thread.joinable())
    title_thread.join();
  impl.platform->Shutdown();
  // The automation thread reads guest memory and queues work for the CPU thread, so it must be
  // gone before the core is stopped.
  StopHelperThreads();
  Core::Stop(system);
  Core::Shutdown(system);

  // Cleared before the last status is written, so that the file reports a core that is not booted
  // and no rates are read from it.
  impl.core_started.store(false);
  // The automation thread's last status was written while the core still ran: the file ends
  // with the state the run ended in.
  if (!impl.options.automation_directory.empty())
    WriteAutomationStatus();
  impl.running.store(false);
  // Tested before the alerts, so a failed start keeps its own message even if it raised an alert
  // as well.
  if (core_failed)
    return RunFailure(6, "the emulated core stopped before it ran");
  // A fault the console cannot go on from (a pass-through adapter that is not there) stops the
  // core from inside with a critical alert; the run ended, but not as the game chose.
  if (Common::CriticalAlertCount() != critical_alerts_before)
    return RunFailure(6, "the emulated core stopped on a critical alert");
  return RuntimeRunResult{};
}

// Called by Run and again by the destructor; the second call finds no thread to join and empty
// hooks. The thread goes first because pad_frames waits on the counter that the present hooks
// advance.
void Runtime::StopHelperThreads()
{
  if (m_impl->automation_thread.joinable())
  {
    m_impl->automation_thread.request_stop();
    m_impl->automation_thread.join();
  }
  m_impl->before_present_hook.reset();
  m_impl->after_present_hook.reset();
}

// Looks for command files about every 50 ms and runs them one at a time in the order they are
// listed. Each finished file is moved to "processed" or "failed". The status is written between
// passes at most every 200 ms, so a long command also delays the status.
void Runtime::AutomationThread(std::stop_token stop)
{
  const fs::path& folder = m_impl->options.automation_directory;
  if (folder.empty())
    return;
  CreateAutomationDirectories(folder);
  Core::System& system = m_impl->system;
  auto next_status = std::chrono::steady_clock::now();
  while (!stop.stop_requested())
  {
    for (const fs::path& file : ListCommandFiles(folder / "commands"))
    {
      if (stop.stop_requested())
        break;
      AutomationCommand command;
      std::string error;
      const std::string name = File::PathToUTF8(file.filename());
      if (!ParseAutomationCommand(file, command, error))
      {
        {
          std::lock_guard lock(m_impl->automation.mutex);
          m_impl->automation.last_error = name + ": " + error;
        }
        MoveCommandFile(file, folder, "failed");
        continue;
      }
      const bool needs_core = command.type != AutomationCommandType::Pad &&
                              command.type != AutomationCommandType::ClearPad &&
                              command.type != AutomationCommandType::Stop;
      const Core::State state = Core::GetState(system);
      // The file stays in place and the pass ends, so the command is tried again later. Leaving
      // the loop instead of skipping the file keeps the order: a pad command listed after an early
      // savestate waits as well.
      if (needs_core && state != Core::State::Paused && state != Core::State::Running)
        break;

      std::optional<RuntimeError> failure;
      if (!command.path.empty())
      {
        // Replaces the command's path with the resolved one before execution, so the command
        // itself works on a path that passed this check.
        std::optional<fs::path> resolved = ResolveAutomationPath(folder, command.path);
        if (resolved)
          command.path = std::move(*resolved);
        else
          failure = Error(5, "path must lie inside the automation folder: " +
                                 File::PathToUTF8(command.path));
      }
      if (!failure)
        failure = ExecuteAutomationCommand(m_impl->automation, command, stop);
      if (failure)
      {
        {
          std::lock_guard lock(m_impl->automation.mutex);
          m_impl->automation.last_error = name + ": " + failure->message;
        }
        MoveCommandFile(file, folder, "failed");
      }
      else
      {
        MoveCommandFile(file, folder, "processed");
      }
    }
    if (std::chrono::steady_clock::now() >= next_status)
    {
      WriteAutomationStatus();
      next_status = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    }
    for (int i = 0; i < 5 && !stop.stop_requested(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  WriteAutomationStatus();
}

// Returns an error for a failed command, which skips the bookkeeping at the end; the calling
// thread then records the message with the file's name in front. Success counts the command and
// clears the last error.
std::optional<RuntimeError> Runtime::ExecuteAutomationCommand(AutomationState& state,
                                                              const AutomationCommand& command,
                                                              std::stop_token stop)
{
  Core::System& system = m_impl->system;
  const int port = command.pad.port;
  switch (command.type)
  {
  case AutomationCommandType::Pad:
    SetWholePort(port, &command.pad);
    break;
  case AutomationCommandType::PadFrames:
  {
    if (Core::GetState(system) != Core::State::Running)
      return Error(7, "pad_frames requires a running emulated core");
    // Holds the pad until the frame counter has advanced by the wanted number: from 100 with 3
    // frames it ends at 103. Should the counter be reset meanwhile, counting restarts from the
    // lower value, since the unsigned difference would otherwise be huge and end the hold at once.
    uint64_t start = state.frame_count.load();
    SetWholePort(port, &command.pad);
    while (!stop.stop_requested())
    {
      const uint64_t now = state.frame_count.load();
      if (now < start)
        start = now;
      if (now - start >= command.frames)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Also reached when a stop request ends the wait, so the buttons are not left pressed.
    SetWholePort(port, nullptr);
    break;
  }
  case AutomationCommandType::ClearPad:
    SetWholePort(port, nullptr);
    break;
  case AutomationCommandType::Pause:
  case AutomationCommandType::Resume:
    if (!m_impl->running.load())
      return Error(7, "runtime is not running");
    Core::SetState(system, command.type == AutomationCommandType::Pause ? Core::State::Paused
                                                                        : Core::State::Running);
    break;
  case AutomationCommandType::SaveState:
  {
    std::error_code error;
    fs::create_directories(command.path.parent_path(), error);
    if (error)
    {
      return Error(5, "could not create savestate directory: " + error.message());
    }
    // Read before the save is queued, so that a failure reported at any moment afterwards is seen
    // as new.
    const uint64_t failures = SavestateFailureCount();
    State::SaveAs(system, File::PathToUTF8(command.path));
    WaitForCPUThreadJobs(system, stop);
    // Two waits are needed: the first for the job on the CPU thread, the second for the worker
    // that writes the file. Checking for failures between them would miss a write that fails.
    State::WaitForQueuedSaves();
    if (std::optional<std::string> failure = SavestateFailureSince(failures))
      return Error(5, std::move(*failure));
    break;
  }
  case AutomationCommandType::LoadState:
  {
    const uint64_t failures = SavestateFailureCount();
    // Loading queues no file for the save worker, so waiting for the CPU thread is enough here.
    State::LoadAs(system, File::PathToUTF8(command.path));
    WaitForCPUThreadJobs(system, stop);
    if (std::optional<std::string> failure = SavestateFailureSince(failures))
      return Error(5, std::move(*failure));
    break;
  }
  case AutomationCommandType::Screenshot:
    if (std::optional<RuntimeError> failure =
            TakeScreenshot(system, MakeScreenshotPath(command.path), stop))
    {
      return failure;
    }
    break;
  case AutomationCommandType::ReadMemory:
    if (std::optional<RuntimeError> failure =
            DumpGuestMemory(command.path, command.address, command.size))
    {
      return failure;
    }
    break;
  case AutomationCommandType::WriteMemory:
  {
    // Holds the CPU thread during the check and the copy, so the game never runs against
    // half-written data.
    Core::CPUThreadGuard guard(system);
    Memory::MemoryManager& memory = system.GetMemory();
    if (!memory.FindPointerForRange(command.address, command.data.size()))
    {
      return Error(7, fmt::format("guest range {:#010x}+{} is not writable", command.address,
                                  command.data.size()));
    }
    memory.CopyToEmu(command.address, command.data.data(), command.data.size());
    break;
  }
  case AutomationCommandType::Stop:
    // Only a request: the command still counts as processed, and its file is moved while the
    // platform's loop winds down.
    m_impl->platform->RequestShutdown();
    break;
  }

  // Locked only after the work is done. A savestate outcome takes this same mutex on another
  // thread, so holding it while waiting for the job would block both sides.
  std::lock_guard lock(state.mutex);
  ++state.processed_commands;
  state.last_command = command.name;
  state.last_error.clear();
  return std::nullopt;
}

std::optional<RuntimeError> Runtime::DumpGuestMemory(const fs::path& path, uint32_t address,
                                                     uint32_t size)
{
  Core::System& system = m_impl->system;
  // Held until the function returns, because the bytes are written straight from guest memory and
  // must not change while the file is written.
  Core::CPUThreadGuard guard(system);
  const u8* bytes = system.GetMemory().FindPointerForRange(address, size);
  if (!bytes)
    return Error(7, fmt::format("guest range {:#010x}+{} is not readable", address, size));
  std::error_code error;
  // A bare file name has no parent folder to create, and the error then stays clear.
  if (path.has_parent_path())
    fs::create_directories(path.parent_path(), error);
  if (error)
    return Error(5, "could not create memory output directory: " + error.message());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file)
    return Error(5, "could not open memory output file");
  file.write(reinterpret_cast<const char*>(bytes), size);
  // The stream buffers, so a full disk may show only when the data is flushed; without this the
  // check below could pass on an incomplete file.
  file.flush();
  if (!file)
    return Error(5, "could not write memory output file");
  return std::nullopt;
}

// Called by the automation thread and by Run once that thread has been joined, so two calls never
// write the file at the same time.
void Runtime::WriteAutomationStatus()
{
  Impl& impl = *m_impl;
  AutomationStatus status;
  const bool booted = impl.core_started.load();
  if (booted)
  {
    const Core::State state = Core::GetState(impl.system);
    // A booted core that is neither paused nor running, for instance while starting or stopping,
    // is reported as "stopped".
    status.state = state == Core::State::Paused    ? "paused"
                   : state == Core::State::Running ? "running"
                                                   : "stopped";
  }
  status.booted = booted;
  if (booted)
  {
    const PerformanceMetrics& metrics = impl.system.GetPerformanceMetrics();
    status.fps = metrics.GetFPS();
    status.vps = metrics.GetVPS();
    status.speed = metrics.GetSpeed();
  }
  status.frame_count = impl.automation.frame_count.load();
  status.present_count = impl.automation.present_count.load();
  status.title = impl.window_title;
  status.game_id = impl.disc_id;
  status.game_name = impl.game_name;
  {
    // Only the copy is made under the lock; the file is written afterwards, so slow storage does
    // not hold up a thread that reports a savestate failure.
    std::lock_guard lock(impl.automation.mutex);
    status.processed_commands = impl.automation.processed_commands;
    status.last_command = impl.automation.last_command;
    status.last_error = impl.automation.last_error;
  }
  WriteAutomationStatusFile(impl.options.automation_directory, status);
}

void OnHostMessage(int message)
{
  if (message != kHostMessageStop)
    return;
  if (Platform* platform = s_active_platform.load())
    platform->Stop();
}

bool HostWindowHasFocus()
{
  Platform* platform = s_active_platform.load();
  // Without a platform the answer is yes, so the core does not act as if its window were in the
  // background.
  return !platform || platform->IsWindowFocused();
}

// The core's text is ignored: the title is built from the runtime's own base title and the frame
// rate.
void OnHostUpdateTitle(const std::string&)
{
  RefreshTitle();
}
} // namespace corvane
