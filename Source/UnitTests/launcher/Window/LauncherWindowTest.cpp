// The launcher window as a person uses it, on Xvfb: clicks at the window's scale-1 positions
// (xdotool), screenshots of the root window (ImageMagick's import) and pixel checks, message
// boxes found with xwininfo, and closing through WM_DELETE_WINDOW.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../../runner/XWindowClose.h"
#include "../LauncherFixture.h"
#include "TestSupport/DemoDisc.h"
#include "TestSupport/TempFolder.h"
#include "TestSupport/VirtualDisplay.h"
#include "launcher/DiscImport.h"
#include "launcher/RunnerLaunch.h"
#include "runner/Settings/ControllerProfile.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace LauncherTest;

namespace
{
// Hang guard for anything awaited on screen or from a process.
constexpr auto kPatience = 120s;
// How long one click is given to show its effect, and how often it is tried.
constexpr auto kClickPatience = 15s;
constexpr int kClickAttempts = 6;

bool WaitFor(const std::function<bool()>& condition,
             std::chrono::steady_clock::duration patience = kPatience)
{
  const auto end = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < end)
  {
    if (condition())
      return true;
    std::this_thread::sleep_for(100ms);
  }
  return condition();
}

struct Rgb
{
  int r = 0, g = 0, b = 0;
};

struct XWindow
{
  unsigned long id = 0;
  int x = 0, y = 0;
};

