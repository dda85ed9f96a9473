// The runner program itself booting the demo's game folder headless, in single-core, dual-core
// and deterministic dual-core mode: the demo's GX reaches the GPU through the FIFO (the command
// processor reads it up to the pipe's last burst, every field's token and draw-done come back),
// and the demo's results are the same in every mode. The demo's report reaches the runner's log
// through the report hook, by the name in the demo's map.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "TestSupport/PeerProcess.h"
#include "results.h"

namespace
{
namespace fs = std::filesystem;

struct Mode
{
  const char* name;
  const char* core_settings;
  const char* separate_threads;
};

constexpr Mode kModes[] = {
    {"single core", "", "No"},
    {"dual core", "CPUThread = True\n", "Yes"},
    {"deterministic dual core", "CPUThread = True\nGPUDeterminismMode = fake-completion\n", "Yes"},
};

// The text after "| " of the first log line holding `prefix` there, or empty.
std::string ReportLine(const std::string& log, std::string_view prefix)
{
  const size_t at = log.find(fmt::format("| {}", prefix));
  if (at == std::string::npos)
    return {};
  const size_t end = log.find('\n', at);
  return log.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
}

// Runs the runner over the demo's game folder with the mode's core settings; returns its
// standard error (the log), and its exit status in `status`.
std::string RunRunner(const TestPeer::ScratchDir& scratch, const Mode& mode, int& status)
{
  const fs::path root = scratch.Path() / mode.name;
  const fs::path user = root / "user";
  fs::create_directories(user / "Config");
  fs::create_directories(user / "Maps");
  fs::copy_file(VELMORA_DEMO_OUT_DIR "/DKVN35.map", user / "Maps" / "DKVN35.map");
  std::ofstream(user / "Config" / "Orvex.ini") << "[Core]\n" << mode.core_settings;
  std::ofstream(user / "Config" / "Logger.ini")
      << "[Logs]\nBOOT = True\nOSREPORT_HLE = True\n[Options]\nVerbosity = 4\n"
         "WriteToConsole = True\n";
  const TestPeer::PeerResult run = TestPeer::RunCommand(fmt::format(
      "env -u DISPLAY -u KX_BOOT_ISO -u STATICRECOMP_MODULE HOME='{0}' XDG_DATA_HOME='{0}/xdg' "
      "timeout 120 '{1}' --game '{2}' --headless --core jit --graphics Null --user-dir '{3}' "
      "2>&1 >/dev/null",
      root.string(), VELMORA_RUNNER, VELMORA_DEMO_OUT_DIR "/game", user.string()));
  status = run.status;
  return run.out;
}

TEST(DemoRunner, TheDemosGXReachesTheGPUInEveryFifoMode)
{
  if (!VELMORA_RUNNER_RUNS_DEMO)
    GTEST_SKIP() << "the runner is pinned to another main.dol than the demo's";
  TestPeer::ScratchDir scratch;
  std::string checksum;
  for (const Mode& mode : kModes)
  {
    SCOPED_TRACE(mode.name);
    int status = -1;
    const std::string log = RunRunner(scratch, mode, status);
    ASSERT_EQ(status, 0) << log;
    EXPECT_NE(log.find(fmt::format("CPU Thread separate = {}", mode.separate_threads)),
              std::string::npos)
        << log;
    // Nothing the decoder could not follow, no alert.
    EXPECT_EQ(log.find("Unknown Opcode"), std::string::npos) << log;
    EXPECT_EQ(log.find("Warning: "), std::string::npos) << log;

    EXPECT_EQ(ReportLine(log, "gx: "),
              fmt::format("gx: {0} fields drawn, {0} tokens, {0} draw-done", DEMO_FIELDS))
        << log;
    // The read pointer the guest sees left the FIFO's base and reached the write pointer.
    const std::string pointers = ReportLine(log, "gx: FIFO at ");
    unsigned base = 0, read = 0, write = 0;
    ASSERT_EQ(std::sscanf(pointers.c_str(), "gx: FIFO at %x: read pointer %x, write pointer %x",
                          &base, &read, &write),
              3)
        << log;
    EXPECT_EQ(read, write);
    EXPECT_NE(read, base);

    const std::string sealed = ReportLine(log, "demo: results checksum ");
    ASSERT_FALSE(sealed.empty()) << log;
    if (checksum.empty())
      checksum = sealed;
    EXPECT_EQ(sealed, checksum);
  }
}
} // namespace
