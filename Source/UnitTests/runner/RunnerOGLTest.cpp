// The OpenGL backend end to end: the bundled demo run by the runner with "--graphics OGL",
// headless (the frame dumper's images) and in its window on Xvfb (the window's contents against
// the dumps).

#include <chrono>
#include <filesystem>
#include <string>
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

// Every frame dumped as an image.
void WriteDumpSettings(const fs::path& user)
{
  fs::create_directories(user / "Config");
  ASSERT_TRUE(File::WriteStringToFile((user / "Config" / "Orvex.ini").string(),
                                      "[Movie]\nDumpFrames = True\nDumpFramesSilent = True\n"));
  ASSERT_TRUE(File::WriteStringToFile((user / "Config" / "GFX.ini").string(),
                                      "[Settings]\nDumpFramesAsImages = True\n"));
}

std::vector<fs::path> FrameDumps(const fs::path& user)
{
  std::vector<fs::path> dumps;
  const fs::path folder = user / "Dump" / "Frames";
  if (!fs::exists(folder))
    return dumps;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
  {
    if (entry.path().extension() == ".png")
      dumps.push_back(entry.path());
  }
  return dumps;
}
} // namespace

TEST(RunnerOGLTest, TheDemoRunsHeadlessAndItsFramesAreDumped)
{
  TempFolder folder;
  RunnerFixture fixture(folder.Path());
  DemoDiscCopy disc;
  std::string error;
  ASSERT_TRUE(MakeDemoDiscCopy(folder.Path() / "disc", {{kDemoFieldsFile, "30\n"}}, disc, error))
      << error;
  WriteDumpSettings(fixture.user);
  RunnerProcess::Options options =
      fixture.Options({"--game", fixture.game.string(), "--headless", "--graphics", "OGL",
                       "--user-dir", fixture.user.string()});
  options.environment["KX_BOOT_ISO"] = disc.iso.string();
  RunnerProcess runner(folder.Path() / "output", options);
  ASSERT_EQ(runner.Wait(std::chrono::seconds(300)), 0) << runner.Err();

  // One image a field, and the OpenGL backend's shader caches: it was that backend that ran.
  EXPECT_EQ(FrameDumps(fixture.user).size(), 30u) << runner.Out() << runner.Err();
  EXPECT_TRUE(fs::exists(fixture.user / "Cache" / "Shaders")) << runner.Err();
  bool opengl_cache = false;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(fixture.user / "Cache" / "Shaders"))
  {
    opengl_cache |= entry.path().filename().string().starts_with("OpenGL-");
  }
  EXPECT_TRUE(opengl_cache);
  EXPECT_EQ(runner.Err().find("Failed"), std::string::npos) << runner.Err();
}