// The launcher running in the background on the display, its output in a file.
class LauncherProcess
{
public:
  LauncherProcess(const Install& install, const std::string& display,
                  const std::vector<std::string>& arguments, const fs::path& output)
      : m_display(display), m_output(output)
  {
    // A runtime folder of the test's own: the runner's audio client makes one in /tmp without it.
    const fs::path runtime = install.Home() / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    std::vector<std::string> argv = {"/usr/bin/env", "-u", "LOCALAPPDATA", "-u", "USERPROFILE",
                                     "HOME=" + install.Home().string(),
                                     "XDG_DATA_HOME=" + (install.Home() / "data").string(),
                                     "XDG_RUNTIME_DIR=" + runtime.string(), "DISPLAY=" + display,
                                     // Xlib and Mesa keep allocations to the end.
                                     "LSAN_OPTIONS=detect_leaks=0", install.Program().string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (const std::string& arg : argv)
      args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0)
      m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~LauncherProcess()
  {
    if (m_pid > 0 && !m_status)
    {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }
  LauncherProcess(const LauncherProcess&) = delete;
  LauncherProcess& operator=(const LauncherProcess&) = delete;

  // The exit code, or nothing while it runs.
  std::optional<int> Poll()
  {
    if (m_status || m_pid <= 0)
      return m_status;
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid)
      m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m_status;
  }
  std::optional<int> Wait()
  {
    WaitFor([this] { return Poll().has_value(); });
    return Poll();
  }
  std::string Output() const { return ReadText(m_output); }

  // A top-level window of that title, as xwininfo lists it.
  std::optional<XWindow> FindWindow(const std::string& title) const
  {
    std::istringstream tree(
        TestPeer::Run("DISPLAY=" + m_display + " xwininfo -root -tree 2>/dev/null"));
    std::string line;
    const std::string quoted = "\"" + title + "\":";
    while (std::getline(tree, line))
    {
      const size_t at = line.find(quoted);
      if (at == std::string::npos)
        continue;
      XWindow window;
      window.id = std::stoul(line.substr(0, at), nullptr, 16);
      // The line ends with the absolute position "+x+y".
      const size_t plus_y = line.rfind('+');
      const size_t plus_x = line.rfind('+', plus_y - 1);
      window.x = std::stoi(line.substr(plus_x + 1, plus_y - plus_x - 1));
      window.y = std::stoi(line.substr(plus_y + 1));
      return window;
    }
    return std::nullopt;
  }
  XWindow WaitForWindow(const std::string& title) const
  {
    std::optional<XWindow> window;
    WaitFor([&] { return (window = FindWindow(title)).has_value(); });
    EXPECT_TRUE(window) << "no window \"" << title << "\"";
    return window.value_or(XWindow{});
  }

  void Click(const XWindow& window, int x, int y) const
  {
    TestPeer::Run("DISPLAY=" + m_display + " xdotool mousemove " + std::to_string(window.x + x) +
                  " " + std::to_string(window.y + y) +
                  " sleep 0.3 mousedown 1 sleep 0.2 mouseup 1 sleep 0.2");
  }
  // Clicks until the condition holds: on a loaded machine a frame can miss a click.
  bool ClickUntil(const XWindow& window, int x, int y, const std::function<bool()>& condition) const
  {
    for (int attempt = 0; attempt < kClickAttempts; ++attempt)
    {
      Click(window, x, y);
      if (WaitFor(condition, kClickPatience))
        return true;
    }
    return false;
  }
  // Mouse wheel turns down (away from the user) over the point.
  void ScrollDown(const XWindow& window, int x, int y) const
  {
    TestPeer::Run("DISPLAY=" + m_display + " xdotool mousemove " + std::to_string(window.x + x) +
                  " " + std::to_string(window.y + y) + " click --repeat 5 --delay 50 5");
  }
  // The window is given the focus and the key typed as a real key event: GTK's boxes ignore
  // key events sent to a window.
  void Key(const XWindow& window, const std::string& key) const
  {
    TestPeer::Run("DISPLAY=" + m_display + " xdotool windowfocus " + std::to_string(window.id) +
                  " sleep 0.2 key " + key + " 2>/dev/null");
  }

  // The mean colour of a rectangle of the screen, from a screenshot of the root window.
  Rgb Mean(const XWindow& window, int x, int y, int w, int h) const
  {
    const std::vector<Rgb> pixels = Pixels(window, x, y, w, h);
    Rgb mean;
    for (const Rgb& p : pixels)
    {
      mean.r += p.r;
      mean.g += p.g;
      mean.b += p.b;
    }
    const int n = std::max<int>(1, static_cast<int>(pixels.size()));
    return {mean.r / n, mean.g / n, mean.b / n};
  }
  std::vector<Rgb> Pixels(const XWindow& window, int x, int y, int w, int h) const
  {
    const std::string geometry = std::to_string(w) + "x" + std::to_string(h) + "+" +
                                 std::to_string(window.x + x) + "+" + std::to_string(window.y + y);
    std::istringstream text(TestPeer::Run("DISPLAY=" + m_display + " import -window root -crop " +
                                          geometry + " -depth 8 txt:- 2>/dev/null"));
    std::vector<Rgb> pixels;
    std::string line;
    while (std::getline(text, line))
    {
      Rgb p;
      if (line.starts_with("#") ||
          std::sscanf(line.c_str(), "%*d,%*d: (%d,%d,%d", &p.r, &p.g, &p.b) != 3)
      {
        continue;
      }
      pixels.push_back(p);
    }
    return pixels;
  }

  void Close(const XWindow& window) const { SendWindowClose(m_display, window.id); }

private:
  std::string m_display;
  fs::path m_output;
  pid_t m_pid = -1;
  std::optional<int> m_status;
};

constexpr char kTitle[] = "Velmora Recomp";
// Scale-1 positions inside the window.
constexpr int kBadgeX = 1000, kBadgeY = 33, kBadgeW = 140, kBadgeH = 4;
constexpr int kExtractAndPlayX = 478;
constexpr int kPlayX = 905, kPlayY = 242;
constexpr int kGraphicsX = 115, kGraphicsY = 199;
constexpr int kSidebarBarX = 25;
constexpr int kResolutionComboX = 425, kResolutionComboY = 327;
constexpr int k1280x720ItemX = 340, k1280x720ItemY = 400;

bool BadgeIsGreen(const LauncherProcess& launcher, const XWindow& window)
{
  const Rgb badge = launcher.Mean(window, kBadgeX, kBadgeY, kBadgeW, kBadgeH);
  return badge.g > badge.r + 40;
}

bool BadgeIsRed(const LauncherProcess& launcher, const XWindow& window)
{
  const Rgb badge = launcher.Mean(window, kBadgeX, kBadgeY, kBadgeW, kBadgeH);
  return badge.r > badge.g + 40;
}

// The window, once its first frame is on the screen (the badge is drawn).
XWindow WaitForLauncher(const LauncherProcess& launcher)
{
  const XWindow window = launcher.WaitForWindow(kTitle);
  EXPECT_TRUE(
      WaitFor([&] { return BadgeIsRed(launcher, window) || BadgeIsGreen(launcher, window); }));
  return window;
}

// The accent-yellow button "Extract and play" in the GAME card: its place depends on how the
// folder above it wraps, so it is found by its colour below "Browse for ISO / WBFS / RVZ".
std::optional<int> FindExtractAndPlay(const LauncherProcess& launcher, const XWindow& window)
{
  constexpr int kTop = 420;
  const std::vector<Rgb> column = launcher.Pixels(window, kExtractAndPlayX, kTop, 1, 170);
  std::vector<int> rows;
  for (size_t i = 0; i < column.size(); ++i)
  {
    const Rgb& p = column[i];
    if (p.r > 230 && p.g > 190 && p.g < 225 && p.b < 70)
      rows.push_back(kTop + static_cast<int>(i));
  }
  if (rows.size() < 20)
    return std::nullopt;
  return (rows.front() + rows.back()) / 2;
}

// Until the badge is no longer red: the import ran (and the window may be gone for the runner).
void ClickExtractAndPlay(LauncherProcess& launcher, const XWindow& window)
{
  std::optional<int> y;
  ASSERT_TRUE(WaitFor([&] { return (y = FindExtractAndPlay(launcher, window)).has_value(); }));
  EXPECT_TRUE(launcher.ClickUntil(window, kExtractAndPlayX, *y,
                                  [&]
                                  { return launcher.Poll() || !BadgeIsRed(launcher, window); }));
}

// Pixels of the muted text colour (0.55, 0.66, 0.72) drawn as text.
int MutedTextPixels(const LauncherProcess& launcher, const XWindow& window, int x, int y, int w,
                    int h)
{
  int count = 0;
  for (const Rgb& p : launcher.Pixels(window, x, y, w, h))
    count += p.r > 90 && p.r < 200 && p.g > 110 && p.b > 120 && p.b > p.r;
  return count;
}

// The yellow bar beside the current page's button in the sidebar.
bool PageIsCurrent(const LauncherProcess& launcher, const XWindow& window, int button_y)
{
  const Rgb bar = launcher.Mean(window, kSidebarBarX, button_y, 2, 2);
  return bar.r > 200 && bar.g > 170 && bar.b < 100;
}

// Pixels of the message red (1, 0.40, 0.34) drawn as text.
int MessageRedPixels(const LauncherProcess& launcher, const XWindow& window, int x, int y, int w,
                     int h)
{
  int count = 0;
  for (const Rgb& p : launcher.Pixels(window, x, y, w, h))
    count += p.r > 200 && p.g > 70 && p.g < 130 && p.b > 50 && p.b < 120;
  return count;
}

class LauncherWindowTest : public testing::Test
{
protected:
  void SetUp() override
  {
    if (!VELMORA_PIN_IS_DEMO)
      GTEST_SKIP() << "the launcher is pinned to another main.dol than the demo's";
    for (const char* tool : {"Xvfb", "xdotool", "xwininfo", "import"})
    {
      if (!TestPeer::ProgramOnPath(tool))
        GTEST_SKIP() << tool << " is not installed (Tools/install-deps.sh)";
    }
    ASSERT_FALSE(m_display.Name().empty()) << "Xvfb did not start";
  }

