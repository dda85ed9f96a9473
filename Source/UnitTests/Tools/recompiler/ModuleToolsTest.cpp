// The module tools end to end: ppc-run --core static over generated modules, the lockstep
// checker over them, Tools/recompile.sh, and the generator's output files.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/BigEndian.h"
#include "Common/CommonTypes.h"
#include "TestSupport/Module/ModuleHost.h"
#include "TestSupport/PeerProcess.h"
#include "module/StaticRecompContract.h"
#include "module/StaticRecompExecute.h"
#include "module/StaticRecompHelpers.h"

namespace
{
namespace fs = std::filesystem;

const std::string kGuestDir = VELMORA_GUEST_DIR "/";
const std::string kPPCRun = VELMORA_BUILD_DIR "/Tools/ppc-run/ppc-run";

std::string ModulePath(const std::string& program)
{
  return fmt::format("{}/recomp_{}/librecomp_{}.so", VELMORA_RECOMP_DIR, program, program);
}

struct ToolRun
{
  std::string out;
  std::string err;
  int status;
};

// ppc-run with its standard error kept apart.
ToolRun PPCRun(const std::string& arguments, const std::string& environment = "")
{
  TestPeer::ScratchDir scratch;
  const std::string err = scratch.File("stderr");
  const TestPeer::PeerResult result =
      TestPeer::RunCommand(fmt::format("{} {} {} 2>{}", environment, kPPCRun, arguments, err));
  std::ifstream in(err);
  return {result.out, std::string(std::istreambuf_iterator<char>(in), {}), result.status};
}

std::string WithoutCount(std::string out)
{
  const size_t at = out.find("instructions ");
  if (at != std::string::npos)
    out.erase(at, out.find('\n', at) - at);
  return out;
}

// Builds a module from generated sources as the build does, with extra_flags after the module's.
bool BuildModule(const std::string& sources, const std::string& work, const std::string& output,
                 const std::string& extra_flags = "")
{
  bool ok = false;
  TestPeer::Run(fmt::format("cmake -S {}/Tools/recompiler/module-build -B {} -G Ninja "
                            "-DVELMORA_SOURCE_ROOT={} -DVELMORA_GENERATED_DIR={} "
                            "-DVELMORA_MODULE_OUTPUT={} '-DVELMORA_MODULE_FLAGS={}' "
                            "--log-level=WARNING > /dev/null && cmake --build {} > /dev/null",
                            VELMORA_SOURCE_ROOT, work, VELMORA_SOURCE_ROOT, sources, output,
                            VELMORA_MODULE_FLAGS " " + extra_flags, work),
                &ok);
  return ok && fs::exists(output);
}

// Where a program's result words lie: its s_results array, as the ELF's symbol table gives it.
u32 ResultAddress(const std::string& program)
{
  const std::string out = TestPeer::Run(
      fmt::format("powerpc-linux-gnu-nm {}{}.elf | grep ' s_results$'", kGuestDir, program));
  return out.size() >= 8 ? static_cast<u32>(std::stoul(out.substr(0, 8), nullptr, 16))
                         : 0x80002000u;
}

// The compiled C program, and the two with the floating-point unit (paired singles have no
// other peer than the interpreter); the other programs are compared with qemu-ppc in process.
constexpr const char* kPrograms[] = {"c_program", "fp_kernels", "ps_kernels"};
} // namespace

class StaticCoreOutput : public ::testing::TestWithParam<const char*>
{
};

TEST_P(StaticCoreOutput, IsTheInterpreters)
{
  SKIP_WITHOUT_MODULE_FEATURES();
  const char* program = GetParam();
  // The result words lie in the program's BSS; the first 64 KiB of them are compared.
  const std::string arguments = fmt::format("--dump 0x80002000:64 --dump {:#x}:0x10000 {}{}.dol",
                                            ResultAddress(program), kGuestDir, program);
  const ToolRun interpreted = PPCRun(arguments);
  const ToolRun native =
      PPCRun(fmt::format("--core static --module {} {}", ModulePath(program), arguments));
  EXPECT_EQ(interpreted.status, 0) << interpreted.err;
  EXPECT_EQ(native.status, 0) << native.err;
  EXPECT_EQ(WithoutCount(native.out), WithoutCount(interpreted.out));
  // Every dispatch ran native code; the interpreter ran nothing outside it.
  EXPECT_NE(native.err.find(" fallback=0 "), std::string::npos) << native.err;
  EXPECT_EQ(native.err.find("[staticrecomp] shutdown: native=0 "), std::string::npos) << native.err;
}

INSTANTIATE_TEST_SUITE_P(Programs, StaticCoreOutput, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param); });

TEST(ModuleTools, PPCRunRejectsAStaticRunWithoutModule)
{
  const ToolRun missing = PPCRun("--core static " + kGuestDir + "sum_loop.dol");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("--core static needs --module FILE"), std::string::npos);
  const ToolRun absent =
      PPCRun("--core static --module /nonexistent.so " + kGuestDir + "sum_loop.dol");
  EXPECT_EQ(absent.status, 1);
  EXPECT_NE(absent.err.find("no such module file"), std::string::npos) << absent.err;
}

// The static core runs the DOL its module was generated from: an ELF is refused before the run,
// and so is a module of another program, whose native code would run into words that are no
// instructions.
TEST(ModuleTools, PPCRunRefusesProgramsTheModuleWasNotMadeFrom)
{
  const std::string module = ModulePath("c_program");
  const ToolRun elf =
      PPCRun(fmt::format("--core static --module {} {}c_program.elf", module, kGuestDir));
  EXPECT_EQ(elf.status, 1);
  EXPECT_NE(elf.err.find("c_program.elf: an ELF file; the static core runs the DOL its module "
                         "was generated from"),
            std::string::npos)
      << elf.err;
  EXPECT_EQ(elf.err.find("[staticrecomp]"), std::string::npos) << elf.err;

  SKIP_WITHOUT_MODULE_FEATURES();
  const ToolRun foreign = PPCRun(
      fmt::format("--core static --module {} {}c_program.dol", VELMORA_GAME_MODULE, kGuestDir));
  EXPECT_EQ(foreign.status, 1) << foreign.err;
  EXPECT_NE(foreign.err.find(fmt::format("{}: the static core refused the module: generated "
                                         "from another executable: ",
                                         VELMORA_GAME_MODULE)),
            std::string::npos)
      << foreign.err;
  EXPECT_EQ(foreign.err.find("alert: "), std::string::npos) << foreign.err;
}

// A correct module gives no lockstep report; c_program's recursive calls end dispatches at
// return addresses that native code passed several times.
class LockstepOverCorrectModule : public ::testing::TestWithParam<const char*>
{
};

TEST_P(LockstepOverCorrectModule, FindsNoDifference)
{
  SKIP_WITHOUT_MODULE_FEATURES();
  const char* program = GetParam();
  const ToolRun run = PPCRun(
      fmt::format("--core static --module {} {}{}.dol", ModulePath(program), kGuestDir, program),
      "STATICRECOMP_LOCKSTEP=1");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("[lockstep] ENABLED"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(" reports=0 "), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("DIVERGE"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("UNDERCHARGE"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Programs, LockstepOverCorrectModule,
                         ::testing::Values("int_kernels", "branch_kernels", "loadstore_kernels",
                                           "smc_kernels", "fp_kernels", "ps_kernels", "c_program",
                                           "bench_mixed"),
                         [](const auto& info) { return std::string(info.param); });

// recompile.sh turns a DOL into a module that the static core runs to the interpreter's result.
TEST(ModuleTools, RecompileScriptBuildsARunnableModule)
{
  SKIP_WITHOUT_MODULE_FEATURES();
  TestPeer::ScratchDir scratch;
  const std::string dol = kGuestDir + "sum_loop.dol";
  const std::string module = scratch.File("sum_loop.so");
  bool ok = false;
  const std::string made =
      TestPeer::Run(fmt::format("VELMORA_BUILD_DIR={} {} {} {} 2>&1", VELMORA_BUILD_DIR,
                                VELMORA_RECOMPILE_SCRIPT, dol, module),
                    &ok);
  ASSERT_TRUE(ok) << made;
  EXPECT_NE(made.find("recompile.sh: wrote " + module), std::string::npos) << made;
  const ToolRun native = PPCRun(fmt::format("--core static --module {} {}", module, dol));
  const ToolRun interpreted = PPCRun(dol);
  EXPECT_EQ(native.status, 0) << native.err;
  EXPECT_EQ(WithoutCount(native.out), WithoutCount(interpreted.out));

  // A build folder named relative to the working folder builds the same module (its chunks were
  // once globbed from a relative path, relative to the module project instead, and left out).
  const std::string build = VELMORA_BUILD_DIR;
  const std::string again = scratch.File("relative.so");
  const std::string relative = TestPeer::Run(
      fmt::format("cd {} && VELMORA_BUILD_DIR={} {} {} {} 2>&1",
                  build.substr(0, build.find_last_of('/')),
                  build.substr(build.find_last_of('/') + 1), VELMORA_RECOMPILE_SCRIPT, dol, again),
      &ok);
  ASSERT_TRUE(ok) << relative;
  EXPECT_EQ(WithoutCount(PPCRun(fmt::format("--core static --module {} {}", again, dol)).out),
            WithoutCount(interpreted.out));

  const TestPeer::PeerResult missing = TestPeer::RunCommand(
      fmt::format("VELMORA_BUILD_DIR={} {} /nonexistent.dol {} 2>&1", VELMORA_BUILD_DIR,
                  VELMORA_RECOMPILE_SCRIPT, scratch.File("x.so")));
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("/nonexistent.dol: no such file"), std::string::npos) << missing.out;
}

namespace
{
// The sources of a guest program's module in scratch, its first chunk's text read back.
struct PlantedModule
{
  explicit PlantedModule(const std::string& program, const std::string& options = "")
      : dol(kGuestDir + program)
  {
    bool ok = false;
    TestPeer::Run(fmt::format("{} {} {} {}", VELMORA_RECOMPILER, options, dol, sources), &ok);
    std::ifstream in(chunk);
    if (ok)
      text.assign(std::istreambuf_iterator<char>(in), {});
  }

  // The module built from the changed text, the program run under lockstep with `arguments`
  // in front of it and `environment` beside the lockstep switch.
  ToolRun RunLockstep(const std::string& arguments = "", const std::string& environment = "")
  {
    std::ofstream(chunk, std::ios::trunc) << text;
    const std::string bad = scratch.File("bad.so");
    if (!BuildModule(sources, scratch.File("build"), bad))
      return {};
    return PPCRun(fmt::format("--core static --module {} {} {}", bad, arguments, dol),
                  "STATICRECOMP_LOCKSTEP=1 " + environment);
  }

  TestPeer::ScratchDir scratch;
  const std::string dol;
  const std::string sources = scratch.File("src");
  const std::string chunk = sources + "/chunk_80000000.cpp";
  std::string text;
};
} // namespace

// The module of a program with one generated instruction changed (li r0, 0 made li r0, 1)
// gives a lockstep report naming r0.
TEST(ModuleTools, LockstepReportsAMiscompiledInstruction)
{
  SKIP_WITHOUT_MODULE_FEATURES();
  PlantedModule module("sum_loop.dol");
  std::string& text = module.text;
  ASSERT_FALSE(text.empty());
  const std::string original = "L_80003108: /* li\tr0, 0 */\n  ctx->gpr[0] = 0u + 0x00000000u;";
  const size_t at = text.find(original);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, original.size(),
               "L_80003108: /* li\tr0, 0 */\n  ctx->gpr[0] = 0u + 0x00000001u;");
  const ToolRun wrong = module.RunLockstep();
  EXPECT_NE(wrong.err.find("[lockstep] DIVERGE #1 entry=0x80003100"), std::string::npos)
      << wrong.err;
  EXPECT_NE(wrong.err.find(" r0:N=0x1,I=0x0"), std::string::npos) << wrong.err;
}

// The same inside code that keeps registers in host locals: a function's region, from its entry
// to its return, an outer loop's kernel, and the entry-tested body of a loop that runs in strips.
// In each such function with a zero-extending load into a register, the first register loaded
// other than through the stack pointer gets a bit flipped, which gives a lockstep report too.
TEST(ModuleTools, LockstepReportsAMiscompiledRegionOrStrip)
{
  SKIP_WITHOUT_MODULE_FEATURES();
  // On a guarded module a function's region runs its loops in its own code, accesses that fault
  // completed where they are: a strip's entry-tested body runs only where a dispatch comes to its
  // loop outside the region, which is seldom the first dispatch from its entry, the one that
  // lockstep checks by default. The strips are checked at every dispatch, leaving out the entries
  // that the correct module's own run reports at some dispatch.
  const std::string every = "STATICRECOMP_LOCKSTEP_NODEDUP=1";
  const ToolRun correct = PPCRun(fmt::format("--core static --module {} {}bench_mixed.dol",
                                             ModulePath("bench_mixed"), kGuestDir),
                                 "STATICRECOMP_LOCKSTEP=1 " + every);
  ASSERT_NE(correct.err.find("[lockstep] summary: "), std::string::npos) << correct.err;
  std::string reported;
  for (size_t at = correct.err.find("] DIVERGE #"); at != std::string::npos;
       at = correct.err.find("] DIVERGE #", at + 1))
    reported +=
        correct.err.substr(correct.err.find(" entry=", at) + std::strlen(" entry="), 10) + ",";
  struct Planted
  {
    const char* code;        // text that only such a function holds
    const char* load;        // its loads
    std::string environment; // the lockstep options of its run
  };
  const Planted planted[] = {
      {"/* The function 0x", "const uint64_t v = RECOMP_KERNEL_LOAD(ea, ", ""},
      {"/* The outer loop 0x", "const uint64_t v = RECOMP_KERNEL_LOAD(ea, ", ""},
      // Strips of either form: with a budget test per iteration, or with one-block iterations
      // whose count holds the budget too.
      {"uint64_t k_left = 65536;", "const uint64_t v = RECOMP_KERNEL_LOAD_RAM(ea, ",
       every + " STATICRECOMP_LOCKSTEP_WHITELIST=" + reported},
  };
  for (const Planted& plant : planted)
  {
    SCOPED_TRACE(plant.code);
    PlantedModule module("bench_mixed.dol");
    std::string& text = module.text;
    ASSERT_FALSE(text.empty());
    int flipped = 0;
    for (size_t code = text.find("/* The "); code != std::string::npos;
         code = text.find("/* The ", code + 1))
    {
      const size_t end = text.find("\n}\n", code);
      // Not a load through the stack pointer: a flipped return address or saved register sends
      // the program elsewhere, where it may run for good (the report comes, the run never ends).
      const auto through_stack = [&text](size_t load)
      {
        const size_t ea = text.rfind("const auto ea = k_r1 + ", load);
        return ea != std::string::npos && ea > text.rfind('{', load);
      };
      size_t load = text.find(plant.load, code);
      while (load < end && through_stack(load))
        load = text.find(plant.load, load + 1);
      const size_t marker = text.find(plant.code, code);
      if (load > end || marker > end)
        continue;
      const size_t assign = text.find("; k_r", load);
      const size_t equals = text.find(" = (uint32_t)v;", assign);
      if (equals > end)
        continue;
      const std::string reg = text.substr(assign + 2, equals - assign - 2);
      text.insert(equals + std::strlen(" = (uint32_t)v;"), fmt::format(" {} ^= 0x100u;", reg));
      ++flipped;
    }
    ASSERT_GT(flipped, 0);
    const ToolRun wrong = module.RunLockstep("", plant.environment);
    EXPECT_NE(wrong.err.find("[lockstep] DIVERGE #1 entry="), std::string::npos) << wrong.err;
  }
}

// Chunks cut into parts of a few instructions each: every way from one part into another
// (falling through, branches forward and back, calls and returns, the exits of kernels and of
// function regions) runs as it does inside one part, under lockstep and to the same results.
class SmallParts : public ::testing::TestWithParam<const char*>
{
};

TEST_P(SmallParts, RunAsOneFunction)
{
  SKIP_WITHOUT_MODULE_FEATURES();
  const std::string program = GetParam();
  PlantedModule module(program + ".dol", "--part-size 4");
  ASSERT_FALSE(module.text.empty());
  size_t parts = 0;
  for (size_t at = module.text.find(" bool ppc_part_"); at != std::string::npos;
       at = module.text.find(" bool ppc_part_", at + 1))
    ++parts;
  EXPECT_GE(parts, 20u);
  const std::string dumps =
      fmt::format("--dump 0x80002000:64 --dump {:#x}:0x10000", ResultAddress(program));
  const ToolRun native = module.RunLockstep(dumps);
  const ToolRun interpreted = PPCRun(fmt::format("{} {}", dumps, module.dol));
  EXPECT_EQ(native.status, 0) << native.err;
  EXPECT_NE(native.err.find(" reports=0 "), std::string::npos) << native.err;
  EXPECT_EQ(native.err.find("[staticrecomp] shutdown: native=0 "), std::string::npos) << native.err;
  EXPECT_EQ(WithoutCount(native.out), WithoutCount(interpreted.out));
}

INSTANTIATE_TEST_SUITE_P(Programs, SmallParts,
                         ::testing::Values("c_program", "bench_mixed", "branch_kernels",
                                           "int_kernels"),
                         [](const auto& info) { return std::string(info.param); });

namespace
{
// A DOL of one text section at 0x80003100 holding these words, entered at its start.
std::vector<u8> DolOfWords(const std::vector<u32>& words)
{
  std::vector<u8> dol(0x100 + 4 * words.size(), 0);
  Common::PutBE32(dol, 0x00, 0x100);
  Common::PutBE32(dol, 0x48, 0x80003100);
  Common::PutBE32(dol, 0x90, static_cast<u32>(4 * words.size()));
  Common::PutBE32(dol, 0xE0, 0x80003100);
  for (size_t i = 0; i < words.size(); ++i)
    Common::PutBE32(dol, 0x100 + 4 * i, words[i]);
  return dol;
}

// A DOL of `words` words, nop but for the word at `changed`.
std::vector<u8> NopDol(u32 words, u32 changed = 0xFFFFFFFF)
{
  std::vector<u32> text(words, 0x60000000);
  if (changed < words)
    text[changed] = 0x38600001;
  return DolOfWords(text);
}

// The module of a DOL, generated and built as the build does; empty when either step failed.
std::string ModuleOf(TestPeer::ScratchDir& scratch, const std::string& dol)
{
  const std::string sources = scratch.File("src");
  bool ok = false;
  TestPeer::Run(fmt::format("{} {} {}", VELMORA_RECOMPILER, dol, sources), &ok);
  const std::string library = scratch.File("module.so");
  return ok && BuildModule(sources, scratch.File("build"), library) ? library : std::string();
}

// The line of ppc-run's standard error that counts the alerts; empty when there is none.
std::string AlertCount(const std::string& err)
{
  const size_t end = err.find(" alert(s) raised\n");
  if (end == std::string::npos)
    return {};
  const size_t line = err.rfind('\n', end) + 1;
  return err.substr(line, end - line);
}
} // namespace

// A rerun rewrites no file; a changed word rewrites only its chunk's file; a shorter input
// removes the chunk files it no longer has.
TEST(ModuleTools, GeneratorRewritesOnlyChangedChunks)
{
  TestPeer::ScratchDir scratch;
  const std::string out = scratch.File("src");
  const auto generate = [&](const std::vector<u8>& dol)
  {
    bool ok = false;
    TestPeer::Run(fmt::format("{} {} {}", VELMORA_RECOMPILER, scratch.Write("in.dol", dol), out),
                  &ok);
    return ok;
  };
  const auto times = [&out]
  {
    std::map<std::string, fs::file_time_type> result;
    for (const auto& entry : fs::directory_iterator(out))
      result[entry.path().filename().string()] = entry.last_write_time();
    return result;
  };
  const auto age = [&out]
  {
    for (const auto& entry : fs::directory_iterator(out))
      fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
  };
  ASSERT_TRUE(generate(NopDol(3 * 4096)));
  age();
  const auto before = times();
  ASSERT_EQ(before.size(), 4u);
  ASSERT_TRUE(generate(NopDol(3 * 4096)));
  EXPECT_EQ(times(), before);

  // Word 5000 lies in the second chunk, [0x80007100, 0x8000B100).
  ASSERT_TRUE(generate(NopDol(3 * 4096, 5000)));
  auto after = times();
  EXPECT_EQ(after.at("chunk_80003100.cpp"), before.at("chunk_80003100.cpp"));
  EXPECT_NE(after.at("chunk_80007100.cpp"), before.at("chunk_80007100.cpp"));
  EXPECT_EQ(after.at("chunk_8000b100.cpp"), before.at("chunk_8000b100.cpp"));
  EXPECT_NE(after.at("module_record.cpp"), before.at("module_record.cpp")); // its hash

  ASSERT_TRUE(generate(NopDol(64)));
  after = times();
  EXPECT_EQ(after.size(), 2u);
  EXPECT_TRUE(after.contains("chunk_80003100.cpp"));
  EXPECT_TRUE(after.contains("module_record.cpp"));
}

// A word that is no instruction is handed to the interpreter wherever native code meets it (in
// straight code, in a counted loop's kernel, in a called function): the static core raises the
// interpreter's alert for it each time, goes on after it, and ends at the trap that follows with
// the interpreter's registers and exception.
TEST(ModuleTools, UnknownWordsRunAsInTheInterpreter)
{
  SKIP_WITHOUT_MODULE_FEATURES();
  constexpr u32 kUnknown = 0x0A2B06ED; // primary opcode 2: no instruction of this processor
  constexpr u32 kTrap = 0x7FE00008;    // tw 31, r0, r0: traps always
  constexpr u32 kHalt = 0x48000000;
  struct Program
  {
    const char* name;
    std::vector<u32> words;
    int alerts;
  };
  const Program programs[] = {
      {"straight code", {0x38600005, kUnknown, 0x38800007, kTrap, kHalt}, 1},
      // li r3, 0; li r4, 10; mtctr r4; loop: addi r3, r3, 1; the word; bdnz loop
      {"a counted loop",
       {0x38600000, 0x3880000A, 0x7C8903A6, 0x38630001, kUnknown, 0x4200FFF8, kTrap, kHalt},
       10},
      // lis r1, 0x8040; bl f; ...; f: stwu r1, -16(r1); li r3, 9; the word; addi r3, r3, 1;
      // addi r1, r1, 16; blr
      {"a called function",
       {0x3C208040, 0x4800000D, kTrap, kHalt, 0x9421FFF0, 0x38600009, kUnknown, 0x38630001,
        0x38210010, 0x4E800020},
       1},
  };
  for (const Program& program : programs)
  {
    SCOPED_TRACE(program.name);
    TestPeer::ScratchDir scratch;
    const std::string dol = scratch.Write("program.dol", DolOfWords(program.words));
    const std::string module = ModuleOf(scratch, dol);
    ASSERT_FALSE(module.empty());
    const ToolRun interpreted = PPCRun(dol);
    const ToolRun native = PPCRun(fmt::format("--core static --module {} {}", module, dol));
    // The alert sets the status, ahead of the exception that follows it.
    EXPECT_EQ(interpreted.status, 4) << interpreted.err;
    EXPECT_EQ(native.status, 4) << native.err;
    EXPECT_NE(interpreted.out.find("stop exception 00000700\n"), std::string::npos);
    EXPECT_EQ(WithoutCount(native.out), WithoutCount(interpreted.out));
    EXPECT_NE(native.err.find("IntCPU: Unknown instruction 0a2b06ed at PC = 800031"),
              std::string::npos)
        << native.err;
    const std::string count = fmt::format("ppc-run: {}", program.alerts);
    EXPECT_EQ(AlertCount(native.err), count) << native.err;
    EXPECT_EQ(AlertCount(interpreted.err), count) << interpreted.err;
    // Alerts past the first few are counted, not shown.
    size_t shown = 0;
    for (size_t at = native.err.find("alert: "); at != std::string::npos;
         at = native.err.find("alert: ", at + 1))
      ++shown;
    EXPECT_EQ(shown, std::min<size_t>(program.alerts, 9)) << native.err;
  }
}

// A module is refused for a DOL other than the one it was generated from, before any of its
// code runs, with the reason: here the DOL with one word changed, as a program's DOL is once
// its source changed and before its module is generated again.
TEST(ModuleTools, PPCRunRefusesAModuleOfAnotherDol)
{
  SKIP_WITHOUT_MODULE_FEATURES();
  TestPeer::ScratchDir scratch;
  std::vector<u32> words(64, 0x60000000);
  words.back() = 0x48000000;
  const std::string built = scratch.Write("built.dol", DolOfWords(words));
  const std::string module = ModuleOf(scratch, built);
  ASSERT_FALSE(module.empty());
  words[10] = 0x38600001;
  const std::string changed = scratch.Write("changed.dol", DolOfWords(words));

  const ToolRun refused = PPCRun(fmt::format("--core static --module {} {}", module, changed));
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find(module + ": the static core refused the module: generated from "
                                      "another executable: 1 of the 1 chunks compared differ "
                                      "from the loaded one (regenerate the module)\n"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.err.find("[staticrecomp] run:"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.out, "");
  const ToolRun own = PPCRun(fmt::format("--core static --module {} {}", module, built));
  EXPECT_EQ(own.status, 0) << own.err;
  EXPECT_NE(own.out.find("stop halted\n"), std::string::npos);

  // One changed chunk of two refuses it too. Were it let run, the guard would take the changed
  // chunk for data the game wrote (its words match the executable it was given) and run the old
  // native code there: r3 would stay 0.
  std::vector<u32> long_words(STATICRECOMP_CHUNK_BYTES / 4 + 64, 0x60000000);
  long_words.back() = 0x48000000;
  const std::string long_built = scratch.Write("long.dol", DolOfWords(long_words));
  const std::string long_module = ModuleOf(scratch, long_built);
  ASSERT_FALSE(long_module.empty());
  long_words[STATICRECOMP_CHUNK_BYTES / 4 + 10] = 0x38600001;
  const std::string patched = scratch.Write("patched.dol", DolOfWords(long_words));
  const ToolRun partly = PPCRun(fmt::format("--core static --module {} {}", long_module, patched));
  EXPECT_EQ(partly.status, 1);
  EXPECT_NE(partly.err.find("generated from another executable: 1 of the 2 chunks compared "
                            "differ from the loaded one (regenerate the module)\n"),
            std::string::npos)
      << partly.err;
  EXPECT_EQ(partly.out, "");
}

TEST(ModuleTools, GeneratorRejectsBadInput)
{
  TestPeer::ScratchDir scratch;
  const std::string truncated = scratch.Write("short.dol", std::vector<u8>(0x40, 0));
  const TestPeer::PeerResult run = TestPeer::RunCommand(
      fmt::format("{} {} {} 2>&1", VELMORA_RECOMPILER, truncated, scratch.File("out")));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("not a usable DOL: file of 64 bytes is shorter than a DOL header"),
            std::string::npos)
      << run.out;
  EXPECT_FALSE(fs::exists(scratch.File("out")));
  const TestPeer::PeerResult usage =
      TestPeer::RunCommand(fmt::format("{} 2>&1", VELMORA_RECOMPILER));
  EXPECT_EQ(usage.status, 1);
  EXPECT_NE(usage.out.find("usage: recompiler"), std::string::npos);
  for (const char* size : {"0", "4097", "12x", "-1"})
  {
    const TestPeer::PeerResult bad =
        TestPeer::RunCommand(fmt::format("{} --part-size {} {}sum_loop.dol {} 2>&1",
                                         VELMORA_RECOMPILER, size, kGuestDir, scratch.File("out")));
    EXPECT_EQ(bad.status, 1) << size;
    EXPECT_NE(
        bad.out.find(fmt::format("the part size must be 1 to 4096 instructions, not '{}'", size)),
        std::string::npos)
        << bad.out;
  }
  EXPECT_FALSE(fs::exists(scratch.File("out")));
}

namespace
{
// A module generated and built from a DOL of these words at 0x80003100, loaded into the test.
// A kernel's text without the charges in front of its branches' ways out, for tests of where
// those branches go.
std::string WithoutCharges(const std::string& source)
{
  std::string out;
  constexpr std::string_view kCharge = "k_cycles -= ";
  size_t from = 0;
  for (size_t at = source.find(kCharge); at != std::string::npos; at = source.find(kCharge, from))
  {
    size_t end = at + kCharge.size();
    while (end < source.size() && source[end] >= '0' && source[end] <= '9')
      ++end;
    out.append(source, from, at - from);
    from = at + kCharge.size();
    if (source.compare(end, 2, "; ") == 0)
      from = end + 2;
    else
      out += kCharge;
  }
  out.append(source, from);
  return out;
}

class WordsModule
{
public:
  explicit WordsModule(const std::vector<u32>& words)
  {
    const std::vector<u8> dol = DolOfWords(words);
    bool ok = false;
    const std::string sources = m_scratch.File("src");
    TestPeer::Run(
        fmt::format("{} {} {}", VELMORA_RECOMPILER, m_scratch.Write("in.dol", dol), sources), &ok);
    const std::string library = m_scratch.File("words.so");
    // The words run on a bare context, with no runtime to complete a guarded access that
    // faults: the module takes the checked forms.
    if (!ok || !BuildModule(sources, m_scratch.File("build"), library, "-DRECOMP_CHECKED_MEMORY"))
      return;
    std::ifstream in(sources + "/chunk_80003100.cpp");
    m_source.assign(std::istreambuf_iterator<char>(in), {});
    m_handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr)
      return;
    using GetModule = const StaticRecompModuleDescriptor* (*)();
    const auto get = reinterpret_cast<GetModule>(dlsym(m_handle, STATICRECOMP_GET_MODULE_EXPORT));
    m_record = get != nullptr ? get() : nullptr;
  }
  ~WordsModule()
  {
    if (m_handle != nullptr)
      dlclose(m_handle);
  }
  WordsModule(const WordsModule&) = delete;
  WordsModule& operator=(const WordsModule&) = delete;

  const StaticRecompModuleDescriptor* Record() const { return m_record; }
  const std::string& Source() const { return m_source; }
  void SetJournal(StaticRecompJournalFn fn, void* user) const
  {
    const auto set = reinterpret_cast<StaticRecompSetJournalFn>(
        dlsym(m_handle, STATICRECOMP_SET_JOURNAL_EXPORT));
    ASSERT_NE(set, nullptr);
    set(fn, user);
  }

private:
  TestPeer::ScratchDir m_scratch;
  std::string m_source;
  void* m_handle = nullptr;
  const StaticRecompModuleDescriptor* m_record = nullptr;
};

} // namespace

