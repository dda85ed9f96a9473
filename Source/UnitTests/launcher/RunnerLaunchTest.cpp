/*
 * Starts a stub in place of the game runner and checks the whole launch: the arguments built for
 * each mode, the checks made before the start, the window calls around it and the explanation of
 * the exit code. LaunchSetup creates a complete install, and each test removes or changes one part
 * of it. RecordingWindow notes what the user would see, while the stub writes its arguments to the
 * log, where they are read back.
 */
#include "launcher/RunnerLaunch.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "LauncherFixture.h"
#include "TestSupport/TempFolder.h"
#include "runner/Settings/FrontendSettings.h"

namespace fs = std::filesystem;
using namespace corvane::launcher;
using namespace LauncherTest;

namespace
{
// Errors, hiding and showing go into one list, so a test can check their order as well as their
// content.
class RecordingWindow final : public LaunchWindow
{
public:
  void ShowError(const std::string& title, const std::string& text) override
  {
    events.push_back("error " + title + ": " + text);
  }
  void Hide() override { events.push_back("hide"); }
  void Show() override { events.push_back("show"); }
  std::vector<std::string> events;
};

// An install folder with the stub as the runner and a module file beside it.
struct LaunchSetup
{
  explicit LaunchSetup(const TempFolder& folder)
      : bin(folder.Path() / "bin"), user(folder.Path() / "user"), game(bin / "Game")
  {
    fs::create_directories(game);
    fs::copy_file(VELMORA_STUB_RUNNER, bin / kRunnerFileName);
    WriteText(bin / ModuleFileName("DKVN35"), "module");
    settings.controllers = {"SDL/0/Pad", "SDL/1/Pad"};
    request.mode = LaunchMode::Play;
    request.gameFolder = game;
    request.discId = "DKVN35";
    // The request points at the settings member of this same object. Tests therefore change setup
    // in place; the request of a copied LaunchSetup would still refer to the original's settings.
    request.settings = &settings;
    request.argv0 = (bin / "VelmoraRecomp").string();
    request.userDataFolder = user;
    request.executableFolder = bin;
  }
  // The stub takes its exit code from this file beside it. The file stays, so the code applies to
  // each later launch until it is rewritten.
  void ExitWith(int code) const { WriteText(bin / "stub-exit.txt", std::to_string(code)); }
  fs::path Log() const { return user / "Logs" / "Corvane.log"; }
  std::string LogNote() const { return "\n\nDetails were written to:\n" + Log().string(); }
  // The runner's arguments as the stub logged them.
  std::vector<std::string> LoggedArguments() const
  {
    std::vector<std::string> arguments;
    for (const std::string& line : Lines(ReadText(Log())))
    {
      // The log also holds other output of the stub, so only lines such as "arg --game" count,
      // here giving "--game".
      if (line.starts_with("arg "))
        arguments.push_back(line.substr(4));
    }
    return arguments;
  }

  // The order matters: game is initialised from bin, and members are initialised as declared.
  fs::path bin, user, game;
  corvane::frontend::FrontendSettings settings;
  LaunchRequest request;
};
} // namespace

