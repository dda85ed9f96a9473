// Two compute programs four ways: the same C compiled for the host, the guest build in the
// static core over its generated module, in the JIT and in the interpreter. bench_compute is array
// loops (integer hashing, double arithmetic, copies); bench_mixed is ordinary code (CRC, sorting,
// strings, small floating-point kernels) with outer loops, calls and short inner loops. Prints
// each time (the median of runs after an untimed warm-up run, so compute only; the host build
// runs after each static core and JIT run, so both medians see the machine alike), the checksum
// words of each, the ratios to the host, and the static core's speed against the JIT's. For
// bench_mixed also its kernels built for the host with each access to their data through the
// generated code's RAM path, beside the plain host build: the share of the host's speed that path
// alone leaves this program. Then the integer kernels built for about a quarter of a second of host
// time, as whole processes each way (the host program, and ppc-run with the static core over the
// program's module), start-up included as a user runs them. Not a test: the figures depend on the
// machine.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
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
#include "TestSupport/PeerProcess.h"

extern "C" u32 compute_kernel_main(u32* out);
extern "C" u32 mixed_kernel_main(u32* out);
extern "C" u32 mixed_memory_path_kernel_main(u32* out);

namespace
{
using Clock = std::chrono::steady_clock;
// Runs of a few milliseconds need many repeats for a steady median; the interpreter's do not.
// "--repeats N" sets it (more samples for a profile).
int s_repeats = 25;
constexpr int kInterpreterRepeats = 5;

struct Program
{
  const char* name;
  const char* dol;
  const char* module;
  u32 (*host)(u32* out);
  // The host build with its data accesses through the generated code's RAM path, or null.
  u32 (*memory_path)(u32* out);
};

const Program kPrograms[] = {
    {"bench_compute", VELMORA_GUEST_DIR "/bench_compute.dol", VELMORA_BENCH_MODULE,
     compute_kernel_main, nullptr},
    {"bench_mixed", VELMORA_GUEST_DIR "/bench_mixed.dol", VELMORA_MIXED_MODULE, mixed_kernel_main,
     mixed_memory_path_kernel_main},
};

double Seconds(Clock::duration d)
{
  return std::chrono::duration<double>(d).count();
}

// The timed runs' median, and the untimed warm-up run's time: a run's one-time costs (the code
// guard's first hashes, the chunk index, first touches of guest and host memory) fall in the
// warm-up, the work the console does during every run (its scheduled events) in each timed one.
struct Outcome
{
  double seconds = 1e30;
  double warm_up = 0;
  // The fastest timed run: the figure of a stretch when nothing else slowed the machine.
  double fastest = 0;
  std::vector<u32> words;
};

// The runs' result words, and whether every run gave the same ones.
struct RunRecord
{
  Outcome outcome;
  std::vector<double> times;
  bool agree = true;