// The charge of the block that begins at address in a chunk's source.
u64 BlockCharge(const std::string& source, u32 address)
{
  const std::string label = fmt::format("L_{:08X}:", address);
  const size_t at = source.find(label);
  const size_t charge = source.find("ctx->cycle_counter -= ", at);
  if (at == std::string::npos || charge == std::string::npos)
    return 0;
  return std::stoull(source.substr(charge + 22));
}

// What the blocks that begin at the keys cost, run the values' times each.
u64 ChargeOfRuns(const std::string& source, const std::map<u32, u64>& runs)
{
  u64 total = 0;
  for (const auto& [block, count] : runs)
  {
    const u64 charge = BlockCharge(source, block);
    EXPECT_GT(charge, 0u) << fmt::format("{:08X}", block);
    total += count * charge;
  }
  return total;
}

// Dispatches of `budget` cycles each from ctx.pc until the program leaves at 0x100: each ends
// there or with its budget used up, past the limit by no more than the blocks between two budget
// tests cost (`overrun`). The cycles they charged together.
u64 DispatchUntilExit(const WordsModule& module, CPUState& ctx, s64 budget, s64 overrun)
{
  constexpr s64 kLimit = -4096;
  u64 charged = 0;
  for (int i = 0; i < 100000 && ctx.pc != 0x100; ++i)
  {
    ctx.cycle_counter = budget;
    if (!module.Record()->execute(&ctx, ctx.pc))
    {
      ADD_FAILURE() << fmt::format("execute failed at {:08X}", ctx.pc);
      break;
    }
    charged += static_cast<u64>(budget - ctx.cycle_counter);
    if ((ctx.pc != 0x100 && ctx.cycle_counter > kLimit) || ctx.cycle_counter < kLimit - overrun)
    {
      ADD_FAILURE() << fmt::format("dispatch ended at {:08X} with {}", ctx.pc, ctx.cycle_counter);
      break;
    }
  }
  return charged;
}

// What a budget test after each iteration gives a loop entered with budget: the iterations it
// runs (at least one, the one whose test ends it) and the budget left.
struct BudgetedRun
{
  u32 iterations = 0;
  s64 left = 0;
};
BudgetedRun RunWhileBudgetLasts(s64 budget, s64 charge, s64 limit)
{
  BudgetedRun run{0, budget};
  do
  {
    run.left -= charge;
    ++run.iterations;
  } while (run.left > limit);
  return run;
}

int s_slow_reads = 0;

// A loop whose head loads through a pointer that runs off the end of RAM: its kernel serves the
// RAM words itself and hands each load past the end to the chunk's code, which calls read_fn.
// The sum is right, and every block is charged once for each time it runs.
TEST(ModuleTools, LoopKernelHandsSlowLoadsBackAndChargesEachBlockOnce)
{
  SKIP_WITHOUT_MODULE_FEATURES();
  // li r3,0; li r5,300; mtctr r5; H: lwz r6,0(r4); add r3,r3,r6; addi r4,r4,4; bdnz H; ba 0x100
  const WordsModule module({0x38600000, 0x38A0012C, 0x7CA903A6, 0x80C40000, 0x7C633214, 0x38840004,
                            0x4200FFF4, 0x48000102});
  ASSERT_NE(module.Record(), nullptr);
  ASSERT_NE(module.Source().find("ppc_loop_8000310c("), std::string::npos);

  std::vector<u8> ram(0x1000, 0);
  for (u32 i = 0; i < ram.size(); i += 4)
    ram[i + 3] = static_cast<u8>(i / 4);
  CPUState ctx{};
  ctx.ram_base = ram.data();
  ctx.ram_size = static_cast<u32>(ram.size());
  ctx.msr = 0x2000;
  s_slow_reads = 0;
  ctx.read_fn = [](CPUState*, u32 ea, u8 size) -> u64
  {
    ++s_slow_reads;
    return size == 4 ? ea & 0xFF : 0;
  };
  ctx.gpr[4] = 0x80000F00; // 64 words in RAM, then 236 past its end
  ctx.pc = 0x80003100;
  u64 charged = 0;
  for (int i = 0; i < 10000 && ctx.pc != 0x100; ++i)
  {
    ctx.cycle_counter = 0;
    ASSERT_TRUE(module.Record()->execute(&ctx, ctx.pc));
    charged += static_cast<u64>(-ctx.cycle_counter);
  }

  u32 sum = 0;
  for (u32 i = 0; i < 300; ++i)
  {
    const u32 offset = 0xF00 + 4 * i;
    sum += offset < 0x1000 ? (offset / 4) & 0xFF : (0x80000000u + offset) & 0xFF;
  }
  EXPECT_EQ(ctx.pc, 0x100u);
  EXPECT_EQ(ctx.gpr[3], sum);
  EXPECT_EQ(ctx.gpr[4], 0x80000F00u + 4 * 300);
  EXPECT_EQ(ctx.ctr, 0u);
  EXPECT_EQ(s_slow_reads, 236);
  const u64 setup = BlockCharge(module.Source(), 0x80003100);
  const u64 loop = BlockCharge(module.Source(), 0x8000310C);
  const u64 leave = BlockCharge(module.Source(), 0x8000311C);
  ASSERT_GT(setup * loop * leave, 0u);
  EXPECT_EQ(charged, setup + 300 * loop + leave);
}

namespace
{
// Guest memory for kernels run on a bare context: 4 KiB of RAM, and everything else through
// the callbacks, which remember what was written and count each call.
struct BareMemory
{
  std::vector<u8> ram = std::vector<u8>(0x1000, 0);
  std::map<u32, u32> outside;
  int reads_outside = 0;
  int writes_outside = 0;
  // RAM's bytes as the write journal first heard of them, by offset.
  std::map<u32, u8> journaled;

  static void Journal(u32 offset, u32 size, void* user)
  {
    auto* self = static_cast<BareMemory*>(user);
    for (u32 o = offset; o < offset + size && o < self->ram.size(); ++o)
      self->journaled.try_emplace(o, self->ram[o]);
  }

