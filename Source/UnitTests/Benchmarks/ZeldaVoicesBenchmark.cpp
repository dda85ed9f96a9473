// 64 looping 4-bit AFC voices rendered by the Zelda microcode for a minute of 80-sample frames
// at 32 kHz (24000 frames), beside ffmpeg decoding the same 64 minutes of AFC from an AFC file
// ("ffmpeg -f afc -i in.afc -f null -", as a process, the way a user runs it). The last line
// gives the microcode's time over ffmpeg's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "Common/CommonTypes.h"
#include "Core/Core.h"
#include "Core/CoreTiming.h"
#include "Core/HW/DSP.h"
#include "Core/HW/DSPHLE/DSPHLE.h"
#include "Core/HW/Memmap.h"
#include "Core/System.h"
#include "DSPHLEMailbox.h"
#include "GuestMachine.h"

namespace
{
constexpr u32 kVoices = 64;
constexpr u32 kSeconds = 60;
constexpr u32 kFrames = 400 * kSeconds;
// One second of AFC per voice, looped: 32000 samples in 9-byte frames of 16.
constexpr u32 kStreamFrames = 32000 / 16;
constexpr u32 kStreamBytes = kStreamFrames * 9;
// A version with the light protocol: one mail per frame enables every voice.
constexpr u32 kZeldaCRC = 0xDF059F68;
constexpr u32 kVoiceBase = 0x00200000;
constexpr u32 kTables = 0x00300000;
constexpr u32 kAfcTable = 0x00301000;
constexpr u32 kOutput = 0x00400000;
constexpr std::array<s16, 32> kAfcCoefficients = {
    0,       0,       0x0800,  0,       0,       0x0800, 0x0400,  0x0400, 0x1000,  -0x0800, 0x0E00,
    -0x0600, 0x0C00,  -0x0400, 0x1200,  -0x0A00, 0x1068, -0x08C8, 0x12C0, -0x08FC, 0x1400,  -0x0C00,
    0x0800,  -0x0800, 0x0400,  -0x0400, -0x0400, 0x0400, -0x0400, 0,      -0x0800, 0};

// Wall-clock milliseconds of one iteration of each side, for the ratio printed at the end.
double g_zelda_ms = 0;
double g_ffmpeg_ms = 0;

double MillisecondsSince(std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

std::vector<u8> Stream(u32 voice)
{
  std::mt19937 rng(voice + 1);
  std::vector<u8> bytes(kStreamBytes);
  for (u32 frame = 0; frame < kStreamFrames; ++frame)
  {
    bytes[9 * frame] = static_cast<u8>(((rng() % 12) << 4) | (rng() % 16));
    for (u32 i = 1; i < 9; ++i)
      bytes[9 * frame + i] = static_cast<u8>(rng());
  }
  return bytes;
}

void ZeldaRendersSixtyFourAfcVoicesForAMinute(benchmark::State& state)
{
  Core::DeclareAsCPUThread();
  Core::System& system = Core::System::GetInstance();
  auto machine = std::make_unique<GuestMachine::Machine>(
      system, GuestMachine::MachineOptions{.hardware = GuestMachine::Hardware::Full,
                                           .boot_translation = false});
  auto& hle = *static_cast<DSP::HLE::DSPHLE*>(system.GetDSP().GetDSPEmulator());
  Memory::MemoryManager& memory = system.GetMemory();
  u8* aram = system.GetDSP().GetARAMPtr();
  CoreTiming::CoreTimingManager& core_timing = system.GetCoreTiming();

  for (u32 i = 0; i < 0x100; ++i)
    memory.Write_U16(i % 4 == 1 ? 0x7FFF : 0, kTables + 2 * i);
  for (u32 i = 0; i < kAfcCoefficients.size(); ++i)
    memory.Write_U16(static_cast<u16>(kAfcCoefficients[i]), kAfcTable + 2 * i);
  for (u32 voice = 0; voice < kVoices; ++voice)
  {
    const std::vector<u8> stream = Stream(voice);
    std::copy(stream.begin(), stream.end(), aram + voice * kStreamBytes);
    std::array<u16, 0xC0> block{};
    block[0x00] = 1;      // active
    block[0x02] = 0x1000; // one source sample per output sample
    block[0x04] = 1;      // restart
    block[0x08] = 0x0D00;
    block[0x09] = block[0x0A] = 0x0400;
    block[0x0C] = 0x0D60;
    block[0x0D] = block[0x0E] = 0x0400;
    block[0x80] = 0x09; // 4-bit AFC
    block[0x81] = 1;    // looping from 0
    block[0x8A] = 32000 >> 16;
    block[0x8B] = 32000 & 0xFFFF;
    block[0x8C] = static_cast<u16>((voice * kStreamBytes) >> 16);
    block[0x8D] = static_cast<u16>(voice * kStreamBytes);
    for (u32 i = 0; i < block.size(); ++i)
      memory.Write_U16(block[i], kVoiceBase + voice * 0x180 + 2 * i);
  }

  hle.WriteControlRegister(DSP::HLE::DSPHLE::kControlInit);
  hle.ReplaceUCode(kZeldaCRC);
  DSPHLEMailbox::TakeAll(hle);
  for (u32 word : {0x81000000 | kVoices, kVoiceBase, kTables, kAfcTable, 0u})
    DSPHLEMailbox::Send(hle, word);
  DSPHLEMailbox::TakeAll(hle);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
  {
    for (u32 done = 0; done < kFrames;)
    {
      const u32 frames = std::min(kFrames - done, 255u);
      for (u32 word : {0x82000000 | (frames << 16) | 0x1000, kOutput, kOutput + 0x10000})
        DSPHLEMailbox::Send(hle, word);
      DSPHLEMailbox::TakeAll(hle);
      for (u32 frame = 0; frame < frames; ++frame)
      {
        DSPHLEMailbox::Send(hle, 0);
        // The CPU takes the DSP's interrupt at the end of its slice, as in the running game;
        // left pending, a minute of them would pile up in the event queue.
        core_timing.Advance();
      }
      done += frames;
    }
    benchmark::DoNotOptimize(memory.Read_U32(kOutput));
  }
  g_zelda_ms = MillisecondsSince(start) / static_cast<double>(state.iterations());
  // A voice that stopped early would have left the renderer less to do than ffmpeg.
  for (u32 voice = 0; voice < kVoices; ++voice)
  {
    if (memory.Read_U16(kVoiceBase + voice * 0x180 + 2) != 0)
      state.SkipWithError("a voice finished before the minute was over");
  }
  machine.reset();
  Core::UndeclareAsCPUThread();
}
BENCHMARK(ZeldaRendersSixtyFourAfcVoicesForAMinute)->Unit(benchmark::kMillisecond);

void FFmpegDecodesTheSameSixtyFourMinutes(benchmark::State& state)
{
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("velmora-zelda-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string in = (folder / "in.afc").string();
  {
    // A stereo AFC file: voices in pairs, each second of a pair frame by frame in turn.
    std::array<u8, 32> header{};
    const auto be = [&header](u32 at, u32 value, u32 bytes)
    {
      for (u32 i = 0; i < bytes; ++i)
        header[at + i] = static_cast<u8>(value >> (8 * (bytes - 1 - i)));
    };
    be(0, kVoices * kSeconds * kStreamBytes, 4);
    be(4, kVoices / 2 * kSeconds * kStreamFrames * 16, 4);
    be(8, 32000, 2);
    be(10, 4, 2);
    be(12, 16, 2);
    std::FILE* file = std::fopen(in.c_str(), "wb");
    if (file == nullptr)
    {
      state.SkipWithError("cannot write the AFC file");
      return;
    }
    std::fwrite(header.data(), 1, header.size(), file);
    for (u32 pair = 0; pair < kVoices / 2; ++pair)
    {
      const std::vector<u8> left = Stream(2 * pair);
      const std::vector<u8> right = Stream(2 * pair + 1);
      std::vector<u8> second;
      for (u32 f = 0; f < kStreamFrames; ++f)
      {
        second.insert(second.end(), left.begin() + 9 * f, left.begin() + 9 * f + 9);
        second.insert(second.end(), right.begin() + 9 * f, right.begin() + 9 * f + 9);
      }
      for (u32 s = 0; s < kSeconds; ++s)
        std::fwrite(second.data(), 1, second.size(), file);
    }
    std::fclose(file);
  }
  const std::string command =
      "ffmpeg -hide_banner -loglevel error -y -f afc -i '" + in + "' -f null -";
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
  {
    if (std::system(command.c_str()) != 0)
    {
      state.SkipWithError("ffmpeg failed");
      break;
    }
  }
  if (state.iterations() > 0 && !state.error_occurred())
    g_ffmpeg_ms = MillisecondsSince(start) / static_cast<double>(state.iterations());
  std::filesystem::remove_all(folder);
}
// The work is in a child process, so iterations are counted by the wall clock.
BENCHMARK(FFmpegDecodesTheSameSixtyFourMinutes)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_zelda_ms > 0 && g_ffmpeg_ms > 0)
  {
    std::printf("Zelda microcode %.0f ms, ffmpeg %.0f ms: ratio %.2f (the aim is at most 1)\n",
                g_zelda_ms, g_ffmpeg_ms, g_zelda_ms / g_ffmpeg_ms);
  }
  return 0;
}
