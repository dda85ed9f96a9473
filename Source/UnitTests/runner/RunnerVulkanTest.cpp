// The bundled demo through the Vulkan backend with the validation layer on: headless with frame
// dumps (RunnerScreenshotTest takes its automation screenshot). The dumps are valid PNGs of the
// presented size whose probe pixels have the colours the demo's GX words give them.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "FrameDumps.h"
#include "RunnerFixture.h"
#include "TestSupport/DemoDisc.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"
#include "TestSupport/VirtualDisplay.h"

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The mean absolute difference per channel between a window capture and a frame dump scaled to
// the capture's size, over the middle three quarters of the picture (inside the draw rectangle).
class RunnerVulkanTest : public ::testing::Test
{
protected:
  RunnerVulkanTest() : fixture(folder.Path()) {}

  void SetUp() override
  {
    std::string error;
    ASSERT_TRUE(MakeDemoDiscCopy(folder.Path() / "disc", {{kDemoFieldsFile, "12\n"}}, disc, error))
        << error;
    const fs::path config = fixture.user / "Config";
    fs::create_directories(config);
    ASSERT_TRUE(File::WriteStringToFile((config / "Orvex.ini").string(),
                                        "[Movie]\nDumpFrames = True\nDumpFramesSilent = True\n"));
    ASSERT_TRUE(File::WriteStringToFile((config / "GFX.ini").string(),
                                        fmt::format("[Settings]\nEnableValidationLayer = {}\n",
                                                    kVulkanValidation ? "True" : "False")));
    ASSERT_TRUE(File::WriteStringToFile((config / "Logger.ini").string(),
                                        "[Logs]\nHost GPU = True\nVideo = "
                                        "True\n[Options]\nVerbosity = 2\nWriteToConsole = True\n"));
  }