  u32* RamWord(u32 ea)
  {
    const u32 offset = (ea & 0xBFFFFFFFu) ^ 0x80000000u;
    return offset + 4 <= ram.size() ? reinterpret_cast<u32*>(&ram[offset]) : nullptr;
  }
  u32 Read(u32 ea)
  {
    if (const u32* word = RamWord(ea))
      return __builtin_bswap32(*word);
    ++reads_outside;
    const auto it = outside.find(ea);
    return it != outside.end() ? it->second : ea * 2654435761u;
  }
  void Write(u32 ea, u32 value)
  {
    if (u32* word = RamWord(ea))
    {
      *word = __builtin_bswap32(value);
      return;
    }
    ++writes_outside;
    outside[ea] = value;
  }
  u8 ReadByte(u32 ea)
  {
    const u32 offset = (ea & 0xBFFFFFFFu) ^ 0x80000000u;
    if (offset < ram.size())
      return ram[offset];
    ++reads_outside;
    const auto it = outside.find(ea);
    return it != outside.end() ? static_cast<u8>(it->second) : 0;
  }
  void WriteByte(u32 ea, u8 value)
  {
    const u32 offset = (ea & 0xBFFFFFFFu) ^ 0x80000000u;
    if (offset < ram.size())
    {
      ram[offset] = value;
      return;
    }
    ++writes_outside;
    outside[ea] = value;
  }
};

BareMemory* s_memory = nullptr;

void AttachMemory(CPUState& ctx, BareMemory& memory)
{
  s_memory = &memory;
  ctx.ram_base = memory.ram.data();
  ctx.ram_size = static_cast<u32>(memory.ram.size());
  ctx.msr = 0x2000;
  ctx.read_fn = [](CPUState*, u32 ea, u8 size) -> u64 {
    return size == 4 ? s_memory->Read(ea) : size == 1 ? s_memory->ReadByte(ea) : 0;
  };
  ctx.write_fn = [](CPUState*, u32 ea, u64 value, u8 size)
  {
    if (size == 4)
      s_memory->Write(ea, static_cast<u32>(value));
    else if (size == 1)
      s_memory->WriteByte(ea, static_cast<u8>(value));
  };
}

// RAM filled with a byte pattern that no two neighbouring words share.
void FillRam(BareMemory& memory)
{
  for (u32 i = 0; i < memory.ram.size(); ++i)
    memory.ram[i] = static_cast<u8>(i * 7 + 1);
}

// Dispatches from ctx.pc, each dispatch with the budget, until the program reaches 0x100.
void RunToTheEnd(const WordsModule& module, CPUState& ctx, s64 budget)
{
  for (int i = 0; i < 10000 && ctx.pc != 0x100; ++i)
  {
    ctx.cycle_counter = budget;
    ASSERT_TRUE(module.Record()->execute(&ctx, ctx.pc));
  }
  ASSERT_EQ(ctx.pc, 0x100u);
}

// Dispatches of `budget` cycles each from ctx.pc until the program leaves at 0x100 (as
// DispatchUntilExit), for a program that runs the blocks `runs` counts (by their first words):
// memory ends as `expected` does and each block is charged once each time it runs. False when
// the program did not leave.
bool DispatchLikeTheReference(const WordsModule& module, CPUState& ctx, s64 budget,
                              const std::map<u32, u64>& runs, BareMemory& memory,
                              BareMemory& expected)
{
  std::map<u32, u64> once = runs;
  for (auto& [block, count] : once)
    count = 1;
  const u64 charged =
      DispatchUntilExit(module, ctx, budget, static_cast<s64>(ChargeOfRuns(module.Source(), once)));
  if (ctx.pc != 0x100u)
  {
    ADD_FAILURE() << fmt::format("left at {:08X}", ctx.pc);
    return false;
  }
  EXPECT_EQ(memory.ram, expected.ram);
  EXPECT_EQ(memory.outside, expected.outside);
  EXPECT_EQ(memory.reads_outside, expected.reads_outside);
  EXPECT_EQ(memory.writes_outside, expected.writes_outside);
  EXPECT_EQ(charged, ChargeOfRuns(module.Source(), runs));
  return true;
}

// A case of a program over an array in memory: where it begins, its length, and the budget of
// each dispatch.
struct ArrayCase
{
  const char* what;
  u32 at, count;
  s64 budget;
};

// Dispatches from pc, with a budget of 1000 cycles each time, until the loops' common exit.
void RunToExit(const WordsModule& module, CPUState& ctx, u32 pc)
{
  ctx.pc = pc;
  for (int i = 0; i < 100 && ctx.pc != 0x100; ++i)
  {
    ctx.cycle_counter = 1000;
    ASSERT_TRUE(module.Record()->execute(&ctx, ctx.pc));
  }
  ASSERT_EQ(ctx.pc, 0x100u);
}

// Loops, each returning to 0x100: a copy with a running sum through update forms (A),
// descending loads before (B) and after (E) the pointer steps, loads through a masked index in
// a loop closed by a compare (C), and words stored and loaded again on the stack, once through
// another base that may name them (D). F adds to a register and then to an FPR. G fills bytes
// while a pointer is below a limit, the test at its head. H adds a count to a stack word and
// stores the count through a pointer that may run over that word. I sums doubles loaded through
// an update form. J adds two FPRs and then the sum to itself. K copies a zero-terminated string
// through update forms (no count bounds it: its entry-tested body runs in strips). L stores a
// byte at r4 plus an index that steps by r5 while it is not above r6 (a sieve's marking loop: the
// step is a register, of either sign). M scans bytes after r8 up to r4 and leaves at a zero byte
// once r6, which grows by 2 a byte, is not above r7, counting zero bytes in r3: a loop with two
// branches back to its head. Both run in strips. O walks a table of word indices after r4 and
// sums the words they name after r8: the scaled index may be any word, so only the table's
// loads have a span to test at entry.
const std::vector<u32> kKernelLoops = {
    0x7CA903A6, 0x84C40004, 0x7C633214, 0x94670004, 0x4200FFF4, 0x48000102, // A 0x80003100
    0x7CA903A6, 0x80C4FFFC, 0x3884FFFC, 0x7C633214, 0x4200FFF4, 0x48000102, // B 0x80003118
    0x546915BA, 0x7CC8482E, 0x7D4A3214, 0x38630001, 0x7C032800, 0x4180FFEC, // C 0x80003130
    0x48000102,                                                             //
    0x7CA903A6, 0x90810008, 0x90A1000C, 0x38840001, 0x81010008, 0x90C70000, // D 0x8000314C
    0xC8210008, 0x90A10010, 0x90810014, 0xC8410010, 0x7C634214, 0x4200FFD8, //
    0x48000102,                                                             //
    0x7CA903A6, 0x3884FFFC, 0x80C40000, 0x7C633214, 0x4200FFF4, 0x48000102, // E 0x80003180
    0x7CA903A6, 0x38630001, 0xFC21102A, 0x4200FFF8, 0x48000102,             // F 0x80003198
    0x7C032040, 0x40800010, 0x98C30000, 0x38630001, 0x4BFFFFF0, 0x48000102, // G 0x800031AC
    0x7CA903A6, 0x80C10008, 0x7CC61A14, 0x90C10008, 0x94670004, 0x38630001, // H 0x800031C4
    0x4200FFEC, 0x48000102,                                                 //
    0x7CA903A6, 0xCC440008, 0xFC21102A, 0x4200FFF8, 0x48000102,             // I 0x800031E4
    0x7CA903A6, 0xFC61102A, 0xFC83182A, 0x4200FFF8, 0x48000102,             // J 0x800031F8
    0x8D230001, 0x5527063E, 0x9D240001, 0x2C070000, 0x4082FFF0, 0x48000102, // K 0x8000320C
    0x7CE321AE, 0x7C632A14, 0x7C033040, 0x4081FFF4, 0x48000102,             // L 0x80003224
    0x7C082040, 0x38C60002, 0x4182001C, 0x8CA80001, 0x2C050000, 0x4082FFEC, // M 0x80003238
    0x7C063840, 0x38630001, 0x4181FFE0, 0x48000102,                         //
    0x7CA903A6, 0x7CE321AE, 0x3863FFF0, 0x4200FFF8, 0x48000102,             // N 0x80003260
    0x7CA903A6, 0x84C40004, 0x54C9103A, 0x7D48482E, 0x7C635214, 0x4200FFF0, // O 0x80003274
    0x48000102,                                                             //
};

struct KernelCase
{
  const char* what;
  char loop;
  u32 r1, r3, r4, r5, r6, r7, r8;
  s64 budget = 0; // each dispatch's cycle counter at entry
};

// The loops' meaning, on BareMemory.
void RunReference(const KernelCase& c, BareMemory& m, u32 gpr[32], u64 f[32])
{
  gpr[1] = c.r1, gpr[3] = c.r3, gpr[4] = c.r4, gpr[5] = c.r5, gpr[6] = c.r6, gpr[7] = c.r7,
  gpr[8] = c.r8;
  const auto pair = [&m](u32 ea) { return (u64{m.Read(ea)} << 32) | m.Read(ea + 4); };
  switch (c.loop)
  {
  case 'A':
    for (u32 k = 0; k < c.r5; ++k)
    {
      gpr[4] += 4;
      gpr[6] = m.Read(gpr[4]);
      gpr[3] += gpr[6];
      gpr[7] += 4;
      m.Write(gpr[7], gpr[3]);
    }
    break;
  case 'B':
    for (u32 k = 0; k < c.r5; ++k)
    {
      gpr[6] = m.Read(gpr[4] - 4);
      gpr[4] -= 4;
      gpr[3] += gpr[6];
    }
    break;
  case 'G':
    for (; gpr[3] < gpr[4]; ++gpr[3])
      m.WriteByte(gpr[3], static_cast<u8>(gpr[6]));
    break;
  case 'H':
    for (u32 k = 0; k < c.r5; ++k)
    {
      gpr[6] = m.Read(gpr[1] + 8) + gpr[3];
      m.Write(gpr[1] + 8, gpr[6]);
      gpr[7] += 4;
      m.Write(gpr[7], gpr[3]);
      gpr[3] += 1;
    }
    break;
  case 'K':
    do
    {
      gpr[3] += 1;
      gpr[9] = m.ReadByte(gpr[3]);
      gpr[7] = gpr[9];
      gpr[4] += 1;
      m.WriteByte(gpr[4], static_cast<u8>(gpr[9]));
    } while (gpr[7] != 0);
    break;
  case 'L':
    do
    {
      m.WriteByte(gpr[3] + gpr[4], static_cast<u8>(gpr[7]));
      gpr[3] += gpr[5];
    } while (gpr[3] <= gpr[6]);
    break;
  case 'M':
    for (;;)
    {
      const bool end = gpr[8] == gpr[4];
      gpr[6] += 2;
      if (end)
        break;
      gpr[8] += 1;
      gpr[5] = m.ReadByte(gpr[8]);
      if (gpr[5] != 0)
        continue;
      gpr[3] += 1;
      if (gpr[6] <= gpr[7])
        break;
    }
    break;
  case 'N':
    for (u32 k = 0; k < c.r5; ++k)
    {
      m.WriteByte(gpr[3] + gpr[4], static_cast<u8>(gpr[7]));
      gpr[3] -= 16;
    }
    break;
  case 'E':
    for (u32 k = 0; k < c.r5; ++k)
    {
      gpr[4] -= 4;
      gpr[6] = m.Read(gpr[4]);
      gpr[3] += gpr[6];
    }
    break;
  case 'O':
    for (u32 k = 0; k < c.r5; ++k)
    {
      gpr[4] += 4;
      gpr[6] = m.Read(gpr[4]);
      gpr[9] = gpr[6] << 2;
      gpr[10] = m.Read(gpr[8] + gpr[9]);
      gpr[3] += gpr[10];
    }
    break;
  case 'C':
    do
    {
      gpr[9] = (gpr[3] << 2) & 0x3FC;
      gpr[6] = m.Read(gpr[8] + gpr[9]);
      gpr[10] += gpr[6];
      gpr[3] += 1;
    } while (static_cast<s32>(gpr[3]) < static_cast<s32>(gpr[5]));
    break;
  default:
    for (u32 k = 0; k < c.r5; ++k)
    {
      m.Write(gpr[1] + 8, gpr[4]);
      m.Write(gpr[1] + 12, gpr[5]);
      gpr[4] += 1;
      gpr[8] = m.Read(gpr[1] + 8);
      m.Write(gpr[7], gpr[6]);
      f[1] = pair(gpr[1] + 8);
      m.Write(gpr[1] + 16, gpr[5]);
      m.Write(gpr[1] + 20, gpr[4]);
      f[2] = pair(gpr[1] + 16);
      gpr[3] += gpr[8];
    }
    break;
  }
}
} // namespace

// Kernels test at entry whether all their accesses stay in RAM and then run without testing
// each one; otherwise each access is tested and the ones outside RAM go to the callbacks. Words
// stored on the stack reach the loads that read them again, unless another store intervenes.
// Every run ends as the loop's meaning says, with a callback call for each access outside RAM.
TEST(ModuleTools, LoopKernelsTestTheirAccessesAtEntryAndForwardStoredWords)
{
  SKIP_WITHOUT_MODULE_FEATURES();
  const WordsModule module(kKernelLoops);
  ASSERT_NE(module.Record(), nullptr);
  for (const char* test :
       {"goto V_80003104;", "goto V_8000311C;", "goto V_80003130;", "goto V_80003150;",
        "goto V_80003184;", "goto V_800031AC;", "k_f2 = (((uint64_t)k_s", "k_m800031C8 = k_r6;",
        "--k_left != 0) goto V_8000320C;", "--k_left != 0) goto V_80003224;",
        "--k_left != 0) goto V_80003238;",
        // The descending loads' pointer in 64 bits, its displacement signed.
        "uint64_t k_r4{ctx->gpr[4]};", "k_r4 + (-4)",
        // The stepped fill's index in 64 bits, stepping by its step's signed value.
        "uint64_t k_r3{ctx->gpr[3]};", "k_r3 = k_r3 + (uint64_t)(int64_t)(int32_t)k_r5;",
        // The doubled sum's operands are known finite: its result has no test.
        "recomp_fast_finite_value(&k_fpscr, RECOMP_FAST_ADD, 0, k_f3.v, k_f3.v",
        // The sum's body tests non-IEEE mode and the loads' alignment once.
        "(k_fpscr & PPC_FPSCR_NI) == 0 && (((int64_t)k_r4 + 8ll) & 3) == 0) { "
        "ppc_loop_800031e8_v(ctx); return; }",
        // The table walk's body runs when its table lies in RAM.
        "ppc_loop_80003278_v(ctx); return; }"})
    EXPECT_NE(module.Source().find(test), std::string::npos) << test;
  // No entry test asks for a span that no RAM can hold (the table walk's scaled index).
  EXPECT_EQ(module.Source().find("4294967292ll, 4u)"), std::string::npos);

  const KernelCase cases[] = {
      {"copy in RAM", 'A', 0, 0, 0x80000100, 64, 0, 0x80000800, 0},
      {"copy storing past the end of RAM", 'A', 0, 0, 0x80000100, 64, 0, 0x80000F80, 0},
      {"copy loading through the uncached mirror", 'A', 0, 7, 0xC0000F00, 32, 0, 0x80000100, 0},
      {"copy loading from below RAM", 'A', 0, 0, 0x7FFFFFE0, 16, 0, 0x80000100, 0},
      {"descending loads in RAM", 'B', 0, 0, 0x80000800, 64, 0, 0, 0},
      {"descending loads across RAM's start", 'B', 0, 0, 0x80000020, 16, 0, 0, 0},
      {"stepped loads in RAM", 'E', 0, 0, 0x80000800, 64, 0, 0, 0},
      {"stepped loads ending below RAM", 'E', 0, 0, 0x8000003C, 16, 0, 0, 0},
      {"fill in RAM", 'G', 0, 0x80000100, 0x80000180, 0, 0xAB, 0, 0},
      {"fill one byte past the end of RAM", 'G', 0, 0x80000FF0, 0x80001001, 0, 0xAB, 0, 0},
      {"fill of nothing", 'G', 0, 0x80000200, 0x80000100, 0, 0xAB, 0, 0},
      {"stack word apart from the stores", 'H', 0x80000400, 1, 0, 20, 0, 0x80000800, 0},
      {"stack word run over by the stores", 'H', 0x80000400, 1, 0, 20, 0, 0x80000400, 0},
      {"masked index in RAM", 'C', 0, 0, 0, 300, 0, 0, 0x80000000},
      {"masked index past the end of RAM", 'C', 0, 0, 0, 300, 0, 0, 0x80000E00},
      {"stack words, another base naming one", 'D', 0x80000400, 0, 0x11110000, 3, 0x33330000,
       0x80000408, 0},
      {"stack words, another base elsewhere", 'D', 0x80000400, 0, 0x11110000, 3, 0x33330000,
       0x80000800, 0},
      {"stack words, another base outside RAM", 'D', 0x80000400, 0, 0x11110000, 3, 0x33330000,
       0x00001000, 0},
      // The string's length in r5.
      {"string copy in RAM", 'K', 0, 0x800000FF, 0x800007FF, 20, 0, 0, 0},
      {"string copy of the empty string", 'K', 0, 0x800000FF, 0x800007FF, 0, 0, 0, 0},
      {"string copy over three strips", 'K', 0, 0x800000FF, 0x800007FF, 600, 0, 0, 0},
      {"string copy whose later strip runs past the end of RAM", 'K', 0, 0x80000DFF, 0x800000FF,
       0x200, 0, 0, 0},
      {"string copy reading from past the end of RAM", 'K', 0, 0x80000FEF, 0x800000FF, 0x10, 0, 0,
       0},
      {"string copy storing past the end of RAM", 'K', 0, 0x800000FF, 0x80000F7F, 200, 0, 0, 0},
      {"stepped fill in RAM over two strips", 'L', 0, 0x10, 0x80000100, 3, 0x400, 0xAB, 0},
      {"stepped fill with a negative step, until the index wraps", 'L', 0, 0x300, 0x80000100,
       0xFFFFFFF0, 0x400, 0xAB, 0},
      {"stepped fill with a negative step, in RAM until the index wraps", 'L', 0, 0x800, 0x80000000,
       0xFFFFFFF8, 0x2000, 0xAB, 0},
      {"stepped fill whose strip would leave RAM", 'L', 0, 0, 0x80000000, 0x100, 0xC00, 0xAB, 0},
      // With budget for the whole loop: a strip as long as the loop runs where its bytes lie in
      // RAM, to the last byte; else one of 4096 that ends there, the last byte past it left to
      // the chunk's code.
      {"stepped fill to the last byte of RAM, in one strip", 'L', 0, 0, 0x80000000, 1, 0xFFF, 0xAB,
       0, 1000000},
      {"stepped fill one byte past the end of RAM", 'L', 0, 0, 0x80000000, 1, 0x1000, 0xAB, 0,
       1000000},
      {"stepped fill ending one byte short of RAM's end", 'L', 0, 0x20, 0x80000000, 3, 0xFFC, 0xAB,
       0, 1000000},
      {"stepped fill storing past the end of RAM", 'L', 0, 0x10, 0x80000F00, 0x20, 0x200, 0xAB, 0},
      {"stepped fill through the uncached mirror", 'L', 0, 0x10, 0xC0000100, 5, 0x300, 0xAB, 0},
      // Every seventh byte after r8 is zero.
      {"scan leaving at the first zero byte", 'M', 0, 0, 0x80000400, 0, 4, 100, 0x80000100},
      {"scan over three strips to its end", 'M', 0, 0, 0x80000358, 0, 4, 0, 0x80000100},
      {"scan of nothing", 'M', 0, 0, 0x80000100, 0, 4, 0, 0x80000100},
      {"scan reading past the end of RAM", 'M', 0, 0, 0x80001040, 0, 4, 0, 0x80000F00},
      {"counted fill whose index steps down through zero", 'N', 0, 0x20, 0x80000FD0, 6, 0, 0xAB, 0},
      // The table after r4 holds r5 indices below 64.
      {"table walk in RAM", 'O', 0, 0, 0x80000100, 32, 0, 0, 0x80000800},
      {"table walk whose words lie past the end of RAM", 'O', 0, 0, 0x80000100, 32, 0, 0,
       0x80000F80},
      {"table walk whose table runs past the end of RAM", 'O', 0, 0, 0x80000F80, 40, 0, 0,
       0x80000800},
  };
  const std::map<char, u32> starts = {{'A', 0x80003100}, {'B', 0x80003118}, {'C', 0x80003130},
                                      {'D', 0x8000314C}, {'E', 0x80003180}, {'G', 0x800031AC},
                                      {'H', 0x800031C4}, {'K', 0x8000320C}, {'L', 0x80003224},
                                      {'M', 0x80003238}, {'N', 0x80003260}, {'O', 0x80003274}};
  // Each case twice: without a write journal and with one.
  for (size_t run = 0; run < 2 * std::size(cases); ++run)
  {
    const KernelCase& c = cases[run / 2];
    const bool journal = run % 2 == 1;
    SCOPED_TRACE(c.what);
    SCOPED_TRACE(journal ? "with a write journal" : "");
    BareMemory expected_memory, memory;
    for (u32 i = 0; i < memory.ram.size(); i += 4)
    {
      expected_memory.Write(0x80000000 + i, i * 0x01000193u);
      memory.Write(0x80000000 + i, i * 0x01000193u);
    }
    // A string of r5 letters after r3, its terminator in RAM or else the first byte outside.
    for (u32 i = 1; c.loop == 'K' && i <= c.r5 + 1 && c.r3 + i < 0x80001000; ++i)
    {
      const u8 letter = i <= c.r5 ? static_cast<u8>('a' + i % 26) : 0;
      expected_memory.WriteByte(c.r3 + i, letter);
      memory.WriteByte(c.r3 + i, letter);
    }
    for (u32 i = 1; c.loop == 'O' && i <= c.r5 && c.r4 + 4 * i < 0x80001000; ++i)
    {
      expected_memory.Write(c.r4 + 4 * i, i * 5 % 64);
      memory.Write(c.r4 + 4 * i, i * 5 % 64);
    }
    for (u32 i = 1; c.loop == 'M' && c.r8 + i < 0x80001000; ++i)
    {
      const u8 byte = i % 7 == 0 ? 0 : static_cast<u8>('a' + i % 26);
      expected_memory.WriteByte(c.r8 + i, byte);
      memory.WriteByte(c.r8 + i, byte);
    }
    memory.reads_outside = memory.writes_outside = 0;
    u32 gpr[32] = {};
    u64 f[32] = {};
    RunReference(c, expected_memory, gpr, f);

    CPUState ctx{};
    AttachMemory(ctx, memory);
    ctx.gpr[1] = c.r1, ctx.gpr[3] = c.r3, ctx.gpr[4] = c.r4, ctx.gpr[5] = c.r5, ctx.gpr[6] = c.r6,
    ctx.gpr[7] = c.r7, ctx.gpr[8] = c.r8;
    ctx.pc = starts.at(c.loop);
    const std::vector<u8> before = memory.ram;
    module.SetJournal(journal ? &BareMemory::Journal : nullptr, &memory);
    for (int i = 0; i < 10000 && ctx.pc != 0x100; ++i)
    {
      ctx.cycle_counter = c.budget;
      ASSERT_TRUE(module.Record()->execute(&ctx, ctx.pc));
    }
    module.SetJournal(nullptr, nullptr);
    ASSERT_EQ(ctx.pc, 0x100u);
    // The journal heard of every changed byte before it changed.
    for (u32 o = 0; journal && o < before.size(); ++o)
    {
      const auto it = memory.journaled.find(o);
      if (memory.ram[o] != before[o])
      {
        ASSERT_NE(it, memory.journaled.end()) << "offset " << o;
      }
      if (it != memory.journaled.end())
      {
        ASSERT_EQ(it->second, before[o]) << "offset " << o;
      }
    }
    for (u32 r = 0; r < 32; ++r)
      EXPECT_EQ(ctx.gpr[r], gpr[r]) << "r" << r;
    EXPECT_EQ(ctx.ps0[1], f[1]);
    EXPECT_EQ(ctx.ps0[2], f[2]);
    EXPECT_EQ(memory.ram, expected_memory.ram);
    EXPECT_EQ(memory.outside, expected_memory.outside);
    EXPECT_EQ(memory.reads_outside, expected_memory.reads_outside);
    EXPECT_EQ(memory.writes_outside, expected_memory.writes_outside);
  }

  // A dispatch into the stack words' kernel with its accesses in RAM runs whole iterations
  // until the budget is used up, as the test after each iteration would have it, and ends at
  // the head: with budget for many, for one, and with none left at entry (exactly spent, short
  // of one charge, long spent), which still runs the one iteration whose test ends it.
  {
    const s64 charge = static_cast<s64>(BlockCharge(module.Source(), 0x80003150));
    ASSERT_GT(charge, 0);
    constexpr s64 limit = -4096;
    for (const s64 budget : {s64{5}, limit + 1, limit, limit - charge + 1, limit - 1000})
    {
      SCOPED_TRACE(budget);
      BareMemory memory;
      CPUState ctx{};
      AttachMemory(ctx, memory);
      ctx.gpr[1] = 0x80000400;
      ctx.gpr[7] = 0x80000800;
      ctx.ctr = 100000;
      ctx.cycle_counter = budget;
      ctx.pc = 0x80003150;
      ASSERT_TRUE(module.Record()->execute(&ctx, ctx.pc));
      const auto [iterations, left] = RunWhileBudgetLasts(budget, charge, limit);
      EXPECT_EQ(ctx.pc, 0x80003150u);
      EXPECT_EQ(100000 - ctx.ctr, iterations);
      EXPECT_EQ(ctx.cycle_counter, left);
      EXPECT_EQ(ctx.gpr[4], iterations);
    }
  }

  // A strip counts in one number what the strip and the budget allow: a dispatch leaves at the
  // head after the iterations that a budget test after each iteration would run, with budget for
  // fewer iterations than a strip, for exactly one, and for more (the next strip goes on where
  // the last one ended). The string copy's body is one block; the scan's strips count iterations
  // that run every block, and over bytes that are never zero each of its iterations runs the
  // first two. Both step a pointer from start by 1 and another register by other_step; from
  // RAM's first byte the scan's strips are 4,096 long, which the budget cuts.
  struct StripCase
  {
    const char* what;
    u32 head;
    std::vector<u32> blocks; // the blocks each iteration runs
    u32 pointer, start, other, other_start, other_step, end_reg, end;
  };
  const StripCase strip_cases[] = {
      {"string copy", 0x8000320C, {0x8000320C}, 3, 0x800000FF, 4, 0x800007FF, 1, 0, 0},
      {"scan", 0x80003238, {0x80003238, 0x80003244}, 8, 0x800000FF, 6, 0, 2, 4, 0x80000800},
      {"long scan", 0x80003238, {0x80003238, 0x80003244}, 8, 0x7FFFFFFF, 6, 0, 2, 4, 0x80000F00},
  };
  for (const StripCase& strip : strip_cases)
  {
    SCOPED_TRACE(strip.what);
    s64 charge = 0;
    for (u32 block : strip.blocks)
      charge += static_cast<s64>(BlockCharge(module.Source(), block));
    ASSERT_GT(charge, 0);
    constexpr s64 limit = -4096;
    for (const s64 budget : {limit + 1, limit + charge, limit + charge + 1, limit + 256 * charge,
                             limit + 256 * charge + 1, limit + 500 * charge + 2})
    {
      SCOPED_TRACE(budget);
      BareMemory memory;
      for (u32 i = 1; i <= 600; ++i)
        memory.WriteByte(strip.start + i, static_cast<u8>('a' + i % 26));
      CPUState ctx{};
      AttachMemory(ctx, memory);
      ctx.gpr[strip.pointer] = strip.start;
      ctx.gpr[strip.other] = strip.other_start;
      ctx.gpr[strip.end_reg] = strip.end;
      ctx.cycle_counter = budget;
      ctx.pc = strip.head;
      ASSERT_TRUE(module.Record()->execute(&ctx, ctx.pc));
      const auto [iterations, left] = RunWhileBudgetLasts(budget, charge, limit);
      EXPECT_EQ(ctx.pc, strip.head);
      EXPECT_EQ(ctx.gpr[strip.pointer] - strip.start, iterations);
      EXPECT_EQ(ctx.gpr[strip.other] - strip.other_start, strip.other_step * iterations);
      EXPECT_EQ(ctx.cycle_counter, left);
    }
  }

  // The stepped fill whose index steps down through zero while every address stays in RAM: the
  // index wraps to the top of the address space and the addresses with it (modulo 2^32), so the
  // stores go on below its base. The loop never ends by itself; a budget for a few iterations
  // stops it.
  {
    const s64 charge = static_cast<s64>(BlockCharge(module.Source(), 0x80003224));
    ASSERT_GT(charge, 0);
    constexpr s64 limit = -4096;
    const s64 budget = limit + 6 * charge;
    BareMemory memory;
    CPUState ctx{};
    AttachMemory(ctx, memory);
    ctx.gpr[3] = 0x20;
    ctx.gpr[4] = 0x80000FD0;
    ctx.gpr[5] = 0xFFFFFFF0;
    ctx.gpr[6] = 0xFFFFFFF0;
    ctx.gpr[7] = 0xAB;
    ctx.cycle_counter = budget;
    ctx.pc = 0x80003224;
    ASSERT_TRUE(module.Record()->execute(&ctx, ctx.pc));
    EXPECT_EQ(ctx.pc, 0x80003224u);
    EXPECT_EQ(ctx.gpr[3], 0x20u - 6 * 0x10u);
    for (u32 address = 0x80000F90; address < 0x80001000; address += 0x10)
      EXPECT_EQ(memory.ReadByte(address), address >= 0x80000FA0 ? 0xABu : 0u) << address;
    EXPECT_EQ(memory.writes_outside, 0);
  }

  // With the floating-point unit off the first fadd raises its exception, after the add before
  // it, also when the dispatch starts at the loop's head.
  for (const u32 start : {0x80003198u, 0x8000319Cu})
  {
    BareMemory memory;
    CPUState ctx{};
    AttachMemory(ctx, memory);
    ctx.msr = 0;
    ctx.ctr = 10;
    ctx.gpr[5] = 10;
    ctx.pc = start;
    ctx.cycle_counter = 1000;
    ASSERT_TRUE(module.Record()->execute(&ctx, ctx.pc));
    EXPECT_EQ(ctx.raised_exceptions, STATICRECOMP_RAISED_FP_UNAVAILABLE);
    EXPECT_EQ(ctx.srr0, 0x800031A0u);
    EXPECT_EQ(ctx.pc, 0x800u);
    EXPECT_EQ(ctx.gpr[3], 1u);
  }

  // The sum of doubles in RAM, in IEEE mode and in non-IEEE mode, which flushes each denormal sum
  // to zero; the class of the last sum goes into FPRF.
  for (const bool non_ieee : {false, true})
  {
    SCOPED_TRACE(non_ieee ? "non-IEEE" : "IEEE");
    BareMemory memory;
    CPUState ctx{};
    AttachMemory(ctx, memory);
    for (u32 i = 0; i < 6; ++i)
    {
      memory.Write(0x80000800 + 8 * i, 0);
      memory.Write(0x80000804 + 8 * i, 0x10); // a denormal, 16 times the smallest
    }
    ctx.fpscr = non_ieee ? PPC_FPSCR_NI : 0;
    ctx.gpr[4] = 0x800007F8;
    ctx.gpr[5] = 6;
    ASSERT_NO_FATAL_FAILURE(RunToExit(module, ctx, 0x800031E4));
    EXPECT_EQ(ctx.gpr[4], 0x80000828u);
    EXPECT_EQ(ctx.ps0[1], non_ieee ? 0u : 0x60u);
    EXPECT_EQ(ctx.fpscr & PPC_FPSCR_FPRF, non_ieee ? 0x2000u : 0x14000u); // +0, +denormal
  }

  // An add of finite operands that overflows gives infinity as the helper does; one of
  // infinities of both signs leaves for the helper, which reports the invalid operation.
  struct DoubledSum
  {
    double f1, f2;
    u64 f3, f4;
    u32 fpscr;
  };
  const double big = 0x1.8p1023;
  const DoubledSum sums[] = {
      {big, 0.0, 0x7FE8000000000000ull, 0x7FF0000000000000ull, 0x5000u},
      {__builtin_inf(), -__builtin_inf(), 0x7FF8000000000000ull, 0x7FF8000000000000ull,
       PPC_FPSCR_FX | PPC_FPSCR_VX | PPC_FPSCR_VXISI | 0x11000u},
  };
  for (const DoubledSum& sum : sums)
  {
    BareMemory memory;
    CPUState ctx{};
    AttachMemory(ctx, memory);
    std::memcpy(&ctx.ps0[1], &sum.f1, 8);
    std::memcpy(&ctx.ps0[2], &sum.f2, 8);
    ctx.gpr[5] = 3;
    ASSERT_NO_FATAL_FAILURE(RunToExit(module, ctx, 0x800031F8));
    EXPECT_EQ(ctx.ps0[3], sum.f3);
    EXPECT_EQ(ctx.ps0[4], sum.f4);
    EXPECT_EQ(ctx.fpscr, sum.fpscr);
  }

  // An add whose result is infinite leaves the kernel at the add, whose helper in the chunk
  // gives the result and its class; the loop runs to its end all the same.
  {
    BareMemory memory;
    CPUState ctx{};
    AttachMemory(ctx, memory);
    const double one = 1.0, largest = 0x1.fffffffffffffp+1023, infinity = __builtin_inf();
    std::memcpy(&ctx.ps0[1], &one, 8);
    std::memcpy(&ctx.ps0[2], &largest, 8);
    ctx.gpr[5] = 6;
    ctx.pc = 0x80003198;
    for (int i = 0; i < 100 && ctx.pc != 0x100; ++i)
    {
      ctx.cycle_counter = 1000;
      ASSERT_TRUE(module.Record()->execute(&ctx, ctx.pc));
      ASSERT_EQ(ctx.raised_exceptions, 0u);
    }
    ASSERT_EQ(ctx.pc, 0x100u);
    EXPECT_EQ(ctx.gpr[3], 6u);
    u64 expected;
    std::memcpy(&expected, &infinity, 8);
    EXPECT_EQ(ctx.ps0[1], expected);
    EXPECT_EQ(ctx.fpscr & PPC_FPSCR_FPRF, 0x5000u); // positive infinity
  }
}

