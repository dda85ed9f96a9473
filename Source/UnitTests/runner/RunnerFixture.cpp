/*
 * Lays out what a runner process needs under one root folder: a minimal extracted game, a user
 * folder and a folder for the executable. Options then describes a launch whose environment stays
 * inside that root, and a test may adjust the result before starting the process. The remaining
 * helpers turn on the demo's log output and pick the last pad report out of it.
 */
#include "RunnerFixture.h"

#include <fstream>

#include "Common/FileSystem/FileUtil.h"
#include <vector>

namespace fs = std::filesystem;

RunnerFixture::RunnerFixture(const fs::path& root_)
    : root(root_), game(root_ / "Game"), user(root_ / "user"), exe_folder(root_ / "bin")
{
  fs::create_directories(exe_folder);
  fs::create_directories(user);
  MakeGame(game);
}

void RunnerFixture::MakeGame(const fs::path& folder, std::string_view disc_id,
                             const fs::path& main_dol) const
{
  fs::create_directories(folder / "sys");
  fs::create_directories(folder / "files");
  // The zero fill also ends the strings copied in below. The disc id has to end before 0x1C, where
  // the GameCube disc magic would overwrite it; the title follows at 0x20.
  std::vector<char> boot(0x440, 0);
  std::copy(disc_id.begin(), disc_id.end(), boot.begin());
  const unsigned char magic[4] = {0xC2, 0x33, 0x9F, 0x3D};
  std::copy(std::begin(magic), std::end(magic), boot.begin() + 0x1C);
  const std::string_view title = "Velmora Tidecoat";
  std::copy(title.begin(), title.end(), boot.begin() + 0x20);
  std::ofstream(folder / "sys" / "boot.bin", std::ios::binary).write(boot.data(), boot.size());
  fs::copy_file(main_dol.empty() ? fs::path(VELMORA_PINNED_MAIN_DOL_FILE) : main_dol,
                folder / "sys" / "main.dol", fs::copy_options::overwrite_existing);
}

namespace
{
constexpr char kLeakOptions[] = "suppressions=" VELMORA_TEST_SOURCE_DIR "/runner/lsan.supp";
#if defined(__SANITIZE_THREAD__)
constexpr char kThreadOptions[] = "suppressions=" VELMORA_TEST_SOURCE_DIR "/runner/tsan.supp";
#endif
} // namespace

RunnerProcess::Options RunnerFixture::Options(std::vector<std::string> arguments) const
{
  RunnerProcess::Options options;
  options.arguments = std::move(arguments);
  options.program_path = exe_folder / "VelmoraRecompRunner";
  // Home and data folders point below the root, so a run neither reads nor changes the user's own
  // files.
  options.environment = {
    {"XDG_DATA_HOME", (root / "xdg").string()},
    {"HOME", (root / "home").string()},
    {"LSAN_OPTIONS", kLeakOptions},
#if defined(__SANITIZE_THREAD__)
    // The renderers' rasteriser threads (llvmpipe, lavapipe) synchronise in code the thread
    // sanitizer does not see; without them the drivers draw on the calling thread.
    {"LP_NUM_THREADS", "0"},
    {"TSAN_OPTIONS", kThreadOptions}
#endif
  };
  // Variables the runner could otherwise inherit from the shell running the tests. One can still
  // be given a value through environment, as RunnerDsuTest does with KX_BOOT_ISO.
  options.unset = {"LOCALAPPDATA", "STATICRECOMP_MODULE", "KX_BOOT_ISO", "CORVANE_CACHE_AFFINITY",
                   "DISPLAY"};
  return options;
}

void RunnerFixture::DrawsThroughHostDriver(RunnerProcess::Options& options)
{
  // Replaces the value set by Options, so it is called on that result; the suppressions are
  // repeated to keep them.
  options.environment.insert_or_assign("LSAN_OPTIONS",
                                       std::string(kLeakOptions) + ":detect_leaks=0");
  options.draws_through_host_driver = true;
}

fs::path GuestProgram(std::string_view name)
{
  return fs::path(VELMORA_TEST_BINARY_DIR) / "guest" / (std::string(name) + ".dol");
}

void RunnerFixture::LogsTheDemosReports() const
{
  fs::create_directories(user / "Config");
  File::WriteStringToFile((user / "Config" / "Logger.ini").string(),
                          "[Logs]\nOSREPORT_HLE = True\n[Options]\nVerbosity = 4\n"
                          "WriteToConsole = True\n");
  fs::create_directories(user / "Maps");
  fs::copy_file(VELMORA_TEST_BINARY_DIR "/Data/Demo/DKVN35.map", user / "Maps" / "DKVN35.map",
                fs::copy_options::overwrite_existing);
}

// Searches from the end, since the demo may report many times. The result is empty without a
// report and shorter than 17 characters if the output breaks off, so callers check its size.
std::string LastPadInput(const std::string& output)
{
  const std::string marker = "pad: last input ";
  const size_t at = output.rfind(marker);
  if (at == std::string::npos)
    return {};
  return output.substr(at + marker.size(), 17);
}