  // A verified game folder beside the launcher, extracted from the demo's disc.
  void ImportDemo(const Install& install)
  {
    corvane::launcher::ExtractionState state;
    ASSERT_TRUE(corvane::launcher::ExtractDisc(DemoIso().string(), install.UserData(),
                                               install.Bin(), &state, DemoPin()))
        << state.errorText;
  }

  // A verified game, a controller profile, and the stub as the runner with a module beside it.
  void ReadyToPlayWithStubRunner(const Install& install)
  {
    ImportDemo(install);
    ASSERT_TRUE(corvane::frontend::WriteSingleDeviceProfile(install.UserData(), "SDL/0/Pad"));
    fs::copy_file(VELMORA_STUB_RUNNER, install.Bin() / corvane::launcher::kRunnerFileName);
    WriteText(install.Bin() / corvane::launcher::ModuleFileName("DKVN35"), "module");
  }

  // Tall enough for the 1180 x 780 window, at 96 DPI (content scale 1).
  VirtualDisplay m_display{"1280x800x24", 96};
};
} // namespace

TEST_F(LauncherWindowTest, ExtractAndPlayWithoutAControllerImportsAndAsksForOne)
{
  TempFolder folder;
  const Install install(folder);
  MakeDemoImage("wbfs", install.Home() / "Documents");
  LauncherProcess launcher(install, m_display.Name(), {}, folder.Path() / "out.txt");
  const XWindow window = WaitForLauncher(launcher);
  EXPECT_TRUE(WaitFor([&] { return BadgeIsRed(launcher, window); }));

  ClickExtractAndPlay(launcher, window);
  EXPECT_TRUE(WaitFor([&] { return BadgeIsGreen(launcher, window); })) << launcher.Output();
  // "Connect an SDL-compatible controller before playing" in the STATUS card, and the window
  // stays.
  EXPECT_TRUE(WaitFor([&] { return MessageRedPixels(launcher, window, 280, 640, 500, 110) > 50; }));
  // The STATUS card grows for its four lines, and the page scrolls when the cards outgrow it:
  // at the page's end, above the message under the page, the card's last line "Settings save
  // automatically. ..." is drawn whole (its lower half lay past the card's first height).
  EXPECT_TRUE(WaitFor(
      [&]
      {
        launcher.ScrollDown(window, 700, 500);
        return MutedTextPixels(launcher, window, 288, 676, 700, 12) > 400;
      }));
  EXPECT_FALSE(launcher.Poll());
  EXPECT_TRUE(fs::is_regular_file(install.Bin() / "Game/sys/main.dol"));
  EXPECT_FALSE(corvane::frontend::ControllerProfileExists(install.UserData()));

  launcher.Close(window);
  EXPECT_EQ(launcher.Wait(), 0) << launcher.Output();
}

