// The launcher's import of a WIA image (LZMA, written by wit) as a user runs it, `VelmoraRecomp
// --extract`, beside `wit extract` of the same image: both whole processes, each into a fresh
// folder. The disc is the demo's with 48 MiB of part-compressible data added.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

// 50,331,648 bytes, exactly 12,288 blocks of 4096. Both rows report throughput against this
// figure, so the demo's own files are not counted in it.
constexpr size_t kDataSize = 48 << 20;

std::string Quote(const fs::path& path)
{
  return "'" + path.string() + "'";
}

// True only for exit status 0: a failing command and a shell that could not be started both count
// as failure.
bool Run(const std::string& command)
{
  return std::system(command.c_str()) == 0;
}

struct Setup
{
  fs::path root;
  fs::path wia;
  bool ok = false;
};

// Built once, on the first call, and shared by both benchmarks, so they extract the same image.
const Setup& GetSetup()
{
  static const Setup setup = []
  {
    Setup s;
    // The process id keeps simultaneous runs apart; anything left under the same name is cleared
    // first.
    s.root = fs::temp_directory_path() / ("velmora-launcher-bench-" + std::to_string(getpid()));
    fs::remove_all(s.root);
    const fs::path files = s.root / "files-in";
    fs::create_directories(files);
    const fs::path demo = VELMORA_DEMO_OUT_DIR;
    fs::copy(fs::path(VELMORA_SOURCE_ROOT) / "Data/Demo/files", files, fs::copy_options::recursive);
    // Runs of a repeated byte between random stretches: LZMA has work of both kinds.
    std::vector<char> data(kDataSize);
    // A fixed seed gives the same data on every run, so results stay comparable.
    std::mt19937 random(7);
    for (size_t i = 0; i < data.size(); i += 4096)
    {
      // Blocks 0, 3, 6 and so on are noise; block 4 is filled with the byte 4, and block 257 with
      // 1, as the cast keeps the low eight bits.
      const bool noise = (i / 4096) % 3 == 0;
      for (size_t j = i; j < i + 4096 && j < data.size(); ++j)
        data[j] = noise ? static_cast<char>(random()) : static_cast<char>(i / 4096);
    }
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // disc is packed.
    std::ofstream(files / "big.bin", std::ios::binary).write(data.data(), data.size());
    const fs::path iso = s.root / "DKVN35.iso";
    s.wia = s.root / "DKVN35.wia";
    // The conversion runs only if packing succeeded, and ok needs both.
    s.ok = Run(Quote(VELMORA_DISC_PACK) + " --dol " + Quote(demo / "main.dol") + " --apploader " +
               Quote(demo / "apploader.elf") + " --files " + Quote(files) +
               " --id DKVN35 --title Bench --folder " + Quote(s.root / "game") + " --iso " +
               Quote(iso) + " >/dev/null 2>&1") &&
           Run("wit copy -q --wia=LZMA " + Quote(iso) + " " + Quote(s.wia));
    fs::create_directories(s.root / "bin");
    // The launcher runs from a copy in the scratch folder, where its output folder bin/Game is
    // removed before each run.
    fs::copy_file(VELMORA_LAUNCHER, s.root / "bin/VelmoraRecomp");
    return s;
  }();
  return setup;
}

void TimeCommand(benchmark::State& state, const fs::path& output, const std::string& command)
{
  const Setup& setup = GetSetup();
  if (!setup.ok)
  {
    state.SkipWithError("the WIA image could not be made");
    return;
  }
  for (auto _ : state)
  {
    // Deleting the previous output is kept out of the measured time.
    state.PauseTiming();
    fs::remove_all(output);
    state.ResumeTiming();
    if (!Run(command))
      state.SkipWithError("the command failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataSize));
}

void BM_LauncherExtractWia(benchmark::State& state)
{
  const Setup& setup = GetSetup();
  // Both variables point into the scratch folder, away from the user's own home.
  TimeCommand(state, setup.root / "bin/Game",
              "HOME=" + Quote(setup.root / "home") + " XDG_DATA_HOME=" +
                  Quote(setup.root / "home") + " " + Quote(setup.root / "bin/VelmoraRecomp") +
                  " --extract " + Quote(setup.wia) + " >/dev/null");
}
// Wall time, since the work is done in a child process.
BENCHMARK(BM_LauncherExtractWia)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WitExtractWia(benchmark::State& state)
{
  const Setup& setup = GetSetup();
  TimeCommand(state, setup.root / "wit-out",
              "wit extract -q " + Quote(setup.wia) + " " + Quote(setup.root / "wit-out"));
}
BENCHMARK(BM_WitExtractWia)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  // The error_code overload keeps a failed cleanup from throwing.
  fs::remove_all(GetSetup().root, ignored);
  return 0;
}