// A kernel entered with a reservation held hands each of its stores to the chunk's code, which
// drops the reservation when a store hits the reserved granule through either mirror and keeps
// it otherwise. The copy (loop A, 64 words stored from 0x80000804 to 0x80000903) ends as its
// meaning says, and is charged what the same copy without a reservation is, whatever the budget
// of each dispatch.
TEST(ModuleTools, LoopKernelStoresKeepTheReservationRule)
{
  SKIP_WITHOUT_MODULE_FEATURES();
  const WordsModule module(kKernelLoops);
  ASSERT_NE(module.Record(), nullptr);
  const KernelCase copy = {"copy in RAM", 'A', 0, 0, 0x80000100, 64, 0, 0x80000800, 0};

  // The copy's registers, memory and charge, dispatching with `budget` cycles each time.
  struct Run
  {
    u32 gpr[32] = {};
    BareMemory memory;
    u8 reserve_valid = 0;
    u64 charged = 0;
  };
  const auto fill = [](BareMemory& memory)
  {
    for (u32 i = 0; i < memory.ram.size(); i += 4)
      memory.Write(0x80000000 + i, i * 0x01000193u);
  };
  const auto run_copy = [&](u8 reserve_valid, u32 reserve_address, s64 budget, Run& out)
  {
    fill(out.memory);
    CPUState ctx{};
    AttachMemory(ctx, out.memory);
    ctx.gpr[3] = copy.r3, ctx.gpr[4] = copy.r4, ctx.gpr[5] = copy.r5, ctx.gpr[7] = copy.r7;
    ctx.reserve_valid = reserve_valid;
    ctx.reserve_address = reserve_address;
    ctx.pc = 0x80003100;
    for (int i = 0; i < 10000 && ctx.pc != 0x100; ++i)
    {
      ctx.cycle_counter = budget;
      ASSERT_TRUE(module.Record()->execute(&ctx, ctx.pc));
      out.charged += static_cast<u64>(budget - ctx.cycle_counter);
    }
    ASSERT_EQ(ctx.pc, 0x100u);
    std::memcpy(out.gpr, ctx.gpr, sizeof out.gpr);
    out.reserve_valid = ctx.reserve_valid;
  };

  struct ReservedCase
  {
    const char* what;
    u32 reserve_address;
    bool dropped;
  };
  const ReservedCase cases[] = {
      {"a granule the stores reach", 0x80000840, true},
      {"that granule through the uncached mirror", 0xC0000850, true},
      {"the granule of the last store", 0x8000091C, true},
      {"the granule after the last store", 0x80000920, false},
      {"the granule before the first store", 0x800007FC, false},
  };
  for (const s64 budget : {s64{0}, s64{100000}})
  {
    SCOPED_TRACE(budget);
    Run plain;
    ASSERT_NO_FATAL_FAILURE(run_copy(0, 0, budget, plain));
    BareMemory expected_memory;
    fill(expected_memory);
    u32 gpr[32] = {};
    u64 f[32] = {};
    RunReference(copy, expected_memory, gpr, f);
    EXPECT_EQ(plain.memory.ram, expected_memory.ram);
    for (const ReservedCase& c : cases)
    {
      SCOPED_TRACE(c.what);
      Run reserved;
      ASSERT_NO_FATAL_FAILURE(run_copy(1, c.reserve_address, budget, reserved));
      EXPECT_EQ(int{reserved.reserve_valid}, c.dropped ? 0 : 1);
      EXPECT_EQ(reserved.memory.ram, expected_memory.ram);
      for (u32 r = 0; r < 32; ++r)
        EXPECT_EQ(reserved.gpr[r], gpr[r]) << "r" << r;
      EXPECT_EQ(reserved.charged, plain.charged);
    }
  }
}

// Loops with a block placed after the back edge, which the loop branches to when it loads a
// zero word, and which otherwise return when their count runs out: P's side block counts the zero
// in r4, leaves once r4 reaches r5 and otherwise adds 7 and goes back to the head; Q's counts it
// and rejoins the loop at its count-down. Their kernels run the side blocks too. Whatever the
// budget of each dispatch (cutting the loop at its head, after a side block or not), the registers
// end as the loop's meaning says and each block is charged once each time it runs, also where loads
// run past the end of RAM.
TEST(ModuleTools, LoopKernelsRunTheBlocksPlacedAfterTheirBackEdge)
{
  SKIP_WITHOUT_MODULE_FEATURES();
  const WordsModule module({
      0x85280004, 0x2C090000, 0x41820014, 0x7C634A14, 0x354AFFFF, 0x4082FFEC, // P 0x80003100
      0x4E800020, 0x38840001, 0x7C042800, 0x40800102, 0x38630007, 0x4BFFFFD4, //
      0x85280004, 0x2C090000, 0x41820014, 0x7C634A14, 0x354AFFFF, 0x4082FFEC, // Q 0x80003130
      0x4E800020, 0x38840001, 0x4BFFFFF0,                                     //
  });
  ASSERT_NE(module.Record(), nullptr);
  for (const char* test :
       {"K_8000311C:", "goto K_8000311C;", "K_8000314C:", "goto K_8000314C;",
        // Q's side block rejoins inside the kernel, P's goes to the head.
        "K_80003150: /* b\t->0x80003140 */\n  goto K_80003140;",
        "K_8000312C: /* b\t->0x80003100 */\n  if (k_cycles > "
        "RECOMP_BUDGET_LIMIT) goto K_80003100;",
        // In the chunk's code, that branch runs the kernel through a copy of
        // its run apart from the head's (its way out to 0x80003118 lies back).
        "ctx->pc = 0x80003100u; return; } goto X_80003100_0;", "X_80003100_0:\n"})
    EXPECT_NE(WithoutCharges(module.Source()).find(test), std::string::npos) << test;

  struct SideCase
  {
    const char* what;
    char loop;
    u32 r8, r5, r10;
    s64 budget; // of each dispatch
  };
  const SideCase cases[] = {
      {"P leaving at its count", 'P', 0x80000100, 1000, 200, 1000000},
      {"P leaving at its zero limit", 'P', 0x80000100, 5, 200, 1000000},
      {"P with a small budget", 'P', 0x80000100, 1000, 200, 40},
      {"P with a budget of one block", 'P', 0x80000100, 9, 200, 1},
      {"P loading past the end of RAM", 'P', 0x80000F80, 1000, 100, 100},
      {"Q with a large budget", 'Q', 0x80000100, 0, 300, 1000000},
      {"Q with a small budget", 'Q', 0x80000100, 0, 300, 30},
      {"Q loading past the end of RAM", 'Q', 0x80000F00, 0, 100, 1},
  };
  const u32 head_of[] = {0x80003100, 0x80003130};
  for (const SideCase& c : cases)
  {
    SCOPED_TRACE(c.what);
    const bool p = c.loop == 'P';
    const u32 head = head_of[p ? 0 : 1];
    BareMemory expected_memory, memory;
    // Every fifth word is zero.
    for (u32 i = 0; i < memory.ram.size(); i += 4)
    {
      const u32 value = i % 20 == 0 ? 0 : i * 0x01000193u | 1;
      expected_memory.Write(0x80000000 + i, value);
      memory.Write(0x80000000 + i, value);
    }
    // The loop's meaning, counting the runs of each block by its first word.
    u32 r3 = 0, r4 = 0, r8 = c.r8, r10 = c.r10;
    std::map<u32, u64> runs;
    for (;;)
    {
      ++runs[head];
      r8 += 4;
      const u32 r9 = expected_memory.Read(r8);
      if (r9 == 0)
      {
        ++runs[head + 0x1C];
        ++r4;
        if (p)
        {
          if (static_cast<s32>(r4) >= static_cast<s32>(c.r5))
            break;
          ++runs[head + 0x28];
          r3 += 7;
          continue;
        }
      }
      else
      {
        ++runs[head + 0xC];
        r3 += r9;
      }
      if (!p)
        ++runs[head + 0x10];
      if (--r10 == 0)
      {
        ++runs[head + 0x18];
        break;
      }
    }

    CPUState ctx{};
    AttachMemory(ctx, memory);
    ctx.gpr[5] = c.r5, ctx.gpr[8] = c.r8, ctx.gpr[10] = c.r10;
    ctx.lr = 0x100;
    ctx.pc = head;
    u64 charged = 0;
    for (int i = 0; i < 100000 && ctx.pc != 0x100; ++i)
    {
      ctx.cycle_counter = c.budget;
      ASSERT_TRUE(module.Record()->execute(&ctx, ctx.pc));
      charged += static_cast<u64>(c.budget - ctx.cycle_counter);
    }
    ASSERT_EQ(ctx.pc, 0x100u);
    EXPECT_EQ(ctx.gpr[3], r3);
    EXPECT_EQ(ctx.gpr[4], r4);
    EXPECT_EQ(ctx.gpr[8], r8);
    EXPECT_EQ(ctx.gpr[10], r10);
    EXPECT_EQ(memory.reads_outside, expected_memory.reads_outside);
    EXPECT_EQ(charged, ChargeOfRuns(module.Source(), runs));
  }
}

