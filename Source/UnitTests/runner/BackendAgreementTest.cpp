// The bundled demo through the Vulkan and OpenGL backends, headless, at 1x internal resolution
// without MSAA, SSAA or anisotropy, with EFB and XFB copies to RAM, depth computed per pixel and
// textures sampled by the console's rules: the same frames, frame by frame, as frame-compare
// judges them; and the same backend twice gives the same dumps byte for byte.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "FrameDumps.h"
#include "RunnerFixture.h"
#include "TestSupport/DemoDisc.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"

namespace
{
namespace fs = std::filesystem;

// The settings every comparison runs with. The dumps are the XFB as the demo wrote it (type 2),
// so that every backend's frame has the same size.
constexpr const char* kComparisonGraphics = "[Settings]\n"
                                            "InternalResolution = 1\n"
                                            "FrameDumpsResolutionType = 2\n"
                                            "FastDepthCalc = False\n"
                                            "EnableValidationLayer = {}\n"
                                            "{}"
                                            "[Hacks]\n"
                                            "EFBToTextureEnable = False\n"
                                            "XFBToTextureEnable = False\n"
                                            "FastTextureSampling = False\n";

class BackendAgreementTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    std::string error;
    ASSERT_TRUE(MakeDemoDiscCopy(folder.Path() / "disc", {{kDemoFieldsFile, "10\n"}}, disc, error))
        << error;
  }

  // Runs the demo headless through `backend` in a user folder of its own, with more graphics
  // settings lines if given; returns its dumps.
  std::vector<fs::path> RunDemo(const std::string& backend, const std::string& name,
                                const std::string& settings = "")
  {
    RunnerFixture fixture(folder.Path() / name);
    EXPECT_TRUE(WriteNativeDumpSettings(
        fixture.user,
        fmt::format(kComparisonGraphics, kVulkanValidation ? "True" : "False", settings)));
    RunnerProcess::Options options =
        fixture.Options({"--game", fixture.game.string(), "--headless", "--graphics", backend,
                         "--user-dir", fixture.user.string()});
    options.environment["KX_BOOT_ISO"] = disc.iso.string();
    RunnerFixture::DrawsThroughHostDriver(options);
    RunnerProcess runner(folder.Path() / (name + "-output"), options);
    EXPECT_EQ(runner.Wait(std::chrono::seconds(300)), 0) << runner.Err();
    const std::string err = runner.Err();
    EXPECT_NE(err.find(fmt::format("[video] backend={} scale=1 msaa=1 ssaa=0 af=0", backend)),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("Validation Error"), std::string::npos) << err;
    return FrameDumpsInOrder(fixture.user);
  }

  // frame-compare's verdict on one pair of frames: its exit status and report.
  static TestPeer::PeerResult Compare(const fs::path& reference, const fs::path& candidate)
  {
    return TestPeer::RunProgram(
        {VELMORA_PYTHON_PIL, VELMORA_FRAME_COMPARE, reference.string(), candidate.string()});
  }

  TempFolder folder;
  DemoDiscCopy disc;
};

TEST_F(BackendAgreementTest, VulkanAndOpenGLDrawTheSameFrames)
{
  const std::vector<fs::path> vulkan = RunDemo("Vulkan", "vulkan");
  const std::vector<fs::path> opengl = RunDemo("OGL", "opengl");
  ASSERT_GE(vulkan.size(), 8u);
  ASSERT_EQ(opengl.size(), vulkan.size());
  for (std::size_t i = 0; i < vulkan.size(); ++i)
  {
    SCOPED_TRACE(vulkan[i].filename().string());
    const TestPeer::PeerResult verdict = Compare(vulkan[i], opengl[i]);
    EXPECT_EQ(verdict.status, 0) << verdict.out;
    EXPECT_NE(verdict.out.find("size: 640x480\n"), std::string::npos) << verdict.out;
  }
}

// Frames that repeat byte for byte.
void ExpectSameDumps(const std::vector<fs::path>& first, const std::vector<fs::path>& second)
{
  ASSERT_GE(first.size(), 8u);
  ASSERT_EQ(second.size(), first.size());
  for (std::size_t i = 0; i < first.size(); ++i)
  {
    std::string a, b;
    ASSERT_TRUE(File::ReadFileToString(first[i].string(), a));
    ASSERT_TRUE(File::ReadFileToString(second[i].string(), b));
    EXPECT_TRUE(a == b) << first[i] << " and " << second[i] << " differ";
  }
}

// No state leaks from one run into the next.
TEST_F(BackendAgreementTest, TheSameBackendTwiceGivesTheSameDumps)
{
  ExpectSameDumps(RunDemo("Vulkan", "first"), RunDemo("Vulkan", "second"));
}

// The compute decoders give the CPU decoders' texels: every texture format and palette the demo
// samples draws the same frames either way.
TEST_F(BackendAgreementTest, GpuTextureDecodingDrawsTheCpuDecodersFrames)
{
  ExpectSameDumps(RunDemo("Vulkan", "cpu-decoding"),
                  RunDemo("Vulkan", "gpu-decoding", "EnableGPUTextureDecoding = True\n"));
}
} // namespace
