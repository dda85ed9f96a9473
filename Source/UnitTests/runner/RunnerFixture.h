#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "RunnerProcess.h"

// Whether runs of the Vulkan backend turn its validation layer on: under the thread sanitizer
// the layer's queue thread races with the destruction of the records it works on (layer
// 1.3.239), which the sanitizer reports and which can crash the run; every other build runs with
// the layer.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kVulkanValidation = false;
#else
inline constexpr bool kVulkanValidation = true;
#endif

// A scratch world for one runner start: an extracted game, a user-data folder and an
// executable folder, and the environment that points the runner at them.
struct RunnerFixture
{
  explicit RunnerFixture(const std::filesystem::path& root);

  // sys/boot.bin with the disc ID and title, sys/main.dol (default: the pinned release's).
  void MakeGame(const std::filesystem::path& folder, std::string_view disc_id = "DKVN35",
                const std::filesystem::path& main_dol = {}) const;
  RunnerProcess::Options Options(std::vector<std::string> arguments) const;
  // For a run that draws through a host GPU driver (Mesa's llvmpipe or lavapipe): under the
  // address sanitizer the loader unloads the driver before the leak check, whose leaks can then
  // be neither named nor suppressed, so such runs skip it (the backends' own tests check their
  // objects with the driver kept mapped); under a sanitizer such runs take turns.
  static void DrawsThroughHostDriver(RunnerProcess::Options& options);
  // The demo's reports on the runner's console: the OSReport log at its full verbosity and the
  // demo's symbol map, whose report functions the host hooks (they also need debug mode, set in
  // the caller's Orvex.ini).
  void LogsTheDemosReports() const;

  std::filesystem::path root;
  std::filesystem::path game;
  std::filesystem::path user;
  std::filesystem::path exe_folder;
};

std::filesystem::path GuestProgram(std::string_view name);

// The two words of port 1 in the demo's last "pad: last input" report ("%08x %08x"); empty
// when there is none.
std::string LastPadInput(const std::string& output);