// An outer loop around an inner loop, with a block placed after it: each row holds a count and
// that many words; the inner loop adds the row's words to r6, an empty row adds 1000 in the side
// block, and after each row the running sum is stored at r9. The outer loop runs in one kernel
// with its registers in host locals: a short inner loop's words inside it, a long one (the same
// loop with no-ops in it) through the inner loop's own kernel, which the outer kernel calls.
// Whatever the budget of each dispatch (cutting the loop at its head, inside the inner loop or
// after the side block), the registers, CR0, XER and the stored sums end as the loop's meaning
// says and each block is charged once each time it runs, also where the rows or the sums run past
// the end of RAM.
TEST(ModuleTools, OuterLoopsKeepTheirRegistersAcrossInnerLoops)
{
  SKIP_WITHOUT_MODULE_FEATURES();
  for (const u32 pad : {0u, 7u})
  {
    SCOPED_TRACE(pad);
    // The words from the inner loop's addic. on move down by the no-ops.
    const u32 d = 4 * pad;
    const auto moved = [d](u32 address) { return address >= 0x80003120 ? address + d : address; };
    std::vector<u32> words = {
        0x38C00000,                                         // li r6, 0
        0x80E30000, 0x38630004, 0x2C070000, 0x4182002C + d, // H: lwz r7, 0(r3); addi; cmpwi; beq S
        0x81030000, 0x38630004, 0x7CC64214,                 // I: lwz r8, 0(r3); addi; add r6, r8
    };
    words.insert(words.end(), pad, 0x60000000); // nop
    words.insert(words.end(), {
                                  0x34E7FFFF, 0x4082FFF0 - d, // addic. r7, r7, -1; bne I
                                  0x90C90000, 0x39290004,     // J: stw r6, 0(r9); addi r9
                                  0x3484FFFF, 0x4082FFD0 - d, // addic. r4, r4, -1; bne H
                                  0x48000102,                 // ba 0x100
                                  0x38C603E8, 0x4BFFFFE8,     // S: addi r6, r6, 1000; b J
                              });
    const WordsModule module(words);
    ASSERT_NE(module.Record(), nullptr);
    const std::string outer_kernel =
        fmt::format("/* The outer loop 0x80003104-0x{:08X}", moved(0x80003134));
    const std::string side_back = fmt::format(
        "K_{0:08X}: /* b\t->0x{1:08X} */\n  if (k_cycles > RECOMP_BUDGET_LIMIT) goto K_{1:08X};",
        moved(0x80003140), moved(0x80003128));
    // The side block's branch back stays in the kernel.
    for (const std::string& test : {outer_kernel, side_back})
      EXPECT_NE(WithoutCharges(module.Source()).find(test), std::string::npos) << test;
    const size_t outer_at = module.Source().find(outer_kernel);
    const size_t calls_inner = module.Source().find("RECOMP_KERNEL_CALL(ppc_loop_80003114(ctx))");
    if (pad == 0)
      EXPECT_EQ(calls_inner, std::string::npos);
    else
      EXPECT_TRUE(calls_inner != std::string::npos && calls_inner > outer_at);

    constexpr s64 kLimit = -4096;
    struct OuterCase
    {
      const char* what;
      u32 rows_at, rows, sums_at;
      s64 budget; // of each dispatch
    };
    const OuterCase cases[] = {
        {"with a large budget", 0x80000100, 40, 0x80000C00, 1000000},
        {"with a small budget", 0x80000100, 40, 0x80000C00, kLimit + 30},
        {"with a budget of one block", 0x80000100, 40, 0x80000C00, kLimit + 1},
        {"rows running past the end of RAM", 0x80000F00, 40, 0x80000C00, kLimit + 50},
        {"sums stored past the end of RAM", 0x80000100, 40, 0x80000FC0, kLimit + 200},
    };
    for (const OuterCase& c : cases)
    {
      SCOPED_TRACE(c.what);
      BareMemory expected_memory, memory;
      // Row k holds (k * 5) % 7 words: every seventh row is empty.
      u32 at = c.rows_at;
      for (u32 k = 0; k < c.rows; ++k)
      {
        const u32 count = (k * 5) % 7;
        for (BareMemory* m : {&expected_memory, &memory})
          m->Write(at, count);
        at += 4;
        for (u32 i = 0; i < count; ++i, at += 4)
        {
          for (BareMemory* m : {&expected_memory, &memory})
            m->Write(at, at * 0x01000193u | 1);
        }
      }
      memory.writes_outside = expected_memory.writes_outside = 0;

      // The loop's meaning, counting the runs of each block by its first word.
      u32 r3 = c.rows_at, r4 = c.rows, r6 = 0, r7 = 0, r8 = 0, r9 = c.sums_at;
      std::map<u32, u64> runs{{0x80003100, 1}, {moved(0x80003138), 1}};
      do
      {
        ++runs[0x80003104];
        r7 = expected_memory.Read(r3);
        r3 += 4;
        if (r7 == 0)
        {
          ++runs[moved(0x8000313C)];
          r6 += 1000;
        }
        else
        {
          do
          {
            ++runs[0x80003114];
            r8 = expected_memory.Read(r3);
            r3 += 4;
            r6 += r8;
          } while (--r7 != 0);
        }
        ++runs[moved(0x80003128)];
        expected_memory.Write(r9, r6);
        r9 += 4;
      } while (--r4 != 0);

      CPUState ctx{};
      AttachMemory(ctx, memory);
      ctx.gpr[3] = c.rows_at, ctx.gpr[4] = c.rows, ctx.gpr[9] = c.sums_at;
      ctx.pc = 0x80003100;
      // A dispatch ends at the exit or with its budget used up, and past the limit by no more
      // than the blocks between two budget tests cost: every cycle passes a branch back.
      std::map<u32, u64> once = runs;
      for (auto& [block, count] : once)
        count = 1;
      const s64 all_blocks = static_cast<s64>(ChargeOfRuns(module.Source(), once));
      const u64 charged = DispatchUntilExit(module, ctx, c.budget, all_blocks);
      ASSERT_EQ(ctx.pc, 0x100u);
      EXPECT_EQ(ctx.gpr[3], r3);
      EXPECT_EQ(ctx.gpr[4], r4);
      EXPECT_EQ(ctx.gpr[6], r6);
      EXPECT_EQ(ctx.gpr[7], r7);
      EXPECT_EQ(ctx.gpr[8], r8);
      EXPECT_EQ(ctx.gpr[9], r9);
      // The last addic. gave zero with a carry out.
      EXPECT_EQ(ctx.cr, 0x20000000u);
      EXPECT_EQ(ctx.xer, 0x20000000u);
      EXPECT_EQ(memory.ram, expected_memory.ram);
      EXPECT_EQ(memory.outside, expected_memory.outside);
      EXPECT_EQ(memory.reads_outside, expected_memory.reads_outside);
      EXPECT_EQ(memory.writes_outside, expected_memory.writes_outside);
      EXPECT_EQ(charged, ChargeOfRuns(module.Source(), runs));
    }
  }
}

