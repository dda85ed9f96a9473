// Frames per second of the bundled demo's scene through each drawing backend, run as a user runs
// it: the runner program with the static core and the recompiled module, in its 640 x 528 X11
// window on Xvfb, drawn at that size (the console's own, "resolution=640x528"), emulation speed
// unlimited, vsync, validation and frame dumping off, other settings at their defaults. Each
// figure stands beside a peer's from the same run, drawn through the same host driver in the
// same server and window size:
//   the Vulkan backend on lavapipe beside vkcube (at least 1/5 of its rate expected),
//   the OpenGL backend on llvmpipe beside glxgears with vblank_mode=0 (at least 1/5),
//   the software renderer beside the OpenGL backend on the same scene (at least 1/3).
// It prints both rates and the ratio of each pair and whether the ratio reaches its bound; it
// reports and never fails on a ratio (the figures depend on the machine). It exits non-zero only
// when a measurement could not be made.
//
// The rates compared are steady rates, start-up and shutdown excluded: for the runner and for
// vkcube, the frames of a long run beyond those of a short one over the extra time the long run
// took; for glxgears, its own reports, counted from its first frame. The runner's frames are the
// new pictures it presented, from the count in its automation status file when it ends (a
// duplicate of an unchanged picture not counted). Every program runs once before its
// measured runs, which so start with the same warm caches (the runner's shader cache in its
// user folder, Mesa's). The short and the long run alternate three times and the fastest of each
// counts, for the runner and for vkcube alike: a single pair varies by a fifth from one run of the
// benchmark to the next on the same machine. The whole-run rates (the long run's frames over its
// wall time, start-up and shutdown included) are printed beside the steady ones.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "TestSupport/AutomationFolder.h"
#include "TestSupport/DemoDisc.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/VirtualDisplay.h"

namespace
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 640;
constexpr int kHeight = 528;
// The demo's fields in the runner's short and long runs (a new frame each). The hardware
// backends' long runs are longer, so that the frames beyond the short run take seconds there too.
constexpr int kShortFields = 60;
constexpr int kLongFields = 360;
constexpr int kHardwareLongFields = 1260;
// vkcube's short and long runs.
constexpr int kVkcubeShortFrames = 500;
constexpr int kVkcubeLongFrames = 5000;
// glxgears reports every 5 seconds; two reports.
constexpr int kGlxgearsSeconds = 11;
// The short and long runs of each program alternate this often; the fastest of each counts.
// "--repeats N" sets it (CI prints its figures from one pair of runs).
int g_repeats = 3;
// Longer than any run should take: a run past it is a hang, reported as a failure.
constexpr int kRunLimitSeconds = 240;

const std::string kSize = std::to_string(kWidth) + "x" + std::to_string(kHeight);

struct Rate
{
  // Start-up and shutdown excluded.
  double steady = 0;
  // Frames over the program's wall time, start-up included; empty where the peer gives none.
  std::optional<double> whole_run;
  std::string detail;
};

struct Timed
{
  int status = -1;
  double seconds = 0;
  std::string out;
};

std::string Quote(const std::string& text)
{
  return TestPeer::ShellQuote(text);
}

// The command ends by itself or is stopped at the limit (timeout's status 124).
Timed RunTimed(const std::string& command, int limit_seconds = kRunLimitSeconds)
{
  const std::string limited =
      "exec timeout -s INT " + std::to_string(limit_seconds) + " " + command + " 2>&1";
  const Clock::time_point start = Clock::now();
  TestPeer::PeerResult result = TestPeer::RunCommand(limited);
  Timed timed;
  timed.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  timed.status = result.status;
  timed.out = std::move(result.out);
  return timed;
}

std::string Tail(const std::string& text)
{
  constexpr std::size_t kKept = 2000;
  return text.size() <= kKept ? text : text.substr(text.size() - kKept);
}

bool WriteFile(const fs::path& path, const std::string& text, std::string& error)
{
  std::error_code failure;
  fs::create_directories(path.parent_path(), failure);
  std::ofstream out(path, std::ios::trunc);
  out << text;
  if (!out.flush())
  {
    error = "cannot write " + path.string();
    return false;
  }
  return true;
}

