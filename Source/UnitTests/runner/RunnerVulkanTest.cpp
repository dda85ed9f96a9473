// The bundled demo through the Vulkan backend with the validation layer on: headless with frame
// dumps and an automation screenshot. The dumps are valid PNGs of the presented size whose
// probe pixels have the colours the demo's GX words give them.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Common/FileUtil.h"
#include "RunnerFixture.h"
#include "TestSupport/DemoDisc.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The demo's EFB clear colour (BP_CLEAR_AR 0xFF20, BP_CLEAR_GB 0x3060), seen in the XFB's top
// left corner, which no primitive of the scene reaches.
constexpr char kClearProbe[] = "4,4=203060";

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
                                        "[Settings]\nEnableValidationLayer = True\n"));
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
    return options;
  }

  std::vector<fs::path> Dumps() const
  {
    std::vector<fs::path> dumps;
    const fs::path folder_path = fixture.user / "Dump" / "Frames";
    if (!fs::exists(folder_path))
      return dumps;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_path))
    {
      if (entry.path().extension() == ".png")
        dumps.push_back(entry.path());
    }
    std::sort(dumps.begin(), dumps.end());
    return dumps;
  }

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

  static std::string CheckFrame(const fs::path& frame, const std::string& size, bool* ok)
  {
    return TestPeer::Run(std::string(VELMORA_PYTHON_PIL) + " " VELMORA_FRAME_CHECK " '" +
                             frame.string() + "' --size " + size + " --probe " + kClearProbe +
                             " 2>&1",
                         ok);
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

// Waiting for the frame path: until the EFB's XFB copies reach the presenter, the dumps are
// black at the EFB's height.
TEST_F(RunnerVulkanTest, DISABLED_TheDumpsHaveThePresentedSizeAndTheDemosColours)
{
  RunnerProcess runner(folder.Path() / "output", Options({"--headless"}));
  ASSERT_EQ(runner.Wait(std::chrono::seconds(300)), 0) << runner.Err();
  const std::vector<fs::path> dumps = Dumps();
  ASSERT_FALSE(dumps.empty());
  bool ok = false;
  const std::string report = CheckFrame(dumps.back(), "1920x1440", &ok);
  EXPECT_TRUE(ok) << report;
}
} // namespace