// A partition's outer loop (quicksort's, as a compiler lays it out: the first step of each scan
// before them, the swap placed after the loop's exit) runs as one kernel whose branches read
// compares with loads between them and the compare. Wherever a dispatch ends (the budget in a
// scan or at the swap, a load or a store outside RAM), the kernel leaves with the registers and
// CR as the guest has them there, and the whole partition charges each block's runs once: the
// words, the registers and CR at the end are the reference's for every budget, the array in RAM,
// across RAM's end and through the uncached mirror.
// A kernel's branch on the SO bit of a compare it knows tests XER's SO as the compare copied it:
// keeping SO apart from the fields' locals must not take it away from that branch.
TEST(ModuleTools, LoopKernelBranchesOnTheSummaryOverflowItsCompareCopied)
{
  SKIP_WITHOUT_MODULE_FEATURES();
  // li r4,0; li r5,100; mtctr r5; H: cmpwi cr1,r3,5; addi r4,r4,1; bso cr1,X; bdnz H; X: ba 0x100
  const WordsModule module({0x38800000, 0x38A00064, 0x7CA903A6, 0x2C830005, 0x38840001, 0x41870008,
                            0x4200FFF4, 0x48000102});
  ASSERT_NE(module.Record(), nullptr);
  ASSERT_NE(module.Source().find("ppc_loop_8000310c("), std::string::npos);
  struct Case
  {
    const char* what;
    u32 xer;
    u32 iterations; // r4 at the end
    u32 ctr;
  };
  const Case cases[] = {
      {"SO set: the first iteration branches out", 0x80000000, 1, 100},
      {"SO clear: CTR ends the loop", 0, 100, 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    CPUState ctx{};
    ctx.msr = 0x2000;
    ctx.xer = c.xer;
    ctx.gpr[3] = 7;
    ctx.pc = 0x80003100;
    for (int i = 0; i < 1000 && ctx.pc != 0x100; ++i)
    {
      ctx.cycle_counter = 1000000;
      ASSERT_TRUE(module.Record()->execute(&ctx, ctx.pc));
    }
    EXPECT_EQ(ctx.pc, 0x100u);
    EXPECT_EQ(ctx.gpr[4], c.iterations);
    EXPECT_EQ(ctx.ctr, c.ctr);
    // CR1 as the compare set it: 7 > 5, with XER's SO.
    EXPECT_EQ((ctx.cr >> 24) & 0xFu, 0x4u | (c.xer >> 31));
  }
}

TEST(ModuleTools, OuterLoopsBranchOnComparesAcrossTheirLoads)
{
  SKIP_WITHOUT_MODULE_FEATURES();
  const WordsModule module({
      0x7C1EF800, 0x41810070,                         // H: cmpw r30, r31; bgt X
      0x57C6103A, 0x57E7103A, 0x7D5D302E, 0x39260004, // slwi r6; slwi r7; lwzx r10; addi r9
      0x7CBD3A14, 0x7D3D4A14, 0x7C085040, 0x7CFD382E, // add r5; add r9; cmplw r8, r10; lwzx r7
      0x7CDD3214, 0x4081004C,                         // add r6; ble S
      0x7D264B78, 0x3BDE0001, 0x81490000, 0x39290004, // I: mr r6, r9; addi r30; lwz r10; addi r9
      0x7C085040, 0x4181FFEC,                         // cmplw r8, r10; bgt I
      0x7C083840, 0x40800020,                         // cmplw r8, r7; bge T
      0x7CA92B78,                                     // J: mr r9, r5
      0x80E9FFFC, 0x3929FFFC, 0x3BFFFFFF, 0x7D254B78, // K: lwz r7, -4(r9); subi r9; subi r31; mr
      0x7C083840, 0x4180FFEC,                         // cmplw r8, r7; blt K
      0x7C1EF800, 0x40810010,                         // T: cmpw r30, r31; ble W
      0x48000102,                                     // X: ba 0x100
      0x7C083840, 0x4180FFD4,                         // S: cmplw r8, r7; blt J
      0x90E60000, 0x3BDE0001, 0x91450000, 0x3BFFFFFF, // W: stw r7, 0(r6); addi r30; stw r10; subi
      0x4BFFFF70,                                     // b H
  });
  ASSERT_NE(module.Record(), nullptr);
  // The kernel's ble reads its compare itself, past the load between them.
  for (const char* test : {"/* The outer loop 0x80003100-0x80003170",
                           "(!(recomp_cmp_unsigned(0u, k_r8, k_r10) & 4u))) { goto K_80003178; }"})
    EXPECT_NE(WithoutCharges(module.Source()).find(test), std::string::npos) << test;

  constexpr s64 kLimit = -4096;
  constexpr u32 kOtherFields = 0x0ABCDEF1u;
  const ArrayCase cases[] = {
      {"with a large budget", 0x80000100, 60, 1000000},
      {"with a small budget", 0x80000100, 60, kLimit + 30},
      {"with a budget of one block", 0x80000100, 60, kLimit + 1},
      {"words across RAM's end", 0x80000F80, 60, kLimit + 40},
      {"words through the uncached mirror", 0xC0000100, 60, kLimit + 25},
  };
  for (const ArrayCase& c : cases)
  {
    SCOPED_TRACE(c.what);
    BareMemory expected_memory, memory;
    for (u32 k = 0; k < c.count; ++k)
    {
      // Values with repeats, so that the scans stop at words equal to the pivot too.
      const u32 value = (k * 2654435761u) >> 27;
      for (BareMemory* m : {&expected_memory, &memory})
        m->Write(c.at + 4 * k, value);
    }
    memory.writes_outside = expected_memory.writes_outside = 0;
    const u32 pivot = expected_memory.Read(c.at + 4 * (c.count / 2));
    memory.reads_outside = expected_memory.reads_outside = 0;

    // The partition's meaning, counting the runs of each block by its first word.
    u32 r5 = 0x55, r6 = 0x66, r7 = 0x77, r9 = 0x99, r10 = 0x1010;
    u32 r30 = 0, r31 = c.count - 1;
    const u32 r8 = pivot, r29 = c.at;
    BareMemory& m = expected_memory;
    std::map<u32, u64> runs;
    u32 at = 0x80003100;
    while (at != 0x80003174)
    {
      ++runs[at];
      switch (at)
      {
      case 0x80003100:
        at = static_cast<s32>(r30) > static_cast<s32>(r31) ? 0x80003174 : 0x80003108;
        break;
      case 0x80003108:
        r6 = r30 << 2, r7 = r31 << 2, r10 = m.Read(r29 + r6), r9 = r6 + 4, r5 = r29 + r7;
        r9 = r29 + r9, r7 = m.Read(r29 + r7), r6 = r29 + r6;
        at = r8 > r10 ? 0x80003130 : 0x80003178;
        break;
      case 0x80003130:
        r6 = r9, r30 += 1, r10 = m.Read(r9), r9 += 4;
        at = r8 > r10 ? 0x80003130 : 0x80003148;
        break;
      case 0x80003148:
        at = r8 >= r7 ? 0x8000316C : 0x80003150;
        break;
      case 0x80003150:
        r9 = r5;
        at = 0x80003154;
        break;
      case 0x80003154:
        r7 = m.Read(r9 - 4), r9 -= 4, r31 -= 1, r5 = r9;
        at = r8 < r7 ? 0x80003154 : 0x8000316C;
        break;
      case 0x8000316C:
        at = static_cast<s32>(r30) <= static_cast<s32>(r31) ? 0x80003180 : 0x80003174;
        break;
      case 0x80003178:
        at = r8 < r7 ? 0x80003150 : 0x80003180;
        break;
      case 0x80003180:
        m.Write(r6, r7), r30 += 1, m.Write(r5, r10), r31 -= 1;
        at = 0x80003100;
        break;
      default:
        FAIL() << fmt::format("{:08X}", at);
      }
    }
    ++runs[0x80003174];

    CPUState ctx{};
    AttachMemory(ctx, memory);
    ctx.gpr[5] = 0x55, ctx.gpr[6] = 0x66, ctx.gpr[7] = 0x77, ctx.gpr[9] = 0x99;
    ctx.gpr[10] = 0x1010, ctx.gpr[8] = pivot, ctx.gpr[29] = c.at;
    ctx.gpr[30] = 0, ctx.gpr[31] = c.count - 1;
    ctx.cr = kOtherFields;
    ctx.pc = 0x80003100;
    ASSERT_TRUE(DispatchLikeTheReference(module, ctx, c.budget, runs, memory, expected_memory));
    const u32 expected_gpr[][2] = {{5, r5},   {6, r6},   {7, r7},   {8, r8},  {9, r9},
                                   {10, r10}, {29, r29}, {30, r30}, {31, r31}};
    for (const auto& [r, value] : expected_gpr)
      EXPECT_EQ(ctx.gpr[r], value) << "r" << r;
    // The loop ends where cmpw finds r30 past r31.
    EXPECT_EQ(ctx.cr, 0x40000000u | kOtherFields);
  }
}

// A sieve's outer loop as a compiler lays it out, entered in the middle (at its load, below its
// closing test): a marked byte goes back to the test at the top, an unmarked one counts a prime
// in r15 and, unless the prime's double lies past the limit, marks its multiples in an inner
// loop that closes on a compare. The whole loop runs as one kernel from its lowest word, which
// hands the marking loop to its entry-tested body when it runs long enough and the marked bytes
// lie in RAM, and runs it itself otherwise; the scan over marked bytes, whose cycle holds the
// outer loop's head, runs in strips inside the kernel once a byte is found marked. Wherever a
// dispatch ends (the budget at any block, in a strip of either loop, bytes across RAM's end,
// among them a long marked run), the registers, CR and the bytes end as the sieve's meaning says
// and each block is charged once each time it runs.
TEST(ModuleTools, RotatedOuterLoopsRunTheirCompareClosedLoops)
{
  SKIP_WITHOUT_MODULE_FEATURES();
  const WordsModule module({
      0x48000010,                         // b L
      0x7C08D040, 0x38C60002, 0x41820044, // T: cmplw r8, r26; addi r6, 2; beq X
      0x7D0A4378, 0x8D280001, 0x2C090000,
      0x4082FFE8,                         // L: mr r10, r8; lbzu r9, 1(r8); cmpwi; bne T
      0x7C06F040, 0x39EF0001, 0x41A1FFDC, // cmplw r6, r30; addi r15, 1; bgt T
      0x7D585214, 0x7CC93378,             // add r10, r24, r10; mr r9, r6
      0x7CE9E9AE, 0x7D295214, 0x7C09F040,
      0x4081FFF4,                         // M: stbx r7, r9, r29; add; cmplw r9, r30; ble M
      0x7C08D040, 0x38C60002, 0x4082FFC4, // cmplw r8, r26; addi r6, 2; bne L
      0x48000102,                         // X: ba 0x100
  });
  ASSERT_NE(module.Record(), nullptr);
  for (const char* test : {"/* The outer loop 0x80003110-0x8000314C",
                           "RECOMP_KERNEL_CALL(ppc_loop_80003134_v(ctx))", "I_80003104:\n"})
    EXPECT_NE(module.Source().find(test), std::string::npos) << test;

  constexpr s64 kLimit = -4096;
  constexpr u32 kOtherFields = 0x0ABCDEF1u;
  const ArrayCase cases[] = {
      {"with a large budget", 0x80000400, 1000, 1000000},
      {"with a small budget", 0x80000400, 1000, kLimit + 30},
      {"with a budget of one block", 0x80000400, 1000, kLimit + 1},
      {"with a budget that cuts the marking strips", 0x80000400, 1000, kLimit + 700},
      {"with a budget that cuts the scan's strips", 0x80000400, 1000, kLimit + 2100},
      {"bytes across RAM's end", 0x80000D00, 1000, kLimit + 5000},
      {"bytes through the uncached mirror", 0xC0000400, 1000, 1000000},
  };
  for (const ArrayCase& c : cases)
  {
    SCOPED_TRACE(c.what);
    BareMemory expected_memory, memory;
    // Bytes already marked stay marked, among them a run longer than a strip; the others are
    // zero.
    for (u32 i = 0; i < c.count; ++i)
    {
      for (BareMemory* m : {&expected_memory, &memory})
      {
        if (i % 9 == 0 || (i >= 600 && i < 900))
          m->WriteByte(c.at + i, 1);
      }
    }
    memory.writes_outside = expected_memory.writes_outside = 0;

    // The sieve's meaning, counting the runs of each block by its first word: r8 points at the
    // last byte read, r6 is twice the next number, r24 + r10 the number read.
    const u32 r7 = 1, r24 = 1u - c.at, r26 = c.at + c.count - 1, r29 = c.at, r30 = c.count - 1;
    u32 r6 = 4, r8 = c.at + 1, r9 = 0x99, r10 = 0x1010, r15 = 0;
    BareMemory& m = expected_memory;
    std::map<u32, u64> runs{{0x80003100, 1}, {0x80003150, 1}};
    u32 at = 0x80003110;
    while (at != 0x80003150)
    {
      ++runs[at];
      switch (at)
      {
      case 0x80003104:
        r6 += 2;
        at = r8 == r26 ? 0x80003150 : 0x80003110;
        break;
      case 0x80003110:
        r10 = r8, r8 += 1, r9 = m.ReadByte(r8);
        at = r9 != 0 ? 0x80003104 : 0x80003120;
        break;
      case 0x80003120:
        r15 += 1;
        at = r6 > r30 ? 0x80003104 : 0x8000312C;
        break;
      case 0x8000312C:
        r10 = r24 + r10, r9 = r6;
        at = 0x80003134;
        break;
      case 0x80003134:
        m.WriteByte(r9 + r29, static_cast<u8>(r7)), r9 += r10;
        at = r9 <= r30 ? 0x80003134 : 0x80003144;
        break;
      case 0x80003144:
        r6 += 2;
        at = r8 != r26 ? 0x80003110 : 0x80003150;
        break;
      default:
        FAIL() << fmt::format("{:08X}", at);
      }
    }

    CPUState ctx{};
    AttachMemory(ctx, memory);
    ctx.gpr[6] = 4, ctx.gpr[7] = r7, ctx.gpr[8] = c.at + 1, ctx.gpr[9] = 0x99;
    ctx.gpr[10] = 0x1010, ctx.gpr[24] = r24, ctx.gpr[26] = r26, ctx.gpr[29] = r29;
    ctx.gpr[30] = r30;
    ctx.cr = 0xF0000000u | kOtherFields;
    ctx.pc = 0x80003100;
    ASSERT_TRUE(DispatchLikeTheReference(module, ctx, c.budget, runs, memory, expected_memory));
    const u32 expected_gpr[][2] = {{6, r6},   {7, r7},   {8, r8},   {9, r9},   {10, r10},
                                   {15, r15}, {24, r24}, {26, r26}, {29, r29}, {30, r30}};
    for (const auto& [r, value] : expected_gpr)
      EXPECT_EQ(ctx.gpr[r], value) << "r" << r;
    // The loop ends where cmplw finds r8 at r26.
    EXPECT_EQ(ctx.cr, 0x20000000u | kOtherFields);
  }
}

// A function's region around a counted loop: a byte sum through an update form, called from
// 0x80003100. The short loop's words are copied into the region, which hands the loop to its
// entry-tested body when the budget and CTR leave enough iterations and the accesses lie in RAM,
// and runs it itself otherwise. The long one (the same with nine nops) the region runs through
// the loop's kernel, holding no copy of its words: the kernel's entry-tested body where the
// accesses lie in RAM, the chunk's own code where they do not (the region then leaves at the
// head). Every budget, down to one that ends just before the loop, gives the sum.
TEST(ModuleTools, FunctionRegionsRunTheirLoopsKernels)
{
  SKIP_WITHOUT_MODULE_FEATURES();
  const std::vector<u32> nops(9, 0x60000000);
  std::vector<u32> long_loop = {0x48000009, 0x48000102, 0x7CA903A6, 0x8D240001, 0x7C634A14};
  long_loop.insert(long_loop.end(), nops.begin(), nops.end());
  long_loop.insert(long_loop.end(), {0x4200FFD4, 0x4E800020});
  struct Form
  {
    std::vector<u32> words;
    const char* run; // how the region runs the loop
  };
  const Form forms[] = {
      {{
           0x48000009, 0x48000102,             // bl 0x80003108; b 0x100
           0x7CA903A6,                         // mtctr r5
           0x8D240001, 0x7C634A14, 0x4200FFF8, // lbzu r9, 1(r4); add r3, r3, r9; bdnz
           0x4E800020,                         // blr
       },
       "RECOMP_KERNEL_CALL(ppc_loop_8000310c_v(ctx))"},
      {long_loop, "RECOMP_KERNEL_CALL(ppc_loop_8000310c(ctx))"},
  };
  for (const Form& form : forms)
  {
    SCOPED_TRACE(form.run);
    const WordsModule module(form.words);
    ASSERT_NE(module.Record(), nullptr);
    EXPECT_NE(module.Source().find(form.run), std::string::npos);
    // Nor does the kernel hold a second body beside its entry-tested one.
    EXPECT_EQ(module.Source().find("ppc_loop_8000310c_k"), std::string::npos);
    struct Case
    {
      const char* what;
      u32 first; // the first byte's address
      u32 count;
    };
    const Case cases[] = {
        {"many bytes in RAM", 0x80000100, 200},
        {"a few bytes", 0x80000100, 4},
        {"bytes running past the end of RAM", 0x80000F80, 200},
    };
    for (const Case& c : cases)
    {
      for (const s64 budget : {s64{10000}, s64{-4096 + 1}, s64{-4096 + 3}, s64{-4096 + 6}})
      {
        SCOPED_TRACE(c.what);
        SCOPED_TRACE(budget);
        BareMemory memory;
        FillRam(memory);
        u32 sum = 0, last = 0;
        for (u32 i = 0; i < c.count; ++i)
        {
          last = memory.ReadByte(c.first + i);
          sum += last;
        }
        const int reads_outside = memory.reads_outside;
        memory.reads_outside = 0;
        CPUState ctx{};
        AttachMemory(ctx, memory);
        ctx.gpr[4] = c.first - 1;
        ctx.gpr[5] = c.count;
        ctx.pc = 0x80003100;
        RunToTheEnd(module, ctx, budget);
        if (HasFatalFailure())
          return;
        EXPECT_EQ(ctx.gpr[3], sum);
        EXPECT_EQ(ctx.gpr[9], last);
        EXPECT_EQ(ctx.gpr[4], c.first + c.count - 1);
        EXPECT_EQ(ctx.ctr, 0u);
        EXPECT_EQ(memory.reads_outside, reads_outside);
      }
    }
  }
}

// Two functions in two chunks call each other, each lowering r3 and counting in r4, down to
// r3 = 0: every call goes into the other chunk through the chunk file's shared call, and past 127
// nested calls the chunk leaves with pc at the callee instead, so that the host stack stays
// bounded; the runtime's next dispatch goes on there. Whatever the depth and the budget, the
// registers and the stack end as the calls' meaning says.
TEST(ModuleTools, CallsIntoAnotherChunkNestDeeperThanTheHostStackGuard)
{
  SKIP_WITHOUT_MODULE_FEATURES();
  // cmpwi r3, 0; beqlr; mflr r0; stwu r1, -16(r1); stw r0, 20(r1); addi r3, r3, -1;
  // addi r4, r4, 1; bl (the other); lwz r0, 20(r1); mtlr r0; addi r1, r1, 16; blr
  const auto function = [](u32 call)
  {
    return std::vector<u32>{0x2C030000, 0x4D820020, 0x7C0802A6, 0x9421FFF0, 0x90010014, 0x3863FFFF,
                            0x38840001, call,       0x80010014, 0x7C0803A6, 0x38210010, 0x4E800020};
  };
  // bl A (0x80003108); ba 0x100; A; no-ops up to the next chunk's first word, 0x80007100; B.
  std::vector<u32> words = {0x48000009, 0x48000102};
  const std::vector<u32> a = function(0x48003FDD); // bl 0x80007100
  words.insert(words.end(), a.begin(), a.end());
  words.resize((0x80007100 - 0x80003100) / 4, 0x60000000);
  const std::vector<u32> b = function(0x4BFFBFED); // bl 0x80003108
  words.insert(words.end(), b.begin(), b.end());
  const WordsModule module(words);
  ASSERT_NE(module.Record(), nullptr);
  EXPECT_NE(
      module.Source().find("ppc_call_chunk(ctx, ppc_chunk_80007100, 0x80007100u, 0x80003128u)"),
      std::string::npos);
  for (const u32 depth : {1u, 2u, 127u, 128u, 200u})
  {
    for (const s64 budget : {s64{1000000}, s64{-4096 + 5}})
    {
      SCOPED_TRACE(depth);
      SCOPED_TRACE(budget);
      BareMemory memory;
      CPUState ctx{};
      AttachMemory(ctx, memory);
      ctx.gpr[1] = 0x80000FF0;
      ctx.gpr[3] = depth;
      ctx.pc = 0x80003100;
      RunToTheEnd(module, ctx, budget);
      if (HasFatalFailure())
        return;
      EXPECT_EQ(ctx.gpr[3], 0u);
      EXPECT_EQ(ctx.gpr[4], depth);
      EXPECT_EQ(ctx.gpr[1], 0x80000FF0u);
      EXPECT_EQ(ctx.lr, 0x80003104u);
      // Each frame holds the return address its function came in with: the first main's, then
      // in turn A's call of B and B's call of A.
      const u32 deepest = 0x80000FF0 - 16 * depth + 20;
      EXPECT_EQ(memory.Read(deepest), depth == 1       ? 0x80003104u
                                      : depth % 2 == 0 ? 0x80003128u
                                                       : 0x80007120u);
    }
  }
}

// A function's region keeps CR's fields apart from XER's SO where only compares and branches use
// them: every field comes back with its SO bit, the compares' from XER and an untouched field's
// its own, on the path that sets a field and on the one that leaves it. A region that moves to
// XER (mtxer r6 first) keeps SO in the fields.
TEST(ModuleTools, FunctionRegionsGiveBackEachFieldsSummaryOverflow)
{
  SKIP_WITHOUT_MODULE_FEATURES();
  const std::vector<u32> function = {
      0x2C040000, 0x41820014, // cmpwi r4, 0; beq to the blr
      0x7F832840, 0x38630001, // cmplw cr7, r3, r5; addi r3, r3, 1
      0x2803000A, 0x4180FFF4, // cmplwi r3, 10; blt to the cmplw
      0x4E800020,             // blr
  };
  std::vector<u32> words = {0x48000009, 0x48000102}; // bl 0x80003108; b 0x100
  words.insert(words.end(), function.begin(), function.end());
  const WordsModule module(words);
  words.insert(words.begin() + 2, 0x7CC103A6); // mtxer r6
  const WordsModule moving(words);
  ASSERT_NE(module.Record(), nullptr);
  ASSERT_NE(moving.Record(), nullptr);
  ASSERT_NE(module.Source().find("ppc_func_80003108"), std::string::npos);
  // The compares leave SO out.
  EXPECT_NE(module.Source().find("recomp_cmp_unsigned(0u, k_r3, k_r5)"), std::string::npos);
  struct Case
  {
    const char* what;
    const WordsModule& module;
    u32 r4;
    u32 xer;
    u32 cr_before;
    u32 cr_after;
  };
  // CR0 and CR7 as the guest leaves them; the other fields as they were.
  const Case cases[] = {
      {"the loop, SO clear", module, 1, 0, 0x00000000, 0x20000004},
      {"the loop, SO set", module, 1, 0x80000000, 0x00000000, 0x30000005},
      {"the loop, SO set, fields' SO bits set before", module, 1, 0x80000000, 0x1111111F,
       0x31111115},
      {"no loop: CR7 kept, SO set", module, 0, 0x80000000, 0x02345672, 0x32345672},
      {"no loop: CR7 kept with its SO bit, SO clear", module, 0, 0, 0x02345673, 0x22345673},
      {"SO set by mtxer, the loop", moving, 1, 0, 0x00000000, 0x30000005},
      {"SO set by mtxer, CR7 kept", moving, 0, 0, 0x02345672, 0x32345672},
      {"SO cleared by mtxer, CR7 kept with its SO bit", moving, 0, 0x80000000, 0x02345673,
       0x22345673},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    BareMemory memory;
    CPUState ctx{};
    AttachMemory(ctx, memory);
    ctx.gpr[3] = 0;
    ctx.gpr[4] = c.r4;
    ctx.gpr[5] = 5;
    ctx.gpr[6] = c.xer ^ 0x80000000u;
    ctx.xer = c.xer;
    ctx.cr = c.cr_before;
    ctx.pc = 0x80003100;
    for (int i = 0; i < 100 && ctx.pc != 0x100; ++i)
    {
      ctx.cycle_counter = 10000;
      ASSERT_TRUE(c.module.Record()->execute(&ctx, ctx.pc));
    }
    ASSERT_EQ(ctx.pc, 0x100u);
    EXPECT_EQ(ctx.gpr[3], c.r4 != 0 ? 10u : 0u);
    EXPECT_EQ(ctx.cr, c.cr_after) << std::hex << ctx.cr;
  }
}

// A function's region that calls another's keeps its registers in host registers across the
// call: the callee sees the caller's registers (r3, which both change) and the caller the
// callee's results, and what only the caller holds (r7) stays. Wherever the
// callee hands back (a load outside RAM, the budget spent at the call or in the caller's loop),
// the chunk's code goes on there and the caller returns as the guest does: every word is read
// once, the count and sum are the guest's, and LR is the one the caller saved.
TEST(ModuleTools, FunctionRegionsKeepTheirRegistersAcrossCalls)
{
  SKIP_WITHOUT_MODULE_FEATURES();
  const WordsModule module({
      0x48000009, 0x48000102, // bl 0x80003108; b 0x100
      // The caller: r7 counts the calls until it reaches r5; each call's sum gains 1.
      0x7C0802A6, 0x38E00000,             // mflr r0; li r7, 0
      0x4800001D, 0x38630001, 0x38E70001, // bl 0x8000312C; addi r3, r3, 1; addi r7, r7, 1
      0x7C072800, 0x4180FFF0,             // cmpw r7, r5; blt to the bl
      0x7C0803A6, 0x4E800020,             // mtlr r0; blr
      // The callee: adds the next word.
      0x85240004, 0x7C634A14, 0x4E800020, // lwzu r9, 4(r4); add r3, r3, r9; blr
  });
  ASSERT_NE(module.Record(), nullptr);
  const std::string& source = module.Source();
  const size_t caller = source.find("void ppc_func_80003108(");
  ASSERT_NE(caller, std::string::npos);
  EXPECT_NE(source.find("ppc_func_8000312c_in(ctx)", caller), std::string::npos)
      << "the caller's region holds the callee's code";
  struct Case
  {
    const char* what;
    u32 first; // the first word's address
    u32 count;
  };
  const Case cases[] = {
      {"words in RAM", 0x80000100, 40},
      {"one call", 0x80000100, 1},
      {"words running past the end of RAM", 0x80000FC0, 40},
  };
  for (const Case& c : cases)
  {
    for (const s64 budget : {s64{100000}, s64{-4096 + 1}, s64{-4096 + 5}, s64{-4096 + 13}})
    {
      SCOPED_TRACE(c.what);
      SCOPED_TRACE(budget);
      BareMemory memory;
      FillRam(memory);
      u32 sum = 0, last = 0;
      for (u32 i = 1; i <= c.count; ++i)
      {
        last = memory.Read(c.first + 4 * i);
        sum += last;
      }
      const int reads_outside = memory.reads_outside;
      memory.reads_outside = 0;
      CPUState ctx{};
      AttachMemory(ctx, memory);
      ctx.gpr[4] = c.first;
      ctx.gpr[5] = c.count;
      ctx.pc = 0x80003100;
      RunToTheEnd(module, ctx, budget);
      if (HasFatalFailure())
        return;
      EXPECT_EQ(ctx.gpr[3], sum + c.count);
      EXPECT_EQ(ctx.gpr[9], last);
      EXPECT_EQ(ctx.gpr[7], c.count);
      EXPECT_EQ(ctx.gpr[4], c.first + 4 * c.count);
      EXPECT_EQ(ctx.lr, 0x80003104u);
      EXPECT_EQ(ctx.cr >> 28, 2u) << "cmpw r7, r5 last found them equal";
      EXPECT_EQ(memory.reads_outside, reads_outside);
    }
  }
}

// The blocks of a chunk's code: the words whose code begins with a charge, and the charge.
std::map<u32, u64> BlockCharges(const std::string& source)
{
  std::map<u32, u64> charges;
  constexpr std::string_view kCharge = "\n  ctx->cycle_counter -= ";
  for (size_t at = source.find("\nL_"); at != std::string::npos; at = source.find("\nL_", at + 1))
  {
    const size_t line_end = source.find('\n', at + 1);
    if (line_end == std::string::npos || source.compare(line_end, kCharge.size(), kCharge) != 0)
      continue;
    charges[static_cast<u32>(std::stoul(source.substr(at + 3, 8), nullptr, 16))] =
        std::stoull(source.substr(line_end + kCharge.size()));
  }
  return charges;
}

// A budget that lasts the whole run, then the `count` smallest (from one cycle above the limit
// up), so that one runs out at each way out of a region in turn.
std::vector<s64> BudgetsFromTheSmallest(s64 count)
{
  std::vector<s64> budgets{1000000};
  for (s64 budget = -4095; budget <= -4096 + count; ++budget)
    budgets.push_back(budget);
  return budgets;
}

// The guest model's way of noting that its run begins a block: the blocks the chunk's code charges
// are counted in `runs`.
// The CR field a cmpw of a with b writes (SO clear): LT, GT or EQ.
u32 SignedCompareField(u32 a, u32 b)
{
  const s32 left = static_cast<s32>(a), right = static_cast<s32>(b);
  return left < right ? 8 : left > right ? 4 : 2;
}

std::function<void(u32)> CountBlockEntries(const std::map<u32, u64>& charges,
                                           std::map<u32, u64>& runs)
{
  return [&charges, &runs](u32 pc)
  {
    if (charges.contains(pc))
      ++runs[pc];
  };
}

// Dispatches the program from 0x80003100 under each budget from BudgetsFromTheSmallest(count),
// each time over fresh RAM with the registers `start` sets; each run must read and write as the
// reference does and charge its blocks as `runs` counts them, and then pass `check`. False once a
// run has failed.
bool UnderEveryBudget(const WordsModule& module, s64 count, const std::map<u32, u64>& runs,
                      const BareMemory& expected, const std::function<void(CPUState&)>& start,
                      const std::function<void(const CPUState&)>& check)
{
  for (const s64 budget : BudgetsFromTheSmallest(count))
  {
    SCOPED_TRACE(budget);
    BareMemory memory;
    FillRam(memory);
    CPUState ctx{};
    AttachMemory(ctx, memory);
    start(ctx);
    ctx.pc = 0x80003100;
    BareMemory reference = expected;
    if (!DispatchLikeTheReference(module, ctx, budget, runs, memory, reference))
      return false;
    check(ctx);
    if (::testing::Test::HasFailure())
      return false;
  }
  return true;
}

// A small leaf region's code held by its caller's region in place of a call, and the same leaf
// called from the chunk's code. A counts r5 calls of L (which adds the next word at r4 + 4 to r3)
// and then calls M, which returns one word past its return address (so A skips the add of 1000);
// the entry then calls L from the chunk's code, and R, which calls L and itself r6 times with LR
// saved on the stack. Under every budget from the smallest up (so that one runs out inside each
// callee in turn), with words in RAM and past its end, the registers, the reads and the stack are
// the guest's.
TEST(ModuleTools, FunctionRegionsHoldSmallLeavesInPlaceOfACall)
{
  SKIP_WITHOUT_MODULE_FEATURES();
  const WordsModule module({
      0x48000011, 0x48000039, 0x48000051, 0x48000102, // bl A; bl L; bl R; b 0x100
      0x7C0802A6, 0x38E00000,                         // A: mflr r0; li r7, 0
      0x48000025, 0x38E70001, 0x7C072800, 0x4180FFF4, // bl L; addi r7, r7, 1; cmpw r7, r5; blt
      0x48000021, 0x398C03E8, 0x398C0001,             // bl M; addi r12, r12, 1000; addi r12, 1
      0x7C0803A6, 0x4E800020,                         // mtlr r0; blr
      0x85240004, 0x7C634A14, 0x4E800020,             // L: lwzu r9, 4(r4); add r3, r3, r9; blr
      0x7D4802A6, 0x394A0004, 0x7D4803A6, 0x4E800020, // M: mflr r10; addi r10, 4; mtlr r10; blr
      0x2C060000, 0x4D820020, 0x7C0802A6,             // R: cmpwi r6, 0; beqlr; mflr r0
      0x9421FFF0, 0x90010014, 0x38C6FFFF,             // stwu r1, -16(r1); stw r0, 20(r1); subi r6
      0x4BFFFFCD, 0x4BFFFFE5,                         // bl L; bl R
      0x80010014, 0x7C0803A6, 0x38210010, 0x4E800020, // lwz r0, 20(r1); mtlr r0; addi r1; blr
  });
  ASSERT_NE(module.Record(), nullptr);
  const std::string& source = module.Source();
  const size_t a = source.find("void ppc_func_80003110(");
  ASSERT_NE(a, std::string::npos);
  const size_t a_end = source.find("\n}\n", a);
  const std::string a_text = source.substr(a, a_end - a);
  EXPECT_NE(a_text.find("ppc_func_8000313c_in(ctx)"), std::string::npos)
      << "A's region holds L's code";
  EXPECT_NE(a_text.find("ppc_func_80003148_in(ctx)"), std::string::npos)
      << "A's region holds M's code";
  EXPECT_NE(source.find("void ppc_func_8000313c(struct CPUState"), std::string::npos)
      << "L keeps an entry of its own for the chunk's code";
  struct Case
  {
    const char* what;
    u32 first, count, depth;
  };
  const Case cases[] = {
      {"words in RAM", 0x80000100, 30, 5},
      {"one call, no recursion", 0x80000100, 1, 0},
      {"words running past the end of RAM", 0x80000FC0, 30, 3},
  };
  constexpr u32 kStack = 0x80000800;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    BareMemory expected;
    FillRam(expected);
    const u32 reads = c.count + 1 + c.depth;
    u32 sum = 0, last = 0;
    for (u32 i = 1; i <= reads; ++i)
    {
      last = expected.Read(c.first + 4 * i);
      sum += last;
    }
    const int reads_outside = expected.reads_outside;
    // R's frames: the caller's stack pointer and the saved LR (the entry's return address in the
    // outermost frame, R's own after its call to itself in the others).
    for (u32 level = 1; level <= c.depth; ++level)
    {
      const u32 frame = kStack - 16 * level;
      expected.Write(frame, frame + 16);
      expected.Write(frame + 20, level == 1 ? 0x8000310Cu : 0x80003178u);
    }
    for (const s64 budget : BudgetsFromTheSmallest(80))
    {
      SCOPED_TRACE(budget);
      BareMemory memory;
      FillRam(memory);
      CPUState ctx{};
      AttachMemory(ctx, memory);
      ctx.gpr[1] = kStack;
      ctx.gpr[3] = 1000;
      ctx.gpr[4] = c.first;
      ctx.gpr[5] = c.count;
      ctx.gpr[6] = c.depth;
      ctx.gpr[12] = 9;
      ctx.pc = 0x80003100;
      RunToTheEnd(module, ctx, budget);
      if (HasFatalFailure())
        return;
      EXPECT_EQ(ctx.gpr[3], 1000 + sum);
      EXPECT_EQ(ctx.gpr[4], c.first + 4 * reads);
      EXPECT_EQ(ctx.gpr[9], last);
      EXPECT_EQ(ctx.gpr[7], c.count);
      EXPECT_EQ(ctx.gpr[10], 0x80003130u) << "M's return address, moved on one word";
      EXPECT_EQ(ctx.gpr[12], 10u) << "M's return skips the add of 1000";
      EXPECT_EQ(ctx.gpr[6], 0u);
      EXPECT_EQ(ctx.gpr[1], kStack);
      EXPECT_EQ(ctx.gpr[0], c.depth != 0 ? 0x8000310Cu : 0x80003104u);
      EXPECT_EQ(ctx.lr, 0x8000310Cu);
      EXPECT_EQ(ctx.cr >> 28, 2u) << "R's last cmpwi found r6 zero";
      EXPECT_EQ(memory.ram, expected.ram);
      EXPECT_EQ(memory.reads_outside, reads_outside);
      if (HasFailure())
        return;
    }
  }
}

