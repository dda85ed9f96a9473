// Two compute programs three ways: the same C compiled for the host, the guest build in the
// static core over its generated module, and in the interpreter. bench_compute is array loops
// (integer hashing, double arithmetic, copies); bench_mixed is ordinary code (CRC, sorting,
// strings, small floating-point kernels) with outer loops, calls and short inner loops. Prints
// each time, the checksum words of each, and both ratios to the host. Not a test: the figures
// depend on the machine.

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
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompCore.h"
#include "Core/System.h"
#include "GuestImage.h"
#include "GuestMachine.h"

extern "C" u32 compute_kernel_main(u32* out);
extern "C" u32 mixed_kernel_main(u32* out);

namespace
{
using Clock = std::chrono::steady_clock;
// Runs of a few milliseconds need many repeats for a steady best time; the interpreter's do not.
constexpr int kRepeats = 25;
constexpr int kInterpreterRepeats = 5;

struct Program
{
  const char* name;
  const char* dol;
  const char* module;
  u32 (*host)(u32* out);
};

const Program kPrograms[] = {
    {"bench_compute", VELMORA_GUEST_DIR "/bench_compute.dol", VELMORA_BENCH_MODULE,
     compute_kernel_main},
    {"bench_mixed", VELMORA_GUEST_DIR "/bench_mixed.dol", VELMORA_MIXED_MODULE, mixed_kernel_main},
};

double Seconds(Clock::duration d)
{
  return std::chrono::duration<double>(d).count();
}

struct Outcome
{
  double seconds = 1e30;
  std::vector<u32> words;
};

Outcome RunHost(const Program& program)
{
  Outcome best;
  std::vector<u32> out(16);
  for (int i = 0; i < kRepeats; ++i)
  {
    const auto start = Clock::now();
    const u32 count = program.host(out.data());
    best.seconds = std::min(best.seconds, Seconds(Clock::now() - start));
    best.words.assign(out.begin(), out.begin() + count);
  }
  return best;
}

std::vector<u32> GuestResults(Core::System& system)
{
  Memory::MemoryManager& memory = system.GetMemory();
  const u32 count = memory.Read_U32(0x2000);
  const u32 address = memory.Read_U32(0x2004) & 0x01FFFFFF;
  std::vector<u32> words;
  for (u32 i = 0; i < count && i < 16; ++i)
    words.push_back(memory.Read_U32(address + 4 * i));
  return words;
}

Outcome RunGuest(const Program& program, bool native)
{
  Outcome best;
  std::string error;
  const auto image = GuestMachine::LoadGuestImage(program.dol, error);
  if (!image)
  {
    std::fprintf(stderr, "%s: %s\n", program.dol, error.c_str());
    return best;
  }
  std::ifstream in(program.dol, std::ios::binary);
  const std::vector<u8> dol(std::istreambuf_iterator<char>(in), {});
  Core::DeclareAsCPUThread();
  Core::System& system = Core::System::GetInstance();
  GuestMachine::MachineOptions options;
  if (native)
  {
    system.GetJitInterface().SetStaticRecompModuleSource(
        GuestMachine::HaltAtModuleSource(program.module, image->entry_point + 0x40));
    options.core = PowerPC::CPUCore::StaticRecomp;
    options.hardware = GuestMachine::Hardware::Full;
    options.game_id = "DKVN35";
  }
  auto machine = std::make_unique<GuestMachine::Machine>(system, options);
  for (int i = 0; i < (native ? kRepeats : kInterpreterRepeats); ++i)
  {
    GuestMachine::LoadIntoMemory(system, *image, error);
    PowerPC::PowerPCState& state = system.GetPPCState();
    // The executable's image for the code guard, set outside the timed part.
    if (native)
      StaticRecompCore::SetDolImage(std::vector<u8>(dol));
    const auto start = Clock::now();
    if (native)
      GuestMachine::RunCoreUntilHalt(system, 1ull << 40);
    else
    {
      // The interpreter's own step loop, without a scheduler pass per instruction.
      Interpreter& interpreter = system.GetInterpreter();
      const u32 halt = image->entry_point + 0x40;
      while (state.pc != halt)
        interpreter.SingleStepInner();
    }
    best.seconds = std::min(best.seconds, Seconds(Clock::now() - start));
    best.words = GuestResults(system);
  }
  machine.reset();
  if (native)
  {
    StaticRecompCore::SetDolImage({});
    system.GetJitInterface().SetStaticRecompModuleSource({});
  }
  Core::UndeclareAsCPUThread();
  return best;
}

void Print(const char* what, const Outcome& o, double host)
{
  std::printf("%-12s %9.3f ms  speed %6.3fx host  checksum", what, o.seconds * 1e3,
              host / o.seconds);
  for (u32 w : o.words)
    std::printf(" %08x", w);
  std::printf("\n");
}
// Runs one program; true when all its runs agree with the host.
bool Measure(const Program& program, bool interpreter)
{
  const Outcome host = RunHost(program);
  const Outcome native = RunGuest(program, true);
  std::printf("%s, best of %d runs (interpreter: %d)\n", program.name, kRepeats,
              kInterpreterRepeats);
  Print("host C", host, host.seconds);
  Print("static core", native, host.seconds);
  if (!interpreter)
  {
    std::printf("static core / host time %.2f\n", native.seconds / host.seconds);
    return native.words == host.words;
  }
  const Outcome interpreted = RunGuest(program, false);
  Print("interpreter", interpreted, host.seconds);
  std::printf("static core / host time %.2f, interpreter / host time %.2f\n",
              native.seconds / host.seconds, interpreted.seconds / host.seconds);
  // The values stay finite, so host and guest round alike and all three agree.
  return native.words == interpreted.words && native.words == host.words;
}
} // namespace

// "--no-interpreter" leaves the slow interpreter runs out (for profiling the other two); a
// program's name runs that program alone.
int main(int argc, char** argv)
{
  bool interpreter = true;
  std::string only;
  for (int i = 1; i < argc; ++i)
  {
    if (std::string(argv[i]) == "--no-interpreter")
      interpreter = false;
    else
      only = argv[i];
  }
  bool agree = true;
  for (const Program& program : kPrograms)
  {
    if (only.empty() || only == program.name)
      agree = Measure(program, interpreter) && agree;
  }
  return agree ? 0 : 1;
}
