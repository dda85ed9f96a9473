// The demo's EFB access part through the runner's backends: what the CPU peeks through its EFB
// window (the GPU's clears, its own pokes in every colour format and alpha read mode, the
// 16-bit near depth form, the places just outside the EFB, and the 16:9 anamorphic picture)
// equals what the peek rules make of the values the demo wrote (on the software renderer, what
// its own EFB keeps of them), on one thread and with the GPU on its own (where a peek waits for
// the pokes queued before it).
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "RunnerFixture.h"
#include "TestSupport/DemoDisc.h"
#include "TestSupport/TempFolder.h"

namespace
{
namespace fs = std::filesystem;

// The peek rules, written from the pixel formats: RGBA6 keeps six bits of each channel and
// repeats the top two below them; RGB565 five of red and blue (the top three repeated) and six
// of green, with alpha 0xFF, as RGB8 has.
unsigned Rgba6(unsigned argb)
{
  return (argb & 0xFCFCFCFCu) | ((argb >> 6) & 0x03030303u);
}

unsigned Rgb565(unsigned argb)
{
  const auto five = [](unsigned c) { return (c & 0xF8u) | (c >> 5); };
  const auto six = [](unsigned c) { return (c & 0xFCu) | (c >> 6); };
  return 0xFF000000u | five((argb >> 16) & 0xFF) << 16 | six((argb >> 8) & 0xFF) << 8 |
         five(argb & 0xFF);
}

// The near 16-bit depth form: the run of leading ones (at most three), then the 14 bits after
// the zero that ends it (or after the clamped run).
unsigned NearZ16(unsigned z24)
{
  unsigned ones = 0;
  while (ones < 24 && (z24 >> (23 - ones) & 1) != 0)
    ++ones;
  if (ones >= 3)
    return 3u << 14 | ((z24 >> 7) & 0x3FFF);
  return ones << 14 | ((z24 >> (23 - ones - 14)) & 0x3FFF);
}

// The demo's values (Data/Demo/efbaccess.c): the clear, the pokes, the picture's colours.
constexpr unsigned kClearColor = 0x41FF8001, kClearDepth = 0x123456;
constexpr unsigned kPokes[2] = {0x41FF8001, 0x10844123};
constexpr unsigned kDepths[2] = {0x7FFFFF, 0xFFFFFF};

// One format's report line; where the pokes do not land, the poked pixels still read the clear.
std::string FormatLine(std::string_view name, unsigned (*adjust)(unsigned),
                       unsigned (*depth)(unsigned), bool pokes_land)
{
  const unsigned stored = adjust(kPokes[0]);
  const unsigned second = pokes_land ? kPokes[1] : kClearColor;
  const unsigned depths[2] = {pokes_land ? kDepths[0] : kClearDepth,
                              pokes_land ? kDepths[1] : kClearDepth};
  return fmt::format("efb: {} clear {:08x} {:06x}, pokes {:08x} {:08x} {:08x} {:08x}, depths "
                     "{:06x} {:06x}, outside 0 0",
                     name, adjust(kClearColor), depth(kClearDepth), stored & 0x00FFFFFF,
                     stored | 0xFF000000, stored, adjust(second), depth(depths[0]),
                     depth(depths[1]));
}

// The host GPU backends follow the peek and poke rules. The software renderer's pokes change
// nothing in its EFB, and it keeps an RGB565 EFB as RGB8 with 24-bit depth, so its peeks read the
// clear there as they read it in RGB8.
std::vector<std::string> ExpectedLines(bool software)
{
  const auto opaque = [](unsigned argb) { return argb | 0xFF000000u; };
  const auto z24 = [](unsigned z) { return z; };
  return {FormatLine("RGB8", opaque, z24, !software), FormatLine("RGBA6", Rgba6, z24, !software),
          software ? FormatLine("RGB565", opaque, z24, false)
                   : FormatLine("RGB565", Rgb565, NearZ16, true),
          // Outside the 16:9 picture, its left quad, its right quad, outside; a standard
          // projection would have covered all four.
          "efb: 16:9 row 240: ff000000 ffe04020 ff2040e0 ff000000"};
}

// The log's "efb: " report lines, in order.
std::vector<std::string> EfbLines(const std::string& log)
{
  std::vector<std::string> lines;
  for (size_t at = log.find("| efb: "); at != std::string::npos; at = log.find("| efb: ", at))
  {
    const size_t end = log.find('\n', at);
    lines.push_back(log.substr(at + 2, end == std::string::npos ? end : end - at - 2));
    at = end;
  }
  return lines;
}

class EfbAccessDemoTest : public ::testing::TestWithParam<std::tuple<const char*, bool>>
{
};

TEST(EfbAccessPeekRules, WorkedValuesHold)
{
  EXPECT_EQ(Rgba6(0x41FF8001), 0x41FF8200u);
  EXPECT_EQ(Rgb565(0x00844100), 0xFF844100u);
  EXPECT_EQ(NearZ16(0xFFFFFF), 0xFFFFu);
  EXPECT_EQ(NearZ16(0x7FFFFF), 0x3FFFu);
}

TEST_P(EfbAccessDemoTest, PeeksReadWhatThePeekRulesGive)
{
  const auto [backend, dual_core] = GetParam();
  TempFolder folder;
  RunnerFixture fixture(folder.Path());
  DemoDiscCopy disc;
  std::string error;
  ASSERT_TRUE(MakeDemoDiscCopy(folder.Path() / "disc", {}, disc, error)) << error;
  const fs::path config = fixture.user / "Config";
  fs::create_directories(config);
  // The JIT runs the guest's report functions through their host hooks in debug mode only.
  ASSERT_TRUE(
      File::WriteStringToFile((config / "Orvex.ini").string(),
                              std::string(dual_core ? "[Core]\nCPUThread = True\n" : "[Core]\n") +
                                  "[Interface]\nDebugModeEnabled = True\n"));
  ASSERT_TRUE(
      File::WriteStringToFile((config / "GFX.ini").string(), "[Hacks]\nEFBAccessEnable = True\n"));
  fixture.LogsTheDemosReports();
  RunnerProcess::Options options =
      fixture.Options({"--game", fixture.game.string(), "--headless", "--graphics", backend,
                       "--user-dir", fixture.user.string()});
  options.environment["KX_BOOT_ISO"] = disc.iso.string();
  RunnerFixture::DrawsThroughHostDriver(options);
  RunnerProcess runner(folder.Path() / "output", options);
  ASSERT_EQ(runner.Wait(std::chrono::seconds(300)), 0) << runner.Err();
  const std::string output = runner.Out() + runner.Err();
  // The backend asked for is the one that ran: an unknown name would run the default one.
  EXPECT_NE(output.find(fmt::format("[video] backend={} ", backend)), std::string::npos) << output;
  EXPECT_EQ(EfbLines(output), ExpectedLines(std::string_view(backend) == "Software Renderer"))
      << runner.Err();
}

INSTANTIATE_TEST_SUITE_P(Backends, EfbAccessDemoTest,
                         ::testing::Combine(::testing::Values("Vulkan", "OGL", "Software Renderer"),
                                            ::testing::Bool()),
                         [](const auto& info)
                         {
                           std::string name = std::get<0>(info.param);
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return fmt::format("{}_{}", name,
                                              std::get<1>(info.param) ? "DualCore" : "SingleCore");
                         });
} // namespace
