// How long the bundled demo takes to show its first picture through each drawing backend, and
// how much memory the run holds at its peak, run as a user runs it: the runner program with the
// static core and the recompiled module, in its 640 x 528 X11 window on Xvfb, the demo's ten
// fields, other settings at their defaults. Cold is a first start: an empty user folder (no
// shader caches) and an empty Mesa shader cache; warm is the next start with both kept (the
// faster of two). Beside them, in the same server and window size, the peers' time to their
// first frame and their peak memory: vkcube on lavapipe (one frame, "--c 1", start to exit) and
// glxgears on llvmpipe (start to the first drawn pixel of its window).
//
// The runner's first picture is the first presentation its automation status file counts; the
// runner rewrites that file every 200 ms, so its times are late by up to that much. Peak memory
// is the maximum resident set of the program, as /usr/bin/time reports it.
//
// It prints each figure beside its peer and its aim and never fails on a figure (they depend on
// the machine); it exits non-zero only when a measurement could not be made.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

#include "Common/CommonTypes.h"
#include "TestSupport/AutomationFolder.h"
#include "TestSupport/DemoDisc.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/VirtualDisplay.h"
#include "TestSupport/XwdCapture.h"

namespace
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using TestPeer::ShellQuote;

constexpr int kWidth = 640;
constexpr int kHeight = 528;
// Longer than any start should take: a run past it is a hang, reported as a failure.
constexpr int kRunLimitSeconds = 240;
constexpr std::chrono::milliseconds kPoll{5};

struct Start
{
  // To the first picture.
  double first_frame_seconds = 0;
  // Of the whole run, start-up and shutdown included.
  double run_seconds = 0;
  double peak_mb = 0;
};

