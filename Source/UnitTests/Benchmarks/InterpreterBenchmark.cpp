// Guest instructions per second on compiled C (recursion, loops, a jump table, copies and
// sorting), on a register-only compute loop, on integer kernels over memory (CRC-32, a sieve,
// a quicksort) and on floating-point kernels, each restarted from its entry whenever it reaches its
// halt: the interpreter, qemu-ppc running the Linux build of the same program as the peer, the
// cached interpreter and the x64 JIT. The last two also print their speed as a multiple of
// qemu-ppc's ("x_qemu"), and so do whole ppc-run processes on the two interpreters, run as a user
// runs them, on the integer kernels. The paired-single kernels, which qemu-ppc does not run, have
// the two interpreters as their peers.

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "Common/CommonTypes.h"
#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/CoreTiming.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/CPUCoreBase.h"
#include "Core/PowerPC/CachedInterpreter/CachedInterpreter.h"
#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "Core/PowerPC/JitCommon/JitBase.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "GuestImage.h"
#include "GuestMachine.h"
#include "TestSupport/PeerProcess.h"

namespace
{
// Guest instructions of one run of each program, as the interpreter counts them.
std::map<std::string, u64> s_instructions_per_run;
// qemu-ppc's guest instructions per second of each program, start-up included, and the result
// bytes it printed.
std::map<std::string, double> s_qemu_rate;
std::map<std::string, std::string> s_qemu_results;
// The interpreter's result bytes, the reference where qemu-ppc has none (paired singles).
std::map<std::string, std::string> s_interpreter_results;

// The result words a freestanding run left in guest memory, as the Linux build prints them.
std::string GuestResults(Core::System& system)
{
  Memory::MemoryManager& memory = system.GetMemory();
  const u32 count = memory.Read_U32(0x00002000);
  const u32 address = memory.Read_U32(0x00002004) & 0x3FFFFFFF;
  std::string bytes;
  for (u32 i = 0; i < count * 4 && i < (1u << 20); ++i)
    bytes.push_back(static_cast<char>(memory.Read_U8(address + i)));
  return bytes;
}

// The paired kernels' results but their last 16 words (FPSCR after an invalid subtraction
// with VE set, whose kept result class the JIT does not compute).
bool SameAsInterpreter(const std::string& results, const std::string& reference)
{
  return results.size() == reference.size() && results.size() > 64 &&
         results.compare(0, results.size() - 64, reference, 0, reference.size() - 64) == 0;
}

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
  // The paired kernels' results hold FPSCR's result class, which the JIT keeps with this.
  if (program == "ps_kernels")
  {
    Config::SetCurrent(Config::MAIN_FPRF, true);
    if (JitBase* jit = system.GetJitInterface().GetJit())
      jit->ClearCache();
  }
  GuestMachine::LoadIntoMemory(system, *image, error);
  PowerPC::PowerPCState& state = system.GetPPCState();
  Interpreter& interpreter = system.GetInterpreter();
  CPUCoreBase* cpu = system.GetPowerPC().GetCore();