// A function's region that charges its blocks where it leaves them: a forward branch over a
// word, a conditional return, a branch back, and loads that may run past the end of RAM. F sums
// the odd words from r4 + 4 on, r5 of them at most, while the sum stays below r6 (signed); r7 says
// whether the sum ended it. Under every budget from the smallest up (so that it runs out at each
// of the region's ways out in turn), the registers and the reads are the guest's, and the
// dispatches together charge each block of the chunk's code once each time the guest runs it.
TEST(ModuleTools, FunctionRegionsChargeTheirBlocksWhereTheyLeave)
{
  SKIP_WITHOUT_MODULE_FEATURES();
  const WordsModule module({
      0x48000009, 0x48000102, // bl F; b 0x100
      0x38600000,             // F: li r3, 0
      0x85240004, 0x712A0001, // L: lwzu r9, 4(r4); andi. r10, r9, 1
      0x41820008, 0x7C634A14, // beq J; add r3, r3, r9
      0x38A5FFFF, 0x2C050000, // J: subi r5, r5, 1; cmpwi r5, 0
      0x4D820020,             // beqlr
      0x7C033000, 0x4180FFE0, // cmpw r3, r6; blt L
      0x38E00001, 0x4E800020, // li r7, 1; blr
  });
  ASSERT_NE(module.Record(), nullptr);
  const std::string& source = module.Source();
  ASSERT_NE(source.find("void ppc_func_80003108("), std::string::npos);
  const std::map<u32, u64> charges = BlockCharges(source);
  ASSERT_TRUE(charges.contains(0x8000310C) && charges.contains(0x8000311C)) << source;
  struct Case
  {
    const char* what;
    u32 first, count, limit;
  };
  const Case cases[] = {
      {"ended by the count", 0x80000100, 24, 0x7FFFFFFF},
      {"ended by the sum", 0x80000100, 200, 0x30000000},
      {"one word", 0x80000100, 1, 0x7FFFFFFF},
      {"words past the end of RAM", 0x80000FD0, 30, 0x7FFFFFFF},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    // The guest's run, word by word: its registers and how often each block begins.
    BareMemory expected;
    FillRam(expected);
    std::map<u32, u64> runs;
    u32 r3 = 0, r4 = c.first, r5 = c.count, r9 = 0, r7 = 0, cr0 = 0;
    const auto enter = CountBlockEntries(charges, runs);
    enter(0x80003100);
    enter(0x80003108);
    for (;;)
    {
      enter(0x8000310C);
      r4 += 4;
      r9 = expected.Read(r4);
      if ((r9 & 1) != 0)
      {
        enter(0x80003118);
        r3 += r9;
      }
      enter(0x8000311C);
      --r5;
      cr0 = r5 == 0 ? 2 : 4;
      if (r5 == 0)
        break;
      enter(0x80003128);
      cr0 = SignedCompareField(r3, c.limit);
      if (cr0 != 8)
      {
        enter(0x80003130);
        r7 = 1;
        break;
      }
    }
    enter(0x80003104);
    const auto start = [&](CPUState& ctx)
    {
      ctx.gpr[4] = c.first;
      ctx.gpr[5] = c.count;
      ctx.gpr[6] = c.limit;
    };
    const auto check = [&](const CPUState& ctx)
    {
      EXPECT_EQ(ctx.gpr[3], r3);
      EXPECT_EQ(ctx.gpr[4], r4);
      EXPECT_EQ(ctx.gpr[5], r5);
      EXPECT_EQ(ctx.gpr[7], r7);
      EXPECT_EQ(ctx.gpr[9], r9);
      EXPECT_EQ(ctx.cr >> 28, cr0);
      EXPECT_EQ(ctx.lr, 0x80003104u);
    };
    if (!UnderEveryBudget(module, 64, runs, expected, start, check))
      return;
  }
}

// A function's region that runs its inner loop through the loop's kernel charges what it owes
// before the call: the kernel reads the budget, and a dispatch that ends inside the loop leaves
// from the kernel. F sums r5 bytes from r4 + 1 on in a 12-word loop. Under every budget from the
// smallest up, the registers, the reads and each block's charges are the guest's.
TEST(ModuleTools, FunctionRegionsChargeWhatTheyOweBeforeALoopsKernel)
{
  SKIP_WITHOUT_MODULE_FEATURES();
  std::vector<u32> words = {
      0x48000009, 0x48000102, // bl F; b 0x100
      0x38600000, 0x7CA903A6, // F: li r3, 0; mtctr r5
      0x8D240001, 0x7C634A14, // L: lbzu r9, 1(r4); add r3, r3, r9
  };
  words.insert(words.end(), 9, 0x60000000);
  words.insert(words.end(), {0x4200FFD4, 0x4E800020}); // bdnz L; blr
  const WordsModule module(words);
  ASSERT_NE(module.Record(), nullptr);
  const std::string& source = module.Source();
  ASSERT_NE(source.find("void ppc_func_80003108("), std::string::npos);
  ASSERT_NE(source.find("RECOMP_KERNEL_CALL(ppc_loop_80003110(ctx))"), std::string::npos) << source;
  const std::map<u32, u64> charges = BlockCharges(source);
  struct Case
  {
    const char* what;
    u32 first, count;
  };
  const Case cases[] = {
      {"bytes in RAM", 0x80000100, 24},
      {"one byte", 0x80000100, 1},
      {"bytes past the end of RAM", 0x80000FF0, 30},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    BareMemory expected;
    FillRam(expected);
    std::map<u32, u64> runs;
    const auto enter = CountBlockEntries(charges, runs);
    u32 sum = 0, last = 0;
    enter(0x80003100);
    enter(0x80003108);
    for (u32 i = 0; i < c.count; ++i)
    {
      enter(0x80003110);
      last = expected.ReadByte(c.first + i);
      sum += last;
    }
    enter(0x80003140);
    enter(0x80003104);
    const auto start = [&](CPUState& ctx)
    {
      ctx.gpr[4] = c.first - 1;
      ctx.gpr[5] = c.count;
    };
    const auto check = [&](const CPUState& ctx)
    {
      EXPECT_EQ(ctx.gpr[3], sum);
      EXPECT_EQ(ctx.gpr[9], last);
      EXPECT_EQ(ctx.gpr[4], c.first + c.count - 1);
      EXPECT_EQ(ctx.ctr, 0u);
    };
    if (!UnderEveryBudget(module, 64, runs, expected, start, check))
      return;
  }
}

// Loop kernels charge their blocks where they leave them, once per pass, as a function's region
// does. A sums the words that an odd byte after r4 names (times 16 after r8: an index that may be
// any word, so each load takes the checked path and may hand back to the chunk mid-pass), skipping
// even bytes by a forward branch, over r5 bytes while the sum stays at most r6 (signed); r7 says
// whether the sum ended it, a way out in the middle of a pass. Under every budget from the smallest
// up, the registers, the reads and each block's charges are the guest's.
TEST(ModuleTools, LoopKernelsChargeTheirBlocksWhereTheyLeave)
{
  SKIP_WITHOUT_MODULE_FEATURES();
  const WordsModule module({
      0x8D240001, 0x712A0001, 0x41820010, // L: lbzu r9, 1(r4); andi. r10, r9, 1; beq J
      0x552B2036, 0x7D88582E, 0x7C636214, // slwi r11, r9, 4; lwzx r12, r8, r11; add r3, r3, r12
      0x38A5FFFF, 0x7C033000, 0x41810010, // J: subi r5, r5, 1; cmpw r3, r6; bgt X
      0x2C050000, 0x4082FFD8, 0x48000102, // cmpwi r5, 0; bne L; ba 0x100
      0x38E00001, 0x48000102,             // X: li r7, 1; ba 0x100
  });
  ASSERT_NE(module.Record(), nullptr);
  const std::string& source = module.Source();
  ASSERT_NE(source.find("void ppc_loop_80003100("), std::string::npos) << source;
  const std::map<u32, u64> charges = BlockCharges(source);
  ASSERT_TRUE(charges.contains(0x8000310C) && charges.contains(0x80003118)) << source;
  struct Case
  {
    const char* what;
    u32 first, count, table, limit;
  };
  const Case cases[] = {
      {"words in RAM, ended by the count", 0x80000100, 40, 0x80000000, 0x7FFFFFFF},
      {"words past the end of RAM", 0x80000100, 40, 0x80000800, 0x7FFFFFFF},
      {"ended by the sum", 0x80000100, 200, 0x80000000, 0x20000000},
      {"one byte", 0x80000101, 1, 0x80000000, 0x7FFFFFFF},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    BareMemory expected;
    FillRam(expected);
    std::map<u32, u64> runs;
    const auto enter = CountBlockEntries(charges, runs);
    u32 r3 = 0, r4 = c.first - 1, r5 = c.count, r7 = 0, r9 = 0, r11 = 0, r12 = 0, cr0 = 0;
    for (;;)
    {
      enter(0x80003100);
      r9 = expected.ReadByte(++r4);
      if ((r9 & 1) != 0)
      {
        enter(0x8000310C);
        r11 = r9 << 4;
        r12 = expected.Read(c.table + r11);
        r3 += r12;
      }
      enter(0x80003118);
      --r5;
      cr0 = SignedCompareField(r3, c.limit);
      if (cr0 == 4)
      {
        enter(0x80003130);
        r7 = 1;
        break;
      }
      enter(0x80003124);
      cr0 = r5 == 0 ? 2 : 4;
      if (r5 == 0)
      {
        enter(0x8000312C);
        break;
      }
    }
    const auto start = [&](CPUState& ctx)
    {
      ctx.gpr[4] = c.first - 1;
      ctx.gpr[5] = c.count;
      ctx.gpr[6] = c.limit;
      ctx.gpr[8] = c.table;
    };
    const auto check = [&](const CPUState& ctx)
    {
      EXPECT_EQ(ctx.gpr[3], r3);
      EXPECT_EQ(ctx.gpr[4], r4);
      EXPECT_EQ(ctx.gpr[5], r5);
      EXPECT_EQ(ctx.gpr[7], r7);
      EXPECT_EQ(ctx.gpr[9], r9);
      EXPECT_EQ(ctx.gpr[11], r11);
      EXPECT_EQ(ctx.gpr[12], r12);
      EXPECT_EQ(ctx.cr >> 28, cr0);
    };
    if (!UnderEveryBudget(module, 64, runs, expected, start, check))
      return;
  }
}

// An outer loop's kernel that runs its inner loop through the inner loop's kernel charges what it
// owes before the call and once per pass of its own. Each row sums r5 bytes after r4 in a 12-word
// inner loop; the outer pass counts the rows (r8, up to r6) and, past a forward branch, those whose
// running sum is odd (r7). Under every budget from the smallest up, with bytes in RAM and past its
// end, the registers, the reads and each block's charges are the guest's.
TEST(ModuleTools, OuterLoopKernelsChargeWhatTheyOweAroundAnInnerKernel)
{
  SKIP_WITHOUT_MODULE_FEATURES();
  std::vector<u32> words = {
      0x7CA903A6,             // O: mtctr r5
      0x8D240001, 0x7C634A14, // L: lbzu r9, 1(r4); add r3, r3, r9
  };
  words.insert(words.end(), 9, 0x60000000);
  words.insert(words.end(), {
                                0x4200FFD4,             // bdnz L
                                0x706A0001, 0x41820008, // andi. r10, r3, 1; beq J
                                0x38E70001,             // addi r7, r7, 1
                                0x39080001, 0x7C083000, // J: addi r8, r8, 1; cmpw r8, r6
                                0x4180FFB8, 0x48000102, // blt O; ba 0x100
                            });
  const WordsModule module(words);
  ASSERT_NE(module.Record(), nullptr);
  const std::string& source = module.Source();
  ASSERT_NE(source.find("RECOMP_KERNEL_CALL(ppc_loop_80003104(ctx))"), std::string::npos) << source;
  const std::map<u32, u64> charges = BlockCharges(source);
  ASSERT_TRUE(charges.contains(0x80003134) && charges.contains(0x80003140)) << source;
  struct Case
  {
    const char* what;
    u32 first, count, rows;
  };
  const Case cases[] = {
      {"bytes in RAM", 0x80000100, 24, 5},
      {"one byte a row", 0x80000100, 1, 9},
      {"bytes past the end of RAM", 0x80000FB0, 30, 4},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    BareMemory expected;
    FillRam(expected);
    std::map<u32, u64> runs;
    const auto enter = CountBlockEntries(charges, runs);
    u32 r3 = 0, r4 = c.first - 1, r7 = 0, r8 = 0, r9 = 0, cr0 = 0;
    do
    {
      enter(0x80003100);
      for (u32 i = 0; i < c.count; ++i)
      {
        enter(0x80003104);
        r9 = expected.ReadByte(++r4);
        r3 += r9;
      }
      enter(0x80003134);
      if ((r3 & 1) != 0)
      {
        enter(0x8000313C);
        ++r7;
      }
      enter(0x80003140);
      ++r8;
      cr0 = SignedCompareField(r8, c.rows);
    } while (r8 < c.rows);
    enter(0x8000314C);
    const auto start = [&](CPUState& ctx)
    {
      ctx.gpr[4] = c.first - 1;
      ctx.gpr[5] = c.count;
      ctx.gpr[6] = c.rows;
    };
    const auto check = [&](const CPUState& ctx)
    {
      EXPECT_EQ(ctx.gpr[3], r3);
      EXPECT_EQ(ctx.gpr[4], r4);
      EXPECT_EQ(ctx.gpr[7], r7);
      EXPECT_EQ(ctx.gpr[8], r8);
      EXPECT_EQ(ctx.gpr[9], r9);
      EXPECT_EQ(ctx.ctr, 0u);
      EXPECT_EQ(ctx.cr >> 28, cr0);
    };
    if (!UnderEveryBudget(module, 64, runs, expected, start, check))
      return;
  }
}

// Regions that call regions that call others: A calls B, which calls C. C loads the next word
// into r9 and adds it to r3; B adds 1 to r3 and r9 to r11; A adds r9 to r12 after each call and
// counts the calls in r7 until r5. r3 is shared by all three, r9 reaches A from two levels down,
// and r7 (A's), r11 (B's) and the saved LRs (r0, r8) are each one region's own. Under every
// budget from the smallest up, with words in RAM and past its end, the registers, the reads and
// each block's charges are the guest's.
TEST(ModuleTools, FunctionRegionsCallRegionsThatCallOthers)
{
  SKIP_WITHOUT_MODULE_FEATURES();
  const WordsModule module({
      0x48000009, 0x48000102,             // bl A; b 0x100
      0x7C0802A6, 0x38E00000,             // A: mflr r0; li r7, 0
      0x4800001D, 0x7D8C4A14,             // L: bl B; add r12, r12, r9
      0x38E70001, 0x7C072800, 0x4180FFF0, // addi r7, r7, 1; cmpw r7, r5; blt L
      0x7C0803A6, 0x4E800020,             // mtlr r0; blr
      0x7D0802A6, 0x48000015,             // B: mflr r8; bl C
      0x38630001, 0x7D6B4A14,             // addi r3, r3, 1; add r11, r11, r9
      0x7D0803A6, 0x4E800020,             // mtlr r8; blr
      0x85240004, 0x7C634A14, 0x4E800020, // C: lwzu r9, 4(r4); add r3, r3, r9; blr
  });
  ASSERT_NE(module.Record(), nullptr);
  const std::string& source = module.Source();
  const size_t a = source.find("void ppc_func_80003108(");
  const size_t b = source.find("void ppc_func_8000312c(");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  EXPECT_NE(source.find("ppc_func_8000312c(ctx)", a), std::string::npos) << "A's region runs B's";
  EXPECT_NE(source.find("ppc_func_80003144_in(ctx)", b), std::string::npos)
      << "B's region holds C's code";
  const std::map<u32, u64> charges = BlockCharges(source);
  struct Case
  {
    const char* what;
    u32 first, count;
  };
  const Case cases[] = {
      {"words in RAM", 0x80000100, 40},
      {"one call", 0x80000100, 1},
      {"words running past the end of RAM", 0x80000FC0, 40},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    BareMemory expected;
    FillRam(expected);
    std::map<u32, u64> runs;
    const auto enter = CountBlockEntries(charges, runs);
    u32 sum = 0, last = 0;
    for (const u32 pc : {0x80003100u, 0x80003108u, 0x8000310Cu})
      enter(pc);
    for (u32 i = 1; i <= c.count; ++i)
    {
      last = expected.Read(c.first + 4 * i);
      sum += last;
      for (const u32 pc : {0x80003110u, 0x8000312Cu, 0x80003144u, 0x80003134u, 0x80003114u})
        enter(pc);
    }
    enter(0x80003124);
    enter(0x80003104);
    const auto start = [&](CPUState& ctx)
    {
      ctx.gpr[3] = 1000;
      ctx.gpr[4] = c.first;
      ctx.gpr[5] = c.count;
      ctx.gpr[11] = 7;
      ctx.gpr[12] = 9;
    };
    const auto check = [&](const CPUState& ctx)
    {
      EXPECT_EQ(ctx.gpr[3], 1000 + sum + c.count);
      EXPECT_EQ(ctx.gpr[4], c.first + 4 * c.count);
      EXPECT_EQ(ctx.gpr[7], c.count);
      EXPECT_EQ(ctx.gpr[9], last);
      EXPECT_EQ(ctx.gpr[11], 7 + sum);
      EXPECT_EQ(ctx.gpr[12], 9 + sum);
      EXPECT_EQ(ctx.gpr[0], 0x80003104u);
      EXPECT_EQ(ctx.gpr[8], 0x80003114u);
      EXPECT_EQ(ctx.lr, 0x80003104u);
      EXPECT_EQ(ctx.cr >> 28, 2u) << "cmpw r7, r5 last found them equal";
    };
    if (!UnderEveryBudget(module, 48, runs, expected, start, check))
      return;
  }
}

// A compare that only the branch after it reads: the field is still whole wherever it can be
// seen. S stores bytes at r4 plus r3 while r3 (stepping by r5) is not above r6 (cmplw), then
// copies CR to r8 after the loop; T copies CR to r8 at its head, inside the kernel, and runs
// while r3 is not above r6 as signed words (cmpw). Whatever the budget of each dispatch (cuts at
// the head, in strips of the entry-tested body or by the budget), CR at each return is the last
// compare's field with XER's SO and the other fields as they were, and r8 holds it as the
// loop's meaning says. U is S with a count in r9 between its compare and its branch, and no copy;
// V compares r3 before stepping it, between its compare and its branch.
TEST(ModuleTools, LoopKernelsGiveTheirComparesFieldWholeWhereverItIsSeen)
{
  SKIP_WITHOUT_MODULE_FEATURES();
  const WordsModule module({
      0x7CE321AE, 0x7C632A14, 0x7C033040, 0x4081FFF4, 0x7D000026, 0x48000102, // S 0x80003100
      0x7D000026, 0x7CE321AE, 0x7C632A14, 0x7C033000, 0x4081FFF0, 0x48000102, // T 0x80003118
      0x7CE321AE, 0x7C632A14, 0x7C033040, 0x39290001, 0x4081FFF0, 0x48000102, // U 0x80003130
      0x7CE321AE, 0x7C033040, 0x7C632A14, 0x4081FFF4, 0x48000102,             // V 0x80003148
  });
  ASSERT_NE(module.Record(), nullptr);
  struct Case
  {
    const char* what;
    char loop;
    u32 r3, r5, r6, xer;
    s64 budget; // of each dispatch (which runs to RECOMP_BUDGET_LIMIT, -4096)
  };
  const Case cases[] = {
      {"S over 1280 bytes, in strips", 'S', 0, 3, 0xF00, 0, 1000000},
      {"S with SO set", 'S', 0, 3, 0xF00, 0x80000000, 1000000},
      {"S cut by a small budget, SO set", 'S', 0, 3, 0xF00, 0x80000000, -4000},
      {"S cut at each block", 'S', 5, 7, 0x400, 0, -4095},
      {"S ending equal, SO set", 'S', 0, 4, 0x400, 0x80000000, -4080},
      {"T from below zero, in strips", 'T', 0xFFFFFDA8, 1, 0x700, 0, 1000000},
      {"T with SO set, small budget", 'T', 0xFFFFFDA8, 3, 0x700, 0x80000000, -4050},
      {"T cut at each block, SO set", 'T', 0xFFFFFF00, 2, 0x40, 0x80000000, -4095},
      {"U in strips, SO set", 'U', 0, 3, 0xF00, 0x80000000, 1000000},
      {"U cut by a small budget", 'U', 0, 3, 0xF00, 0, -4000},
      {"U cut at each block, SO set", 'U', 2, 5, 0x300, 0x80000000, -4095},
      {"V in strips, SO set", 'V', 0, 3, 0xF00, 0x80000000, 1000000},
      {"V cut at each block", 'V', 1, 4, 0x300, 0, -4095},
  };
  constexpr u32 kOtherFields = 0x02345671;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    const bool s = c.loop != 'T'; // an unsigned compare
    const u32 head = c.loop == 'S'   ? 0x80003100
                     : c.loop == 'T' ? 0x80003118
                     : c.loop == 'U' ? 0x80003130
                                     : 0x80003148;
    // V's compare reads r3 before its step.
    const u32 before_step = c.loop == 'V' ? c.r5 : 0;
    const u32 base = s ? 0x80000000 : 0x80000800;
    const u32 so = c.xer >> 31;
    // The field a compare of r3 with r6 gives, in CR with the other fields.
    const auto cr_after = [&](u32 r3)
    {
      const u32 field = s ? (r3 < c.r6   ? 8u
                             : r3 > c.r6 ? 4u
                                         : 2u)
                          : (static_cast<s32>(r3) < static_cast<s32>(c.r6)   ? 8u
                             : static_cast<s32>(r3) > static_cast<s32>(c.r6) ? 4u
                                                                             : 2u);
      return (kOtherFields & 0x0FFFFFFFu) | ((field | so) << 28);
    };
    BareMemory expected_memory, memory;
    u32 r3 = c.r3, r8 = 0, r9 = 0, cr = kOtherFields;
    for (;; ++r9)
    {
      if (!s)
        r8 = cr;
      expected_memory.WriteByte(base + r3, 1);
      cr = cr_after(r3 + c.r5 - before_step);
      r3 += c.r5;
      if ((cr & 0x40000000u) != 0)
        break;
    }
    if (c.loop == 'S')
      r8 = cr;
    ++r9;

    CPUState ctx{};
    AttachMemory(ctx, memory);
    ctx.gpr[3] = c.r3, ctx.gpr[4] = base, ctx.gpr[5] = c.r5, ctx.gpr[6] = c.r6, ctx.gpr[7] = 1;
    ctx.xer = c.xer;
    ctx.cr = kOtherFields;
    ctx.pc = head;
    for (int i = 0; i < 200000 && ctx.pc != 0x100; ++i)
    {
      ctx.cycle_counter = c.budget;
      ASSERT_TRUE(module.Record()->execute(&ctx, ctx.pc));
      // Before the first compare CR is as it was; after it, the last compare's.
      const bool compared = ctx.gpr[3] != c.r3 || ctx.pc != head;
      ASSERT_EQ(ctx.cr, compared ? cr_after(ctx.gpr[3] - before_step) : kOtherFields)
          << std::hex << ctx.cr << " at " << ctx.pc << " r3 " << ctx.gpr[3];
    }
    ASSERT_EQ(ctx.pc, 0x100u);
    EXPECT_EQ(ctx.gpr[3], r3);
    EXPECT_EQ(ctx.gpr[8], r8) << std::hex << ctx.gpr[8];
    EXPECT_EQ(ctx.gpr[9], c.loop == 'U' ? r9 : 0u);
    EXPECT_EQ(ctx.cr, cr);
    EXPECT_EQ(memory.ram, expected_memory.ram);
  }
}

