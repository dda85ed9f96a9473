// The bundled demo drawn by the software renderer in the runner: headless into frame dumps, and
// into the runner's window on a virtual X server.
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Common/FileSystem/FileUtil.h"
#include "FrameDumps.h"
#include "RunnerFixture.h"
#include "TestSupport/DemoDisc.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"
#include "TestSupport/VirtualDisplay.h"
#include "TestSupport/XwdCapture.h"
#include "XWindowClose.h"

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Puts the pixel values in a set, so repeats collapse: a window of one flat colour gives 1, a
// capture without pixels 0.
std::size_t Colours(const XwdCapture& capture)
{
  return std::set<u32>(capture.pixels.begin(), capture.pixels.end()).size();
}

class RunnerSoftwareRendererTest : public ::testing::Test
{
protected:
  RunnerSoftwareRendererTest() : fixture(folder.Path()) {}

  // The demo's disc running `fields` fields, in the software renderer.
  RunnerProcess::Options DemoOptions(const std::string& fields, bool headless)
  {
    std::string error;
    // An ASSERT macro returns without a value and so can't be used in a function that returns
    // options; a failed copy is recorded here and the function carries on.
    EXPECT_TRUE(
        MakeDemoDiscCopy(folder.Path() / "disc", {{kDemoFieldsFile, fields + "\n"}}, m_disc, error))
        << error;
    std::vector<std::string> arguments{"--game",     fixture.game.string(),
                                       "--graphics", "Software Renderer",
                                       "--user-dir", fixture.user.string()};
    if (headless)
      arguments.push_back("--headless");
    RunnerProcess::Options options = fixture.Options(std::move(arguments));
    options.environment["KX_BOOT_ISO"] = m_disc.iso.string();
    RunnerFixture::DrawsThroughHostDriver(options);
    return options;
  }

  // An ASSERT failure leaves this helper alone, not the test that called it. Call it before the
  // runner starts, so that the run finds the settings.
  void WriteSettings(const std::string& text) const
  {
    const fs::path config = fixture.user / "Config" / "Orvex.ini";
    fs::create_directories(config.parent_path());
    ASSERT_TRUE(File::WriteStringToFile(config.string(), text));
  }

  // Declared before the fixture, whose constructor takes this folder's path: members are
  // initialised in the order of their declaration.
  TempFolder folder;
  RunnerFixture fixture;

private:
  // Filled by DemoOptions, which hands the image's path to the runner; a second call replaces it.
  DemoDiscCopy m_disc;
};

TEST_F(RunnerSoftwareRendererTest, AHeadlessRunFillsFrameDumps)
{
  WriteSettings("[Movie]\nDumpFrames = True\nDumpFramesSilent = True\n");
  // A generous bound: the sanitizer builds draw several times slower.
  RunnerProcess runner(folder.Path() / "output", DemoOptions("8", true));
  ASSERT_EQ(runner.Wait(std::chrono::seconds(300)), 0) << runner.Err();
  const std::string err = runner.Err();
  EXPECT_NE(err.find("[video] backend=Software Renderer "), std::string::npos) << err;

  const fs::path frames = fixture.user / "Dump" / "Frames";
  std::size_t dumps = 0;
  std::size_t most_colours = 0;
  // The iterator throws when the folder doesn't exist, so a run that dumped nothing at all fails
  // here too.
  for (const fs::directory_entry& entry : fs::directory_iterator(frames))
  {
    ++dumps;
    // The richest dump counts, so pictures from before the scene appears don't fail the test.
    most_colours = std::max(most_colours, ColoursOfPng(entry.path()));
  }
  EXPECT_GE(dumps, 4u);
  // The scene over its background: more than one colour.
  EXPECT_GT(most_colours, 2u);
}

TEST_F(RunnerSoftwareRendererTest, TheWindowShowsTheDemo)
{
  if (!VirtualDisplay::Available("xwd xdotool"))
    GTEST_SKIP() << "Xvfb, xwd or xdotool is not installed (Tools/install-deps.sh)";
  // Declared before the runner and so destroyed after it: the X server outlives the process that
  // draws on it.
  const VirtualDisplay display;
  ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
  // At 60 fields a second this is about 28 minutes, more than both five-minute waits below
  // together, so the demo doesn't end before the window is closed.
  RunnerProcess::Options options = DemoOptions("100000", false);
  options.environment["DISPLAY"] = display.Name();
  RunnerProcess runner(folder.Path() / "output", options);

  // Hang guards of five minutes: a loaded machine starts and draws slowly.
  unsigned long window = 0;
  for (int attempt = 0; attempt < 6000 && window == 0; ++attempt)
  {
    const std::string id = TestPeer::Run("DISPLAY=" + display.Name() +
                                         " xdotool search --class OrvexNoGUI 2>/dev/null");
    // The search prints an id per line and stoul stops at the first line break, so the first match
    // is taken; no output means another try.
    if (!id.empty() && id.find('\n') != 0)
      window = std::stoul(id);
    else
      std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(window, 0u) << runner.Err();

  // Frames reach the window: a capture with the scene's colours over the background.
  std::size_t colours = 0;
  for (int attempt = 0; attempt < 3000 && colours <= 2; ++attempt)
  {
    // A capture that fails leaves the count as it was, and the loop tries again.
    if (const std::optional<XwdCapture> capture =
            CaptureWindow(display.Name(), window, folder.Path() / "window.xwd"))
    {
      colours = Colours(*capture);
    }
    if (colours <= 2)
      std::this_thread::sleep_for(100ms);
  }
  EXPECT_GT(colours, 2u);
  // Without the close request the wait below would only run into its bound, so a failure to send
  // it ends the test.
  ASSERT_TRUE(SendWindowClose(display.Name(), window));
  EXPECT_EQ(runner.Wait(std::chrono::seconds(300)), 0) << runner.Err();
}
} // namespace