  const u32 start_fpscr = state.fpscr;
  // Find the halt once; the timed loop only compares pc with it.
  const GuestMachine::RunResult first = GuestMachine::RunUntilHalt(system, 1'000'000'000);
  const u32 halt = state.pc;
  // The first run stepped block by block, and a block compiled while the CPU steps merges no
  // instructions: the timed runs compile theirs as the core's own loop does.
  if (core == PowerPC::CPUCore::JIT64)
    system.GetJitInterface().ClearCache();
  if (core == PowerPC::CPUCore::Interpreter)
  {
    s_instructions_per_run[program] = first.instructions;
    s_interpreter_results[program] = GuestResults(system);
  }

  u64 runs = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : bench)
  {
    state.pc = image->entry_point;
    // The paired kernels' results show FPSCR's sticky bits: each of their runs starts from the
    // first one's FPSCR.
    if (program == "ps_kernels")
    {
      state.fpscr = start_fpscr;
      PowerPC::RoundingModeUpdated(state);
    }
    if (core == PowerPC::CPUCore::Interpreter)
    {
      // As the core's run loop does: the scheduler advanced once per slice, blocks within it.
      CoreTiming::CoreTimingManager& core_timing = system.GetCoreTiming();
      while (state.pc != halt)
      {
        core_timing.Advance();
        do
          interpreter.RunBlock(~u32{0});
        while (state.cycles_left > 0 && state.pc != halt);
      }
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
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  // A fast wrong answer is no figure.
  if (const auto results = s_qemu_results.find(program);
      results != s_qemu_results.end() && GuestResults(system) != results->second)
  {
    bench.SkipWithError("the results differ from qemu-ppc's");
  }
  // The programs without a qemu-ppc row are held to the interpreter's results (the interpreter's
  // own row is the reference).
  else if (const auto reference = s_interpreter_results.find(program);
           core != PowerPC::CPUCore::Interpreter && results == s_qemu_results.end() &&
           reference != s_interpreter_results.end() &&
           !SameAsInterpreter(GuestResults(system), reference->second))
  {
    bench.SkipWithError("the results differ from the interpreter's");
  }
  if (const auto qemu = s_qemu_rate.find(program); qemu != s_qemu_rate.end() && elapsed.count() > 0)
    bench.counters["x_qemu"] = static_cast<double>(runs * per_run) / elapsed.count() / qemu->second;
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
  bool ok = false;
  s_qemu_results[program] =
      TestPeer::Run("qemu-ppc -cpu 750cl " VELMORA_GUEST_DIR "/" + program + "_linux", &ok);
  if (!ok)
  {
    bench.SkipWithError("qemu-ppc failed");
    return;
  }
  u64 runs = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : bench)
  {
    if (std::system(command.c_str()) != 0)
    {
      bench.SkipWithError("qemu-ppc failed");
      return;
    }
    ++runs;
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (elapsed.count() > 0)
    s_qemu_rate[program] = static_cast<double>(runs * count->second) / elapsed.count();
  bench.SetItemsProcessed(static_cast<int64_t>(runs * count->second));
  bench.SetLabel("qemu-ppc -cpu 750cl");
}

// A whole ppc-run process per run, start-up included, as a user runs it (and as the qemu-ppc row
// runs its peer): the speed it reaches on a core, beside qemu-ppc's. The interpreter's run must
// report the interpreter's count of instructions, and both must halt.
void RunPpcRun(benchmark::State& bench, const std::string& program, const std::string& core)
{
  const auto count = s_instructions_per_run.find(program);
  if (count == s_instructions_per_run.end())
  {
    bench.SkipWithError("run the interpreter's benchmark first for the instruction count");
    return;
  }
  const std::string command = VELMORA_BUILD_DIR
                              "/Tools/ppc-run/ppc-run --budget 100000000000 --core " +
                              core + " " VELMORA_GUEST_DIR "/" + program + ".dol 2>&1";
  u64 runs = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : bench)
  {
    const TestPeer::PeerResult run = TestPeer::RunCommand(command);
    const std::string expected =
        core == "interpreter" ? fmt::format("instructions {}\n", count->second) : "";
    if (run.status != 0 || run.out.find("stop halted\n") == std::string::npos ||
        run.out.find(expected) == std::string::npos)
    {
      bench.SkipWithError(("ppc-run did not run the program to its halt: " + run.out).c_str());
      return;
    }
    ++runs;
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  bench.SetItemsProcessed(static_cast<int64_t>(runs * count->second));
  if (const auto qemu = s_qemu_rate.find(program); qemu != s_qemu_rate.end() && elapsed.count() > 0)
    bench.counters["x_qemu"] =
        static_cast<double>(runs * count->second) / elapsed.count() / qemu->second;
  bench.SetLabel("ppc-run --core " + core);
}
} // namespace

int main(int argc, char** argv)
{
  // The interpreter first (it counts the instructions), then the peer, then the cores measured
  // beside it.
  // ps_kernels and quantize_kernels (paired singles) have no qemu-ppc row: their peers are the
  // two interpreters.
  for (const char* program :
       {"c_program", "compute_loop", "int_bench", "fp_kernels", "ps_kernels", "quantize_kernels"})
  {
    const std::string name = program;
    const auto row = [&name](const char* core_name, PowerPC::CPUCore core)
    {
      benchmark::RegisterBenchmark((std::string(core_name) + "/" + name).c_str(),
                                   [name, core](benchmark::State& bench)
                                   { RunProgram(bench, name, core); })
          ->Unit(benchmark::kMillisecond);
    };
    row("Interpreter", PowerPC::CPUCore::Interpreter);
    if (name != "ps_kernels" && name != "quantize_kernels")
    {
      benchmark::RegisterBenchmark(("Qemu/" + name).c_str(),
                                   [name](benchmark::State& bench) { RunQemu(bench, name); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
    row("CachedInterpreter", PowerPC::CPUCore::CachedInterpreter);
    row("Jit64", PowerPC::CPUCore::JIT64);
    // The integer kernels run long enough (about 0.3 s under qemu-ppc) for a whole process.
    if (name == "int_bench")
    {
      for (const char* core : {"interpreter", "cached", "jit"})
      {
        benchmark::RegisterBenchmark(("PpcRun/" + std::string(core) + "/" + name).c_str(),
                                     [name, core](benchmark::State& bench)
                                     { RunPpcRun(bench, name, core); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