double Seconds(Clock::time_point since)
{
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The maximum resident set /usr/bin/time wrote into `file` (its last line, in KiB), in MB.
std::optional<double> PeakMegabytes(const fs::path& file)
{
  std::ifstream in(file);
  std::optional<double> peak;
  for (std::string line; std::getline(in, line);)
  {
    long kib = 0;
    if (std::sscanf(line.c_str(), "%ld", &kib) == 1 && kib > 0)
      peak = static_cast<double>(kib) * 1024.0 / 1e6;
  }
  return peak;
}

// The command under /usr/bin/time, its peak going into `memory`.
std::string Measured(const fs::path& memory, const std::string& command)
{
  return "/usr/bin/time -f %M -o " + ShellQuote(memory.string()) + " " + command;
}

struct Watched
{
  TestPeer::PeerResult result;
  // From the start to the moment `seen` first held.
  std::optional<double> first_frame;
};

// Runs the command while polling `seen` until it holds or the command ends; `after_seen` runs
// once it has held, before the command's end is awaited.
Watched RunUntilSeen(const std::string& command, const std::function<bool()>& seen,
                     const std::function<void()>& after_seen = {})
{
  const Clock::time_point start = Clock::now();
  Watched watched;
  std::atomic<bool> ended = false;
  std::thread run(
      [&]
      {
        watched.result = TestPeer::RunCommand(command);
        ended = true;
      });
  while (!ended && !watched.first_frame)
  {
    if (seen())
      watched.first_frame = Seconds(start);
    else
      std::this_thread::sleep_for(kPoll);
  }
  if (watched.first_frame && after_seen)
    after_seen();
  run.join();
  return watched;
}

// One start of the runner on `backend` with the user folder and the Mesa shader cache given;
// both are kept for the next start.
std::optional<Start> StartRunner(const std::string& display, const DemoDiscCopy& disc,
                                 const fs::path& folder, const std::string& backend,
                                 std::string& error)
{
  const fs::path user = folder / "user";
  const fs::path automation = folder / "automation";
  const fs::path memory = folder / "peak.txt";
  std::error_code failure;
  fs::remove_all(automation, failure);
  fs::create_directories(user, failure);
  std::ofstream(user / "config.ini") << "[Video]\nresolution=" << kWidth << "x" << kHeight << "\n";
  const std::string command =
      "env DISPLAY=" + ShellQuote(display) +
      " MESA_SHADER_CACHE_DIR=" + ShellQuote((folder / "mesa-cache").string()) + " " +
      Measured(memory, "timeout " + std::to_string(kRunLimitSeconds) + " " +
                           ShellQuote(VELMORA_RUNNER) + " --game " +
                           ShellQuote(disc.game.string()) + " --core static --module " +
                           ShellQuote(VELMORA_MODULE) + " --graphics " + ShellQuote(backend) +
                           " --user-dir " + ShellQuote(user.string()) + " --automation-dir " +
                           ShellQuote(automation.string())) +
      " 2>&1";
  const Clock::time_point start = Clock::now();
  const auto [result, first_frame] =
      RunUntilSeen(command,
                   [&automation]
                   {
                     const std::optional<std::string> frames =
                         StatusValue(automation, "frame_count");
                     return frames && std::strtoull(frames->c_str(), nullptr, 10) >= 1;
                   });
  const double run_seconds = Seconds(start);
  const std::optional<double> peak = PeakMegabytes(memory);
  if (result.status != 0 || !first_frame || !peak)
  {
    error = backend + ": the runner exited with " + std::to_string(result.status) +
            (first_frame ? "" : " before its status counted a frame") + ":\n" +
            result.out.substr(result.out.size() > 2000 ? result.out.size() - 2000 : 0);
    return std::nullopt;
  }
  return Start{*first_frame, run_seconds, *peak};
}

struct ColdAndWarm
{
  Start cold;
  Start warm;
};

std::optional<ColdAndWarm> MeasureRunner(const std::string& display, const DemoDiscCopy& disc,
                                         const fs::path& folder, const std::string& backend,
                                         std::string& error)
{
  const std::optional<Start> cold = StartRunner(display, disc, folder, backend, error);
  if (!cold)
    return std::nullopt;
  std::optional<Start> warm;
  for (int repeat = 0; repeat < 2; ++repeat)
  {
    const std::optional<Start> next = StartRunner(display, disc, folder, backend, error);
    if (!next)
      return std::nullopt;
    if (!warm || next->first_frame_seconds < warm->first_frame_seconds)
      warm = next;
  }
  return ColdAndWarm{*cold, *warm};
}

std::optional<Start> MeasureVkcube(const std::string& display, const fs::path& folder,
                                   std::string& error)
{
  const fs::path memory = folder / "vkcube-peak.txt";
  const Clock::time_point start = Clock::now();
  const TestPeer::PeerResult result = TestPeer::RunCommand(
      "env DISPLAY=" + ShellQuote(display) + " " +
      Measured(memory, "timeout " + std::to_string(kRunLimitSeconds) + " vkcube --c 1 --width " +
                           std::to_string(kWidth) + " --height " + std::to_string(kHeight)) +
      " 2>&1");
  const double seconds = Seconds(start);
  const std::optional<double> peak = PeakMegabytes(memory);
  if (result.status != 0 || !peak || result.out.find("llvmpipe") == std::string::npos)
  {
    error = "vkcube (status " + std::to_string(result.status) + ") did not draw on lavapipe:\n" +
            result.out;
    return std::nullopt;
  }
  return Start{seconds, seconds, *peak};
}

// Whether the window shows anything but black.
bool Drawn(const std::string& display, unsigned long window, const fs::path& file)
{
  const std::optional<XwdCapture> capture = CaptureWindow(display, window, file);
  if (!capture)
    return false;
  for (u32 pixel : capture->pixels)
  {
    if ((pixel & 0xFFFFFF) != 0)
      return true;
  }
  return false;
}

std::optional<Start> MeasureGlxgears(const std::string& display, const fs::path& folder,
                                     std::string& error)
{
  const fs::path memory = folder / "glxgears-peak.txt";
  const fs::path pid_file = folder / "glxgears.pid";
  const fs::path capture = folder / "glxgears.xwd";
  const std::string command =
      "env DISPLAY=" + ShellQuote(display) + " vblank_mode=0 " +
      Measured(memory, "sh -c " + ShellQuote("echo $$ > " + ShellQuote(pid_file.string()) +
                                             "; exec timeout " + std::to_string(kRunLimitSeconds) +
                                             " glxgears -info -geometry " + std::to_string(kWidth) +
                                             "x" + std::to_string(kHeight))) +
      " 2>&1";
  const Clock::time_point start = Clock::now();
  unsigned long window = 0;
  const auto seen = [&]
  {
    if (window == 0)
    {
      const std::vector<std::string> found = TestPeer::RunLines(
          "env DISPLAY=" + ShellQuote(display) + " xdotool search --name '^glxgears$' 2>/dev/null");
      if (!found.empty())
        window = std::strtoul(found.front().c_str(), nullptr, 10);
    }
    return window != 0 && Drawn(display, window, capture);
  };
  // glxgears runs until it is stopped: by its own process id, which the shell wrote before it
  // became glxgears.
  const auto stop = [&pid_file]
  {
    std::ifstream pid_in(pid_file);
    long pid = 0;
    if (pid_in >> pid && pid > 0)
      kill(static_cast<pid_t>(pid), SIGTERM);
  };
  const auto [result, first_frame] = RunUntilSeen(command, seen, stop);
  const std::optional<double> peak = PeakMegabytes(memory);
  if (!first_frame || !peak || result.out.find("llvmpipe") == std::string::npos)
  {
    error = "glxgears showed no frame on llvmpipe:\n" + result.out;
    return std::nullopt;
  }
  return Start{*first_frame, Seconds(start), *peak};
}

void PrintStart(const char* what, const Start& start)
{
  std::printf("    %-34s first picture %6.2f s, whole run %6.2f s, peak %7.1f MB\n", what,
              start.first_frame_seconds, start.run_seconds, start.peak_mb);
}

const char* Verdict(bool met)
{
  return met ? "met" : "NOT met";
}

struct Aims
{
  const char* backend;
  // Empty where no time aim is set.
  std::optional<double> warm_seconds;
  std::optional<double> cold_seconds;
  double peak_mb;
  const char* peer;
};
} // namespace

