// The module tools end to end: ppc-run --core static over generated modules, the lockstep
// checker over them, Tools/recompile.sh, and the generator's output files.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "TestSupport/PeerProcess.h"
#include "module/ModuleHost.h"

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

// Builds a module from generated sources as the build does.
bool BuildModule(const std::string& sources, const std::string& work, const std::string& output)
{
  bool ok = false;
  TestPeer::Run(fmt::format("cmake -S {}/Tools/recompiler/module-build -B {} -G Ninja "
                            "-DVELMORA_SOURCE_ROOT={} -DVELMORA_GENERATED_DIR={} "
                            "-DVELMORA_MODULE_OUTPUT={} '-DVELMORA_MODULE_FLAGS={}' "
                            "--log-level=WARNING > /dev/null && cmake --build {} > /dev/null",
                            VELMORA_SOURCE_ROOT, work, VELMORA_SOURCE_ROOT, sources, output,
                            VELMORA_MODULE_FLAGS, work),
                &ok);
  return ok && fs::exists(output);
}

// Where a program's result words lie: GUEST_RESULTS[1] after an interpreter run.
u32 ResultAddress(const std::string& program)
{
  const std::string out =
      TestPeer::Run(fmt::format("{} --dump 0x80002004:4 {}{}.dol", kPPCRun, kGuestDir, program));
  const size_t at = out.find("mem 80002004 ");
  return at == std::string::npos
             ? 0x80002000u
             : static_cast<u32>(std::stoul(out.substr(at + 13, 8), nullptr, 16));
}

constexpr const char* kPrograms[] = {"int_kernels", "branch_kernels", "loadstore_kernels",
                                     "c_program",   "smc_kernels",    "fp_kernels",
                                     "ps_kernels"};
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

// A correct module gives no lockstep report. c_program is left out: its recursive calls end
// dispatches at return addresses that native code passed several times, which the checker's
// replay does not yet follow past the first arrival.
TEST(ModuleTools, LockstepFindsNoDifferenceInCorrectModules)
{
  SKIP_WITHOUT_MODULE_FEATURES();
  for (const char* program : {"int_kernels", "branch_kernels", "loadstore_kernels", "smc_kernels",
                              "fp_kernels", "ps_kernels"})
  {
    const ToolRun run = PPCRun(
        fmt::format("--core static --module {} {}{}.dol", ModulePath(program), kGuestDir, program),
        "STATICRECOMP_LOCKSTEP=1");
    EXPECT_EQ(run.status, 0) << program << run.err;
    EXPECT_NE(run.err.find("[lockstep] ENABLED"), std::string::npos) << program << run.err;
    EXPECT_NE(run.err.find(" reports=0 "), std::string::npos) << program << run.err;
    EXPECT_EQ(run.err.find("DIVERGE"), std::string::npos) << program << run.err;
    EXPECT_EQ(run.err.find("UNDERCHARGE"), std::string::npos) << program << run.err;
  }
}

// recompile.sh builds a module for a program; lockstep passes it, and the same module with one
// generated instruction changed (li r0, 0 made li r0, 1) gives a report naming r0.
TEST(ModuleTools, LockstepReportsAMiscompiledInstruction)
{
  SKIP_WITHOUT_MODULE_FEATURES();
  TestPeer::ScratchDir scratch;
  const std::string dol = kGuestDir + "sum_loop.dol";
  const std::string good = scratch.File("good.so");
  bool ok = false;
  const std::string made =
      TestPeer::Run(fmt::format("VELMORA_BUILD_DIR={} {} {} {} 2>&1", VELMORA_BUILD_DIR,
                                VELMORA_RECOMPILE_SCRIPT, dol, good),
                    &ok);
  ASSERT_TRUE(ok) << made;
  const ToolRun correct =
      PPCRun(fmt::format("--core static --module {} {}", good, dol), "STATICRECOMP_LOCKSTEP=1");
  EXPECT_NE(correct.err.find(" reports=0 "), std::string::npos) << correct.err;

  const std::string sources = scratch.File("src");
  TestPeer::Run(fmt::format("{} {} {}", VELMORA_RECOMPILER, dol, sources), &ok);
  ASSERT_TRUE(ok);
  const std::string chunk = sources + "/chunk_80000000.cpp";
  std::ifstream in(chunk);
  std::string text(std::istreambuf_iterator<char>(in), {});
  in.close();
  const std::string original = "L_80003108: /* li\tr0, 0 */\n  ctx->gpr[0] = 0u + 0x00000000u;";
  const size_t at = text.find(original);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, original.size(),
               "L_80003108: /* li\tr0, 0 */\n  ctx->gpr[0] = 0u + 0x00000001u;");
  std::ofstream(chunk, std::ios::trunc) << text;
  const std::string bad = scratch.File("bad.so");
  ASSERT_TRUE(BuildModule(sources, scratch.File("build"), bad));

  const ToolRun wrong =
      PPCRun(fmt::format("--core static --module {} {}", bad, dol), "STATICRECOMP_LOCKSTEP=1");
  EXPECT_NE(wrong.err.find("[lockstep] DIVERGE #1 entry=0x80003100"), std::string::npos)
      << wrong.err;
  EXPECT_NE(wrong.err.find(" r0:N=0x1,I=0x0"), std::string::npos) << wrong.err;
}

// A rerun rewrites no file; a changed input rewrites only the chunks whose code changed.
TEST(ModuleTools, GeneratorRewritesOnlyChangedChunks)
{
  TestPeer::ScratchDir scratch;
  const std::string out = scratch.File("src");
  bool ok = false;
  TestPeer::Run(fmt::format("{} {}c_program.dol {}", VELMORA_RECOMPILER, kGuestDir, out), &ok);
  ASSERT_TRUE(ok);
  const auto times = [&out]
  {
    std::map<std::string, fs::file_time_type> result;
    for (const auto& entry : fs::directory_iterator(out))
      result[entry.path().filename().string()] = entry.last_write_time();
    return result;
  };
  // Old enough that a rewrite shows in the modification time.
  for (const auto& entry : fs::directory_iterator(out))
    fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
  const auto before = times();
  TestPeer::Run(fmt::format("{} {}c_program.dol {}", VELMORA_RECOMPILER, kGuestDir, out), &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(times(), before);

  // sum_loop's single text section is shorter: its chunks replace c_program's, the rest go.
  TestPeer::Run(fmt::format("{} {}sum_loop.dol {}", VELMORA_RECOMPILER, kGuestDir, out), &ok);
  ASSERT_TRUE(ok);
  const auto after = times();
  EXPECT_EQ(after.size(), 2u);
  EXPECT_TRUE(after.contains("chunk_80000000.cpp"));
  EXPECT_TRUE(after.contains("module_record.cpp"));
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
}
