// Guest instructions per second on compiled C (recursion, loops, a jump table, copies and
// sorting), on a register-only compute loop and on floating-point kernels, each restarted from
// its entry whenever it reaches its halt: the interpreter, the cached interpreter, the x64 JIT,
// and qemu-ppc running the Linux build of the same program as the peer.

#include <chrono>
#include <cstdlib>
#include <map>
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
// Guest instructions of one run of each program, as the interpreter counts them.
std::map<std::string, u64> s_instructions_per_run;

void RunProgram(benchmark::State& bench, const std::string& program, PowerPC::CPUCore core)
{
  std::string error;
  const auto image = GuestMachine::LoadGuestImage(VELMORA_GUEST_DIR "/" + program + ".dol", error);
  if (!image)
  {
    bench.SkipWithError(error.c_str());
    return;
  }
  Core::DeclareAsCPUThread();
  Core::System& system = Core::System::GetInstance();
  // The JIT runs on its own loop, which needs the CPU manager of a started console.
  const GuestMachine::Hardware hardware = core == PowerPC::CPUCore::JIT64
                                              ? GuestMachine::Hardware::Full
                                              : GuestMachine::MachineOptions{}.hardware;
  auto machine = std::make_unique<GuestMachine::Machine>(
      system, GuestMachine::MachineOptions{.core = core, .hardware = hardware});
  GuestMachine::LoadIntoMemory(system, *image, error);
  PowerPC::PowerPCState& state = system.GetPPCState();
  Interpreter& interpreter = system.GetInterpreter();
  CPUCoreBase* cpu = system.GetPowerPC().GetCore();

  // Find the halt once; the timed loop only compares pc with it.
  const GuestMachine::RunResult first = GuestMachine::RunUntilHalt(system, 1'000'000'000);
  const u32 halt = state.pc;
  if (core == PowerPC::CPUCore::Interpreter)
    s_instructions_per_run[program] = first.instructions;

  u64 runs = 0;
  for (auto _ : bench)
  {
    state.pc = image->entry_point;
    if (core == PowerPC::CPUCore::Interpreter)
    {
      while (state.pc != halt)
        interpreter.SingleStepInner();
    }
    else if (core == PowerPC::CPUCore::JIT64)
    {
      // The core's own loop, as the runner runs it: linked blocks, the scheduler between
      // slices, and the machine's watch stopping it at the halt.
      GuestMachine::RunFree(*machine, 1'000'000'000'000);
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
  // A JIT block may leave before its end, so its count of entered blocks' sizes is no
  // instruction count: the interpreter's stands for it.
  const auto counted = s_instructions_per_run.find(program);
  const u64 per_run = core == PowerPC::CPUCore::JIT64 && counted != s_instructions_per_run.end()
                          ? counted->second
                          : first.instructions;
  bench.SetItemsProcessed(static_cast<int64_t>(runs * per_run));
  bench.SetLabel(cpu->GetName());
  machine.reset();
  Core::UndeclareAsCPUThread();
}

// The peer: one qemu-ppc process per run, process start-up included; the instruction count is
// the interpreter's for the freestanding build of the same kernels.
void RunQemu(benchmark::State& bench, const std::string& program)
{
  const auto count = s_instructions_per_run.find(program);
  if (count == s_instructions_per_run.end())
  {
    bench.SkipWithError("run the interpreter's benchmark first for the instruction count");
    return;
  }
  const std::string command =
      "qemu-ppc -cpu 750cl " VELMORA_GUEST_DIR "/" + program + "_linux > /dev/null 2>&1";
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
  bench.SetItemsProcessed(static_cast<int64_t>(runs * count->second));
  bench.SetLabel("qemu-ppc -cpu 750cl");
}
} // namespace

static void BM_InterpreterCompiledC(benchmark::State& bench)
{
  RunProgram(bench, "c_program", PowerPC::CPUCore::Interpreter);
}
BENCHMARK(BM_InterpreterCompiledC)->Unit(benchmark::kMillisecond);

static void BM_CachedInterpreterCompiledC(benchmark::State& bench)
{
  RunProgram(bench, "c_program", PowerPC::CPUCore::CachedInterpreter);
}
BENCHMARK(BM_CachedInterpreterCompiledC)->Unit(benchmark::kMillisecond);

static void BM_Jit64CompiledC(benchmark::State& bench)
{
  RunProgram(bench, "c_program", PowerPC::CPUCore::JIT64);
}
BENCHMARK(BM_Jit64CompiledC)->Unit(benchmark::kMillisecond);

static void BM_QemuCompiledC(benchmark::State& bench)
{
  RunQemu(bench, "c_program");
}
BENCHMARK(BM_QemuCompiledC)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_InterpreterComputeLoop(benchmark::State& bench)
{
  RunProgram(bench, "compute_loop", PowerPC::CPUCore::Interpreter);
}
BENCHMARK(BM_InterpreterComputeLoop)->Unit(benchmark::kMillisecond);

static void BM_CachedInterpreterComputeLoop(benchmark::State& bench)
{
  RunProgram(bench, "compute_loop", PowerPC::CPUCore::CachedInterpreter);
}
BENCHMARK(BM_CachedInterpreterComputeLoop)->Unit(benchmark::kMillisecond);

static void BM_Jit64ComputeLoop(benchmark::State& bench)
{
  RunProgram(bench, "compute_loop", PowerPC::CPUCore::JIT64);
}
BENCHMARK(BM_Jit64ComputeLoop)->Unit(benchmark::kMillisecond);

static void BM_QemuComputeLoop(benchmark::State& bench)
{
  RunQemu(bench, "compute_loop");
}
BENCHMARK(BM_QemuComputeLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

// Double and single arithmetic, conversions, compares and sign operations over an operand table.
static void BM_InterpreterFloatingPoint(benchmark::State& bench)
{
  RunProgram(bench, "fp_kernels", PowerPC::CPUCore::Interpreter);
}
BENCHMARK(BM_InterpreterFloatingPoint)->Unit(benchmark::kMillisecond);

static void BM_CachedInterpreterFloatingPoint(benchmark::State& bench)
{
  RunProgram(bench, "fp_kernels", PowerPC::CPUCore::CachedInterpreter);
}
BENCHMARK(BM_CachedInterpreterFloatingPoint)->Unit(benchmark::kMillisecond);

static void BM_Jit64FloatingPoint(benchmark::State& bench)
{
  RunProgram(bench, "fp_kernels", PowerPC::CPUCore::JIT64);
}
BENCHMARK(BM_Jit64FloatingPoint)->Unit(benchmark::kMillisecond);

static void BM_QemuFloatingPoint(benchmark::State& bench)
{
  RunQemu(bench, "fp_kernels");
}
BENCHMARK(BM_QemuFloatingPoint)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