  void Add(int i, double seconds, std::vector<u32> words)
  {
    agree = agree && (i == 0 || words == outcome.words);
    outcome.words = std::move(words);
    if (i == 0)
      outcome.warm_up = seconds;
    else
      times.push_back(seconds);
  }
  Outcome Finish()
  {
    std::sort(times.begin(), times.end());
    outcome.seconds = times[times.size() / 2];
    outcome.fastest = times.front();
    // Runs that disagree give no words, so they match nothing.
    if (!agree)
      outcome.words.clear();
    return outcome;
  }
};

template <typename RunOnce> std::vector<u32> TimeOne(RunOnce&& run_once, double& seconds)
{
  const auto start = Clock::now();
  std::vector<u32> words = run_once();
  seconds = Seconds(Clock::now() - start);
  return words;
}

// One warm-up run, then the median of the timed runs; each run gives its result words, and
// what goes before a run (prepare) is not timed. A peer (the host build), when asked for, runs
// once right after each of these runs and is timed alike: this machine's speed changes over
// tens of milliseconds with the work others run on it, so the two medians come from the same
// stretch of time and their ratio is the one a user sees.
template <typename Prepare, typename RunOnce, typename PeerOnce>
Outcome TimeRuns(int repeats, Prepare&& prepare, RunOnce&& run_once, PeerOnce&& peer_once,
                 Outcome* peer)
{
  RunRecord record;
  RunRecord peer_record;
  for (int i = 0; i <= repeats; ++i)
  {
    prepare();
    double seconds = 0;
    std::vector<u32> words = TimeOne(run_once, seconds);
    record.Add(i, seconds, std::move(words));
    if (peer != nullptr)
    {
      words = TimeOne(peer_once, seconds);
      peer_record.Add(i, seconds, std::move(words));
    }
  }
  if (peer != nullptr)
    *peer = peer_record.Finish();
  return record.Finish();
}

// A host build's run: the program's result words, as the guest leaves them.
std::vector<u32> RunHostOnce(u32 (*kernel)(u32* out))
{
  std::vector<u32> out(16);
  const u32 count = kernel(out.data());
  return std::vector<u32>(out.begin(), out.begin() + count);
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

enum class GuestCore
{
  Static,
  Jit,
  Interpreter,
};

// The guest build in the static core, the JIT or the interpreter; the host build runs beside
// each run when host is given.
Outcome RunGuest(const Program& program, GuestCore core, Outcome* host)
{
  const bool native = core == GuestCore::Static;
  std::string error;
  const auto image = GuestMachine::LoadGuestImage(program.dol, error);
  if (!image)
  {
    std::fprintf(stderr, "%s: %s\n", program.dol, error.c_str());
    return {};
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
  else if (core == GuestCore::Jit)
  {
    // The JIT's own loop runs while the CPU manager of a started console lets it.
    options.core = PowerPC::CPUCore::JIT64;
    options.hardware = GuestMachine::Hardware::Full;
  }
  auto machine = std::make_unique<GuestMachine::Machine>(system, options);
  // The executable's image for the code guard.
  if (native)
    StaticRecompCore::SetDolImage(std::vector<u8>(dol));
  // Each run loads the program afresh outside the clock (a store over its code leaves the
  // verified chunks as they are: the bytes are the same), then runs it to the halt address.
  const u32 halt = image->entry_point + 0x40;
  const auto load = [&] { GuestMachine::LoadIntoMemory(system, *image, error); };
  const auto run = [&]
  {
    if (native)
    {
      GuestMachine::RunCoreUntilHalt(system, 1ull << 40);
    }
    else if (core == GuestCore::Jit)
    {
      GuestMachine::RunJitUntilHalt(system, 1ull << 40);
    }
    else
    {
      // The interpreter's own step loop, without a scheduler pass per instruction.
      Interpreter& interpreter = system.GetInterpreter();
      const PowerPC::PowerPCState& state = system.GetPPCState();
      while (state.pc != halt)
        interpreter.SingleStepInner();
    }
    return GuestResults(system);
  };
  const Outcome outcome = TimeRuns(
      core != GuestCore::Interpreter ? s_repeats : kInterpreterRepeats, load, run,
      [&] { return RunHostOnce(program.host); }, host);
  machine.reset();
  if (native)
  {
    StaticRecompCore::SetDolImage({});
    system.GetJitInterface().SetStaticRecompModuleSource({});
  }
  Core::UndeclareAsCPUThread();
  return outcome;
}

void Print(const char* what, const Outcome& o, double host)
{
  std::printf("%-12s %9.3f ms  speed %6.3fx host  (fastest %8.3f ms, warm-up %8.3f ms)  checksum",
              what, o.seconds * 1e3, host / o.seconds, o.fastest * 1e3, o.warm_up * 1e3);
  for (u32 w : o.words)
    std::printf(" %08x", w);
  std::printf("\n");
}
// Runs one program; true when all its runs agree with the host.
bool Measure(const Program& program, bool interpreter)
{
  Outcome host;
  const Outcome native = RunGuest(program, GuestCore::Static, &host);
  std::printf("%s, median of %d runs (interpreter: %d) after one untimed warm-up run each (the "
              "one-time costs: code guard hashes, chunk index, first touches); the host build "
              "runs after each static core run\n",
              program.name, s_repeats, kInterpreterRepeats);
  Print("host C", host, host.seconds);
  Print("static core", native, host.seconds);
  bool agree = native.words == host.words;
  if (program.memory_path != nullptr)
  {
    // Timed beside the plain host build in runs of their own.
    Outcome plain;
    const Outcome memory_path = TimeRuns(
        s_repeats, [] {}, [&] { return RunHostOnce(program.memory_path); },
        [&] { return RunHostOnce(program.host); }, &plain);
    std::printf("host C with its data accesses through the generated code's RAM path, beside the "
                "plain host build in the same runs:\n");
    Print("host C", plain, plain.seconds);
    Print("RAM path", memory_path, plain.seconds);
    agree = agree && memory_path.words == host.words;
  }
  // The JIT over the same guest build, the host build beside each run as beside the static core's.
  Outcome jit_host;
  const Outcome jit = RunGuest(program, GuestCore::Jit, &jit_host);
  std::printf("the JIT, beside the host build in the same runs:\n");
  Print("host C", jit_host, jit_host.seconds);
  Print("JIT", jit, jit_host.seconds);
  std::printf("static core against the JIT %.3fx (each against the host build beside it)\n",
              (host.seconds / native.seconds) / (jit_host.seconds / jit.seconds));
  agree = agree && jit.words == host.words;
  if (!interpreter)
  {
    std::printf("static core / host time %.2f\n", native.seconds / host.seconds);
    return agree;
  }
  const Outcome interpreted = RunGuest(program, GuestCore::Interpreter, nullptr);
  Print("interpreter", interpreted, host.seconds);
  std::printf("static core / host time %.2f, interpreter / host time %.2f\n",
              native.seconds / host.seconds, interpreted.seconds / host.seconds);
  // The values stay finite, so host and guest round alike and all three agree.
  return agree && native.words == interpreted.words;
}

// The whole processes: best of a few wall times each, as one process runs for a quarter second.
constexpr int kProcessRepeats = 5;
constexpr const char* kLongDol = VELMORA_GUEST_DIR "/int_bench_long.dol";

// The blank-separated words of ppc-run's "mem" lines, in their order.
std::string DumpedWords(const std::string& out)
{
  std::string words;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line))
  {
    if (line.rfind("mem ", 0) != 0)
      continue;
    std::istringstream fields(line.substr(4));
    std::string word;
    fields >> word;
    while (fields >> word)
      words += (words.empty() ? "" : " ") + word;
  }
  return words;
}

struct ProcessOutcome
{
  double seconds = 1e30;
  // The result words as the process gave them; empty when a run failed.
  std::string words;
};

// Best wall time of a command over the repeats; each run must exit with 0 and give the same words.
ProcessOutcome TimeProcess(const std::string& command, bool dumped)
{
  ProcessOutcome best;
  for (int i = 0; i < kProcessRepeats; ++i)
  {
    const auto start = Clock::now();
    const TestPeer::PeerResult run = TestPeer::RunCommand(command);
    const double seconds = Seconds(Clock::now() - start);
    std::string words = dumped ? DumpedWords(run.out) : run.out;
    while (!words.empty() && words.back() == '\n')
      words.pop_back();
    const bool halted = !dumped || run.out.find("stop halted\n") != std::string::npos;
    if (run.status != 0 || !halted || words.empty() || (i > 0 && words != best.words))
    {
      std::fprintf(stderr, "%s failed (status %d):\n%s\n", command.c_str(), run.status,
                   run.out.c_str());
      return {};
    }
    best.seconds = std::min(best.seconds, seconds);
    best.words = std::move(words);
  }
  return best;
}

// True when the static core's process gives the host program's words.
bool MeasureProcesses()
{
  const std::string ppc_run = TestPeer::ShellQuote(VELMORA_PPC_RUN) + " --core static --module " +
                              TestPeer::ShellQuote(VELMORA_LONG_MODULE) + " --budget 100000000000 ";
  // Where the program leaves its words: their count and address, from a first run.
  const TestPeer::PeerResult probe = TestPeer::RunCommand(
      ppc_run + "--dump 0x80002000:8 " + TestPeer::ShellQuote(kLongDol) + " 2>/dev/null");
  unsigned count = 0;
  unsigned address = 0;
  if (probe.status != 0 ||
      std::sscanf(DumpedWords(probe.out).c_str(), "%x %x", &count, &address) != 2 || count == 0 ||
      count > 16)
  {
    std::fprintf(stderr, "ppc-run gave no result words:\n%s\n", probe.out.c_str());
    return false;
  }
  char dump[48];
  std::snprintf(dump, sizeof(dump), "--dump 0x%08x:%u ", address, count * 4);
  const ProcessOutcome host = TimeProcess(TestPeer::ShellQuote(VELMORA_LONG_HOST), false);
  const ProcessOutcome native =
      TimeProcess(ppc_run + dump + TestPeer::ShellQuote(kLongDol) + " 2>/dev/null", true);
  if (host.words.empty() || native.words.empty())
    return false;
  std::printf("int_bench_long, whole processes, best of %d\n", kProcessRepeats);
  std::printf("%-12s %9.3f ms  speed %6.3fx host  checksum %s\n", "host C", host.seconds * 1e3, 1.0,
              host.words.c_str());
  std::printf("%-12s %9.3f ms  speed %6.3fx host  checksum %s\n", "ppc-run", native.seconds * 1e3,
              host.seconds / native.seconds, native.words.c_str());
  return native.words == host.words;
}
} // namespace

