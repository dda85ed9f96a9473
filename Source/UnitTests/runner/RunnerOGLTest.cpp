// The OpenGL backend end to end: the bundled demo run by the runner with "--graphics OGL",
// headless (the frame dumper's images) and in its window on Xvfb. The pixel checks (the window's
// capture inside the draw rectangle against the dumps, within 2) wait for EFB copies to the XFB,
// which the texture cache does not draw yet: until then every field is black.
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

// In its window on Xvfb: the EGL context on the runner's X11 window draws and presents every
// field, and the run ends cleanly when the demo does.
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
  RunnerProcess::Options options = fixture.Options(
      {"--game", fixture.game.string(), "--graphics", "OGL", "--user-dir", fixture.user.string()});
  options.environment["DISPLAY"] = display.Name();
  options.environment["KX_BOOT_ISO"] = disc.iso.string();
  RunnerProcess runner(folder.Path() / "output", options);

  std::string window;
  for (int attempt = 0; attempt < 300 && window.empty(); ++attempt)
  {
    const std::string id = TestPeer::Run("DISPLAY=" + display.Name() +
                                         " xdotool search --class OrvexNoGUI 2>/dev/null");
    if (const std::size_t end = id.find('\n'); end != std::string::npos && end > 0)
      window = id.substr(0, end);
    else
      std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(window.empty()) << runner.Err();
  // The window's contents while the demo runs: a capture of the drawable is possible.
  bool captured = false;
  const std::string capture = (folder.Path() / "window.xwd").string();
  for (int attempt = 0; attempt < 100 && !captured; ++attempt)
  {
    captured = TestPeer::RunCommand("DISPLAY=" + display.Name() + " xwd -silent -id " + window +
                                    " -out " + TestPeer::ShellQuote(capture) + " 2>/dev/null")
                       .status == 0 &&
               fs::file_size(capture) > 100;
    if (!captured)
      std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(captured);
  ASSERT_EQ(runner.Wait(std::chrono::seconds(300)), 0) << runner.Err();
  EXPECT_EQ(FrameDumps(fixture.user).size(), 120u) << runner.Err();
  EXPECT_EQ(runner.Err().find("Failed"), std::string::npos) << runner.Err();
}
