// The ppc-run tool end to end: loading, the output format and the exit status.

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/BigEndian.h"
#include "Common/CommonTypes.h"
#include "GuestImage.h"
#include "TestSupport/PeerProcess.h"

namespace
{
const std::string kTool = VELMORA_TEST_BINARY_DIR "/Tools/ppc-run/ppc-run";
const std::string kGuestDir = VELMORA_TEST_BINARY_DIR "/guest/";

struct ToolRun
{
  int status;
  std::string out;
};

ToolRun RunTool(const std::string& arguments)
{
  TestPeer::PeerResult result = TestPeer::RunCommand(fmt::format("{} {} 2>&1", kTool, arguments));
  return ToolRun{result.status, std::move(result.out)};
}

// A DOL with one text section at 0x80003100 holding the words.
std::string WriteDol(const std::string& name, std::initializer_list<u32> words)
{
  std::vector<u8> file(0x100, 0);
  Common::PutBE32(file, 0x00, 0x100);
  Common::PutBE32(file, 0x48, 0x80003100);
  Common::PutBE32(file, 0x90, static_cast<u32>(words.size() * 4));
  Common::PutBE32(file, 0xE0, 0x80003100);
  for (u32 word : words)
  {
    file.resize(file.size() + 4);
    Common::PutBE32(file, file.size() - 4, word);
  }
  // An absolute name (a scratch folder's file) is kept as it is; any other goes to a folder of
  // this process's own, removed at its end, so runs side by side never share a file.
  static const TestPeer::ScratchDir scratch;
  const std::string path = name.starts_with('/') ? name : scratch.File(name);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return path;
}

constexpr u32 kHalt = 0x48000000;
} // namespace

TEST(PPCRun, RunsAProgramToItsHalt)
{
  for (const char* file : {"sum_loop.dol", "sum_loop.elf"})
  {
    const ToolRun run = RunTool(fmt::format("--dump 0x80002000:8 {}{}", kGuestDir, file));
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("mem 80002000 000013ba 600df00d\n"), std::string::npos) << run.out;
    EXPECT_TRUE(run.out.starts_with("pc 80003140\n")) << run.out;
    EXPECT_NE(run.out.find("r1 803ffff0\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("f31 0000000000000000 0000000000000000\n"), std::string::npos);
    EXPECT_NE(run.out.find("stop halted\n"), std::string::npos) << run.out;
  }
}

TEST(PPCRun, ExitStatusTellsWhyItStopped)
{
  struct Case
  {
    const char* what;
    std::string arguments;
    int status;
    const char* text;
  };
  const std::string loop = WriteDol("loop.dol", {0x38630001, 0x4BFFFFFC}); // addi; b -4
  const std::string syscall = WriteDol("syscall.dol", {0x44000002, kHalt});
  // mtmsr to user mode (PR, FP, IR, DR), then mfmsr: a privileged instruction.
  const std::string privileged =
      WriteDol("privileged.dol", {0x38606032, 0x7C600124, 0x7C8000A6, kHalt});
  const std::string undefined = WriteDol("undefined.dol", {0x00000123, kHalt});
  const Case cases[] = {
      {"budget", "--budget 1000 " + loop, 2, "stop budget"},
      {"system call", syscall, 3, "stop exception 00000c00"},
      {"privileged", privileged, 3, "srr1 00046032"},
      {"undefined", undefined, 4, "Unknown instruction 00000123"},
      {"missing file", "/nonexistent.dol", 1, "cannot open"},
      {"bad option", "--dump nothing " + loop, 1, "bad dump range"},
      {"truncated DOL", "/dev/null", 1, "shorter than a DOL header"},
  };
  for (const Case& c : cases)
  {
    for (const char* core : {"", "--core cached ", "--core jit "})
    {
      const ToolRun run = RunTool(core + c.arguments);
      EXPECT_EQ(run.status, c.status) << core << c.what << "\n" << run.out;
      EXPECT_NE(run.out.find(c.text), std::string::npos) << core << c.what << "\n" << run.out;
    }
  }
  // --help is an answer: the usage on standard output, status 0.
  const TestPeer::PeerResult help = TestPeer::RunCommand(kTool + " --help 2>/dev/null");
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("usage: ppc-run ")) << help.out;
  const ToolRun unknown = RunTool("--core jit64 " + loop);
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.out.find("unknown core 'jit64'"), std::string::npos) << unknown.out;
}

// The cached interpreter prints what the interpreter prints; only the instruction count may
// differ, by the halting branch that ends the last block.
TEST(PPCRun, CachedCoreGivesTheSameOutput)
{
  const auto without_count = [](std::string out)
  {
    const size_t at = out.find("instructions ");
    out.erase(at, out.find('\n', at) - at);
    return out;
  };
  for (const char* program : {"sum_loop.dol", "c_program.dol", "smc_kernels.dol"})
  {
    const std::string arguments = fmt::format("--dump 0x80002000:16 {}{}", kGuestDir, program);
    const ToolRun interpreted = RunTool(arguments);
    const ToolRun cached = RunTool("--core cached " + arguments);
    EXPECT_EQ(interpreted.status, 0) << interpreted.out;
    EXPECT_EQ(cached.status, 0) << cached.out;
    EXPECT_EQ(without_count(cached.out), without_count(interpreted.out)) << program;
  }
}

