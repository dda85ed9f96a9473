// The runner program itself booting the demo's game folder headless, in single-core, dual-core
// and deterministic dual-core mode: the demo's GX reaches the GPU through the FIFO (the command
// processor reads it up to the pipe's last burst, every field's token and draw-done come back),
// and the demo's results are the same in every mode. The demo's report reaches the runner's log
// through the report hook, by the name in the demo's map.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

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
std::string RunRunner(const TestPeer::ScratchDir& scratch, const Mode& mode, int& status,
                      std::string_view core = "jit")
{
  const fs::path root = scratch.Path() / fmt::format("{} {}", mode.name, core);
  const fs::path user = root / "user";
  fs::create_directories(user / "Config");
  fs::create_directories(user / "Maps");
  fs::copy_file(VELMORA_DEMO_OUT_DIR "/DKVN35.map", user / "Maps" / "DKVN35.map");
  // The JIT runs the guest's report functions through their host hooks in debug mode only.
  std::ofstream(user / "Config" / "Orvex.ini")
      << "[Core]\n"
      << mode.core_settings << "[Interface]\nDebugModeEnabled = True\n";
  // No gamepad is attached in a test, so port 1's pad is kept connected: the demo then reads
  // the neutral pad demo-run gives it.
  std::ofstream(user / "Config" / "GCPadNew.ini")
      << "[GCPad1]\nDevice = XInput2/0/Keyboard Mouse\nOptions/Always Connected = True\n";
  std::ofstream(user / "Config" / "Logger.ini")
      << "[Logs]\nBOOT = True\nOSREPORT_HLE = True\n[Options]\nVerbosity = 4\n"
         "WriteToConsole = True\n";
  const TestPeer::PeerResult run = TestPeer::RunCommand(fmt::format(
      "env -u DISPLAY -u KX_BOOT_ISO -u STATICRECOMP_MODULE HOME='{0}' XDG_DATA_HOME='{0}/xdg' "
      "timeout 120 '{1}' --game '{2}' --headless --core {4} --graphics Null --user-dir '{3}' "
      "2>&1 >/dev/null",
      root.string(), VELMORA_RUNNER, VELMORA_DEMO_OUT_DIR "/game", user.string(), core));
  status = run.status;
  return run.out;
}

// The build links its own module beside the runner, where the module search looks first: the
// static core needs no --module.
TEST(DemoRunner, TheStaticCoreFindsTheBuildsModule)
{
  if (!VELMORA_RUNNER_RUNS_DEMO)
    GTEST_SKIP() << "the runner is pinned to another main.dol than the demo's";
  TestPeer::ScratchDir scratch;
  const TestPeer::PeerResult run = TestPeer::RunCommand(fmt::format(
      "env -u DISPLAY -u KX_BOOT_ISO -u STATICRECOMP_MODULE HOME='{0}' XDG_DATA_HOME='{0}/xdg' "
      "timeout 120 '{1}' --game '{2}' --headless --core static --graphics Null --user-dir "
      "'{0}/user' 2>&1 >/dev/null",
      scratch.Path().string(), VELMORA_RUNNER, VELMORA_DEMO_OUT_DIR "/game"));
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("[staticrecomp] module loaded: "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("gDKVN35_recomp.so"), std::string::npos) << run.out;
  // The core's run line ends its line.
  const size_t run_line = run.out.find("[staticrecomp] run: ");
  ASSERT_NE(run_line, std::string::npos) << run.out;
  const std::string line = run.out.substr(run_line, run.out.find('\n', run_line) - run_line);
  EXPECT_EQ(line.find('[', 1), std::string::npos) << line;
}

// Every report line the text holds, in order, without the clock's (it reads the host clock),
// the EFB's (its pokes read back what the video backend keeps, which differs between the
// runner's null backend and demo-run's) and the apploader's (the runner logs its reports too).
std::vector<std::string> ReportLines(const std::string& text, std::string_view marker,
                                     std::string_view separator)
{
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line))
  {
    const size_t at = line.find(marker);
    if (at == std::string::npos)
      continue;
    const size_t start = line.find(separator, at);
    if (start == std::string::npos)
      continue;
    std::string report = line.substr(start + separator.size());
    if (!report.starts_with("exi: clock reads ") && !report.starts_with("efb: ") &&
        !report.starts_with("apploader: "))
    {
      lines.push_back(std::move(report));
    }
  }
  return lines;
}

// The report hooks run in every core, the static one too (its native code calls the report
// functions directly): the runner logs, line for line, the report text the demo keeps in RAM
// (as demo-run reads it), so every format came from the register the call passed it in.
TEST(DemoRunner, EveryCoreLogsTheReportTheDemoKeeps)
{
  if (!VELMORA_RUNNER_RUNS_DEMO)
    GTEST_SKIP() << "the runner is pinned to another main.dol than the demo's";
  const TestPeer::PeerResult kept = TestPeer::RunCommand(fmt::format(
      "'{}' '{}' 2>/dev/null", VELMORA_DEMO_RUN, VELMORA_DEMO_OUT_DIR "/game/sys/main.dol"));
  ASSERT_EQ(kept.status, 0) << kept.out;
  const std::vector<std::string> expected = ReportLines(kept.out, "report ", " ");
  ASSERT_GE(expected.size(), 10u) << kept.out;
  TestPeer::ScratchDir scratch;
  for (const char* core : {"jit", "static"})
  {
    SCOPED_TRACE(core);
    int status = -1;
    const std::string log = RunRunner(scratch, kModes[0], status, core);
    ASSERT_EQ(status, 0) << log;
    EXPECT_EQ(ReportLines(log, "[OSREPORT_HLE]: ", "| "), expected) << log;
  }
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