TEST_F(LauncherWindowTest, ChoosingAResolutionWritesConfigAtOnce)
{
  TempFolder folder;
  const Install install(folder);
  LauncherProcess launcher(install, m_display.Name(), {}, folder.Path() / "out.txt");
  const XWindow window = WaitForLauncher(launcher);
  const fs::path config = install.UserData() / "config.ini";
  ASSERT_TRUE(WaitFor([&] { return fs::exists(config); }));
  EXPECT_NE(ReadText(config).find("resolution=1920x1080\n"), std::string::npos);

  const auto saved = [&]
  { return ReadText(config).find("resolution=1280x720\n") != std::string::npos; };
  ASSERT_TRUE(launcher.ClickUntil(window, kGraphicsX, kGraphicsY,
                                  [&] { return PageIsCurrent(launcher, window, kGraphicsY); }));
  // Open the list, choose the entry; a missed click is undone by Escape, which closes the list.
  for (int attempt = 0; attempt < kClickAttempts && !saved(); ++attempt)
  {
    launcher.Key(window, "Escape");
    launcher.Click(window, kResolutionComboX, kResolutionComboY);
    std::this_thread::sleep_for(500ms);
    launcher.Click(window, k1280x720ItemX, k1280x720ItemY);
    WaitFor(saved, kClickPatience);
  }
  EXPECT_TRUE(saved()) << ReadText(config);
  EXPECT_FALSE(launcher.Poll());

  launcher.Close(window);
  EXPECT_EQ(launcher.Wait(), 0) << launcher.Output();
}

// Once on a server with the usual X fonts (SDL's own box) and once on one without them, where
// SDL's box cannot be drawn and zenity shows it instead.
TEST_F(LauncherWindowTest, AFailedSessionIsExplainedInABoxDismissedByReturn)
{
  const VirtualDisplay without_fonts("1280x800x24", 96, false);
  ASSERT_FALSE(without_fonts.Name().empty()) << "Xvfb did not start";
  for (const std::string& display : {m_display.Name(), without_fonts.Name()})
  {
    SCOPED_TRACE(display == m_display.Name() ? "with core fonts" : "without core fonts");
    TempFolder folder;
    const Install install(folder);
    ReadyToPlayWithStubRunner(install);
    WriteText(install.Bin() / "stub-exit.txt", "3");

    LauncherProcess launcher(install, display, {}, folder.Path() / "out.txt");
    const XWindow window = WaitForLauncher(launcher);
    EXPECT_TRUE(WaitFor([&] { return BadgeIsGreen(launcher, window); }));
    EXPECT_TRUE(launcher.ClickUntil(
        window, kPlayX, kPlayY,
        [&] { return launcher.Poll() || launcher.FindWindow("Session failed").has_value(); }));

    const XWindow box = launcher.WaitForWindow("Session failed");
    EXPECT_FALSE(launcher.Poll()) << launcher.Output();
    launcher.Key(box, "Return");
    EXPECT_EQ(launcher.Wait(), 1) << launcher.Output();
    const std::string log = ReadText(install.UserData() / "Logs/Corvane.log");
    EXPECT_NE(log.find("arg --game\narg " + (install.Bin() / "Game").string() + "\n"),
              std::string::npos)
        << log;
  }
}

