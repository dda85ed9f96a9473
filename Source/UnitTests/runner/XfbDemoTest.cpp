// The demo's XFBs through the Vulkan backend, headless, at the native resolution: the XFB the
// texture part copies in two halves (the newer below the older), which the video interface shows
// before the first field, reaches the presenter stitched from the two copies as the guest's own
// XFB bytes decode; and with the XFBs read from guest memory the compute decoder gives the CPU
// decoder's frames within one step a channel.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "FrameDumps.h"
#include "RunnerFixture.h"
#include "TestSupport/DemoDisc.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/SanitizedBuild.h"
#include "TestSupport/TempFolder.h"

namespace
{
namespace fs = std::filesystem;

// Copies to video memory as a user has them (the XFB's memory then holds only the copies' fill
// pattern, so the picture can come from the copies alone); the XFB and every texture read from
// guest memory; the same with the compute decoders.
constexpr const char* kStitched = "";
constexpr const char* kFromMemory = "[Hacks]\nDisableCopyToVRAM = True\n";
constexpr const char* kFromMemoryOnGpu =
    "[Settings]\nEnableGPUTextureDecoding = True\n[Hacks]\nDisableCopyToVRAM = True\n";

class XfbDemoTest : public ::testing::Test
{
protected:
  // Runs the demo for three fields with each set of graphics settings, together unless a
  // sanitizer makes host-driver runs take turns; each run's dumps in order.
  std::vector<std::vector<fs::path>> RunDemo(const std::vector<std::string>& settings)
  {
    std::vector<std::unique_ptr<RunnerFixture>> fixtures;
    std::vector<std::unique_ptr<RunnerProcess>> runners;
    std::vector<std::vector<fs::path>> dumps;
    const auto finish = [&](std::size_t i)
    {
      EXPECT_EQ(runners[i]->Wait(std::chrono::seconds(300)), 0) << runners[i]->Err();
      const std::string err = runners[i]->Err();
      EXPECT_NE(err.find("[video] backend=Vulkan scale=1 "), std::string::npos) << err;
      EXPECT_EQ(err.find("Validation Error"), std::string::npos) << err;
      runners[i].reset();
      dumps.push_back(FrameDumpsInOrder(fixtures[i]->user));
    };
    for (std::size_t i = 0; i < settings.size(); ++i)
    {
      const RunnerFixture& fixture = *fixtures.emplace_back(
          std::make_unique<RunnerFixture>(folder.Path() / fmt::format("run{}", i)));
      // The dumps are the XFB's own size.
      EXPECT_TRUE(WriteNativeDumpSettings(
          fixture.user,
          fmt::format("[Settings]\nInternalResolution = 1\nFrameDumpsResolutionType = 2\n"
                      "EnableValidationLayer = {}\n{}",
                      kVulkanValidation ? "True" : "False", settings[i])));
      RunnerProcess::Options options =
          fixture.Options({"--game", fixture.game.string(), "--headless", "--graphics", "Vulkan",
                           "--user-dir", fixture.user.string()});
      options.environment["KX_BOOT_ISO"] = disc.iso.string();
      RunnerFixture::DrawsThroughHostDriver(options);
      runners.push_back(
          std::make_unique<RunnerProcess>(folder.Path() / fmt::format("run{}-output", i), options));
      if (kSanitizedBuild)
        finish(i);
    }
    if (!kSanitizedBuild)
    {
      for (std::size_t i = 0; i < runners.size(); ++i)
        finish(i);
    }
    return dumps;
  }

  void SetUp() override
  {
    std::string error;
    ASSERT_TRUE(MakeDemoDiscCopy(folder.Path() / "disc", {{kDemoFieldsFile, "3\n"}}, disc, error))
        << error;
  }

  TempFolder folder;
  DemoDiscCopy disc;
};

// frame-compare's verdict on two frames within one step a channel: its exit status and report.
// Without `edges` no pixel is exempt.
TestPeer::PeerResult CompareWithinOne(const fs::path& reference, const fs::path& candidate,
                                      bool edges)
{
  std::vector<std::string> argv{VELMORA_PYTHON_PIL, VELMORA_FRAME_COMPARE, reference.string(),
                                candidate.string(), "--tolerance",         "1"};
  if (!edges)
    argv.insert(argv.end(), {"--edge-step", "255"});
  return TestPeer::RunProgram(argv);
}

TEST_F(XfbDemoTest, TheXfbCopiedInTwoHalvesIsShownStitchedAsTheGuestWroteIt)
{
  const std::vector<std::vector<fs::path>> runs = RunDemo({kStitched, kFromMemory});
  ASSERT_EQ(runs.size(), 2u);
  // The halves' frame, then the two fields the demo shows: the halves' frame stands where the
  // video interface showed the scene's XFB before the first field was drawn.
  ASSERT_EQ(runs[0].size(), 3u);
  ASSERT_EQ(runs[1].size(), 3u);
  const fs::path& stitched = runs[0].front();
  const fs::path& decoded = runs[1].front();

  // Each half's quad where the guest drew it: the older half's at the top left, the one across
  // the seam in both halves (rows 232 to 247), and below it the EFB's black.
  bool ok = false;
  const std::string probes = "4,4=80F040 --probe 4,236=C01070 --probe 4,244=C01070 --probe "
                             "4,300=000000 --probe 600,400=000000";
  std::string report = CheckFrameDump(stitched, "640x480", probes, &ok);
  EXPECT_TRUE(ok) << report;
  report = CheckFrameDump(decoded, "640x480", probes, &ok);
  EXPECT_TRUE(ok) << report;

  // Everywhere but the colour edges, where the guest's XFB shares its chroma between pixel
  // pairs, the copies stitched in video memory are the guest's XFB bytes decoded.
  const TestPeer::PeerResult verdict = CompareWithinOne(decoded, stitched, true);
  EXPECT_EQ(verdict.status, 0) << verdict.out;
}

TEST_F(XfbDemoTest, XfbsFromGuestMemoryDecodeOnTheGpuAsOnTheCpu)
{
  const std::vector<std::vector<fs::path>> runs = RunDemo({kFromMemory, kFromMemoryOnGpu});
  ASSERT_EQ(runs.size(), 2u);
  ASSERT_EQ(runs[0].size(), 3u);
  ASSERT_EQ(runs[1].size(), runs[0].size());
  for (std::size_t i = 0; i < runs[0].size(); ++i)
  {
    SCOPED_TRACE(runs[0][i].filename().string());
    const TestPeer::PeerResult verdict = CompareWithinOne(runs[0][i], runs[1][i], false);
    EXPECT_EQ(verdict.status, 0) << verdict.out;
  }
}
} // namespace