// The settings the measurement needs, each in the user folder's file that decides it. The front
// end's "config.ini" sets the base layer's internal resolution (here the window's size, so that
// the picture is drawn at the size shown, as the peers draw theirs) and vsync; it always sets the
// console's own emulation speed, so the unlimited speed (0) goes in the game's own INI, which a
// user edits for the same purpose.
bool WriteSettings(const fs::path& user, std::string& error)
{
  return WriteFile(user / "config.ini", "[Video]\nresolution=" + kSize + "\nvsync=false\n",
                   error) &&
         WriteFile(user / "Config" / "Orvex.ini",
                   "[Display]\nRenderWindowXPos = 0\nRenderWindowYPos = 0\n"
                   "RenderWindowWidth = " +
                       std::to_string(kWidth) + "\nRenderWindowHeight = " +
                       std::to_string(kHeight) + "\n[Movie]\nDumpFrames = False\n",
                   error) &&
         WriteFile(user / "Config" / "GFX.ini", "[Settings]\nEnableValidationLayer = False\n",
                   error) &&
         WriteFile(user / "GameSettings" / "DKVN35.ini", "[Core]\nEmulationSpeed = 0\n", error);
}

struct RunnerRun
{
  double seconds = 0;
  // New frames presented (the status file's count is that of the last one, from 0).
  long frames = 0;
  // The runner's line of video settings, as it printed it.
  std::string video;
};

class Runner
{
public:
  Runner(const std::string& display, const fs::path& folder, const std::string& backend)
      : m_display(display), m_user(folder / ("user-" + backend)),
        m_automation(folder / ("automation-" + backend)), m_backend(backend)
  {
  }

  bool Prepare(std::string& error) { return WriteSettings(m_user, error); }

  std::optional<RunnerRun> Run(const DemoDiscCopy& disc, std::string& error) const
  {
    // The status file of an earlier run may not be taken for this one's.
    std::error_code failure;
    fs::remove_all(m_automation, failure);
    if (failure)
    {
      error = "cannot remove " + m_automation.string() + ": " + failure.message();
      return std::nullopt;
    }
    const std::string command =
        "env DISPLAY=" + Quote(m_display) + " " + Quote(VELMORA_RUNNER) + " --game " +
        Quote(disc.game.string()) + " --core static --module " + Quote(VELMORA_MODULE) +
        " --graphics " + Quote(m_backend) + " --user-dir " + Quote(m_user.string()) +
        " --automation-dir " + Quote(m_automation.string());
    const Timed run = RunTimed(command);
    if (run.status != 0)
    {
      error = "the runner exited with " + std::to_string(run.status) + ":\n" + Tail(run.out);
      return std::nullopt;
    }
    // The runner's line of video settings names the backend it set up (one that fails to start
    // ends the run with an error), and is printed beside the figures.
    const std::size_t video = run.out.find("[video] backend=" + m_backend + " ");
    if (video == std::string::npos)
    {
      error = "the runner did not set up the " + m_backend + " backend:\n" + Tail(run.out);
      return std::nullopt;
    }
    const std::optional<std::string> frames = StatusValue(m_automation, "frame_count");
    RunnerRun result;
    result.seconds = run.seconds;
    result.video = run.out.substr(video, run.out.find('\n', video) - video);
    if (!frames || std::sscanf(frames->c_str(), "%ld", &result.frames) != 1 || result.frames <= 0)
    {
      error = "the runner's status file gives no frame count:\n" + Tail(run.out);
      return std::nullopt;
    }
    ++result.frames;
    return result;
  }

private:
  std::string m_display;
  fs::path m_user;
  fs::path m_automation;
  std::string m_backend;
};

// Keeps the faster of two timed runs (a runner's or a peer's).
template <typename Run> void KeepFastest(std::optional<Run>& fastest, Run run)
{
  if (!fastest || run.seconds < fastest->seconds)
    fastest = std::move(run);
}

// The frames of the long run beyond the short one's over the extra time.
std::optional<Rate> Difference(double short_frames, double short_seconds, double long_frames,
                               double long_seconds, std::string& error)
{
  const double extra = long_seconds - short_seconds;
  if (long_frames <= short_frames || extra <= 0)
  {
    error = "the long run drew no more frames than the short one, or took no longer";
    return std::nullopt;
  }
  Rate rate;
  rate.steady = (long_frames - short_frames) / extra;
  rate.whole_run = long_frames / long_seconds;
  rate.detail = std::to_string(static_cast<long>(short_frames)) + " frames in " +
                std::to_string(short_seconds) + " s, " +
                std::to_string(static_cast<long>(long_frames)) + " in " +
                std::to_string(long_seconds) + " s (the fastest of " + std::to_string(g_repeats) +
                " each)";
  return rate;
}