TEST_F(LauncherWindowTest, PlayAtStartLaunchesWithoutAFrame)
{
  TempFolder folder;
  const Install install(folder);
  ReadyToPlayWithStubRunner(install);

  LauncherProcess launcher(install, m_display.Name(),
                           {"--set", "resolution=1280x720", "--play", "--wayland"},
                           folder.Path() / "out.txt");
  EXPECT_EQ(launcher.Wait(), 0) << launcher.Output();
  EXPECT_EQ(launcher.Output(),
            "settings saved: " + (install.UserData() / "config.ini").string() + "\n");
  const std::vector<std::string> log = Lines(ReadText(install.UserData() / "Logs/Corvane.log"));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[log.size() - 2], "arg --wayland");
}

// The whole path as a user takes it: the build installed into a fresh folder, the wit-made WBFS
// imported by "Extract and play" in that folder, and with a profile present the installed runner
// plays the demo's disc until the demo ends; the launcher then exits with the runner's 0.
TEST_F(LauncherWindowTest, ExtractAndPlayStartsTheInstalledRunner)
{
#if defined(__SANITIZE_THREAD__)
  // The runner the launcher starts draws the demo through lavapipe, whose own threads the
  // sanitizer reports (the runner tests pass it their suppressions), and plays it in the
  // interpreter many times slower; the release and address-sanitizer builds run this path.
  GTEST_SKIP() << "the real runner's run is not checked under the thread sanitizer";
#endif
  TempFolder folder;
  const Install install(folder);
  bool installed = false;
  const std::string install_log =
      TestPeer::Run(TestPeer::ShellQuote(VELMORA_CMAKE) + " --install " +
                        TestPeer::ShellQuote(VELMORA_BUILD_DIR) + " --prefix " +
                        TestPeer::ShellQuote(install.Bin().string()) + " 2>&1",
                    &installed);
  ASSERT_TRUE(installed) << install_log;
  for (const char* file : {"VelmoraRecomp", "VelmoraRecompRunner", "gDKVN35_recomp.so",
                           "Sys/GC/dsp_rom.bin", "Sys/GC/dsp_coef.bin"})
  {
    EXPECT_TRUE(fs::is_regular_file(install.Bin() / file)) << file << "\n" << install_log;
  }
  MakeDemoImage("wbfs", install.Home() / "Documents");
  ASSERT_TRUE(corvane::frontend::WriteSingleDeviceProfile(install.UserData(), "SDL/0/Pad"));
  // The demo's symbol map, and its report hooks logged to the console, which the launcher
  // points at Logs/Corvane.log.
  fs::create_directories(install.UserData() / "Maps");
  fs::copy_file(VELMORA_DEMO_OUT_DIR "/DKVN35.map", install.UserData() / "Maps/DKVN35.map");
  fs::create_directories(install.UserData() / "Config");
  std::ofstream(install.UserData() / "Config/Logger.ini")
      << "[Options]\nWriteToConsole = True\n[Logs]\nOSREPORT_HLE = True\n";
  // The JIT runs the guest's report functions through their host hooks in debug mode only.
  std::ofstream(install.UserData() / "Config/Orvex.ini")
      << "[Interface]\nDebugModeEnabled = True\n";

  LauncherProcess launcher(install, m_display.Name(), {}, folder.Path() / "out.txt");
  const XWindow window = WaitForLauncher(launcher);
  ClickExtractAndPlay(launcher, window);
  EXPECT_EQ(launcher.Wait(), 0) << launcher.Output()
                                << ReadText(install.UserData() / "Logs/Corvane.log");
  EXPECT_TRUE(fs::is_regular_file(install.Bin() / "Game/sys/main.dol"));
  EXPECT_EQ(ReadText(install.Bin() / "default-game.txt"), "Game\n");
  const std::string log = ReadText(install.UserData() / "Logs/Corvane.log");
  EXPECT_NE(log.find("[video] backend="), std::string::npos) << log;
  for (const char* line : {"| demo: DKVN35 demo starting\n",
                           "| gx: 10 fields drawn, 10 tokens, "
                           "10 draw-done\n",
                           "| demo: results checksum "})
  {
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  }
}
