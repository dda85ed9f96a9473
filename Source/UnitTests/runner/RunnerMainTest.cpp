/*
 * Starts the runner as a separate process for each check and compares its exit status and console
 * text with what a given command line, game folder, config.ini or environment must produce. The
 * fixture owns a temporary folder and the scratch world inside it. A test first writes the files
 * it needs there, then runs the program, then reads the captured streams or the files the run left
 * behind. Exit status 2 goes with a refused argument, game or config.ini, and 1 with a start-up
 * that fails later.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RunnerFixture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"

namespace
{
namespace fs = std::filesystem;

// Compared byte for byte with the runner's error stream, so a change to the usage text has to be
// made here as well.
constexpr std::string_view kUsage =
    "usage: VelmoraRecompRunner [--game <extracted-root>] [--module <path>]\n"
    "       [--user-dir <path>] [--title <text>] [--load-state <path>]\n"
    "       [--core <jit|static>] [--graphics <backend>] [--audio <backend>]\n"
    "       [--mods <directory>] [--no-mods]\n"
    "       [--wayland] [-X11] [--headless] [--allow-interpreter]\n"
    "       [--netplay-host | --netplay-join <host>] [--netplay-port <port>]\n"
    "       [--nickname <name>] [--buffer <auto|1-20>] [--controller <device>]...\n";

// Binary mode keeps bytes such as "\r\n" and "\x7f" as given. The temporary stream closes at the
// end of its statement, so the file is complete before a run starts.
void Write(const fs::path& path, std::string_view text)
{
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string LastLine(const std::string& text)
{
  // The search starts two characters before the end to step over the final newline: in "a\nb\n" it
  // starts at index 2, finds the newline at 1 and yields "b\n". The result keeps its newline, and
  // a text of one line or none comes back whole.
  const size_t start = text.rfind('\n', text.size() >= 2 ? text.size() - 2 : 0);
  return start == std::string::npos ? text : text.substr(start + 1);
}

// `folder` must stay declared before `fixture`, which is built from its path and has to be
// destroyed before the folder is.
class RunnerMainTest : public ::testing::Test
{
protected:
  RunnerMainTest() : fixture(folder.Path()) {}

  int Run(std::vector<std::string> arguments)
  {
    // Cleared so that a check cannot match text left by an earlier run in the same test.
    out.clear();
    err.clear();
    return RunnerProcess::Run(folder.Path() / "output", fixture.Options(std::move(arguments)), &out,
                              &err);
  }

  TempFolder folder;
  RunnerFixture fixture;
  std::string out;
  std::string err;
};

// The whole error stream is compared, so these failures must come before anything else the program
// prints. The savestate case names no game and still gets the savestate message, so that check
// comes ahead of the missing game. With "--bogus --help" the first bad option decides, not the
// later request for help.
TEST_F(RunnerMainTest, CommandLineErrorsEndWithTheirExitCodes)
{
  struct Case
  {
    std::vector<std::string> arguments;
    int status;
    std::string err;
  };
  const std::string game = fixture.game.string();
  // The port cases sit just outside the range on both sides (0 and 65536), then try a number
  // followed by a letter and a negative one. An empty --game value must act exactly like no --game
  // at all.
  const std::vector<Case> cases{
      {{"--help"}, 0, std::string(kUsage)},
      {{"-h"}, 0, std::string(kUsage)},
      {{"--core"}, 2, "--core requires a value\n"},
      {{"--core", "fast"}, 2, "--core must be jit or static\n"},
      {{"--bogus", "--help"}, 2, "unknown option: --bogus\n" + std::string(kUsage)},
      {{game}, 2, "unknown option: " + game + "\n" + std::string(kUsage)},
      {{"--load-state", (folder.Path() / "none.sav").string()},
       2,
       "savestate not found: " + (folder.Path() / "none.sav").string() + "\n"},
      {{"--netplay-port", "0"}, 2, "--netplay-port must be between 1 and 65535\n"},
      {{"--netplay-port", "65536"}, 2, "--netplay-port must be between 1 and 65535\n"},
      {{"--netplay-port", "80x"}, 2, "--netplay-port must be between 1 and 65535\n"},
      {{"--netplay-port", "-1"}, 2, "--netplay-port must be between 1 and 65535\n"},
      {{"--game", ""},
       2,
       "no game configured; use --game once or create " +
           (fixture.exe_folder / "default-game.txt").string() + "\n" + std::string(kUsage)},
      {{},
       2,
       "no game configured; use --game once or create " +
           (fixture.exe_folder / "default-game.txt").string() + "\n" + std::string(kUsage)},
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ(Run(c.arguments), c.status) << testing::PrintToString(c.arguments);
    EXPECT_EQ(err, c.err) << testing::PrintToString(c.arguments);
    // Even the requested help goes to the error stream, so standard output stays empty in each
    // case.
    EXPECT_EQ(out, "");
  }
}

TEST_F(RunnerMainTest, TheGameCheckRefusesOtherReleases)
{
  const fs::path other_id = folder.Path() / "OtherGame";
  fixture.MakeGame(other_id, "GALE01");
  const fs::path other_dol = folder.Path() / "OtherBuild";
  // This game carries the accepted disc ID, so it gets past the ID check and only its main.dol can
  // be what is refused.
  fixture.MakeGame(other_dol, "DKVN35", GuestProgram("sum_loop"));

  // The SDL gamepad detection may speak first; the check's line is the last.
  EXPECT_EQ(Run({"--game", other_id.string(), "--headless"}), 2);
  EXPECT_EQ(LastLine(err), "unsupported disc ID: expected DKVN35, got GALE01\n");
  EXPECT_EQ(Run({"--game", other_dol.string(), "--headless"}), 2);
  EXPECT_EQ(LastLine(err), "unsupported main DOL: this release requires its pinned game build\n");
  EXPECT_EQ(Run({"--game", (folder.Path() / "missing").string(), "--headless"}), 2);
  EXPECT_TRUE(LastLine(err).starts_with("invalid game: ")) << err;
}

// The status is 1, not 2: the arguments and the game pass their checks, and the failure comes when
// the core is set up.
TEST_F(RunnerMainTest, TheStaticCoreWithoutAModuleIsNotStarted)
{
  // The module search looks in the executable folder and the user's StaticRecompModules.
  EXPECT_EQ(Run({"--game", fixture.game.string(), "--core", "static", "--headless", "--user-dir",
                 fixture.user.string()}),
            1);
  EXPECT_EQ(LastLine(err), "initialization failed: no native module was supplied; use "
                           "allow_interpreter explicitly\n");
}

TEST_F(RunnerMainTest, NoDisplayMeansNoWindowedPlatform)
{
  // The fixture's environment has no DISPLAY.
  EXPECT_EQ(Run({"--game", fixture.game.string(), "--user-dir", fixture.user.string()}), 1);
  EXPECT_NE(err.find("Error: Window registration failed.\n"), std::string::npos) << err;
  // The leading newline requires the message to begin a line, and the hint must be on the very
  // next one.
  EXPECT_NE(err.find("\ninitialization failed: the requested Orvex host platform is unavailable\n"
                     "hint: DISPLAY is not set"),
            std::string::npos)
      << err;
  EXPECT_NE(LastLine(err).find("--headless"), std::string::npos) << err;

  // The gamepad detection runs without a desktop session's runtime folder, and says nothing of
  // it.
  RunnerProcess::Options options = fixture.Options(
      {"--game", fixture.game.string(), "--user-dir", (folder.Path() / "fresh-user").string()});
  options.unset.push_back("XDG_RUNTIME_DIR");
  // Runs the process directly, because the helper builds its own options and could not take the
  // removed variable.
  EXPECT_EQ(RunnerProcess::Run(folder.Path() / "output", std::move(options), &out, &err), 1);
  // Shows that the detection took place; without this the next check would also pass if it had
  // been skipped.
  EXPECT_NE(err.find(" SDL joystick(s) detected\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("XDG_RUNTIME_DIR"), std::string::npos) << err;
}

// The terse failures of start-up keep their line and get one after it that says what to do.
TEST_F(RunnerMainTest, TerseFailuresAreFollowedByAHint)
{
  const fs::path image = folder.Path() / "DKVN35.iso";
  Write(image, std::string(0x440, '\0'));
  const fs::path module = folder.Path() / "broken.so";
  Write(module, "not a library");
  const fs::path users = folder.Path() / "users";
  const std::string user_a = (users / "a").string();
  Write(users / "a/config.ini", "[Video]\nresolution=1920x1080\n\x7f"
                                "ELF\x01\x02\x01\n");
  // A folder with the file's name exists but cannot be read as a file, which brings out the
  // system's own reason in the hint.
  fs::create_directories(users / "b/config.ini");
  Write(users / "c/config.ini", "[Video]\n\nmsaa=4\nresolution=1920x1080\nvolume=101\n");
  struct Case
  {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string line;
    std::string hint;
  };
  const std::string game = fixture.game.string();
  const std::string user = fixture.user.string();
  const Case cases[] = {
      {"disc image as the game",
       {"--game", image.string(), "--headless", "--user-dir", user},
       2,
       "invalid game: game root is not a readable directory\n",
       "hint: --game takes an extracted game folder (sys/ and files/), not a disc image or a "
       "program file; extract the disc with `VelmoraRecomp --extract <image>`"},
      {"main.dol as the game",
       {"--game", game + "/sys/main.dol", "--headless", "--user-dir", user},
       2,
       "invalid game: game root is not a readable directory\n",
       "hint: --game takes the extracted game folder, the one holding sys/ and files/: " + game +
           "\n"},
      {"module that is no library",
       {"--game", game, "--headless", "--user-dir", user, "--core", "static", "--module",
        module.string()},
       1,
       "initialization failed: native module was rejected\n",
       "hint: " + module.string() + " cannot run this game; build it again"},
      {"binary config.ini",
       {"--game", game, "--headless", "--user-dir", user_a},
       2,
       "invalid config.ini: invalid config.ini line: <7 bytes of binary data; config.ini is a "
       "text file>\n",
       "hint: " + user_a + "/config.ini, line 3; mend or delete the file"},
      {"config.ini that is a folder",
       {"--game", game, "--headless", "--user-dir", (users / "b").string()},
       2,
       "invalid config.ini: can't open " + (users / "b/config.ini").string() + "\n",
       "hint: " + (users / "b/config.ini").string() + ": Is a directory\n"},
      {"bad value",
       {"--game", game, "--headless", "--user-dir", (users / "c").string()},
       2,
       "invalid config.ini: volume must be between 0 and 100\n",
       "hint: " + (users / "c/config.ini").string() + ", line 5;"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(c.arguments), c.status) << err;
    const size_t at = err.find(c.line);
    // Ends the test on a missing line, because the next search starts from `at`, and npos plus a
    // length would wrap round to a small offset.
    ASSERT_NE(at, std::string::npos) << err;
    // The hint follows the line, after any reason lines the failure gives.
    EXPECT_NE(err.find(c.hint, at + c.line.size()), std::string::npos) << err;
    // The file's bytes are never echoed.
    EXPECT_EQ(err.find("ELF\x01"), std::string::npos) << err;
  }
}

TEST_F(RunnerMainTest, NetplayNeedsAController)
{
  EXPECT_EQ(
      Run({"--game", fixture.game.string(), "--user-dir", fixture.user.string(), "--netplay-host"}),
      2);
  EXPECT_EQ(LastLine(err), "netplay requires at least one selected controller\n");
}

// Neither --headless nor a DISPLAY is given, which alone would end with status 1. Status 2 shows
// that config.ini is read before the window platform is tried.
TEST_F(RunnerMainTest, ABadConfigIniStopsStartUp)
{
  Write(fixture.user / "config.ini", "[Video]\nresolution=1920x1080\nmsaa=3\n");
  EXPECT_EQ(Run({"--game", fixture.game.string(), "--user-dir", fixture.user.string()}), 2);
  EXPECT_TRUE(err.starts_with("invalid config.ini: ")) << err;
  EXPECT_NE(err.find("msaa"), std::string::npos) << err;
  EXPECT_NE(err.find("\nhint: " + (fixture.user / "config.ini").string() + ", line 3;"),
            std::string::npos)
      << err;
}

TEST_F(RunnerMainTest, DefaultGameFileNamesAFolderBesideTheProgram)
{
  // A relative first line with a carriage return, resolved against the executable folder; the
  // bad disc ID shows that this folder was the one checked.
  fixture.MakeGame(fixture.exe_folder / "MyGame", "GZZE01");
  Write(fixture.exe_folder / "default-game.txt", "MyGame\r\nsecond line\n");
  EXPECT_EQ(Run({"--headless"}), 2);
  EXPECT_EQ(LastLine(err), "unsupported disc ID: expected DKVN35, got GZZE01\n");
}

TEST_F(RunnerMainTest, TheUserDataFolderFollowsTheEnvironment)
{
  // Reaching runtime creation writes config.ini into the user-data folder.
  RunnerProcess::Options options =
      fixture.Options({"--game", fixture.game.string(), "--core", "static", "--headless"});
  // The status is not checked: with no module the static core fails to start, but config.ini has
  // been written by then.
  RunnerProcess::Run(folder.Path() / "o1", options, nullptr, nullptr);
  EXPECT_TRUE(fs::exists(folder.Path() / "xdg" / "VelmoraRecomp" / "config.ini"));

  // XDG_DATA_HOME is still set here, so this shows that LOCALAPPDATA takes precedence over it.
  options.environment["LOCALAPPDATA"] = (folder.Path() / "local").string();
  RunnerProcess::Run(folder.Path() / "o2", options, nullptr, nullptr);
  EXPECT_TRUE(fs::exists(folder.Path() / "local" / "VelmoraRecomp" / "config.ini"));

  options.environment.erase("LOCALAPPDATA");
  options.environment.erase("XDG_DATA_HOME");
  // Erasing drops only the fixture's own value; listing the name here keeps the result from
  // depending on one the test process may have. What remains is the path under the home folder.
  options.unset.push_back("XDG_DATA_HOME");
  RunnerProcess::Run(folder.Path() / "o3", options, nullptr, nullptr);
  EXPECT_TRUE(
      fs::exists(folder.Path() / "home" / ".local" / "share" / "VelmoraRecomp" / "config.ini"));
}

TEST_F(RunnerMainTest, OnlyTheExactAffinityValuePinsTheProcess)
{
  if (!fs::exists("/sys/devices/system/cpu/cpu0/cache/index3/level"))
    GTEST_SKIP() << "this machine reports no level-3 cache";
  RunnerProcess::Options options = fixture.Options({"--help"});
  // Near misses: a trailing space, a word and a zero must all leave the process unpinned. Help
  // prints to the error stream, so any output here would be the pinning report.
  for (const char* value : {"1 ", "true", "0"})
  {
    options.environment["CORVANE_CACHE_AFFINITY"] = value;
    EXPECT_EQ(RunnerProcess::Run(folder.Path() / "o", options, &out, nullptr), 0);
    EXPECT_EQ(out, "") << value;
  }
  options.environment["CORVANE_CACHE_AFFINITY"] = "1";
  EXPECT_EQ(RunnerProcess::Run(folder.Path() / "o", options, &out, nullptr), 0);
  // The figures come from the machine: lscpu names the same cache.
  const std::string l3 = TestPeer::Run("lscpu -B -C=NAME,ONE-SIZE | awk '$1 == \"L3\" {print $2}'");
  // lscpu -B reports bytes, and the shift turns them into the unit the runner prints: 33554432 >>
  // 20 is 32.
  const unsigned long mib = std::stoul(l3) >> 20;
  EXPECT_TRUE(out.starts_with("[perf] pinned to the cores sharing the largest L3 (" +
                              std::to_string(mib) + " MB), mask 0x"))
      << out;
  EXPECT_TRUE(out.ends_with("\n")) << out;
}

TEST_F(RunnerMainTest, ANamedControllerGetsItsProfileAtStartUp)
{
  Write(fixture.user / "config.ini",
        "[Video]\nresolution=1920x1080\n[Input]\ncontroller=SDL/0/Test Pad\n");
  // The start still fails for want of a module, so the mapping line and the profile must both come
  // before the core is created.
  EXPECT_EQ(Run({"--game", fixture.game.string(), "--core", "static", "--headless", "--user-dir",
                 fixture.user.string()}),
            1);
  EXPECT_EQ(out, "controller configuration: 1 GameCube controller mapped\n");
  std::ifstream profile(fixture.user / "Config" / "GCPadNew.ini");
  std::string first;
  std::getline(profile, first);
  std::string second;
  std::getline(profile, second);
  EXPECT_EQ(first, "[GCPad1]");
  EXPECT_EQ(second, "Device = SDL/0/Test Pad");
}
} // namespace
