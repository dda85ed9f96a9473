// demo-run: runs the bundled demo on the interpreter, the cached interpreter or the x64 JIT with
// all hardware until it comes to rest at the menu-return address. Given the sys/main.dol of a game
// folder (sys/boot.bin beside it) it boots the folder as a disc: the emulated boot ROM runs the
// disc's apploader. Given a lone DOL it loads it directly, with the registers and low memory the
// boot would leave. Then prints, one item per line:
//   report TEXT        the demo's report lines, in order
//   result NAME VALUE  each results word (hexadecimal)
//   checksum good|bad  whether the stored checksum matches the results
//   stop menu-return   the demo returned to the menu (resting on the branch it left at
//                      0x80001800, or stopped by that address's hook), else
//   stop ADDRESS       where the CPU came to rest
// --core static --module FILE runs the static core over the demo's recompiled module (its
// statistics, and the lockstep checker's with STATICRECOMP_LOCKSTEP=1, go to standard error).
// --rtc SECONDS sets the emulated clock (Unix seconds) so that two runs print the same.
// --user-dir DIR runs in that user folder (made when missing) and keeps it, memory cards
// included, so that a later run finds what this one saved; without it the run gets a
// temporary folder that is removed at the end. --slot-a KIND puts that device kind in memory
// card slot A (1 a raw card image, 8 a folder of GCI files, the default).
// --results FILE prints the result and checksum lines of a results area read by another program
// (exit 0 when it shows the demo finished with a good checksum, 2 when not, 1 for a bad file).
// --help prints the usage on standard output.
// Exit status: 0 the demo finished with a good checksum (or --help), 1 bad arguments, program
// file or boot, 2 it did not finish (time budget, a fault or a bad checksum).

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Host/Environment.h"
#include "Common/MsgHandler.h"
#include "Common/x64/JitRegister.h"
#include "Core/Boot/Boot.h"
#include "Core/CPUThreadGuard.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HLE/HLE.h"
#include "Core/HW/DVD/DVDInterface.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompCore.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompModuleSource.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompOptions.h"
#include "Core/System.h"
#include "GuestImage.h"
#include "GuestMachine.h"
#include "results.h"

namespace
{
constexpr std::array<const char*, R_COUNT> kResultNames = {
    "magic",        "version",     "state",      "fields",       "fault_vector", "fault_srr0",
    "int_sum",      "int_div",     "int_rotate", "double_hi",    "double_lo",    "sqrt_hi",
    "sqrt_lo",      "ps0",         "ps1",        "ps_quantised", "pad_id",       "pad_hash",
    "pad_last_hi",  "pad_last_lo", "rtc_ok",     "sram_ok",      "sram_flags",   "aram_ok",
    "aram_hash",    "audio_ok",    "audio_hash", "dvd_status",   "dvd_size",     "dvd_hash",
    "video_ok",     "gx_hash",     "timer_ok",   "gx_tokens",    "gx_draw_done", "card_ok",
    "pad2_last_hi", "pad2_last_lo"};
static_assert(R_COUNT <= R_CHECKSUM);

// Ten fields are about 41 million ticks; the budget leaves room for a slow start.
constexpr u64 kTickBudget = 400'000'000;

u32 Fnv1a(const u8* data, size_t length)
{
  u32 hash = 0x811C9DC5u;
  for (size_t i = 0; i < length; ++i)
    hash = (hash ^ data[i]) * 0x01000193u;
  return hash;
}

using Results = std::array<u8, RESULTS_WORDS * 4>;

u32 ResultWord(const Results& results, size_t i)
{
  return (u32{results[4 * i]} << 24) | (u32{results[4 * i + 1]} << 16) |
         (u32{results[4 * i + 2]} << 8) | results[4 * i + 3];
}

bool IsChecksumGood(const Results& results)
{
  return Fnv1a(results.data(), (RESULTS_WORDS - 1) * 4) == ResultWord(results, R_CHECKSUM);
}

bool IsFinished(const Results& results)
{
  return ResultWord(results, R_STATE) == STATE_DONE && IsChecksumGood(results);
}

// The result lines and the checksum line.
std::string DescribeResults(const Results& results)
{
  std::string out;
  for (size_t i = 0; i < kResultNames.size(); ++i)
    out += fmt::format("result {} {:08x}\n", kResultNames[i], ResultWord(results, i));
  out += fmt::format("result checksum {:08x}\n", ResultWord(results, R_CHECKSUM));
  out += fmt::format("checksum {}\n", IsChecksumGood(results) ? "good" : "bad");
  return out;
}

// --results: the results area as another program read it from the guest (the runner's
// automation read_memory at RESULTS_ADDRESS).
int PrintResultsFile(const std::string& path)
{
  Results results{};
  std::ifstream in(path, std::ios::binary);
  if (!in)
  {
    fmt::print(stderr, "demo-run: {}: cannot open the results file\n", path);
    return 1;
  }
  in.read(reinterpret_cast<char*>(results.data()), results.size());
  if (in.gcount() != static_cast<std::streamsize>(results.size()) || in.peek() != EOF)
  {
    fmt::print(stderr, "demo-run: {}: a results file holds exactly {} bytes\n", path,
               results.size());
    return 1;
  }
  std::fputs(DescribeResults(results).c_str(), stdout);
  return IsFinished(results) ? 0 : 2;
}

void PrintUsage(std::FILE* stream = stderr)
{
  fmt::print(stream,
             "usage: demo-run [--core interpreter|cached|jit|static] [--module FILE] "
             "[--rtc SECONDS] [--user-dir DIR] [--slot-a KIND] main.dol\n"
             "       demo-run --results FILE   (the {} bytes at {:#010x})\n",
             RESULTS_WORDS * 4, RESULTS_ADDRESS);
}

bool LoadDirectly(Core::System& system, const GuestMachine::GuestImage& image,
                  const std::string& path)
{
  std::string error;
  if (!GuestMachine::LoadIntoMemory(system, image, error))
  {
    fmt::print(stderr, "demo-run: {}: {}\n", path, error);
    return false;
  }
  // The low-memory words of the boot that the demo reads.
  Memory::MemoryManager& memory = system.GetMemory();
  memory.Write_U32(memory.GetRamSizeReal(), 0x28);
  memory.Write_U32(162000000, 0xF8);
  memory.Write_U32(486000000, 0xFC);
  return true;
}

bool BootDisc(Core::System& system, const std::string& path)
{
  std::unique_ptr<BootParameters> boot = BootParameters::GenerateFromPath(path);
  if (!boot || !std::holds_alternative<BootParameters::DiscBoot>(boot->parameters) ||
      !SConfig::GetInstance().SetPathsAndGameMetadata(system, *boot))
  {
    fmt::print(stderr, "demo-run: {}: the game folder does not open as a disc\n", path);
    return false;
  }
  Core::CPUThreadGuard guard(system);
  if (!CBoot::BootUp(system, guard, std::move(boot)))
  {
    fmt::print(stderr, "demo-run: {}: the boot failed\n", path);
    return false;
  }
  return true;
}

bool AlertHandler(const char* caption, const char* text, bool, Common::MsgType)
{
  fmt::print(stderr, "alert: {}: {}\n", caption, text);
  return true;
}
} // namespace