// "--no-interpreter" leaves the slow interpreter runs out (for profiling the other two),
// "--repeats N" times N runs in place of 25; a
// program's name (or int_bench_long, the whole processes) runs that program alone.
int main(int argc, char** argv)
{
  bool interpreter = true;
  std::string only;
  for (int i = 1; i < argc; ++i)
  {
    const std::string arg = argv[i];
    char* end = nullptr;
    const long repeats =
        arg == "--repeats" && i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
    if (arg == "--no-interpreter")
      interpreter = false;
    else if (repeats > 0 && repeats <= 1000000 && *end == 0)
    {
      s_repeats = static_cast<int>(repeats);
      ++i;
    }
    else if (arg.starts_with("--") || !only.empty())
    {
      std::fprintf(stderr, "usage: %s [--no-interpreter] [--repeats N (1 to 1000000)] [PROGRAM]\n",
                   argv[0]);
      return 2;
    }
    else
      only = arg;
  }
  // A program of that name, or the whole processes'.
  const bool known = only.empty() || only == "int_bench_long" ||
                     std::any_of(std::begin(kPrograms), std::end(kPrograms),
                                 [&only](const Program& program) { return only == program.name; });
  if (!known)
  {
    std::fprintf(stderr, "%s: no program named %s\n", argv[0], only.c_str());
    return 2;
  }
  bool agree = true;
  for (const Program& program : kPrograms)
  {
    if (only.empty() || only == program.name)
      agree = Measure(program, interpreter) && agree;
  }
  if (only.empty() || only == "int_bench_long")
    agree = MeasureProcesses() && agree;
  return agree ? 0 : 1;
}