// A compare whose field reaches the loop's loads and stores: wherever the kernel leaves (an
// access outside RAM, the budget, the end of the loop), CR holds the last compare's field with
// XER's SO, and mfcr after the loop sees it whole. W compares r3 with r6 (cmplw) at its head,
// loads from r4 plus r3, steps r3 by 4, stores at r9 plus r3 and runs while r3 was below r6: the
// store comes after a word that changes the compare's operand. X copies CR to r10 after its load
// (inside the kernel), steps r3 before its compare and stores after it. Loads and stores outside
// the 4 KiB of RAM go through the callbacks.
TEST(ModuleTools, LoopKernelsGiveTheirComparesFieldWholeAtEveryAccessThatLeaves)
{
  SKIP_WITHOUT_MODULE_FEATURES();
  const WordsModule module({
      0x7C033040, 0x7CE4182E, 0x38630004, 0x7CE9192E, 0x4180FFF0, 0x7D000026, 0x48000102, // W
      0x7CE4182E, 0x7D400026, 0x38630004, 0x7C033040, 0x7CE9192E, 0x4180FFEC, 0x7D000026,
      0x48000102, // X
  });
  ASSERT_NE(module.Record(), nullptr);
  struct Case
  {
    const char* what;
    char loop;
    u32 r4, r9, r6, xer;
    s64 budget; // of each dispatch (which runs to RECOMP_BUDGET_LIMIT, -4096)
  };
  const Case cases[] = {
      {"W in RAM", 'W', 0x80000000, 0x80000800, 0x400, 0, 1000000},
      {"W loading past RAM's end, SO set", 'W', 0x80000E00, 0x80000400, 0x400, 0x80000000, 1000000},
      {"W storing past RAM's end", 'W', 0x80000000, 0x80000F00, 0x400, 0, 1000000},
      {"W loading outside RAM from the first, small budget", 'W', 0x81000000, 0x80000400, 0x100,
       0x80000000, -4000},
      {"W cut at each block, SO set", 'W', 0x80000F80, 0x80000F00, 0x200, 0x80000000, -4095},
      {"X in RAM, SO set", 'X', 0x80000000, 0x80000800, 0x400, 0x80000000, 1000000},
      {"X storing past RAM's end", 'X', 0x80000000, 0x80000F00, 0x400, 0, 1000000},
      {"X loading outside RAM from the first", 'X', 0x81000000, 0x80000400, 0x100, 0, 1000000},
      {"X once, loading outside RAM, SO set", 'X', 0x81000000, 0x80000400, 4, 0x80000000, 1000000},
      {"X cut by a small budget, SO set", 'X', 0x80000E00, 0x80000F40, 0x300, 0x80000000, -4000},
      {"X cut at each block", 'X', 0x80000F80, 0x80000F00, 0x200, 0, -4095},
  };
  constexpr u32 kOtherFields = 0x02345671;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    const bool w = c.loop == 'W';
    const u32 head = w ? 0x80003100 : 0x8000311C;
    const u32 so = c.xer >> 31;
    // CR after a compare of r3 with r6.
    const auto cr_after = [&](u32 r3)
    {
      const u32 field = r3 < c.r6 ? 8u : r3 > c.r6 ? 4u : 2u;
      return (kOtherFields & 0x0FFFFFFFu) | ((field | so) << 28);
    };
    BareMemory expected_memory, memory;
    for (u32 i = 0; i < 0x1000; ++i)
      expected_memory.ram[i] = memory.ram[i] = static_cast<u8>(i * 7 + 3);
    u32 r3 = 0, r7 = 0, r10 = 0, cr = kOtherFields;
    for (;;)
    {
      if (w)
        cr = cr_after(r3);
      r7 = expected_memory.Read(c.r4 + r3);
      if (!w)
        r10 = cr;
      r3 += 4;
      if (!w)
        cr = cr_after(r3);
      expected_memory.Write(c.r9 + r3, r7);
      if ((cr & 0x80000000u) == 0)
        break;
    }

    CPUState ctx{};
    AttachMemory(ctx, memory);
    ctx.gpr[3] = 0;
    ctx.gpr[4] = c.r4;
    ctx.gpr[6] = c.r6;
    ctx.gpr[9] = c.r9;
    ctx.xer = c.xer;
    ctx.cr = kOtherFields;
    ctx.pc = head;
    for (int i = 0; i < 5000 && ctx.pc != 0x100; ++i)
    {
      ctx.cycle_counter = c.budget;
      ASSERT_TRUE(module.Record()->execute(&ctx, ctx.pc));
      // Where the last compare read r3 as it is now, and where it read r3 before its step; at
      // the head before any compare, CR is as it was.
      const u32 at = ctx.pc - head;
      const u32 now = ctx.gpr[3];
      u32 expected = 0;
      if (ctx.pc == 0x100)
        expected = cr;
      else if (w)
        expected = at == 0   ? (now == 0 ? kOtherFields : cr_after(now - 4))
                   : at <= 8 ? cr_after(now)
                             : cr_after(now - 4);
      else
        expected = at <= 8    ? (now == 0 ? kOtherFields : cr_after(now))
                   : at == 12 ? (now == 4 ? kOtherFields : cr_after(now - 4))
                              : cr_after(now);
      ASSERT_EQ(ctx.cr, expected) << std::hex << ctx.cr << " at " << ctx.pc << " r3 " << now;
    }
    ASSERT_EQ(ctx.pc, 0x100u);
    EXPECT_EQ(ctx.gpr[3], r3);
    EXPECT_EQ(ctx.gpr[7], r7);
    EXPECT_EQ(ctx.gpr[8], cr) << std::hex << ctx.gpr[8];
    EXPECT_EQ(ctx.gpr[10], r10) << std::hex << ctx.gpr[10];
    EXPECT_EQ(ctx.cr, cr);
    EXPECT_EQ(memory.ram, expected_memory.ram);
    EXPECT_EQ(memory.outside, expected_memory.outside);
  }
}

// Loops in strips that count the iterations their closing compare allows at entry and test it
// once, after the count: whatever the budget of each dispatch, the same bytes, registers, CR
// and cycles as when each iteration tests it. A stores r7's byte at r4 plus r3 and steps r3 by
// r5 while r3 is not above r6 (cmplw, ble); B steps r3 by 3 while it is below 0x400 (cmplwi,
// blt). A step of 0 goes on until the budget ends the dispatch, at the head.
TEST(ModuleTools, LoopsCountedToTheirClosingCompareRunAsEachIterationTestingIt)
{
  SKIP_WITHOUT_MODULE_FEATURES();
  const WordsModule module({
      0x7CE321AE, 0x7C632A14, 0x7C033040, 0x4081FFF4, 0x48000102, // A 0x80003100
      0x7CE321AE, 0x38630003, 0x28030400, 0x4180FFF4, 0x48000102, // B 0x80003114
  });
  ASSERT_NE(module.Record(), nullptr);
  // Both loops' entry-tested bodies count to the closing compare.
  ASSERT_NE(module.Source().find("ppc_loop_80003100_v("), std::string::npos);
  ASSERT_NE(module.Source().find("ppc_loop_80003114_v("), std::string::npos);
  struct Case
  {
    const char* what;
    char loop;
    u32 r3, r4, r5, r6;
    s64 budget; // of each dispatch (which runs to RECOMP_BUDGET_LIMIT, -4096)
  };
  const Case cases[] = {
      {"A every third byte, in strips", 'A', 0, 0x80000000, 3, 0xF00, 1000000},
      {"A ending at the limit", 'A', 0, 0x80000000, 4, 0x400, 1000000},
      {"A once, from past the limit", 'A', 0x500, 0x80000000, 8, 0x400, 1000000},
      {"A with a large step", 'A', 0, 0x80000000, 0x100, 0xF00, 1000000},
      {"A cut by a small budget", 'A', 0, 0x80000000, 3, 0xF00, -4000},
      {"A cut at each block", 'A', 5, 0x80000000, 7, 0x400, -4095},
      {"A with a step that wraps", 'A', 0, 0x80000000, 0x70000000, 0xE8000000, 1000000},
      {"A with a step of 0", 'A', 0x10, 0x80000000, 0, 0x400, 1000000},
      {"B in strips", 'B', 0, 0x80000000, 0, 0, 1000000},
      {"B ending equal", 'B', 1, 0x80000000, 0, 0, 1000000},
      {"B once, from past the limit", 'B', 0x500, 0x80000000, 0, 0, 1000000},
      {"B cut by a small budget", 'B', 0, 0x80000000, 0, 0, -4000},
  };
  constexpr u32 kOtherFields = 0x02345671;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    const bool a = c.loop == 'A';
    const u32 head = a ? 0x80003100 : 0x80003114;
    const u32 limit = a ? c.r6 : 0x400;
    const auto cr_after = [&](u32 r3)
    {
      const u32 field = r3 < limit ? 8u : r3 > limit ? 4u : 2u;
      return (kOtherFields & 0x0FFFFFFFu) | (field << 28);
    };
    const bool forever = a && c.r5 == 0 && c.r3 <= limit;
    BareMemory expected_memory;
    u32 r3 = c.r3, cr = kOtherFields;
    for (int i = 0; i < (forever ? 1 : 1 << 20); ++i)
    {
      expected_memory.WriteByte(c.r4 + r3, 0x5A);
      r3 += a ? c.r5 : 3;
      cr = cr_after(r3);
      if ((cr & (a ? 0x40000000u : 0x80000000u)) == (a ? 0x40000000u : 0))
        break;
    }
    // The run at the case's budget, then one that leaves at each block: both charge the same.
    s64 charged[2] = {0, 0};
    for (int run = 0; run < 2; ++run)
    {
      BareMemory memory;
      CPUState ctx{};
      AttachMemory(ctx, memory);
      ctx.gpr[3] = c.r3;
      ctx.gpr[4] = c.r4;
      ctx.gpr[5] = c.r5;
      ctx.gpr[6] = c.r6;
      ctx.gpr[7] = 0x5A;
      ctx.cr = kOtherFields;
      ctx.pc = head;
      for (int i = 0; i < 20000 && ctx.pc != 0x100; ++i)
      {
        const s64 budget = run == 0 ? c.budget : -4095;
        ctx.cycle_counter = budget;
        ASSERT_TRUE(module.Record()->execute(&ctx, ctx.pc));
        charged[run] += budget - ctx.cycle_counter;
        // A step of 0 has compared r3 as it was.
        const bool compared = ctx.gpr[3] != c.r3 || ctx.pc != head || forever;
        ASSERT_EQ(ctx.cr, compared ? cr_after(ctx.gpr[3]) : kOtherFields)
            << std::hex << ctx.cr << " at " << ctx.pc << " r3 " << ctx.gpr[3];
        if (forever)
          break;
      }
      if (forever)
      {
        // Every iteration stores the same byte and leaves r3 as it is.
        EXPECT_EQ(ctx.pc, head);
        EXPECT_EQ(ctx.gpr[3], c.r3);
        EXPECT_EQ(memory.ram, expected_memory.ram);
        break;
      }
      ASSERT_EQ(ctx.pc, 0x100u);
      EXPECT_EQ(ctx.gpr[3], r3);
      EXPECT_EQ(ctx.cr, cr);
      EXPECT_EQ(memory.ram, expected_memory.ram);
      EXPECT_EQ(memory.outside, expected_memory.outside);
    }
    if (!forever)
    {
      EXPECT_EQ(charged[0], charged[1]);
    }
  }
}

// Floating-point arithmetic outside loops (the chunk's own code, through the helpers): the
// ordinary case with the result's class in FPRF (a single's class for the single forms, which
// write both halves), and the rest by the general rule. Each sequence is one instruction and a
// branch to 0x100.
TEST(ModuleTools, ChunkArithmeticGivesTheResultAndItsClass)
{
  SKIP_WITHOUT_MODULE_FEATURES();
  const WordsModule module({
      0xFC61102A, 0x48000102, // fadd f3, f1, f2    0x80003100
      0xEC61102A, 0x48000102, // fadds f3, f1, f2   0x80003108
      0xFC6100B2, 0x48000102, // fmul f3, f1, f2    0x80003110
  });
  ASSERT_NE(module.Record(), nullptr);
  struct Case
  {
    const char* what;
    u32 start;
    u64 f1, f2;
    u32 fpscr_before;
    u64 ps0, ps1; // f3's halves after
    u32 fpscr;
  };
  constexpr u64 kUntouched = 0x1234567812345678ull;
  const Case cases[] = {
      {"double sum", 0x80003100, 0x3FF8000000000000ull, 0x4002000000000000ull, 0,
       0x400E000000000000ull, kUntouched, 0x4000u},
      {"double sum that is a denormal", 0x80003100, 0x0018000000000000ull, 0x8010000000000000ull, 0,
       0x0008000000000000ull, kUntouched, 0x14000u},
      {"double sum that a single could hold only as a denormal", 0x80003100, 0x37D0000000000000ull,
       0, 0, 0x37D0000000000000ull, kUntouched, 0x4000u},
      {"single sum", 0x80003108, 0x3FF8000000000000ull, 0x4002000000000000ull, 0,
       0x400E000000000000ull, 0x400E000000000000ull, 0x4000u},
      {"single sum that is a single denormal", 0x80003108, 0x37D0000000000000ull, 0, 0,
       0x37D0000000000000ull, 0x37D0000000000000ull, 0x14000u},
      {"double product, FR and FI cleared", 0x80003110, 0x3FF8000000000000ull,
       0x4000000000000000ull, PPC_FPSCR_FR | PPC_FPSCR_FI, 0x4008000000000000ull, kUntouched,
       0x4000u},
      {"sum of infinities of both signs, through the helper", 0x80003100, 0x7FF0000000000000ull,
       0xFFF0000000000000ull, 0, 0x7FF8000000000000ull, kUntouched,
       PPC_FPSCR_FX | PPC_FPSCR_VX | PPC_FPSCR_VXISI | 0x11000u},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    BareMemory memory;
    CPUState ctx{};
    AttachMemory(ctx, memory);
    ctx.ps0[1] = c.f1;
    ctx.ps0[2] = c.f2;
    ctx.ps1[3] = kUntouched;
    ctx.fpscr = c.fpscr_before;
    ASSERT_NO_FATAL_FAILURE(RunToExit(module, ctx, c.start));
    EXPECT_EQ(ctx.ps0[3], c.ps0);
    EXPECT_EQ(ctx.ps1[3], c.ps1);
    EXPECT_EQ(ctx.fpscr, c.fpscr);
  }
}

// A scan that copies its pointer before stepping it (mr r6,r9 ... addi r9,r9,4: r6 is the
// address of the word it last read), as a partition's scans do; the second also reads the copy
// after the step. The pointer's words are below the pivot up to a stop word, in RAM or past its
// end (the loads there go through read_fn, each leaving the kernel at the load). Every dispatch,
// whether the budget cut it at the head or the scan ended, leaves the copy as the guest has it.
TEST(ModuleTools, LoopKernelLeavesRegisterCopiesAsTheGuestHasThem)
{
  SKIP_WITHOUT_MODULE_FEATURES();
  constexpr u32 kBase = 0x80000F80; // 32 words in RAM, then past its end
  constexpr u32 kHead = 0x80003100;
  struct Program
  {
    const char* what;
    std::vector<u32> words;
    bool sums_copy;
  };
  // H: mr r6,r9; addi r30,r30,1; lwz r10,0(r9); addi r9,r9,4; [add r11,r11,r6;]
  //    cmplw r8,r10; bgt H; ba 0x100
  const Program programs[] = {
      {"copy read only where the scan leaves",
       {0x7D264B78, 0x3BDE0001, 0x81490000, 0x39290004, 0x7C085040, 0x4181FFEC, 0x48000102},
       false},
      {"copy read after its source stepped",
       {0x7D264B78, 0x3BDE0001, 0x81490000, 0x39290004, 0x7D6B3214, 0x7C085040, 0x4181FFE8,
        0x48000102},
       true},
  };
  const auto sum_of_copies = [](u32 iterations)
  {
    u32 sum = 0;
    for (u32 m = 0; m < iterations; ++m)
      sum += kBase + 4 * m;
    return sum;
  };
  for (const Program& program : programs)
  {
    SCOPED_TRACE(program.what);
    const WordsModule module(program.words);
    ASSERT_NE(module.Record(), nullptr);
    ASSERT_NE(module.Source().find("ppc_loop_80003100("), std::string::npos);
    for (const u32 stop : {20u, 40u})
    {
      // Dispatches run until the counter falls to -4096: the small budgets cut the scan.
      for (const s64 budget : {s64{1000000}, s64{-4096 + 15}, s64{-4096 + 40}})
      {
        SCOPED_TRACE(fmt::format("stop word {}, budget {}", stop, budget));
        BareMemory memory;
        for (u32 m = 32; m <= stop; ++m)
          memory.outside[kBase + 4 * m] = 1;
        memory.Write(kBase + 4 * stop, 9);
        memory.outside[kBase + 4 * stop] = 9;
        CPUState ctx{};
        AttachMemory(ctx, memory);
        ctx.gpr[6] = 0xDEAD0000;
        ctx.gpr[8] = 5;
        ctx.gpr[9] = kBase;
        ctx.pc = kHead;
        int cuts = 0;
        for (int i = 0; i < 10000 && ctx.pc != 0x100; ++i)
        {
          ctx.cycle_counter = budget;
          ASSERT_TRUE(module.Record()->execute(&ctx, ctx.pc));
          if (ctx.pc == 0x100)
            break;
          // A cut at the head, after r30 iterations.
          ASSERT_EQ(ctx.pc, kHead);
          ++cuts;
          const u32 done = ctx.gpr[30];
          ASSERT_GE(done, 1u);
          EXPECT_EQ(ctx.gpr[9], kBase + 4 * done);
          EXPECT_EQ(ctx.gpr[6], kBase + 4 * (done - 1));
          EXPECT_EQ(ctx.gpr[10], done - 1 < 32 ? 0u : 1u);
          EXPECT_EQ(ctx.gpr[11], program.sums_copy ? sum_of_copies(done) : 0u);
        }
        ASSERT_EQ(ctx.pc, 0x100u);
        EXPECT_EQ(cuts > 0, budget < 0);
        EXPECT_EQ(ctx.gpr[30], stop + 1);
        EXPECT_EQ(ctx.gpr[9], kBase + 4 * (stop + 1));
        EXPECT_EQ(ctx.gpr[6], kBase + 4 * stop);
        EXPECT_EQ(ctx.gpr[10], 9u);
        EXPECT_EQ(ctx.gpr[11], program.sums_copy ? sum_of_copies(stop + 1) : 0u);
        EXPECT_EQ(ctx.cr >> 28, 8u); // LT: the pivot below the stop word
      }
    }
  }
}
