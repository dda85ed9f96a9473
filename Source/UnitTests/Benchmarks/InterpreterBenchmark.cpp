// Guest instructions per second of the interpreter on compiled C (recursion, loops, a jump
// table, copies and sorting), restarted from its entry whenever it reaches its halt.

#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "Common/CommonTypes.h"
#include "Core/Core.h"
#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "GuestImage.h"
#include "GuestMachine.h"

static void BM_InterpreterCompiledC(benchmark::State& bench)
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
  auto machine = std::make_unique<GuestMachine::Machine>(system, GuestMachine::MachineOptions{});
  GuestMachine::LoadIntoMemory(system, *image, error);
  PowerPC::PowerPCState& state = system.GetPPCState();
  Interpreter& interpreter = system.GetInterpreter();

  // Find the halt once; the timed loop only compares pc with it.
  GuestMachine::RunUntilHalt(system, 1'000'000'000);
  const u32 halt = state.pc;

  u64 instructions = 0;
  for (auto _ : bench)
  {
    state.pc = image->entry_point;
    while (state.pc != halt)
    {
      interpreter.SingleStepInner();
      ++instructions;
    }
  }
  bench.SetItemsProcessed(static_cast<int64_t>(instructions));
  machine.reset();
  Core::UndeclareAsCPUThread();
}
BENCHMARK(BM_InterpreterCompiledC)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
