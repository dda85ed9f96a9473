// Guest instructions per second on compiled C (recursion, loops, a jump table, copies and
// sorting), restarted from its entry whenever it reaches its halt: the interpreter, the cached
// interpreter, and qemu-ppc running the Linux build of the same program as the peer.

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "Common/CommonTypes.h"
#include "Core/Core.h"
#include "Core/CoreTiming.h"
#include "Core/PowerPC/CPUCoreBase.h"
#include "Core/PowerPC/CachedInterpreter/CachedInterpreter.h"
#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "GuestImage.h"
#include "GuestMachine.h"

namespace
{
// Guest instructions of one run of the program, as the interpreter counts them.
u64 s_instructions_per_run = 0;

void RunCompiledC(benchmark::State& bench, PowerPC::CPUCore core)
{
  std::string error;
  const auto image = GuestMachine::LoadGuestImage(VELMORA_GUEST_DIR "/c_program.dol", error);
  if (!image)
  {
    bench.SkipWithError(error.c_str());
    return;
  }
  Core::DeclareAsCPUThread();
  Core::System& system = Core::System::GetInstance();
  auto machine =
      std::make_unique<GuestMachine::Machine>(system, GuestMachine::MachineOptions{.core = core});
  GuestMachine::LoadIntoMemory(system, *image, error);
  PowerPC::PowerPCState& state = system.GetPPCState();
  Interpreter& interpreter = system.GetInterpreter();
  CPUCoreBase* cpu = system.GetPowerPC().GetCore();

  // Find the halt once; the timed loop only compares pc with it.
  const GuestMachine::RunResult first = GuestMachine::RunUntilHalt(system, 1'000'000'000);
  const u32 halt = state.pc;
  if (core == PowerPC::CPUCore::Interpreter)
    s_instructions_per_run = first.instructions;

  u64 runs = 0;
  for (auto _ : bench)
  {
    state.pc = image->entry_point;
    if (core == PowerPC::CPUCore::Interpreter)
    {
      while (state.pc != halt)
        interpreter.SingleStepInner();
    }
    else
    {
      // As the core's run loop does: the scheduler advanced once per slice, blocks within it.
      auto& cached = static_cast<CachedInterpreter&>(*cpu);
      CoreTiming::CoreTimingManager& core_timing = system.GetCoreTiming();
      while (state.pc != halt)
      {
        core_timing.Advance();
        do
          cached.ExecuteOneBlock();
        while (state.cycles_left > 0 && state.pc != halt);
      }
    }
    ++runs;
  }
  bench.SetItemsProcessed(static_cast<int64_t>(runs * first.instructions));
  bench.SetLabel(cpu->GetName());
  machine.reset();
  Core::UndeclareAsCPUThread();
}
} // namespace

static void BM_InterpreterCompiledC(benchmark::State& bench)
{
  RunCompiledC(bench, PowerPC::CPUCore::Interpreter);
}
BENCHMARK(BM_InterpreterCompiledC)->Unit(benchmark::kMillisecond);

static void BM_CachedInterpreterCompiledC(benchmark::State& bench)
{
  RunCompiledC(bench, PowerPC::CPUCore::CachedInterpreter);
}
BENCHMARK(BM_CachedInterpreterCompiledC)->Unit(benchmark::kMillisecond);

// The peer: one qemu-ppc process per run, process start-up included; the instruction count is
// the interpreter's for the freestanding build of the same kernels.
static void BM_QemuCompiledC(benchmark::State& bench)
{
  if (s_instructions_per_run == 0)
  {
    bench.SkipWithError("run BM_InterpreterCompiledC first for the instruction count");
    return;
  }
  const std::string command =
      "qemu-ppc -cpu 750cl " VELMORA_GUEST_DIR "/c_program_linux > /dev/null 2>&1";
  u64 runs = 0;
  for (auto _ : bench)
  {
    if (std::system(command.c_str()) != 0)
    {
      bench.SkipWithError("qemu-ppc failed");
      return;
    }
    ++runs;
  }
  bench.SetItemsProcessed(static_cast<int64_t>(runs * s_instructions_per_run));
  bench.SetLabel("qemu-ppc -cpu 750cl");
}
BENCHMARK(BM_QemuCompiledC)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
