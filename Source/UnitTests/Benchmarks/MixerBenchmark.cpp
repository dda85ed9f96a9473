// The mixer resampling a minute of 32 kHz audio-DMA input to 48 kHz, beside sox resampling the
// same minute ("sox in.wav out.wav rate -q 48000", as a process, the way a user runs it).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AudioCommon/Mixer.h"
#include "AudioCommon/WaveFileWriter.h"
#include "Common/Swap.h"

namespace
{
constexpr std::size_t kInputFrames = 32000 * 60;
constexpr std::size_t kChunk = 320;

// Big-endian (right, left) pairs of a 440 Hz tone, as the audio DMA delivers them.
const std::vector<s16>& Input()
{
  static const std::vector<s16> input = []
  {
    std::vector<s16> frames(kInputFrames * 2);
    for (std::size_t i = 0; i < kInputFrames; ++i)
    {
      const auto v = static_cast<s16>(std::lround(12000 * std::sin(2 * M_PI * 440.0 * i / 32000)));
      frames[2 * i] = frames[2 * i + 1] = static_cast<s16>(Common::swap16(static_cast<u16>(v)));
    }
    return frames;
  }();
  return input;
}

void MixStereoMinute(benchmark::State& state)
{
  const std::vector<s16>& input = Input();
  std::vector<s16> out(2 * 480);
  for (auto _ : state)
  {
    auto mixer = std::make_unique<Mixer>(48000);
    for (std::size_t done = 0; done < kInputFrames; done += kChunk)
    {
      mixer->PushDmaSamples(input.data() + 2 * done, kChunk);
      mixer->MixStereo(out.data(), 480);
    }
    benchmark::DoNotOptimize(out.data());
  }
}
// Wall time for both, since sox spends its time in a child process.
BENCHMARK(MixStereoMinute)->Unit(benchmark::kMillisecond)->UseRealTime();

void SoxRateMinute(benchmark::State& state)
{
  // A folder of this run's own: two runs at once must not share the files.
  std::string pattern = (std::filesystem::temp_directory_path() / "velmora-mixer-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
  {
    state.SkipWithError("no scratch folder");
    return;
  }
  const std::filesystem::path folder = pattern;
  const std::string in = (folder / "in.wav").string();
  const std::string out = (folder / "out.wav").string();
  {
    WaveFileWriter writer;
    writer.Start(in, 3375);
    for (std::size_t done = 0; done < kInputFrames; done += 16000)
      writer.AppendFramesBE(Input().data() + 2 * done, 16000, 3375, 256, 256);
  }
  const std::string command = "sox '" + in + "' '" + out + "' rate -q 48000";
  for (auto _ : state)
  {
    if (std::system(command.c_str()) != 0)
    {
      state.SkipWithError("sox failed");
      break;
    }
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(SoxRateMinute)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
