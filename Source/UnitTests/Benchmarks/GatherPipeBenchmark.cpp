// Stores to the gather pipe per second on the x64 JIT, with the pipe's address known where the
// stores are compiled (appended in line) and with it only in a register (each store through the
// MMU), beside the peer: host code calling the pipe's own word write for the same stores. All
// three move the same bursts into a command FIFO in RAM.

#include <vector>

#include <benchmark/benchmark.h>

#include "Common/CommonTypes.h"
#include "Core/Core.h"
#include "Core/HW/GPFifo.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "GuestMachine.h"

namespace
{
constexpr u32 kCodeAddress = 0x80003100;
constexpr u32 kHalt = 0x48000000; // b .
constexpr u32 kIterations = 0x20000;
constexpr u32 kStoresPerIteration = 8;
constexpr u32 kFifoBase = 0x00400000;
constexpr u32 kFifoSize = 0x10000;
constexpr u32 kValue = 0x61000000;

constexpr u32 D(u32 opcd, u32 d, u32 a, u32 imm)
{
  return (opcd << 26) | (d << 21) | (a << 16) | (imm & 0xFFFF);
}

// r3 = the iterations, CTR = r3; each iteration stores r5 to the pipe eight times through r4,
// which the iteration itself sets (`known`: the JIT sees its value) or the code before the loop.
std::vector<u32> Program(bool known)
{
  const u32 lis = D(15, 4, 0, 0xCC00);
  const u32 ori = D(24, 4, 4, 0x8000);
  std::vector<u32> words = {D(15, 3, 0, kIterations >> 16), D(24, 3, 3, kIterations & 0xFFFF),
                            0x7C6903A6, // mtctr r3
                            D(15, 5, 0, kValue >> 16)};
  if (!known)
    words.insert(words.end(), {lis, ori});
  const std::size_t loop = words.size();
  if (known)
    words.insert(words.end(), {lis, ori});
  for (u32 i = 0; i < kStoresPerIteration; ++i)
    words.push_back(D(36, 5, 4, 0)); // stw r5, 0(r4)
  const u32 back = static_cast<u32>(4 * (words.size() - loop));
  words.push_back(0x42000000 | ((0u - back) & 0xFFFC)); // bdnz loop
  words.push_back(kHalt);
  return words;
}

void StartConsole(Core::System& system)
{
  PowerPC::PowerPCState& state = system.GetPPCState();
  state.msr = MSR::FP | MSR::IR | MSR::DR | MSR::RI;
  system.GetPowerPC().MSRUpdated();
  PowerPC::MMU& mmu = system.GetMMU();
  mmu.Write_U32(kFifoBase, 0xCC00300C);
  mmu.Write_U32(kFifoBase + kFifoSize - 32, 0xCC003010);
  mmu.Write_U32(kFifoBase, 0xCC003014);
  system.GetGPFifo().ResetGatherPipe();
}

void RunJit(benchmark::State& bench, bool known)
{
  Core::DeclareAsCPUThread();
  Core::System& system = Core::System::GetInstance();
  {
    GuestMachine::Machine machine(system, {.core = PowerPC::CPUCore::JIT64});
    Memory::MemoryManager& memory = system.GetMemory();
    const std::vector<u32> words = Program(known);
    for (std::size_t i = 0; i < words.size(); ++i)
      memory.Write_U32(words[i], (kCodeAddress & 0x3FFFFFFF) + static_cast<u32>(4 * i));
    StartConsole(system);
    PowerPC::PowerPCState& state = system.GetPPCState();
    const u32 halt = kCodeAddress + static_cast<u32>(4 * (words.size() - 1));
    u64 runs = 0;
    for (auto _ : bench)
    {
      state.pc = kCodeAddress;
      GuestMachine::RunUntilHalt(system, u64{1} << 40);
      if (state.pc != halt)
      {
        bench.SkipWithError("the program did not reach its halt");
        break;
      }
      ++runs;
    }
    bench.SetItemsProcessed(static_cast<int64_t>(runs * kIterations * kStoresPerIteration));
    bench.SetLabel(known ? "JIT, address known" : "JIT, address in a register");
  }
  Core::UndeclareAsCPUThread();
}

// The peer: the same stores as host calls of the pipe's word write.
void RunNative(benchmark::State& bench)
{
  Core::DeclareAsCPUThread();
  Core::System& system = Core::System::GetInstance();
  {
    GuestMachine::Machine machine(system, {});
    StartConsole(system);
    GPFifo::GPFifoManager& pipe = system.GetGPFifo();
    u64 runs = 0;
    for (auto _ : bench)
    {
      for (u32 i = 0; i < kIterations * kStoresPerIteration; ++i)
        pipe.Write32(kValue);
      benchmark::ClobberMemory();
      ++runs;
    }
    bench.SetItemsProcessed(static_cast<int64_t>(runs * kIterations * kStoresPerIteration));
    bench.SetLabel("host calls of the pipe's Write32");
  }
  Core::UndeclareAsCPUThread();
}
} // namespace

BENCHMARK_CAPTURE(RunJit, known, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunJit, register, false)->Unit(benchmark::kMillisecond);
BENCHMARK(RunNative)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