TEST(PPCRun, CorruptProgramFilesAreRejected)
{
  auto dol_with_section = [](u32 offset, u32 size)
  {
    std::vector<u8> file(0x120, 0);
    Common::PutBE32(file, 0x00, offset);
    Common::PutBE32(file, 0x48, 0x80003100);
    Common::PutBE32(file, 0x90, size);
    return file;
  };
  std::vector<u8> elf(52, 0);
  elf[0] = 0x7F, elf[1] = 'E', elf[2] = 'L', elf[3] = 'F', elf[4] = 1, elf[5] = 2;
  std::vector<u8> elf_ppc = elf;
  elf_ppc[19] = 20;                                      // EM_PPC
  elf_ppc[31] = 0xFF, elf_ppc[43] = 32, elf_ppc[45] = 1; // program headers past the end

  struct Case
  {
    const char* what;
    std::vector<u8> file;
    const char* error;
  };
  const Case cases[] = {
      {"short DOL", std::vector<u8>(0x20, 0), "shorter than a DOL header"},
      {"section past the end", dol_with_section(0x100, 0x100), "outside the file"},
      {"section offset wraps", dol_with_section(0xFFFFFFF0, 0x20), "outside the file"},
      {"empty DOL", dol_with_section(0x100, 0), "holds no sections"},
      {"ELF of another machine", elf, "not for PowerPC"},
      {"ELF headers past the end", elf_ppc, "outside the file"},
  };
  for (const Case& c : cases)
  {
    std::string error;
    EXPECT_FALSE(GuestMachine::ParseGuestImage(c.file, error)) << c.what;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
  }
}

// ppc-run's own run loop (the scheduler advanced per slice, no fetch per step) stops where the
// traced single-step loop stops, with the same registers, memory and budget; only the cached
// interpreter's instruction count is left out of its own loop. The JIT's own loop counts its
// budget in emulated cycles, not in blocks: where a budget runs out only the stop is compared.
TEST(PPCRun, TheRunLoopStopsWhereSingleSteppingStops)
{
  const auto stdout_of = [](const std::string& arguments)
  { return TestPeer::RunCommand(fmt::format("{} {} 2>/dev/null", kTool, arguments)); };
  const auto without_count = [](std::string out)
  {
    const size_t at = out.find("instructions ");
    out.erase(at, out.find('\n', at) - at);
    return out;
  };
  TestPeer::ScratchDir scratch;
  const std::string loop = WriteDol(scratch.File("loop.dol"), {0x38630001, 0x4BFFFFFC});
  const std::string syscall =
      WriteDol(scratch.File("syscall.dol"), {0x38630001, 0x44000002, kHalt});
  // Halting at once, a straight run cut by the budget inside its block, a halt reached by
  // falling into the branch at a block's end.
  const std::string halt = WriteDol(scratch.File("halt.dol"), {kHalt});
  const std::string straight = WriteDol(scratch.File("straight.dol"),
                                        {0x38630001, 0x38630002, 0x38630003, 0x38630004, kHalt});
  // A halt reached through a branch that a block may follow (b +8; addi; halt).
  const std::string followed =
      WriteDol(scratch.File("followed.dol"), {0x48000008, 0x38630001, kHalt});
  const std::vector<std::string> programs = {kGuestDir + "sum_loop.dol",
                                             kGuestDir + "c_program.dol",
                                             kGuestDir + "smc_kernels.dol",
                                             "--budget 1001 " + loop,
                                             syscall,
                                             halt,
                                             "--budget 3 " + straight,
                                             straight,
                                             "--budget 0 " + straight,
                                             followed};
  for (const std::string& program : programs)
  {
    for (const std::string core : {"", "--core cached ", "--core jit "})
    {
      const std::string arguments = fmt::format("{}--dump 0x80002000:16 {}", core, program);
      const TestPeer::PeerResult own = stdout_of(arguments);
      const TestPeer::PeerResult traced = stdout_of("--trace " + arguments);
      EXPECT_EQ(own.status, traced.status) << arguments;
      if (core.empty())
        EXPECT_EQ(own.out, traced.out) << arguments;
      else if (core == "--core cached " || traced.status != 2)
        EXPECT_EQ(without_count(own.out), without_count(traced.out)) << arguments;
      else
        EXPECT_NE(own.out.find("stop budget\n"), std::string::npos) << arguments << own.out;
    }
  }
  // The JIT's budget of cycles ends its run within a block or two of the cycle it names, not at
  // the end of a slice: a pass of the loop takes at least one cycle.
  const TestPeer::PeerResult jit = stdout_of("--core jit --budget 1001 " + loop);
  const size_t r3 = jit.out.find("\nr3 ");
  ASSERT_NE(r3, std::string::npos) << jit.out;
  const u32 passes = static_cast<u32>(std::stoul(jit.out.substr(r3 + 4, 8), nullptr, 16));
  EXPECT_EQ(jit.status, 2);
  EXPECT_GT(passes, 0u);
  EXPECT_LE(passes, 1001u);
}
