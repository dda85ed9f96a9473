// ppc-run: runs a guest program (DOL or ELF) in the interpreter (or, with --core cached, the
// cached interpreter, with --core jit, the x64 JIT, or with --core static --module FILE, the
// static core over a recompiled module of the program) from its entry point until pc reaches a
// branch to itself, then prints the registers and the requested memory.
//
// Output, one item per line:
//   pc XXXXXXXX
//   rN XXXXXXXX                       (r0 ... r31)
//   fN XXXXXXXXXXXXXXXX XXXXXXXXXXXXXXXX  (f0 ... f31: both halves as bit patterns)
//   cr, xer, lr, ctr, fpscr, msr, srr0, srr1 XXXXXXXX
//   instructions N                    (decimal: instructions executed; for the cached
//                                      interpreter, those of the blocks entered with --trace,
//                                      0 without; 0 for the static core and the JIT, whose
//                                      native code counts none)
//   mem XXXXXXXX BBBBBBBB ...         (per --dump: up to 16 bytes per line, grouped by four)
//   stop halted | budget | exception XXXXXXXX
// --budget counts steps: an instruction, or a block in the cached interpreter (and in the JIT
// with --trace); for the JIT's own loop and the static core, emulated cycles. The JIT's own loop
// and the static core run on a console with all hardware started; the static core prints its
// statistics ("[staticrecomp] shutdown: native=... fallback=...") to standard error.
// --trace prints each instruction (address, word, disassembly) to standard error, stepping the
// core a block at a time.
// --help prints the usage on standard output.
// Exit status: 0 halted (or --help), 1 bad arguments or program file (also an ELF for the
// static core, whose module comes from a DOL, and a module the static core refuses), 2 instruction
// budget exhausted, 3 exception delivered to its vector, 4 the emulator raised an alert (e.g.
// undefined opcode; also when an exception followed it).

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "Common/Host/Environment.h"
#include "Common/MsgHandler.h"
#include "Common/x64/JitRegister.h"
#include "Core/Core.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompCore.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompOptions.h"
#include "Core/System.h"
#include "GuestImage.h"
#include "GuestMachine.h"

