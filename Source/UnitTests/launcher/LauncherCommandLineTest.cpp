// The launcher program as a user runs it without a window: --extract and --set.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LauncherFixture.h"
#include "TestSupport/TempFolder.h"
#include "launcher/LauncherMain.h"
#include "runner/Settings/FrontendSettings.h"

namespace fs = std::filesystem;
using namespace LauncherTest;

TEST(LauncherArguments, GrammarReadsLeftToRight)
{
  const char* argv[] = {"VelmoraRecomp", "--wayland", "--set", "a=1",       "--extract",
                        "one.iso",       "--set",     "b=2",   "--extract", "two.iso",
                        "--x11",         "--play",    "--set"};
  const corvane::launcher::LauncherOptions options =
      corvane::launcher::ParseLauncherArguments(std::size(argv), argv);
  EXPECT_FALSE(options.useWayland);
  EXPECT_TRUE(options.playAtStart);
  EXPECT_EQ(options.setArguments, (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(options.extractImage, "two.iso");
  EXPECT_FALSE(options.showUsage);
  EXPECT_FALSE(options.unknownArgument);

  // Options are compared byte for byte: the first argument that is none of them is kept.
  const char* unknown[] = {"VelmoraRecomp", "--PLAY", "game.iso", "-h"};
  // game.iso is no option either, but it comes second and must not overwrite the --PLAY already
  // kept.
  const corvane::launcher::LauncherOptions refused =
      corvane::launcher::ParseLauncherArguments(std::size(unknown), unknown);
  EXPECT_EQ(refused.unknownArgument, "--PLAY");
  EXPECT_TRUE(refused.showUsage);

  // A closing --extract has no image to take, so extractImage must stay unset. Otherwise the
  // launcher would try an extraction without a path.
  const char* trailing[] = {"VelmoraRecomp", "-X11", "--wayland", "--extract"};
  const corvane::launcher::LauncherOptions last =
      corvane::launcher::ParseLauncherArguments(std::size(trailing), trailing);
  EXPECT_TRUE(last.useWayland);
  EXPECT_FALSE(last.extractImage);
}

// --help and a refused argument need no display and touch no file; the window mode without a
// display says so and ends at once.
TEST(LauncherUsage, HelpUnknownOptionsAndNoDisplay)
{
  TempFolder folder;
  const Install install(folder);
  // Run hands these to env as assignments, so both variables exist but are empty. The launcher has
  // to treat that as having no display.
  const std::vector<std::string> no_display = {"DISPLAY=", "WAYLAND_DISPLAY="};
  const std::string usage = corvane::launcher::LauncherUsage();
  // The comma after show_fps_in_title belongs to the search: it finds the key inside the list of
  // settings that the usage text prints.
  for (const char* option : {"--extract IMAGE", "--set KEY=VALUE", "--play", "--wayland", "--help",
                             "show_fps_in_title,"})
  {
    EXPECT_NE(usage.find(option), std::string::npos) << option << "\n" << usage;
  }

  const TestPeer::PeerResult help = install.Run({"--help"}, no_display);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, usage);
  // The valid --set stands before the refused option. Since no user data folder appears, the whole
  // command line must be parsed before an edit is carried out.
  const TestPeer::PeerResult unknown = install.Run({"--set", "vsync=true", "--fullscreen"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.out, "unknown option '--fullscreen'\n\n" + usage);
  EXPECT_FALSE(fs::exists(install.UserData())) << "nothing runs after a refused argument";

  // With no arguments the launcher goes to its window mode. A missing display ends with status 1,
  // while a refused argument gives 2.
  const TestPeer::PeerResult window = install.Run({}, no_display);
  EXPECT_EQ(window.status, 1);
  EXPECT_NE(window.out.find("no display: the launcher's window needs an X11 or Wayland display"),
            std::string::npos)
      << window.out;
}

// Each container wit writes (and RVZ and TGC made from them) imports to the tree wit extracts.
TEST(LauncherExtract, EveryContainerGivesWitsTreeAndTheProgressLines)
{
  // The launcher checks main.dol against the hash it was built with, so under another pin the
  // demo's images cannot be expected to import.
  if (!VELMORA_PIN_IS_DEMO)
    GTEST_SKIP() << "the launcher is pinned to another main.dol than the demo's";
  TempFolder folder;
  // This tree is the reference for the formats wit is not asked to read back. An empty one would
  // also match an import that wrote nothing, hence the assertion.
  const Tree iso_tree = WitTree(DemoIso(), folder.Path());
  ASSERT_FALSE(iso_tree.empty());
  for (const std::string format : {"iso", "wbfs", "ciso", "gcz", "wia", "rvz", "tgc"})
  {
    SCOPED_TRACE(format);
    // Each format gets an install of its own. A Game folder left by the format before would turn
    // the first run into the "Using existing extraction" case.
    TempFolder install_folder;
    const Install install(install_folder);
    const fs::path image = MakeDemoImage(format, install_folder.Path());
    const TestPeer::PeerResult result = install.Run({"--extract", image.string()});
    EXPECT_EQ(result.status, 0) << result.out;
    const fs::path game = install.Bin() / "Game";
    // The whole output is compared, so an extra, missing or reordered progress line fails as well.
    EXPECT_EQ(Lines(result.out),
              (std::vector<std::string>{
                  "progress 0.000 Opening " + image.filename().string(),
                  "progress 0.050 Extracting game files", "progress 0.950 Extracting tide.txt",
                  "progress 0.960 Verifying extracted files", "progress 1.000 Extraction complete",
                  "Extraction complete: \"" + game.string() + "\""}));
    // wit reads the containers it writes; RVZ and TGC are checked against the ISO's tree.
    const bool wit_reads = format != "rvz" && format != "tgc";
    EXPECT_EQ(ReadGameTree(game), wit_reads ? WitTree(image, install_folder.Path()) : iso_tree);
    // ListAll counts folders as well as files, ReadGameTree only files under sys/ and files/. A
    // difference of exactly 2 leaves room for those two folders and for no stray file or leftover
    // temporary folder.
    EXPECT_EQ(ListAll(game).size(), ReadGameTree(game).size() + 2) << "only sys/ and files/";

    // The second run finds the Game folder of the first and must go from 0.000 straight to 1.000
    // without extracting again.
    const TestPeer::PeerResult again = install.Run({"--extract", image.string()});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(Lines(again.out),
              (std::vector<std::string>{"progress 0.000 Opening " + image.filename().string(),
                                        "progress 1.000 Using existing extraction",
                                        "Using existing extraction: \"" + game.string() + "\""}));
  }
}

TEST(LauncherExtract, FailuresExitOneOnStandardError)
{
  TempFolder folder;
  const Install install(folder);
  // WDF is a container wit can write but the launcher does not import, which makes it a
  // well-formed file that still gets rejected.
  const fs::path wdf = MakeDemoImage("wdf", folder.Path());
  // x is not a key --set takes, so handling that edit would end with status 2. Status 1 shows that
  // the extraction alone decided the result.
  const TestPeer::PeerResult result = install.Run({"--set", "x=1", "--extract", wdf.string()});
  EXPECT_EQ(result.status, 1);
  // The reason appears twice: once as the last progress line, still at 0.000, and once in the
  // closing failure message.
  EXPECT_EQ(Lines(result.out), (std::vector<std::string>{
                                   "progress 0.000 Opening DKVN35.wdf",
                                   "progress 0.000 Orvex rejected the selected disc image",
                                   "extraction failed: Orvex rejected the selected disc image"}));
  // --extract runs alone: config.ini is not even read.
  EXPECT_FALSE(fs::exists(install.UserData() / "config.ini"));
}

TEST(LauncherSet, EditsKeepTheFileAndInvalidEditsChangeNothing)
{
  TempFolder folder;
  const Install install(folder);
  const fs::path config = install.UserData() / "config.ini";
  // The comment, the unknown key and the second section are there to be lost if the file were
  // rebuilt from the parsed settings instead of edited in place.
  const std::string original = "; mine\n[Video]\nresolution=1920x1080\nfullscreen=false\n"
                               "unknown=kept\n[Netplay]\nnickname=Player\n";
  WriteText(config, original);

  struct Case
  {
    std::vector<std::string> arguments;
    int status;
    std::string output;
  };
  // The first two cases fail on the form of the argument. "fullscreen=" does have a key and a
  // separator, so it passes that check and fails later, when the resulting settings are validated.
  const Case failures[] = {
      {{"--set", "=5"}, 2, "invalid --set; expected key=value\n"},
      {{"--set", "novalue"}, 2, "invalid --set; expected key=value\n"},
      {{"--set", "fullscreen="}, 2, "invalid config.ini: fullscreen must be true or false\n"},
      {{"--set", "msaa=3"}, 2, "invalid config.ini: msaa must be 1, 2, 4 or 8\n"},
      // A line the settings do not read is kept in the file, but not written by an edit.
      {{"--set", "vsync=true", "--set", "unknown=changed"},
       2,
       "unknown setting 'unknown'; --set takes resolution, backend, graphics_backend, controller, "
       "controller1, controller2, controller3, controller4, show_fps_in_title, fullscreen, msaa, "
       "ssaa, anisotropy, vsync, aspect, widescreen_hack, efb_access, mute, volume, "
       "emulation_speed, cpu_core, nickname, address, port, buffer\n"},
  };
  for (const Case& c : failures)
  {
    const TestPeer::PeerResult result = install.Run(c.arguments);
    EXPECT_EQ(result.status, c.status) << c.arguments.back();
    EXPECT_EQ(result.out, c.output);
    // The last case begins with a valid vsync=true. The file must still be unchanged byte for
    // byte, so edits are written together or not at all.
    EXPECT_EQ(ReadText(config), original);
  }

  // The second edit of a key replaces the first; a new key lands under [Video], whatever its
  // section; an empty value is allowed where the setting takes one.
  // Keys match the settings' keys whatever their case; "OpenGL" is a name of the OGL backend.
  const TestPeer::PeerResult saved =
      install.Run({"--set", "fullscreen=true", "--set", "fullscreen=false\r", "--set",
                   "fullscreen=true", "--set", "port=7000", "--set", "Backend=OpenGL", "--set"});
  // The closing --set lacks a value and is ignored; the edits before it are still saved.
  EXPECT_EQ(saved.status, 0) << saved.out;
  EXPECT_EQ(saved.out, "settings saved: " + config.string() + "\n");
  // fullscreen is changed on its own line, while the two new keys go directly below the [Video]
  // heading, Backend before port although port was given first. The key and value keep the
  // spelling typed on the command line.
  EXPECT_EQ(ReadText(config), "; mine\n[Video]\nBackend=OpenGL\nport=7000\n"
                              "resolution=1920x1080\nfullscreen=true\nunknown=kept\n[Netplay]\n"
                              "nickname=Player\n");
  // The file says "Backend=OpenGL", and only loading turns that into the settings' own name, OGL.
  EXPECT_EQ(corvane::frontend::LoadFrontendSettings(install.UserData(), false).backend, "OGL");
}

// The edit itself is valid here. The msaa=3 already in the file is what fails, so an edit cannot
// be saved on top of a broken config, and the file is left for the user to correct.
TEST(LauncherSet, InvalidConfigAtStartExitsTwo)
{
  TempFolder folder;
  const Install install(folder);
  const fs::path config = install.UserData() / "config.ini";
  WriteText(config, "[Video]\nresolution=1920x1080\nmsaa=3\n");
  const TestPeer::PeerResult result = install.Run({"--set", "vsync=true"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "invalid config.ini: msaa must be 1, 2, 4 or 8\n");
  EXPECT_EQ(ReadText(config), "[Video]\nresolution=1920x1080\nmsaa=3\n");
}

// The edited value must stand in the place of the default one. A second resolution line below or
// above it would leave 1920x1080 somewhere in the text.
TEST(LauncherSet, AMissingConfigIsCreatedWithTheDefaultsFirst)
{
  TempFolder folder;
  const Install install(folder);
  const TestPeer::PeerResult result = install.Run({"--set", "resolution=1280x720"});
  EXPECT_EQ(result.status, 0) << result.out;
  const std::string text = ReadText(install.UserData() / "config.ini");
  EXPECT_NE(text.find("resolution=1280x720\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("1920x1080"), std::string::npos) << text;
}
