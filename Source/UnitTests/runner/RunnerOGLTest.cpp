// The OpenGL backend end to end: the bundled demo run by the runner with "--graphics OGL",
// headless (the frame dumper's images, with the demo's clear colour) and in its window on Xvfb
// (the window's draw rectangle against the dumps, within 2).
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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

// Every frame dumped as an image.
void WriteDumpSettings(const fs::path& user)
{
  fs::create_directories(user / "Config");
  ASSERT_TRUE(File::WriteStringToFile((user / "Config" / "Orvex.ini").string(),
                                      "[Movie]\nDumpFrames = True\nDumpFramesSilent = True\n"));
  ASSERT_TRUE(File::WriteStringToFile((user / "Config" / "GFX.ini").string(),
                                      "[Settings]\nDumpFramesAsImages = True\n"));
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
  RunnerFixture::DrawsThroughHostDriver(options);
  RunnerProcess runner(folder.Path() / "output", options);
  ASSERT_EQ(runner.Wait(std::chrono::seconds(300)), 0) << runner.Err();

  // One image a field, and the OpenGL backend's shader caches: it was that backend that ran.
  const std::vector<fs::path> dumps = FrameDumpsInOrder(fixture.user);
  ASSERT_EQ(dumps.size(), 30u) << runner.Out() << runner.Err();
  bool ok = false;
  const std::string report = CheckFrameDump(dumps.back(), "", kDemoClearProbe, &ok);
  EXPECT_TRUE(ok) << report;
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

// In its window on Xvfb: the EGL context on the runner's X11 window draws and presents every
// field with the on-screen overlay's movie window over the picture the dumps hold, and the run
// ends cleanly when the demo does.
TEST(RunnerOGLTest, TheDemoRunsInItsWindowOnXvfb)
{
  using namespace std::chrono_literals;
  if (!VirtualDisplay::Available("xdotool xwd"))
    GTEST_SKIP() << "Xvfb, xdotool or xwd is not installed (Tools/install-deps.sh)";
  VirtualDisplay display;
  ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
  TempFolder folder;
  RunnerFixture fixture(folder.Path());
  DemoDiscCopy disc;
  std::string error;
  ASSERT_TRUE(MakeDemoDiscCopy(folder.Path() / "disc", {{kDemoFieldsFile, "120\n"}}, disc, error))
      << error;
  WriteDumpSettings(fixture.user);
  ASSERT_TRUE(File::WriteStringToFile((fixture.user / "Config" / "Orvex.ini").string(),
                                      kDumpAndMovieWindowSettings));
  RunnerProcess::Options options = fixture.Options(
      {"--game", fixture.game.string(), "--graphics", "OGL", "--user-dir", fixture.user.string()});
  options.environment["DISPLAY"] = display.Name();
  options.environment["KX_BOOT_ISO"] = disc.iso.string();
  RunnerFixture::DrawsThroughHostDriver(options);
  RunnerProcess runner(folder.Path() / "output", options);

  // Hang guards of five minutes: a loaded machine starts and draws slowly.
  // The first frames are presented at the first size, where the movie window is placed.
  std::string window;
  for (int attempt = 0;
       attempt < 6000 && (window.empty() || FrameDumpsInOrder(fixture.user).size() < 3); ++attempt)
  {
    if (!window.empty())
    {
      std::this_thread::sleep_for(50ms);
      continue;
    }
    const std::string id = TestPeer::Run("DISPLAY=" + display.Name() +
                                         " xdotool search --class OrvexNoGUI 2>/dev/null");
    if (const std::size_t end = id.find('\n'); end != std::string::npos && end > 0)
      window = id.substr(0, end);
    else
      std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(window.empty()) << runner.Err();
  // Within the virtual screen the whole draw rectangle is captured, some fields after a resize.
  TestPeer::Run("DISPLAY=" + display.Name() + " xdotool windowsize " + window + " 800 600 2>&1");
  const std::size_t resized_at = FrameDumpsInOrder(fixture.user).size();
  for (int attempt = 0; attempt < 6000 && FrameDumpsInOrder(fixture.user).size() < resized_at + 8;
       ++attempt)
  {
    std::this_thread::sleep_for(50ms);
  }
  const fs::path capture = folder.Path() / "window.png";
  std::string captured;
  ASSERT_TRUE(CaptureWindow(display.Name(), window, capture, &captured)) << captured;
  std::vector<fs::path> candidates = FrameDumpsInOrder(fixture.user);
  // The scene repeats every 8 fields; a dozen dumps cover the one the window shows.
  if (candidates.size() > 12)
    candidates.erase(candidates.begin(), candidates.end() - 12);
  ASSERT_EQ(runner.Wait(std::chrono::seconds(300)), 0) << runner.Err();
  EXPECT_EQ(FrameDumpsInOrder(fixture.user).size(), 120u) << runner.Err();
  EXPECT_EQ(runner.Err().find("Failed"), std::string::npos) << runner.Err();
  ExpectPictureAndMovieWindow(capture, candidates);
}