int main()
{
  if (!VirtualDisplay::Available("vkcube glxgears xdotool xwd"))
  {
    std::printf("BackendStartupBenchmark: Xvfb, vkcube, glxgears, xdotool or xwd is not installed "
                "(Tools/install-deps.sh); nothing measured\n");
    return 1;
  }
  const VirtualDisplay display;
  if (display.Name().empty())
  {
    std::printf("BackendStartupBenchmark: Xvfb did not start; nothing measured\n");
    return 1;
  }
  const TestPeer::ScratchDir scratch;
  DemoDiscCopy disc;
  std::string error;
  if (!MakeDemoDiscCopy(scratch.Path() / "disc", {}, disc, error))
  {
    std::printf("BackendStartupBenchmark: %s\n", error.c_str());
    return 1;
  }
  const std::string& x = display.Name();
  bool all_measured = true;
  const std::optional<Start> vkcube = MeasureVkcube(x, scratch.Path(), error);
  if (!vkcube)
  {
    std::printf("BackendStartupBenchmark: vkcube not measured: %s\n", error.c_str());
    all_measured = false;
  }
  const std::optional<Start> glxgears = MeasureGlxgears(x, scratch.Path(), error);
  if (!glxgears)
  {
    std::printf("BackendStartupBenchmark: glxgears not measured: %s\n", error.c_str());
    all_measured = false;
  }

  std::printf(
      "BackendStartupBenchmark: the demo's ten fields in a %dx%d window on Xvfb %s; cold: empty "
      "user folder and Mesa cache, warm: both kept (the faster of two)\n",
      kWidth, kHeight, x.c_str());
  const Aims aims[] = {
      {"Vulkan", 1.0, 3.0, 600, "vkcube"},
      {"OGL", 1.0, 3.0, 600, "glxgears"},
      {"Software Renderer", std::nullopt, std::nullopt, 300, "glxgears"},
      {"Null", std::nullopt, std::nullopt, 150, "glxgears"},
  };
  for (const Aims& aim : aims)
  {
    std::printf("%s\n", aim.backend);
    const std::optional<ColdAndWarm> runner = MeasureRunner(
        x, disc, scratch.Path() / (std::string("runner-") + aim.backend), aim.backend, error);
    if (!runner)
    {
      std::printf("  not measured: %s\n", error.c_str());
      all_measured = false;
      continue;
    }
    PrintStart("VelmoraRecompRunner, cold", runner->cold);
    PrintStart("VelmoraRecompRunner, warm", runner->warm);
    const std::optional<Start>& peer = std::string(aim.peer) == "vkcube" ? vkcube : glxgears;
    if (peer)
      PrintStart(aim.peer, *peer);
    if (aim.warm_seconds && aim.cold_seconds)
    {
      std::printf("  aim: warm within %.0f s: %s; cold within %.0f s: %s\n", *aim.warm_seconds,
                  Verdict(runner->warm.first_frame_seconds <= *aim.warm_seconds), *aim.cold_seconds,
                  Verdict(runner->cold.first_frame_seconds <= *aim.cold_seconds));
    }
    const double peak = std::max(runner->cold.peak_mb, runner->warm.peak_mb);
    std::printf("  aim: peak within %.0f MB: %s (%.1f MB)\n", aim.peak_mb,
                Verdict(peak <= aim.peak_mb), peak);
  }
  return all_measured ? 0 : 1;
}