  RunnerProcess::Options Options(std::vector<std::string> extra) const
  {
    std::vector<std::string> arguments{"--game", fixture.game.string(), "--graphics",
                                       "Vulkan", "--user-dir",          fixture.user.string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    RunnerProcess::Options options = fixture.Options(std::move(arguments));
    options.environment["KX_BOOT_ISO"] = disc.iso.string();
    RunnerFixture::DrawsThroughHostDriver(options);
    return options;
  }

  std::vector<fs::path> Dumps() const { return FrameDumpsInOrder(fixture.user); }

  // The layer's error lines ("Vulkan debug message: Validation Error ...").
  static std::string LinesWithError(const std::string& err)
  {
    std::string lines;
    size_t start = 0;
    while (start < err.size())
    {
      size_t end = err.find('\n', start);
      if (end == std::string::npos)
        end = err.size();
      const std::string line = err.substr(start, end - start);
      if (line.find("E[Host GPU]: Vulkan debug message:") != std::string::npos)
        lines += line + '\n';
      start = end + 1;
    }
    return lines;
  }

  TempFolder folder;
  RunnerFixture fixture;
  DemoDiscCopy disc;
};

// A run that draws every field through Vulkan, validation on, dumping each frame.
TEST_F(RunnerVulkanTest, TheDemoRunsHeadlessAndDumpsValidFrames)
{
  RunnerProcess runner(folder.Path() / "output", Options({"--headless"}));
  ASSERT_EQ(runner.Wait(std::chrono::seconds(300)), 0) << runner.Err();
  const std::string err = runner.Err();
  EXPECT_NE(err.find("[video] backend=Vulkan scale=3 msaa=1 ssaa=0 af=0 vsync=0 aspect=0 "
                     "widescreen=0 fullscreen=0\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(LinesWithError(err), "");

  const std::vector<fs::path> dumps = Dumps();
  ASSERT_GE(dumps.size(), 2u) << err;
  for (const fs::path& dump : {dumps.front(), dumps.back()})
  {
    bool ok = false;
    const std::string report = TestPeer::Run("pngcheck '" + dump.string() + "' 2>&1", &ok);
    EXPECT_TRUE(ok) << report;
  }
}

// In its X11 window on a virtual display: the swap chain presents every field and follows a
// resize, the layer stays quiet, and the window shows what the frame dumps hold (the XFB) with
// the on-screen overlay over it (the dumps hold the XFB alone): the movie window with its frame
// count and input display.
TEST_F(RunnerVulkanTest, TheDemoPresentsInItsWindowWhatItDumpsWithTheOverlay)
{
  if (!VirtualDisplay::Available("xwd xdotool convert"))
    GTEST_SKIP() << "Xvfb, xwd, xdotool or ImageMagick is not installed (Tools/install-deps.sh)";
  const VirtualDisplay display;
  ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
  const std::string x = "DISPLAY=" + display.Name() + " ";
  ASSERT_TRUE(File::WriteStringToFile((fixture.user / "Config" / "Orvex.ini").string(),
                                      kDumpAndMovieWindowSettings));
  // Enough fields to capture the window while the demo still runs, however loaded the machine;
  // the test ends the run.
  std::string error;
  ASSERT_TRUE(
      MakeDemoDiscCopy(folder.Path() / "long-disc", {{kDemoFieldsFile, "3600\n"}}, disc, error))
      << error;
  RunnerProcess::Options options = Options({});
  options.environment["DISPLAY"] = display.Name();
  RunnerProcess runner(folder.Path() / "output", options);

  std::string window;
  // Hang guards of five minutes: a loaded machine draws slowly.
  for (int attempt = 0; attempt < 3000 && (window.empty() || Dumps().size() < 3); ++attempt)
  {
    std::this_thread::sleep_for(100ms);
    if (window.empty())
    {
      window = TestPeer::Run(x + "xdotool search --class OrvexNoGUI 2>/dev/null");
      window = window.substr(0, window.find('\n'));
    }
  }
  ASSERT_FALSE(window.empty()) << runner.Err();
  ASSERT_GE(Dumps().size(), 3u) << runner.Err();
  TestPeer::Run(x + "xdotool windowsize " + window + " 800 600 2>&1");
  const std::size_t resized_at = Dumps().size();
  for (int attempt = 0; attempt < 3000 && Dumps().size() < resized_at + 8; ++attempt)
    std::this_thread::sleep_for(100ms);
  ASSERT_GE(Dumps().size(), resized_at + 8) << runner.Err();
  const fs::path capture = folder.Path() / "window.png";
  std::string captured;
  ASSERT_TRUE(CaptureWindow(display.Name(), window, capture, &captured)) << captured;
  std::vector<fs::path> candidates = Dumps();
  // The scene repeats every 8 fields; a dozen dumps cover the one the window shows.
  if (candidates.size() > 12)
    candidates.erase(candidates.begin(), candidates.end() - 12);
  runner.Signal(SIGTERM);
  EXPECT_EQ(runner.Wait(std::chrono::seconds(120)), 0) << runner.Err();
  EXPECT_EQ(LinesWithError(runner.Err()), "");

  ExpectPictureAndMovieWindow(capture, candidates);
}

// The dump of a field at scale 3: the XFB's 1920 pixels wide at the aspect ratio that the demo's
// video interface registers give (about 1.215), with the clear colour in its corner.
TEST_F(RunnerVulkanTest, TheDumpsHaveThePresentedSizeAndTheDemosColours)
{
  RunnerProcess runner(folder.Path() / "output", Options({"--headless"}));
  ASSERT_EQ(runner.Wait(std::chrono::seconds(300)), 0) << runner.Err();
  const std::vector<fs::path> dumps = Dumps();
  ASSERT_FALSE(dumps.empty());
  bool ok = false;
  const std::string report = CheckFrameDump(dumps.back(), "1920x1580", kDemoClearProbe, &ok);
  EXPECT_TRUE(ok) << report;
}
// The demo's frames after start-up draw with shaders the host driver has built already. Mesa's
// drivers keep what they build in a disk cache, and a shader they build again is read back from it:
// lavapipe builds a shader again whenever a draw's constants change the value of a uniform it has
// folded in (one that decides a branch), so a branch on a texture's atlas rectangle or sampler
// word made it read two shaders from its cache every frame. Two headless runs with an empty
// driver cache each, whose counts of cache reads and writes a preloaded library keeps: the
// longer run's two hundred more fields read no more than start-up's spread.
TEST_F(RunnerVulkanTest, TheDriverBuildsNoShaderAgainInTheDemosSteadyFrames)
{
  if (!VirtualDisplay::Available(""))
    GTEST_SKIP() << "Xvfb is not installed (Tools/install-deps.sh)";
  const VirtualDisplay display;
  ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
  // As a user plays: in a window, at the console's size.
  ASSERT_TRUE(File::WriteStringToFile((fixture.user / "config.ini").string(),
                                      "[Video]\nresolution=640x528\nvsync=false\n"));
  ASSERT_TRUE(File::WriteStringToFile((fixture.user / "Config" / "Orvex.ini").string(), ""));
  ASSERT_TRUE(File::WriteStringToFile((fixture.user / "Config" / "GFX.ini").string(),
                                      "[Settings]\nEnableValidationLayer = False\n"));
  struct Counts
  {
    unsigned reads = 0;
    unsigned writes = 0;
  };
  const auto run = [&](int fields, Counts& counts)
  {
    const fs::path root = folder.Path() / fmt::format("fields-{}", fields);
    std::string error;
    ASSERT_TRUE(MakeDemoDiscCopy(root / "disc", {{kDemoFieldsFile, fmt::format("{}\n", fields)}},
                                 disc, error))
        << error;
    RunnerProcess::Options options = Options({});
    options.environment["DISPLAY"] = display.Name();
    options.environment["LD_PRELOAD"] = VELMORA_DRIVER_CACHE_COUNT_SHIM;
    options.environment["VELMORA_DRIVER_CACHE_COUNT"] = (root / "counts").string();
    options.environment["MESA_SHADER_CACHE_DIR"] = (root / "mesa-cache").string();
    options.environment["MESA_SHADER_CACHE_DISABLE"] = "false";
    RunnerProcess runner(root / "output", options);
    ASSERT_EQ(runner.Wait(std::chrono::seconds(300)), 0) << runner.Err();
    // No file: the driver neither read nor wrote its cache.
    std::string line;
    if (File::ReadFileToString((root / "counts").string(), line))
    {
      ASSERT_EQ(std::sscanf(line.c_str(), "%u %u", &counts.reads, &counts.writes), 2) << line;
    }
  };
  Counts short_run;
  Counts long_run;
  ASSERT_NO_FATAL_FAILURE(run(20, short_run));
  ASSERT_NO_FATAL_FAILURE(run(220, long_run));
  std::printf("driver shader-cache reads and writes: %u and %u in 20 fields, %u and %u in 220\n",
              short_run.reads, short_run.writes, long_run.reads, long_run.writes);
  if (long_run.writes == 0)
    GTEST_SKIP() << "the host driver keeps no shader disk cache";
  // Start-up reads vary by a few dozen from run to run (the compile threads race the cache's
  // writer); a shader built every frame would add two hundred or more.
  EXPECT_LE(long_run.reads, short_run.reads + 100);
}

} // namespace
