// The demo's main.dol loaded directly and run by demo-run on the interpreter, the cached
// interpreter and the static core: all print the same report and results, and the results
// are the values the host computes for the same work (the GX words' hash: qemu-ppc's).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <future>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/BigEndian.h"
#include "TestSupport/DemoDisc.h"
#include "TestSupport/PeerProcess.h"
#include "results.h"

namespace
{
constexpr const char* kCores[] = {"interpreter", "cached", "static"};
// 2026-01-01 00:00:00 UTC: the clock both runs see.
constexpr const char* kClock = "1767225600";

// The clock line of the report, whose seconds go on with the host's clock.
constexpr std::string_view kClockLine = "report exi: clock reads ";
// The fixed clock in seconds since 2000.
constexpr uint32_t kClockSince2000 = 820540800;

struct DemoRun
{
  int status = -1;
  // The output; the clock line's seconds are checked and replaced by "N".
  std::vector<std::string> lines;
  std::map<std::string, uint32_t> results;
};

// The DOL alone, or the game folder's (booted as a disc).
const std::string kDol = VELMORA_DEMO_OUT_DIR "/main.dol";
const std::string kGameDol = VELMORA_DEMO_OUT_DIR "/game/sys/main.dol";

// Runs demo-run with the fixed clock; core is "interpreter", "cached" or "static" (over the
// demo's module, with the lockstep checker on and its standard error in errors_path).
DemoRun RunDemo(const std::string& core, const std::string& dol = kDol,
                const std::string& errors_path = "/dev/null")
{
  const std::string module =
      core == "static" ? fmt::format("--module '{}'", VELMORA_DEMO_MODULE) : std::string();
  const TestPeer::PeerResult peer = TestPeer::RunCommand(
      fmt::format("STATICRECOMP_LOCKSTEP=1 '{}' --core {} {} --rtc {} '{}' 2>'{}'",
                  VELMORA_DEMO_RUN, core, module, kClock, dol, errors_path));
  DemoRun run;
  run.status = peer.status;
  size_t start = 0;
  while (start < peer.out.size())
  {
    const size_t end = peer.out.find('\n', start);
    std::string line = peer.out.substr(start, end - start);
    if (line.starts_with(kClockLine))
    {
      const uint32_t seconds = static_cast<uint32_t>(std::stoul(line.substr(kClockLine.size())));
      EXPECT_GE(seconds, kClockSince2000);
      EXPECT_LT(seconds, kClockSince2000 + 60) << "the clock runs with the host's time";
      line = std::string(kClockLine) + "N seconds since 2000";
    }
    run.lines.push_back(line);
    if (line.starts_with("result "))
    {
      const size_t space = line.rfind(' ');
      run.results[line.substr(7, space - 7)] =
          static_cast<uint32_t>(std::stoul(line.substr(space + 1), nullptr, 16));
    }
    start = end == std::string::npos ? peer.out.size() : end + 1;
  }
  return run;
}

uint32_t Fnv1a(uint32_t hash, const uint8_t* data, size_t length)
{
  for (size_t i = 0; i < length; ++i)
    hash = (hash ^ data[i]) * 0x01000193u;
  return hash;
}

uint32_t FnvBigEndian16(const std::vector<uint16_t>& values)
{
  uint32_t hash = 0x811C9DC5u;
  for (uint16_t value : values)
  {
    const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    hash = Fnv1a(hash, bytes, 2);
  }
  return hash;
}

uint32_t High(double value)
{
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return static_cast<uint32_t>(bits >> 32);
}

uint32_t Low(double value)
{
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return static_cast<uint32_t>(bits);
}

// The hash of the demo's GX words from its own GX library and scene built as a Linux program
// and run under qemu-ppc, which encodes them into a buffer instead of the gather pipe.
uint32_t PeerGxHash()
{
  bool ok = false;
  const std::string hash = TestPeer::Run(
      "qemu-ppc -cpu 750cl '" VELMORA_TEST_BINARY_DIR "/guest/demo_gx_linux' 2>&1 >/dev/null", &ok);
  EXPECT_TRUE(ok) << "qemu-ppc did not run demo_gx_linux";
  EXPECT_EQ(hash.size(), 9u) << hash;
  return static_cast<uint32_t>(std::stoul(hash, nullptr, 16));
}

// The results the demo must leave, from the same work done on the host.
std::map<std::string, uint32_t> ExpectedResults()
{
  std::map<std::string, uint32_t> expected = {{"magic", 0x44454D4F},  {"version", 3},
                                              {"state", STATE_DONE},  {"fields", DEMO_FIELDS},
                                              {"fault_vector", 0},    {"fault_srr0", 0},
                                              {"pad_id", 0x00090000}, {"rtc_ok", 1},
                                              {"sram_ok", 1},         {"aram_ok", 1},
                                              {"audio_ok", 1},        {"video_ok", 1},
                                              {"timer_ok", 1},        {"dvd_status", DVD_NO_FST},
                                              {"card_ok", 1}};

  uint32_t x = 0x12345678, sum = 0;
  int32_t quotient = 0;
  for (uint32_t i = 1; i <= 200; ++i)
  {
    x = x * 1664525u + 1013904223u;
    sum += (x >> (i & 15)) ^ (x << 3);
    quotient += static_cast<int32_t>(x) / static_cast<int32_t>(i * 3 + 1) % 1000;
  }
  expected["int_sum"] = sum;
  expected["int_div"] = static_cast<uint32_t>(quotient);
  expected["int_rotate"] = (sum << 13) | (sum >> 19);

  double zeta = 0.0;
  for (double k = 1.0; k <= 300.0; k += 1.0)
    zeta += 1.0 / (k * k);
  const double target = 6.0 * zeta;
  double root = 3.0;
  for (int i = 0; i < 8; ++i)
    root = 0.5 * (root + target / root);
  expected["double_hi"] = High(zeta);
  expected["double_lo"] = Low(zeta);
  expected["sqrt_hi"] = High(root);
  expected["sqrt_lo"] = Low(root);

  // {1.5, -2.25} * {0.125, 3.0} + {1.5, -2.25}, halves swapped; |.| * 16 as bytes.
  expected["ps0"] = 0xC1100000; // -9.0
  expected["ps1"] = 0x3FD80000; // 1.6875
  expected["ps_quantised"] = (27u << 8) | 144u;

  std::vector<uint8_t> aram(0x1000);
  for (size_t i = 0; i < aram.size(); ++i)
    aram[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  expected["aram_hash"] = Fnv1a(0x811C9DC5u, aram.data(), aram.size());

  std::vector<uint16_t> tone;
  for (uint32_t i = 0; i < 1024; ++i)
  {
    const uint32_t phase = i & 63;
    int32_t sample = phase < 32 ? 8000 : -8000;
    if (phase == 0 || phase == 32)
      sample /= 2;
    tone.push_back(static_cast<uint16_t>(sample));
    tone.push_back(static_cast<uint16_t>(sample));
  }
  expected["audio_hash"] = FnvBigEndian16(tone);

  // Every field's scene reached the GPU: its token and its draw-done came back.
  expected["gx_tokens"] = DEMO_FIELDS;
  expected["gx_draw_done"] = DEMO_FIELDS;
  expected["gx_hash"] = PeerGxHash();
  return expected;
}

TEST(DemoRun, EveryCoreLeavesTheResultsTheHostComputes)
{
  const std::map<std::string, uint32_t> expected = ExpectedResults();
  std::vector<DemoRun> runs;
  for (const char* core : kCores)
  {
    SCOPED_TRACE(core);
    runs.push_back(RunDemo(core));
    const DemoRun& run = runs.back();
    ASSERT_EQ(run.status, 0);
    for (const auto& [name, value] : expected)
    {
      ASSERT_TRUE(run.results.contains(name)) << name;
      EXPECT_EQ(run.results.at(name), value) << name;
    }

    // The checksum word is FNV-1a over the words before it (the unused ones are zero).
    std::array<uint8_t, (RESULTS_WORDS - 1) * 4> bytes{};
    size_t index = 0;
    for (const std::string& line : run.lines)
    {
      if (!line.starts_with("result ") || line.starts_with("result checksum "))
        continue;
      const uint32_t value =
          static_cast<uint32_t>(std::stoul(line.substr(line.rfind(' ') + 1), nullptr, 16));
      Common::PutBE32(bytes, 4 * index, value);
      ++index;
    }
    EXPECT_EQ(index, static_cast<size_t>(R_COUNT));
    EXPECT_EQ(run.results.at("checksum"), Fnv1a(0x811C9DC5u, bytes.data(), bytes.size()));
    EXPECT_EQ(run.lines.back(), "stop menu-return");
  }
  // Report lines included, every core prints what the interpreter prints.
  for (const DemoRun& run : runs)
    EXPECT_EQ(run.lines, runs[0].lines);
}

TEST(DemoRun, BootedAsADiscEveryCoreAgrees)
{
  std::vector<DemoRun> runs;
  for (const char* core : kCores)
  {
    SCOPED_TRACE(core);
    runs.push_back(RunDemo(core, kGameDol));
    const DemoRun& run = runs.back();
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.results.at("state"), static_cast<uint32_t>(STATE_DONE));
    // The apploader's file table names the data file, read through the drive; the DOL's own
    // work is unchanged.
    EXPECT_EQ(run.results.at("dvd_status"), static_cast<uint32_t>(DVD_OK));
    EXPECT_EQ(run.results.at("dvd_size"), 229u);
    EXPECT_EQ(run.results.at("int_sum"), ExpectedResults().at("int_sum"));
    EXPECT_EQ(run.results.at("gx_hash"), PeerGxHash());
    EXPECT_EQ(run.results.at("gx_draw_done"), static_cast<uint32_t>(DEMO_FIELDS));
  }
  for (const DemoRun& run : runs)
    EXPECT_EQ(run.lines, runs[0].lines);
}

// The run's lines with what a file added to the disc may move replaced by "N": the timing
// line's milliseconds (they depend on where in a field the loop starts) and the data file's
// disc offset.
std::vector<std::string> Normalised(std::vector<std::string> lines)
{
  for (std::string& line : lines)
  {
    if (line.starts_with("report demo: ") && line.ends_with(" ms"))
      line = line.substr(0, line.rfind(" in ") + 4) + "N ms";
    else if (line.starts_with("report dvd: reading "))
      line = line.substr(0, line.rfind(' ') + 1) + "N";
  }
  return lines;
}

bool Mentions(const std::vector<std::string>& lines, std::string_view text)
{
  return std::any_of(lines.begin(), lines.end(),
                     [text](const std::string& line) { return line.find(text) != line.npos; });
}

// A copy of the demo's disc with a "fields.txt" holding `contents`.
DemoDiscCopy DiscWithFieldsFile(const TestPeer::ScratchDir& scratch, const std::string& name,
                                const std::string& contents)
{
  DemoDiscCopy copy;
  std::string error;
  EXPECT_TRUE(MakeDemoDiscCopy(scratch.Path() / name, {{kDemoFieldsFile, contents}}, copy, error))
      << error;
  return copy;
}

TEST(DemoRun, AFieldsFileOnTheDiscSetsHowManyFieldsRun)
{
  const DemoRun standard = RunDemo("interpreter", kGameDol);
  ASSERT_EQ(standard.status, 0);
  // Without the file the disc's run says nothing of it (its lines and results are the ones the
  // tests above hold).
  EXPECT_FALSE(Mentions(standard.lines, "fields.txt"));

  TestPeer::ScratchDir scratch;
  const DemoDiscCopy disc = DiscWithFieldsFile(scratch, "longer", "13\n");
  std::vector<DemoRun> runs;
  for (const char* core : kCores)
  {
    SCOPED_TRACE(core);
    runs.push_back(RunDemo(core, disc.dol.string()));
    const DemoRun& run = runs.back();
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(Mentions(run.lines, "report dvd: fields.txt asks for 13 fields"));
    EXPECT_TRUE(Mentions(run.lines, "report demo: 13 fields in "));
    EXPECT_TRUE(Mentions(run.lines, "report gx: 13 fields drawn, 13 tokens, 13 draw-done"));
    EXPECT_EQ(run.lines.back(), "stop menu-return");
    // The fields' counts, the GX words and the input read each field change; the rest of the
    // work does not.
    for (const auto& [name, value] : standard.results)
    {
      SCOPED_TRACE(name);
      ASSERT_TRUE(run.results.contains(name));
      if (name == "fields" || name == "gx_tokens" || name == "gx_draw_done")
        EXPECT_EQ(run.results.at(name), 13u);
      else if (name == "gx_hash" || name == "pad_hash" || name == "checksum")
        EXPECT_NE(run.results.at(name), value);
      else
        EXPECT_EQ(run.results.at(name), value);
    }
  }
  for (const DemoRun& run : runs)
    EXPECT_EQ(run.lines, runs[0].lines);
}

TEST(DemoRun, AFieldsFileWithoutAValidCountIsReportedAndIgnored)
{
  const DemoRun standard = RunDemo("interpreter", kGameDol);
  ASSERT_EQ(standard.status, 0);
  const std::string refusal =
      "report dvd: fields.txt holds no field count from 1 to 3600; running 10 fields";
  // Out of range, not only digits, empty, and longer than a count with its line end can be.
  const std::string cases[] = {"0\n",
                               "3601\n",
                               "99999999999\n",
                               "12 fields\n",
                               "-5\n",
                               " 12\n",
                               "",
                               "\n",
                               "1" + std::string(40, '\n')};
  TestPeer::ScratchDir scratch;
  // The cases run at once: each is a whole demo run, and one after another they take minutes in
  // the sanitizer builds.
  std::vector<DemoDiscCopy> discs;
  for (const std::string& contents : cases)
    discs.push_back(DiscWithFieldsFile(scratch, "case" + std::to_string(discs.size()), contents));
  std::vector<std::future<DemoRun>> pending;
  for (const DemoDiscCopy& disc : discs)
    pending.push_back(std::async(std::launch::async,
                                 [&disc] { return RunDemo("interpreter", disc.dol.string()); }));
  for (std::size_t index = 0; index < pending.size(); ++index)
  {
    SCOPED_TRACE(cases[index]);
    const DemoRun run = pending[index].get();
    ASSERT_EQ(run.status, 0);
    // One line more than the standard run, just before the loop; everything else the same.
    std::vector<std::string> expected = Normalised(standard.lines);
    const auto loop = std::find_if(expected.begin(), expected.end(),
                                   [](const std::string& line)
                                   { return line.starts_with("report dvd: reading "); });
    ASSERT_NE(loop, expected.end());
    expected.insert(loop, refusal);
    EXPECT_EQ(Normalised(run.lines), expected);
  }
}

TEST(DemoRun, StaticCoreMatchesTheInterpreterWithNoLockstepReport)
{
  TestPeer::ScratchDir scratch;
  for (const std::string& dol : {kDol, kGameDol})
  {
    SCOPED_TRACE(dol);
    const DemoRun interpreted = RunDemo("interpreter", dol);
    ASSERT_EQ(interpreted.status, 0);
    const std::string log = scratch.File("static.log");
    const DemoRun native = RunDemo("static", dol, log);
    EXPECT_EQ(native.status, 0);
    EXPECT_EQ(native.lines, interpreted.lines);

    // The checker compared native dispatches with the interpreter and found no difference.
    const std::string errors = TestPeer::Run(fmt::format("cat '{}'", log));
    const size_t summary = errors.find("[lockstep] summary: checks=");
    ASSERT_NE(summary, std::string::npos) << errors;
    EXPECT_NE(errors.find(" reports=0 ", summary), std::string::npos) << errors;
    EXPECT_EQ(errors.find("checks=0 ", summary), std::string::npos) << errors;
    EXPECT_NE(errors.find("[staticrecomp] shutdown: native="), std::string::npos) << errors;
  }
}

TEST(DemoRun, ReportsWhatItDidInOrder)
{
  const DemoRun run = RunDemo("interpreter");
  ASSERT_EQ(run.status, 0);
  std::vector<std::string> report;
  for (const std::string& line : run.lines)
  {
    if (line.starts_with("report "))
      report.push_back(line.substr(7));
  }
  ASSERT_GE(report.size(), 4u);
  EXPECT_EQ(report.front(), "demo: DKVN35 demo starting");
  EXPECT_EQ(report.back(),
            fmt::format("demo: results checksum {:08x}", run.results.at("checksum")));
  EXPECT_NE(std::find(report.begin(), report.end(), "exi: clock reads N seconds since 2000"),
            report.end());
  EXPECT_NE(std::find(report.begin(), report.end(), "math: pi from 300 terms is 3.138413"),
            report.end());
}

TEST(DemoRun, RefusesWhatItCannotRun)
{
  // A module cut short is refused before anything runs, not left to the interpreter; results
  // files that are not a results area are refused, one of an unfinished run fails.
  TestPeer::ScratchDir scratch;
  const std::string cut = scratch.File("cut.so");
  TestPeer::Run(fmt::format("head -c $(( $(stat -c %s '{}') / 2 )) '{}' >'{}'", VELMORA_DEMO_MODULE,
                            VELMORA_DEMO_MODULE, cut));
  const std::string zeros = scratch.File("zeros.bin");
  TestPeer::Run(fmt::format("head -c {} /dev/zero >'{}'", RESULTS_WORDS * 4, zeros));
  const std::string short_file = scratch.File("short.bin");
  TestPeer::Run(fmt::format("head -c 10 /dev/zero >'{}'", short_file));
  struct Case
  {
    std::string arguments;
    int status;
  };
  const Case cases[] = {
      {"", 1},
      {"--core jit64 main.dol", 1},
      {"--core static main.dol", 1},
      {"--module lib.so main.dol", 1},
      {"--core static --module /nonexistent.so main.dol", 1},
      {"--rtc soon main.dol", 1},
      {"--slot-a A main.dol", 1},
      {"--user-dir /proc/no-such-folder " VELMORA_DEMO_OUT_DIR "/main.dol", 1},
      {"/nonexistent/main.dol", 1},
      // A program that halts elsewhere, without the demo's results.
      {VELMORA_TEST_BINARY_DIR "/guest/sum_loop.dol", 2},
      {fmt::format("--core static --module '{}' '{}'", cut, kDol), 1},
      {fmt::format("--results '{}'", zeros), 2},
      {fmt::format("--results '{}'", short_file), 1},
      {"--results /nonexistent.bin", 1},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(
        TestPeer::RunCommand(fmt::format("'{}' {} 2>/dev/null", VELMORA_DEMO_RUN, c.arguments))
            .status,
        c.status);
  }
}
} // namespace
