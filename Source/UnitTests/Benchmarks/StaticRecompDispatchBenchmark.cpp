// The static core's own cost per native dispatch and per burst. The guest program makes a
// call through a function pointer in every loop pass, so its generated code goes back to the
// dispatcher at every call and return with a few instructions of work in between. It runs
// twice in the static core: in the scheduler's ordinary slices, and with a harness event every
// few cycles, so that nearly every dispatch ends a burst. The two runs give the cost of one
// dispatch and of one burst (a scheduler advance and the state copies around it); the same
// loop compiled for the host is the peer. Not a test: the figures depend on the machine.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "Core/Core.h"
#include "Core/CoreTiming.h"
#include "Core/HW/CPU.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompCore.h"
#include "Core/System.h"
#include "GuestImage.h"
#include "GuestMachine.h"

extern "C" u32 dispatch_kernel_main(u32* out);

namespace
{
using Clock = std::chrono::steady_clock;
constexpr int kRepeats = 7;
// Loop passes of the guest program (one indirect call each).
constexpr double kCalls = 2000000;
// The harness event's period in the short-slice run, in emulated cycles: shorter than one
// dispatch of the loop, so that nearly every dispatch ends its burst.
constexpr s64 kShortSlice = 10;
const char* const kProgram = VELMORA_GUEST_DIR "/dispatch_loop.dol";

double Seconds(Clock::duration d)
{
  return std::chrono::duration<double>(d).count();
}

struct Outcome
{
  double seconds = 1e30;
  u64 dispatches = 0;
  u64 bursts = 0;
  u64 cycles = 0;
  u32 result = 0;
};

Outcome RunHost()
{
  Outcome best;
  std::vector<u32> out(16);
  for (int i = 0; i < kRepeats; ++i)
  {
    const auto start = Clock::now();
    dispatch_kernel_main(out.data());
    best.seconds = std::min(best.seconds, Seconds(Clock::now() - start));
    best.result = out[0];
  }
  return best;
}

u32 GuestResult(Core::System& system)
{
  Memory::MemoryManager& memory = system.GetMemory();
  return memory.Read_U32(memory.Read_U32(0x2004) & 0x01FFFFFF);
}

CoreTiming::EventType* s_tick = nullptr;

void Tick(CoreTiming::CoreTimingManager& core_timing)
{
  core_timing.ScheduleEvent(kShortSlice, s_tick);
}

Outcome RunStaticOnce(Core::System& system, const GuestMachine::GuestImage& image,
                      bool short_slices)
{
  CoreTiming::CoreTimingManager& core_timing = system.GetCoreTiming();
  std::string error;
  GuestMachine::LoadIntoMemory(system, image, error);
  const StaticRecompCore* core = StaticRecompCore::GetCurrent();
  const u64 dispatches = core->GetNativeDispatches();
  const u64 bursts = core->GetBursts();
  const u64 cycles = core->GetCycles();
  if (short_slices)
    core_timing.ScheduleEvent(kShortSlice, s_tick);
  const auto start = Clock::now();
  GuestMachine::RunCoreUntilHalt(system, 1ull << 40);
  Outcome o;
  o.seconds = Seconds(Clock::now() - start);
  if (short_slices)
    core_timing.RemoveEvent(s_tick);
  o.dispatches = core->GetNativeDispatches() - dispatches;
  o.bursts = core->GetBursts() - bursts;
  o.cycles = core->GetCycles() - cycles;
  o.result = GuestResult(system);
  return o;
}

void KeepBest(Outcome& best, const Outcome& o)
{
  if (o.seconds < best.seconds)
    best = o;
}

void Print(const char* what, const Outcome& o)
{
  std::printf("%-22s %9.3f ms  dispatches %8llu  bursts %8llu  cycles %10llu  result %08x\n", what,
              o.seconds * 1e3, static_cast<unsigned long long>(o.dispatches),
              static_cast<unsigned long long>(o.bursts), static_cast<unsigned long long>(o.cycles),
              o.result);
}
} // namespace

// With "normal" or "short" as argument, only that kind of run (for a profiler).
int main(int argc, char** argv)
{
  const std::string only = argc > 1 ? argv[1] : "";
  std::string error;
  const auto image = GuestMachine::LoadGuestImage(kProgram, error);
  if (!image)
  {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return 1;
  }
  std::ifstream in(kProgram, std::ios::binary);
  const std::vector<u8> dol(std::istreambuf_iterator<char>(in), {});

  const Outcome host = RunHost();

  Core::DeclareAsCPUThread();
  Core::System& system = Core::System::GetInstance();
  system.GetJitInterface().SetStaticRecompModuleSource(
      GuestMachine::HaltAtModuleSource(VELMORA_DISPATCH_MODULE, image->entry_point + 0x40));
  GuestMachine::MachineOptions options;
  options.core = PowerPC::CPUCore::StaticRecomp;
  options.hardware = GuestMachine::Hardware::Full;
  options.game_id = "DKVN35";
  auto machine = std::make_unique<GuestMachine::Machine>(system, options);
  CoreTiming::CoreTimingManager& core_timing = system.GetCoreTiming();
  s_tick = core_timing.RegisterEvent("DispatchBenchmarkTick",
                                     [&timing = core_timing](u64, s64) { Tick(timing); });
  StaticRecompCore::SetDolImage(std::vector<u8>(dol));
  // The two kinds of run take turns, so that a busy machine slows both alike.
  Outcome normal;
  Outcome short_slices;
  for (int i = 0; i < kRepeats; ++i)
  {
    if (only != "short")
      KeepBest(normal, RunStaticOnce(system, *image, false));
    if (only != "normal")
      KeepBest(short_slices, RunStaticOnce(system, *image, true));
  }
  machine.reset();
  StaticRecompCore::SetDolImage({});
  system.GetJitInterface().SetStaticRecompModuleSource({});
  Core::UndeclareAsCPUThread();

  std::printf("dispatch_loop, best of %d runs\n", kRepeats);
  std::printf("%-22s %9.3f ms  result %08x\n", "host C", host.seconds * 1e3, host.result);
  if (only != "short")
    Print("static, normal slices", normal);
  if (only != "normal")
    Print("static, short slices", short_slices);

  // time = dispatches * d + bursts * b + host work, solved over the two runs.
  const double n1 = static_cast<double>(normal.dispatches);
  const double b1 = static_cast<double>(normal.bursts);
  const double n2 = static_cast<double>(short_slices.dispatches);
  const double b2 = static_cast<double>(short_slices.bursts);
  const double t1 = normal.seconds - host.seconds;
  const double t2 = short_slices.seconds - host.seconds;
  const double det = n1 * b2 - n2 * b1;
  if (det != 0.0 && only.empty())
  {
    const double per_dispatch = (t1 * b2 - t2 * b1) / det;
    const double per_burst = (n1 * t2 - n2 * t1) / det;
    std::printf("runtime per dispatch %.1f ns, per burst %.1f ns; host C per call %.2f ns\n",
                per_dispatch * 1e9, per_burst * 1e9, host.seconds * 1e9 / kCalls);
  }
  std::printf("static core / host time %.2f\n", normal.seconds / host.seconds);
  const bool normal_ok = only == "short" || normal.result == host.result;
  const bool short_ok = only == "normal" || short_slices.result == host.result;
  return normal_ok && short_ok ? 0 : 1;
}