int main(int argc, char** argv)
{
  PowerPC::CPUCore core = PowerPC::CPUCore::Interpreter;
  std::optional<u32> rtc;
  std::string module;
  std::string path;
  std::string kept_user_folder;
  std::optional<int> slot_a;
  for (int i = 1; i < argc; ++i)
  {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h")
    {
      PrintUsage(stdout);
      return 0;
    }
    if (arg == "--core" && i + 1 < argc)
    {
      const std::string_view value = argv[++i];
      if (value == "interpreter")
        core = PowerPC::CPUCore::Interpreter;
      else if (value == "cached")
        core = PowerPC::CPUCore::CachedInterpreter;
      else if (value == "jit")
        core = PowerPC::CPUCore::JIT64;
      else if (value == "static")
        core = PowerPC::CPUCore::StaticRecomp;
      else
      {
        fmt::print(stderr, "demo-run: unknown core '{}' (interpreter, cached, jit or static)\n",
                   value);
        return 1;
      }
    }
    else if (arg == "--results" && i + 1 < argc && argc == 3)
    {
      return PrintResultsFile(argv[++i]);
    }
    else if (arg == "--module" && i + 1 < argc)
    {
      module = argv[++i];
    }
    else if (arg == "--rtc" && i + 1 < argc)
    {
      const std::string_view value = argv[++i];
      u32 seconds = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
      if (ec != std::errc() || end != value.data() + value.size())
      {
        fmt::print(stderr, "demo-run: bad clock value '{}'\n", value);
        return 1;
      }
      rtc = seconds;
    }
    else if (arg == "--slot-a" && i + 1 < argc)
    {
      const std::string_view value = argv[++i];
      int kind = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), kind);
      if (ec != std::errc() || end != value.data() + value.size())
      {
        fmt::print(stderr, "demo-run: bad device kind '{}'\n", value);
        return 1;
      }
      slot_a = kind;
    }
    else if (arg == "--user-dir" && i + 1 < argc)
    {
      kept_user_folder = argv[++i];
    }
    else if (arg.starts_with("-") || !path.empty())
    {
      PrintUsage();
      return 1;
    }
    else
    {
      path = arg;
    }
  }
  const bool native = core == PowerPC::CPUCore::StaticRecomp;
  if (path.empty() || native == module.empty())
  {
    PrintUsage();
    return 1;
  }
  if (native && !std::filesystem::is_regular_file(module))
  {
    fmt::print(stderr, "demo-run: {}: no such module file\n", module);
    return 1;
  }
  std::string error;
  const auto image = GuestMachine::LoadGuestImage(path, error);
  if (!image)
  {
    fmt::print(stderr, "demo-run: {}: {}\n", path, error);
    return 1;
  }
  const bool disc = File::GetSizeByPath(
                        (std::filesystem::path(path).parent_path() / "boot.bin").string()) >= 0x20;

  Common::RegisterMsgAlertHandler(AlertHandler);
  // The run's settings and a user folder of its own, removed at the end.
  auto layer = std::make_shared<Config::Layer>(Config::LayerType::CurrentRun);
  Config::InsertLayer(layer);
  if (rtc)
  {
    Config::SetCurrent(Config::MAIN_ENABLE_CUSTOM_RTC, true);
    Config::SetCurrent(Config::MAIN_CUSTOM_RTC_VALUE, *rtc);
  }
  if (slot_a)
    Config::SetCurrent(Config::MAIN_SLOT_A, *slot_a);
  std::string user_folder;
  if (!kept_user_folder.empty())
  {
    std::error_code error_code;
    std::filesystem::create_directories(kept_user_folder, error_code);
    if (!std::filesystem::is_directory(kept_user_folder))
    {
      fmt::print(stderr, "demo-run: {}: cannot make the user folder\n", kept_user_folder);
      return 1;
    }
    user_folder = std::filesystem::absolute(kept_user_folder).string();
  }
  else
  {
    std::string user_template =
        (std::filesystem::temp_directory_path() / "demo-run-XXXXXX").string();
    if (mkdtemp(user_template.data()) == nullptr)
    {
      fmt::print(stderr, "demo-run: cannot make a user folder in {}\n",
                 std::filesystem::temp_directory_path().string());
      return 1;
    }
    user_folder = user_template;
  }
  File::SetUserPath(File::D_USER_IDX, user_folder + "/");
  Core::DeclareAsCPUThread();
  Core::System& system = Core::System::GetInstance();
  const Common::Environment environment = Common::Environment::FromProcess();
  system.GetJitInterface().SetPerfMapRequested(Common::JitRegister::IsRequestedBy(environment));
  if (native)
  {
    StaticRecompModuleSource source;
    source.kind = StaticRecompModuleSource::LibraryPath;
    source.path = std::filesystem::absolute(module).string();
    system.GetJitInterface().SetStaticRecompModuleSource(source);
    system.GetJitInterface().SetStaticRecompOptions(ReadStaticRecompOptions(environment));
    // The self-modifying-code guard compares against the executable as the runner read it.
    std::ifstream in(path, std::ios::binary);
    StaticRecompCore::SetDolImage(
        std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  }
  auto machine = std::make_unique<GuestMachine::Machine>(
      system, GuestMachine::MachineOptions{.core = core,
                                           .hardware = GuestMachine::Hardware::Full,
                                           .boot_translation = !disc,
                                           .game_id = "DKVN35",
                                           .video = true});
  Memory::MemoryManager& memory = system.GetMemory();
  // A module the static core refused (cut short, another program's, another interface) would
  // leave the run to the interpreter: that is no run of the module.
  const StaticRecompCore* static_core = StaticRecompCore::GetCurrent();
  const bool module_ok = !native || (static_core != nullptr && static_core->IsModuleActive());
  if (!module_ok)
  {
    fmt::print(stderr,
               "demo-run: {}: the static core refused the module (cut short, or not made by "
               "Tools/recompile.sh from this main.dol); nothing ran\n",
               module);
  }
  const bool loaded =
      module_ok && (disc ? BootDisc(system, path) : LoadDirectly(system, *image, path));
  if (loaded)
    GuestMachine::RunFree(*machine, kTickBudget);

  const u32 stop = system.GetPPCState().pc;
  // At the menu return: resting on the branch the demo left there, or stopped by the hook of
  // the address (the title load installs it on a disc boot) on the way past it.
  const bool returned = stop == DEMO_MENU_RETURN || stop == DEMO_MENU_RETURN + 4;

  std::string out;
  const u32 report_length =
      std::min<u32>(memory.Read_U32(REPORT_ADDRESS & 0x3FFFFFFF), REPORT_CAPACITY - 4);
  std::string report(report_length, '\0');
  memory.CopyFromEmu(report.data(), (REPORT_ADDRESS & 0x3FFFFFFF) + 4, report_length);
  size_t start = 0;
  while (start < report.size())
  {
    size_t end = report.find('\n', start);
    if (end == std::string::npos)
      end = report.size();
    out += fmt::format("report {}\n", std::string_view(report).substr(start, end - start));
    start = end + 1;
  }

  Results results{};
  memory.CopyFromEmu(results.data(), RESULTS_ADDRESS & 0x3FFFFFFF, results.size());
  out += DescribeResults(results);
  out += returned ? std::string("stop menu-return\n") : fmt::format("stop {:08x}\n", stop);
  std::fputs(out.c_str(), stdout);

  const bool finished = loaded && returned && IsFinished(results);
  HLE::ClearHookMap();
  system.GetDVDInterface().SetDisc(nullptr, {});
  SConfig::GetInstance().ResetRunningGameMetadata();
  machine.reset();
  if (native)
  {
    StaticRecompCore::SetDolImage({});
    system.GetJitInterface().SetStaticRecompModuleSource({});
  }
  Config::RemoveLayer(Config::LayerType::CurrentRun);
  Core::UndeclareAsCPUThread();
  if (kept_user_folder.empty())
  {
    std::error_code ignored;
    std::filesystem::remove_all(user_folder, ignored);
  }
  return !loaded ? 1 : finished ? 0 : 2;
}