std::optional<Rate> MeasureRunner(const std::string& display, const DemoDiscCopy& short_disc,
                                  const DemoDiscCopy& long_disc, const fs::path& folder,
                                  const std::string& backend, std::string& error)
{
  Runner runner(display, folder, backend);
  // The first run warms the caches and is not counted.
  if (!runner.Prepare(error))
    return std::nullopt;
  const std::optional<RunnerRun> cold_run = runner.Run(short_disc, error);
  if (!cold_run)
    return std::nullopt;
  std::optional<RunnerRun> short_run;
  std::optional<RunnerRun> long_run;
  for (int repeat = 0; repeat < g_repeats; ++repeat)
  {
    for (auto [disc, fastest] :
         {std::pair{&short_disc, &short_run}, std::pair{&long_disc, &long_run}})
    {
      std::optional<RunnerRun> run = runner.Run(*disc, error);
      if (!run)
        return std::nullopt;
      KeepFastest(*fastest, std::move(*run));
    }
  }
  std::optional<Rate> rate =
      Difference(static_cast<double>(short_run->frames), short_run->seconds,
                 static_cast<double>(long_run->frames), long_run->seconds, error);
  if (rate)
  {
    rate->detail +=
        "; the first run, from an empty user folder: " + std::to_string(cold_run->seconds) +
        " s; " + long_run->video;
  }
  return rate;
}

std::optional<Rate> MeasureVkcube(const std::string& display, std::string& error)
{
  auto run = [&](int frames)
  {
    return RunTimed("env DISPLAY=" + Quote(display) + " vkcube --c " + std::to_string(frames) +
                    " --width " + std::to_string(kWidth) + " --height " + std::to_string(kHeight) +
                    " --present_mode 0");
  };
  auto failed = [&](const Timed& timed)
  {
    if (timed.status == 0)
      return false;
    error = "vkcube exited with " + std::to_string(timed.status) + ":\n" + Tail(timed.out);
    return true;
  };
  if (failed(run(kVkcubeShortFrames)))
    return std::nullopt;
  std::optional<Timed> short_run;
  std::optional<Timed> long_run;
  for (int repeat = 0; repeat < g_repeats; ++repeat)
  {
    for (auto [frames, fastest] :
         {std::pair{kVkcubeShortFrames, &short_run}, std::pair{kVkcubeLongFrames, &long_run}})
    {
      Timed timed = run(frames);
      if (failed(timed))
        return std::nullopt;
      KeepFastest(*fastest, std::move(timed));
    }
  }
  if (long_run->out.find("llvmpipe") == std::string::npos)
  {
    error = "vkcube did not draw on lavapipe:\n" + Tail(long_run->out);
    return std::nullopt;
  }
  return Difference(kVkcubeShortFrames, short_run->seconds, kVkcubeLongFrames, long_run->seconds,
                    error);
}

std::optional<Rate> MeasureGlxgears(const std::string& display, std::string& error)
{
  const Timed run =
      RunTimed("env DISPLAY=" + Quote(display) + " vblank_mode=0 glxgears -info -geometry " + kSize,
               kGlxgearsSeconds);
  // Stopped by the time limit, which is how it ends.
  if (run.status != 124)
  {
    error = "glxgears exited with " + std::to_string(run.status) + ":\n" + Tail(run.out);
    return std::nullopt;
  }
  if (run.out.find("llvmpipe") == std::string::npos)
  {
    error = "glxgears did not draw on llvmpipe:\n" + Tail(run.out);
    return std::nullopt;
  }
  // "<frames> frames in <seconds> seconds = <rate> FPS"
  double frames = 0;
  double seconds = 0;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);)
  {
    double f = 0;
    double s = 0;
    if (std::sscanf(line.c_str(), "%lf frames in %lf seconds", &f, &s) == 2 && s > 0)
    {
      frames += f;
      seconds += s;
    }
  }
  if (seconds <= 0)
  {
    error = "glxgears reported no rate:\n" + Tail(run.out);
    return std::nullopt;
  }
  Rate rate;
  rate.steady = frames / seconds;
  rate.detail = std::to_string(static_cast<long>(frames)) + " frames in " +
                std::to_string(seconds) + " s of its reports";
  return rate;
}

void PrintRate(const char* what, const Rate& rate)
{
  std::printf("  %-52s %8.1f frames/s steady", what, rate.steady);
  if (rate.whole_run)
    std::printf(", %8.1f whole run", *rate.whole_run);
  std::printf("\n    %s\n", rate.detail.c_str());
}

