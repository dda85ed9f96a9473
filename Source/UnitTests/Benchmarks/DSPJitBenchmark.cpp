// The DSP recompiler beside the interpreter on the same bare cores, in DSP cycles per second: a
// mixing loop (multiply-accumulate over sample buffers in data memory) and the project's free
// boot ROM from reset (its greeting, then its wait for mail).
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "Core/DSP/DSPCore.h"
#include "Core/DSP/DSPTables.h"

namespace
{
// 0: lri $AR0, #0x0100; 2: lri $AR1, #0x0200; 4: lri $AR2, #0x0300
// 6: bloopi #0x40, 0x000B; 8: lrri $AX0.L, @$AR0; 9: lrri $AX1.L, @$AR1;
// 10: mulx $AX0.L, $AX1.L; 11: srri @$AR2, $AC0.M (loop end); 12: jmp 0
const std::vector<u16> kMixLoop = {0x0080, 0x0100, 0x0081, 0x0200, 0x0082, 0x0300, 0x1140,
                                   0x000B, 0x1918, 0x1939, 0xA000, 0x1B5E, 0x029F, 0x0000};

std::vector<u16> FreeRomFile(const char* name)
{
  std::ifstream file(std::string(VELMORA_SOURCE_ROOT) + "/Data/Sys/GC/" + name, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
  std::vector<u16> words(bytes.size() / 2);
  for (std::size_t i = 0; i < words.size(); ++i)
    words[i] =
        static_cast<u16>(static_cast<u8>(bytes[2 * i]) << 8 | static_cast<u8>(bytes[2 * i + 1]));
  return words;
}

void Run(benchmark::State& state, DSP::CoreType type, bool rom)
{
  DSP::BuildOpcodeLookupTables();
  DSP::CoreInitOptions options;
  options.core_type = type;
  // The free set passes the ROM check without a question.
  {
    const std::vector<u16> words = FreeRomFile("dsp_rom.bin");
    const std::vector<u16> coef = FreeRomFile("dsp_coef.bin");
    if (words.size() != options.irom_contents.size() || coef.size() != options.coef_contents.size())
    {
      state.SkipWithError("no free DSP ROM set in Data/Sys/GC");
      return;
    }
    std::copy(words.begin(), words.end(), options.irom_contents.begin());
    std::copy(coef.begin(), coef.end(), options.coef_contents.begin());
  }
  DSP::DSPCore core;
  if (!core.Initialize(std::move(options)))
  {
    state.SkipWithError("the core did not start");
    return;
  }
  DSP::DSPState& s = core.GetDSPState();
  if (!rom)
  {
    s.iram->Protect(false);
    std::memcpy(s.iram->Words(), kMixLoop.data(), kMixLoop.size() * 2);
    s.iram->Protect(true);
    core.InvalidateJITCode();
  }
  core.Reset();
  s.pc = rom ? 0x8000 : 0x0000;
  s.control_reg &= ~DSP::CR_HALT;
  constexpr int kSlice = 2100;
  u64 cycles = 0;
  for (auto _ : state)
  {
    for (int n = 0; n < 100; ++n)
      core.RunCycles(kSlice);
    cycles += 100 * kSlice;
  }
  state.counters["DSP cycles/s"] =
      benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
}

void BM_MixLoopInterpreter(benchmark::State& state)
{
  Run(state, DSP::CoreType::Interpreter, false);
}
void BM_MixLoopRecompiler(benchmark::State& state)
{
  Run(state, DSP::CoreType::JIT, false);
}
void BM_RomBootInterpreter(benchmark::State& state)
{
  Run(state, DSP::CoreType::Interpreter, true);
}
void BM_RomBootRecompiler(benchmark::State& state)
{
  Run(state, DSP::CoreType::JIT, true);
}
BENCHMARK(BM_MixLoopInterpreter);
BENCHMARK(BM_MixLoopRecompiler);
BENCHMARK(BM_RomBootInterpreter);
BENCHMARK(BM_RomBootRecompiler);
} // namespace
BENCHMARK_MAIN();