TEST(RunnerLaunch, ArgumentsFollowTheModeInOrder)
{
  TempFolder folder;
  LaunchSetup setup(folder);
  const fs::path runner = setup.bin / kRunnerFileName;
  const std::vector<std::string> common = {
      runner.string(), "--game", setup.game.string(), "--user-dir", setup.user.string(),
      "--core",        "jit"};
  // Appends a mode's own arguments to the common ones, which come first in every mode.
  const auto with = [&common](std::vector<std::string> tail)
  {
    std::vector<std::string> all = common;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  setup.request.saveStates = {"/states/new.sav", "/states/old.sav"};
  struct Case
  {
    LaunchMode mode;
    int32_t saveState;
    bool wayland;
    std::vector<std::string> expected;
  };
  // The port, nickname and buffer are the settings' defaults, and each controller gets a
  // --controller of its own.
  const std::vector<std::string> netplay = {
      "--netplay-port", "2626",         "--nickname", "Player",       "--buffer",
      "auto",           "--controller", "SDL/0/Pad",  "--controller", "SDL/1/Pad"};
  std::vector<std::string> host = {"--netplay-host"};
  host.insert(host.end(), netplay.begin(), netplay.end());
  std::vector<std::string> join = {"--netplay-join", "127.0.0.1"};
  join.insert(join.end(), netplay.begin(), netplay.end());
  std::vector<std::string> join_wayland = join;
  join_wayland.push_back("--wayland");
  // Index -1 means no save state, otherwise it selects from saveStates. The host case passes index
  // 0 and still expects no --load-state, because netplay ignores it. --wayland comes last in both
  // modes that use it.
  const Case cases[] = {
      {LaunchMode::Play, -1, false, common},
      {LaunchMode::Play, 0, false, with({"--load-state", "/states/new.sav"})},
      {LaunchMode::Play, 1, true, with({"--load-state", "/states/old.sav", "--wayland"})},
      {LaunchMode::HostNetplay, 0, false, with(host)},
      {LaunchMode::JoinNetplay, -1, true, with(join_wayland)},
  };
  for (const Case& c : cases)
  {
    setup.request.mode = c.mode;
    setup.request.saveStateIndex = c.saveState;
    setup.request.useWayland = c.wayland;
    EXPECT_EQ(BuildRunnerArguments(setup.request, runner), c.expected)
        << static_cast<int>(c.mode) << " " << c.saveState;
  }

  // The runner receives exactly that list, its output and errors in the truncated log.
  WriteText(setup.Log(), std::string(4096, 'x'));
  setup.request.mode = LaunchMode::HostNetplay;
  setup.request.useWayland = false;
  RecordingWindow window;
  EXPECT_EQ(LaunchRunner(setup.request, window), 0);
  // After a normal exit the window stays hidden: there is no "show" event.
  EXPECT_EQ(window.events, std::vector<std::string>{"hide"});
  EXPECT_EQ(setup.LoggedArguments(), with(host));
  // The old log of 4096 x is there to betray appending or writing over only its beginning; either
  // would leave some of them behind.
  EXPECT_EQ(ReadText(setup.Log()).find('x'), std::string::npos);
  EXPECT_NE(ReadText(setup.Log()).find("stub runner stderr\n"), std::string::npos);
  // A launch also stores the game as the default, relative to the launcher's folder.
  EXPECT_EQ(ReadText(setup.bin / "default-game.txt"), "Game\n");
}

TEST(RunnerLaunch, ExitCodesAreExplained)
{
  TempFolder folder;
  LaunchSetup setup(folder);
  struct Case
  {
    LaunchMode mode;
    int code;
    std::string text;
  };
  // The same code reads differently by mode: 13 means full controller slots when joining, but the
  // general session text when hosting, as 200 does.
  const Case cases[] = {
      {LaunchMode::Play, 3, "The game process exited with code 3."},
      {LaunchMode::JoinNetplay, 13, "All four controller slots are already occupied."},
      {LaunchMode::JoinNetplay, 16, "The nickname was rejected by the host."},
      {LaunchMode::JoinNetplay, 10,
       "Could not reach the netplay host. Check the host name, UDP port, and firewall."},
      {LaunchMode::HostNetplay, 13,
       "Could not create the netplay session. Check the UDP port and firewall settings."},
      {LaunchMode::HostNetplay, 200,
       "Could not create the netplay session. Check the UDP port and firewall settings."},
  };
  for (const Case& c : cases)
  {
    setup.request.mode = c.mode;
    setup.ExitWith(c.code);
    RecordingWindow window;
    // The launcher itself returns 1 whatever the runner's code was. The window has to be shown
    // again before the error, so the message has a visible window behind it.
    EXPECT_EQ(LaunchRunner(setup.request, window), 1);
    EXPECT_EQ(window.events,
              (std::vector<std::string>{"hide", "show",
                                        "error Session failed: " + c.text + setup.LogNote()}))
        << c.code;
  }
}

TEST(RunnerLaunch, MissingFilesRefuseTheLaunch)
{
  TempFolder folder;
  LaunchSetup setup(folder);
  const std::string module_missing =
      "error Launch failed: The recompiled game module (gDKVN35_recomp.so) is missing from this "
      "folder. Reinstall the app files next to the launcher.";
  fs::remove(setup.bin / ModuleFileName("DKVN35"));
  RecordingWindow window;
  EXPECT_EQ(LaunchRunner(setup.request, window), 1);
  // There is no "hide" event, so the files are checked before the window disappears.
  EXPECT_EQ(window.events, std::vector<std::string>{module_missing});

  // A module in the user's StaticRecompModules is enough.
  WriteText(setup.user / "StaticRecompModules" / ModuleFileName("DKVN35"), "module");
  // The window is reused, and events of the previous launch would mix with the new ones.
  window.events.clear();
  EXPECT_EQ(LaunchRunner(setup.request, window), 0);
  EXPECT_EQ(window.events, std::vector<std::string>{"hide"});

  // Without a game record the module name has no disc ID.
  setup.request.discId.clear();
  window.events.clear();
  EXPECT_EQ(LaunchRunner(setup.request, window), 1);
  ASSERT_EQ(window.events.size(), 1u);
  // The name is built as "g", the disc ID and "_recomp.so"; an empty ID leaves "g_recomp.so".
  EXPECT_NE(window.events[0].find("(g_recomp.so)"), std::string::npos);

  // With the ID restored the module in the user folder is found again, so the runner is the only
  // thing missing.
  setup.request.discId = "DKVN35";
  fs::remove(setup.bin / kRunnerFileName);
  window.events.clear();
  EXPECT_EQ(LaunchRunner(setup.request, window), 1);
  EXPECT_EQ(window.events,
            std::vector<std::string>{"error Launch failed: The game runner (VelmoraRecompRunner) "
                                     "is missing from this folder. Reinstall the app files next "
                                     "to the launcher."});
}

namespace
{
// The current folder belongs to the whole process. Restoring it in the destructor keeps the change
// from reaching later tests, even when an assertion leaves the block early.
class CurrentFolder
{
public:
  explicit CurrentFolder(const fs::path& folder) : m_old(fs::current_path())
  {
    fs::current_path(folder);
  }
  ~CurrentFolder() { fs::current_path(m_old); }

private:
  fs::path m_old;
};
} // namespace

// Without a runner beside the launcher the bare name is looked for in the current folder, and
// that file, not one found on PATH, is the one started.
TEST(RunnerLaunch, BareNameFallbackStartsTheRunnerOfTheCurrentFolder)
{
  TempFolder folder;
  LaunchSetup setup(folder);
  fs::remove(setup.bin / kRunnerFileName);
  const fs::path here = folder.Path() / "here";
  fs::create_directories(here);
  fs::copy_file(VELMORA_STUB_RUNNER, here / kRunnerFileName);
  // Once no runner lies beside argv0, the result is the bare file name with no folder in front.
  EXPECT_EQ(GetRunnerPath(setup.request.argv0), fs::path(kRunnerFileName));
  {
    const CurrentFolder in(here);
    RecordingWindow window;
    EXPECT_EQ(LaunchRunner(setup.request, window), 0);
    EXPECT_EQ(window.events, std::vector<std::string>{"hide"});
  }
  ASSERT_FALSE(setup.LoggedArguments().empty());
  // The stub's own argument 0 shows that it was started under the bare name.
  EXPECT_EQ(setup.LoggedArguments()[0], kRunnerFileName);

  // A runner on PATH alone is not used.
  fs::remove(here / kRunnerFileName);
  const fs::path on_path = folder.Path() / "on-path";
  fs::create_directories(on_path);
  fs::copy_file(VELMORA_STUB_RUNNER, on_path / kRunnerFileName);
  // The old value is kept because setenv changes the whole test process, not just the runner.
  const std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  // The folder goes to the front of PATH, so a search there would surely find this stub and start
  // it.
  setenv("PATH", (on_path.string() + ":" + old_path).c_str(), 1);
  {
    const CurrentFolder in(here);
    RecordingWindow window;
    EXPECT_EQ(LaunchRunner(setup.request, window), 1);
    // A single event means the launch was refused before the window was hidden.
    ASSERT_EQ(window.events.size(), 1u);
    EXPECT_TRUE(window.events[0].starts_with("error Launch failed: The game runner"));
  }
  setenv("PATH", old_path.c_str(), 1);
}

TEST(RunnerLaunch, WithoutALogFolderTheRunnerStillStarts)
{
  TempFolder folder;
  LaunchSetup setup(folder);
  // A file where the Logs folder belongs: no log, and no log note in the failure text.
  WriteText(setup.user / "Logs", "in the way");
  // A failing exit code is needed to get an error text at all. It must end without the "Details
  // were written to" part, which would point at a log that does not exist.
  setup.ExitWith(3);
  RecordingWindow window;
  EXPECT_EQ(LaunchRunner(setup.request, window), 1);
  EXPECT_EQ(window.events,
            (std::vector<std::string>{
                "hide", "show", "error Session failed: The game process exited with code 3."}));
}