struct Pair
{
  const char* name;
  const char* subject;
  const std::optional<Rate>& ours;
  const char* peer_name;
  const std::optional<Rate>& peer;
  double bound;
  const char* bound_text;
};

void PrintPair(const Pair& pair)
{
  std::printf("%s\n", pair.name);
  if (!pair.ours || !pair.peer)
  {
    std::printf("  not measured (see the errors above)\n");
    return;
  }
  PrintRate(pair.subject, *pair.ours);
  PrintRate(pair.peer_name, *pair.peer);
  const double ratio = pair.ours->steady / pair.peer->steady;
  std::printf("  ratio %.3f (steady rates), bound %s (%.3f): %s\n", ratio, pair.bound_text,
              pair.bound, ratio >= pair.bound ? "met" : "NOT met");
}
} // namespace

int main(int argc, char** argv)
{
  for (int i = 1; i < argc; ++i)
  {
    const std::string_view arg = argv[i];
    if (arg == "--repeats" && i + 1 < argc && std::atoi(argv[i + 1]) > 0)
    {
      g_repeats = std::atoi(argv[++i]);
    }
    else
    {
      std::printf("usage: BackendBenchmark [--repeats N]   (N > 0, default 3)\n");
      return arg == "--help" ? 0 : 2;
    }
  }
  if (!VirtualDisplay::Available("vkcube glxgears"))
  {
    std::printf("BackendBenchmark: Xvfb, vkcube or glxgears is not installed "
                "(Tools/install-deps.sh); nothing measured\n");
    return 1;
  }
  const VirtualDisplay display;
  if (display.Name().empty())
  {
    std::printf("BackendBenchmark: Xvfb did not start; nothing measured\n");
    return 1;
  }
  const TestPeer::ScratchDir scratch;
  DemoDiscCopy short_disc;
  DemoDiscCopy long_disc;
  DemoDiscCopy hardware_long_disc;
  std::string error;
  for (const auto& [disc, fields, name] :
       {std::tuple{&short_disc, kShortFields, "short"}, std::tuple{&long_disc, kLongFields, "long"},
        std::tuple{&hardware_long_disc, kHardwareLongFields, "hardware-long"}})
  {
    if (!MakeDemoDiscCopy(scratch.Path() / name, {{kDemoFieldsFile, std::to_string(fields) + "\n"}},
                          *disc, error))
    {
      std::printf("BackendBenchmark: %s\n", error.c_str());
      return 1;
    }
  }

  bool all_measured = true;
  auto measured = [&](const char* what, std::optional<Rate> rate)
  {
    if (!rate)
    {
      std::printf("BackendBenchmark: %s not measured: %s\n", what, error.c_str());
      all_measured = false;
    }
    return rate;
  };
  const std::string& x = display.Name();
  const fs::path& folder = scratch.Path();
  const std::optional<Rate> vulkan =
      measured("Vulkan", MeasureRunner(x, short_disc, hardware_long_disc, folder, "Vulkan", error));
  const std::optional<Rate> vkcube = measured("vkcube", MeasureVkcube(x, error));
  const std::optional<Rate> opengl =
      measured("OGL", MeasureRunner(x, short_disc, hardware_long_disc, folder, "OGL", error));
  const std::optional<Rate> glxgears = measured("glxgears", MeasureGlxgears(x, error));
  const std::optional<Rate> software =
      measured("Software Renderer",
               MeasureRunner(x, short_disc, long_disc, folder, "Software Renderer", error));

  std::printf("BackendBenchmark: the demo scene in a %s window on Xvfb %s; steady rates exclude "
              "start-up and shutdown, the whole-run rates include them (warm caches)\n",
              kSize.c_str(), x.c_str());
  PrintPair({"Vulkan on lavapipe beside vkcube", "VelmoraRecompRunner --graphics Vulkan", vulkan,
             "vkcube --present_mode 0", vkcube, 1.0 / 5, "1/5"});
  PrintPair({"OpenGL on llvmpipe beside glxgears", "VelmoraRecompRunner --graphics OGL", opengl,
             "glxgears (vblank_mode=0)", glxgears, 1.0 / 5, "1/5"});
  PrintPair({"Software renderer beside the OpenGL backend",
             "VelmoraRecompRunner --graphics \"Software Renderer\"", software,
             "VelmoraRecompRunner --graphics OGL", opengl, 1.0 / 3, "1/3"});
  return all_measured ? 0 : 1;
}