namespace
{
struct DumpRange
{
  u32 address;
  u32 length;
};

struct Options
{
  std::string path;
  u64 budget = 100'000'000;
  bool trace = false;
  PowerPC::CPUCore core = PowerPC::CPUCore::Interpreter;
  std::string module;
  std::vector<DumpRange> dumps;
  bool help = false;
};

int s_alerts = 0;
// A program gone astray raises an alert at every word: the first few tell the story.
constexpr int kAlertsShown = 8;

bool AlertHandler(const char* caption, const char* text, bool, Common::MsgType)
{
  ++s_alerts;
  if (s_alerts <= kAlertsShown)
    fmt::print(stderr, "alert: {}: {}\n", caption, text);
  else if (s_alerts == kAlertsShown + 1)
    fmt::print(stderr, "alert: further alerts are counted, not shown\n");
  return true;
}

bool IsElf(const std::string& path)
{
  char magic[4] = {};
  std::ifstream file(path, std::ios::binary);
  return file.read(magic, sizeof(magic)) && std::string_view(magic, 4) == "\x7F"
                                                                          "ELF";
}

template <typename T> bool ParseNumber(std::string_view text, T& value)
{
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X"))
  {
    text.remove_prefix(2);
    base = 16;
  }
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

void PrintUsage(std::FILE* stream = stderr)
{
  fmt::print(stream,
             "usage: ppc-run [--core interpreter|cached|jit|static] [--module FILE] [--budget N] "
             "[--dump ADDR:LEN]... [--trace] PROGRAM.dol|PROGRAM.elf\n");
}

bool ParseOptions(int argc, char** argv, Options& options)
{
  for (int i = 1; i < argc; ++i)
  {
    const std::string_view arg = argv[i];
    if ((arg == "--budget" || arg == "--dump" || arg == "--core" || arg == "--module") &&
        i + 1 == argc)
    {
      fmt::print(stderr, "ppc-run: {} needs a value\n", arg);
      return false;
    }
    if (arg == "--help" || arg == "-h")
    {
      options.help = true;
      return true;
    }
    if (arg == "--trace")
    {
      options.trace = true;
    }
    else if (arg == "--core")
    {
      const std::string_view value = argv[++i];
      if (value == "interpreter")
        options.core = PowerPC::CPUCore::Interpreter;
      else if (value == "cached")
        options.core = PowerPC::CPUCore::CachedInterpreter;
      else if (value == "jit")
        options.core = PowerPC::CPUCore::JIT64;
      else if (value == "static")
        options.core = PowerPC::CPUCore::StaticRecomp;
      else
      {
        fmt::print(stderr, "ppc-run: unknown core '{}' (interpreter, cached, jit or static)\n",
                   value);
        return false;
      }
    }
    else if (arg == "--module")
    {
      options.module = argv[++i];
    }
    else if (arg == "--budget")
    {
      if (!ParseNumber(argv[++i], options.budget))
      {
        fmt::print(stderr, "ppc-run: bad budget '{}'\n", argv[i]);
        return false;
      }
    }
    else if (arg == "--dump")
    {
      const std::string_view value = argv[++i];
      const size_t colon = value.find(':');
      DumpRange range{};
      if (colon == std::string_view::npos || !ParseNumber(value.substr(0, colon), range.address) ||
          !ParseNumber(value.substr(colon + 1), range.length) || range.length > 0x100000)
      {
        fmt::print(stderr, "ppc-run: bad dump range '{}' (ADDR:LEN, LEN at most 1 MiB)\n", value);
        return false;
      }
      options.dumps.push_back(range);
    }
    else if (arg.starts_with("-") || !options.path.empty())
    {
      fmt::print(stderr, "ppc-run: unexpected argument '{}'\n", arg);
      return false;
    }
    else
    {
      options.path = arg;
    }
  }
  if (options.core == PowerPC::CPUCore::StaticRecomp && options.module.empty())
  {
    fmt::print(stderr, "ppc-run: --core static needs --module FILE\n");
    return false;
  }
  if (options.core != PowerPC::CPUCore::StaticRecomp && !options.module.empty())
  {
    fmt::print(stderr, "ppc-run: --module needs --core static\n");
    return false;
  }
  return !options.path.empty();
}
} // namespace

int main(int argc, char** argv)
{
  Options options;
  if (!ParseOptions(argc, argv, options))
  {
    PrintUsage();
    return 1;
  }
  if (options.help)
  {
    PrintUsage(stdout);
    return 0;
  }
  std::string error;
  // Read once: the static core keeps the same bytes to check its module's code against.
  std::optional<std::vector<u8>> file = GuestMachine::ReadGuestFile(options.path, error);
  const auto image = file ? GuestMachine::ParseGuestImage(*file, error)
                          : std::optional<GuestMachine::GuestImage>{};
  if (!image)
  {
    fmt::print(stderr, "ppc-run: {}: {}\n", options.path, error);
    return 1;
  }

  Common::RegisterMsgAlertHandler(AlertHandler);
  Core::DeclareAsCPUThread();
  Core::System& system = Core::System::GetInstance();
  const Common::Environment environment = Common::Environment::FromProcess();
  system.GetJitInterface().SetPerfMapRequested(Common::JitRegister::IsRequestedBy(environment));
  const bool native = options.core == PowerPC::CPUCore::StaticRecomp;
  GuestMachine::MachineOptions machine_options;
  machine_options.core = options.core;
  if (native)
  {
    if (!std::filesystem::is_regular_file(options.module))
    {
      fmt::print(stderr, "ppc-run: {}: no such module file\n", options.module);
      return 1;
    }
    // The module is generated from a DOL, and the static core checks its code against that
    // DOL's bytes.
    if (IsElf(options.path))
    {
      fmt::print(stderr,
                 "ppc-run: {}: an ELF file; the static core runs the DOL its module was "
                 "generated from (Tools/elf2dol.py makes the DOL of an ELF)\n",
                 options.path);
      return 1;
    }
    system.GetJitInterface().SetStaticRecompModuleSource(
        GuestMachine::HaltingModuleSource(std::filesystem::absolute(options.module).string()));
    system.GetJitInterface().SetStaticRecompOptions(ReadStaticRecompOptions(environment));
    machine_options.hardware = GuestMachine::Hardware::Full;
    machine_options.game_id = "DKVN35";
  }
  const bool jit = options.core == PowerPC::CPUCore::JIT64;
  // The JIT's own loop runs while the CPU manager of a started console lets it.
  if (jit && !options.trace)
    machine_options.hardware = GuestMachine::Hardware::Full;
  // The static core judges its module against the executable when it loads it, and its guard
  // accepts guest writes into the code ranges where the executable holds zeros.
  if (native)
    StaticRecompCore::SetDolImage(std::move(*file));
  auto machine = std::make_unique<GuestMachine::Machine>(system, machine_options);
  const auto end_static_run = [native, &system]
  {
    if (!native)
      return;
    StaticRecompCore::SetDolImage({});
    system.GetJitInterface().SetStaticRecompModuleSource({});
  };
  // A refused module (one generated from another DOL, say) would leave the run to the fallback
  // JIT: the run asked for is not made.
  const StaticRecompCore* core = native ? StaticRecompCore::GetCurrent() : nullptr;
  if (core != nullptr && !core->GetModuleRejection().empty())
  {
    fmt::print(stderr, "ppc-run: {}: the static core refused the module: {}\n", options.module,
               core->GetModuleRejection());
    machine.reset();
    end_static_run();
    Core::UndeclareAsCPUThread();
    return 1;
  }
  if (!GuestMachine::LoadIntoMemory(system, *image, error))
  {
    fmt::print(stderr, "ppc-run: {}: {}\n", options.path, error);
    return 1;
  }

  GuestMachine::RunResult result =
      native          ? GuestMachine::RunCoreUntilHalt(system, options.budget)
      : options.trace ? GuestMachine::RunUntilHalt(system, options.budget, options.trace)
      : jit           ? GuestMachine::RunJitUntilHalt(system, options.budget)
                      : GuestMachine::RunSlicesUntilHalt(system, options.budget);
  // A JIT block may leave before its end (a conditional branch taken), which no counter follows.
  if (jit)
    result.instructions = 0;
  std::string out = GuestMachine::FormatRegisters(system, result);
  for (const DumpRange& range : options.dumps)
    out += GuestMachine::FormatMemory(system, range.address, range.length);
  int status = 0;
  switch (result.reason)
  {
  case GuestMachine::StopReason::Halted:
    out += "stop halted\n";
    break;
  case GuestMachine::StopReason::BudgetExhausted:
    out += "stop budget\n";
    status = 2;
    break;
  case GuestMachine::StopReason::Exception:
    out += fmt::format("stop exception {:08x}\n", result.vector);
    status = 3;
    break;
  }
  // An alert comes first: the exception that may follow an undefined instruction is its echo.
  if (s_alerts != 0)
  {
    status = 4;
    fmt::print(stderr, "ppc-run: {} alert(s) raised\n", s_alerts);
    if (native)
    {
      fmt::print(stderr,
                 "ppc-run: hint: under the static core this usually means that {} was "
                 "not generated from {}\n",
                 options.module, options.path);
    }
  }
  std::fputs(out.c_str(), stdout);
  machine.reset();
  end_static_run();
  Core::UndeclareAsCPUThread();
  return status;
}
