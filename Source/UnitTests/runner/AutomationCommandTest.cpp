/*
 * Checks how the runner takes commands from files in an automation folder and reports back. The
 * tests write small key=value files into a temporary folder, then compare the parsed record, or
 * the exact error text, with what is expected. Others resolve paths against the automation folder,
 * including ones that lead out through "..", links or names too long to resolve. The rest cover
 * the folder's own traffic: listing command files, moving them to a result folder, and writing the
 * status file through a temporary name. Each test has its own temporary folder, so they share no
 * state and can run in any order.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "TestSupport/TempFolder.h"
#include "runner/Automation/AutomationCommand.h"

namespace
{
namespace fs = std::filesystem;
using namespace corvane;

// Creates the missing parent folders and replaces an existing file. The stream is a temporary, so
// it is flushed and closed at the end of the statement, before the caller uses the path. Binary
// mode keeps line ends such as \r\n as written.
fs::path Write(const fs::path& path, std::string_view text)
{
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// A failed read is not reported here; it shows up in the caller's comparison.
std::string Read(const fs::path& path)
{
  std::string text;
  File::ReadFileToString(path.string(), text);
  return text;
}

struct ParseCase
{
  std::string_view text;
  // Empty when the file parses.
  std::string_view error;
};

TEST(AutomationCommandTest, CommandFilesAreCheckedWithTheirMessages)
{
  // Several cases sit on both sides of a limit. Port -0 is accepted as 0 while -1 is refused;
  // 16777217 is one byte over the size limit; at address 0xFFFFFFFF one byte still fits, and two
  // pass the end of the 32-bit space. Line numbers in messages count from 1. Unknown keys are an
  // error for pad, read_memory and write_memory but are ignored for screenshot.
  const std::vector<ParseCase> cases{
      {"# only a comment\n\n   \n", "command file is empty"},
      {"Command=pause\n", "command=<name> is required"},
      {"command=jump\n", "unknown command: jump"},
      {"command=pause\nnot a pair\n", "line 2 must be key=value"},
      {"command=pause\n = value\n", "line 2 has an empty key"},
      {"  command  =  pause  \r\n", ""},
      {"command=pad\n", "pad commands require port=0..3"},
      {"command=pad\nport=4\n", "port must be between 0 and 3"},
      {"command=pad\nport=-1\n", "port must be between 0 and 3"},
      {"command=pad\nport=-0\n", ""},
      {"command=pad\nport=0\nmain_x=1.5\n", "main_x must be between -1 and 1"},
      {"command=pad\nport=0\na=nan\n", "a must be between 0 and 1"},
      {"command=pad\nport=0\na=\n", "a must be between 0 and 1"},
      {"command=pad\nport=0\njump=1\n", "unknown pad field: jump"},
      {"command=pad_frames\nport=1\nframes=0\n", "pad_frames commands require frames=1..36000"},
      {"command=pad_frames\nport=1\nframes=36001\n", "pad_frames commands require frames=1..36000"},
      {"command=pad_frames\nport=1\nframes=0x10\n", ""},
      {"command=clear_pad\n", "clear_pad commands require port=0..3"},
      {"command=save_state\npath=  \n", "path=<file> is required"},
      {"command=screenshot\nextra=ignored\npath=a\n", ""},
      {"command=read_memory\naddress=0\nsize=4\npath=a\nmode=x\n",
       "unknown read_memory field: mode"},
      {"command=read_memory\naddress=0\nsize=4\n",
       "read_memory requires address=<guest address>, size=<bytes>, and path=<file>"},
      {"command=read_memory\naddress=-1\nsize=4\npath=a\n",
       "address must be an unsigned decimal or 0x-prefixed hexadecimal value"},
      {"command=read_memory\naddress=0x100000000\nsize=4\npath=a\n",
       "address must be an unsigned decimal or 0x-prefixed hexadecimal value"},
      {"command=read_memory\naddress=0\nsize=16777217\npath=a\n",
       "size must be between 1 and 16777216 bytes"},
      {"command=read_memory\naddress=0xFFFFFFFF\nsize=1\npath=a\n", ""},
      {"command=read_memory\naddress=0xFFFFFFFF\nsize=2\npath=a\n",
       "address and size exceed the guest address space"},
      {"command=write_memory\naddress=0\n",
       "write_memory requires address=<guest address> and data=<hex bytes>"},
      {"command=write_memory\naddress=0\ndata=0x\n",
       "data must contain between 1 and 4096 hexadecimal bytes"},
      {"command=write_memory\naddress=0\ndata=abc\n",
       "data must contain between 1 and 4096 hexadecimal bytes"},
      {"command=write_memory\naddress=0xFFFFFFFF\ndata=0102\n",
       "address and data exceed the guest address space"},
      {"command=write_memory\naddress=0\ndata=00\nsize=1\n", "unknown write_memory field: size"},
  };
  TempFolder folder;
  for (const ParseCase& c : cases)
  {
    // The same file is overwritten for each case.
    const fs::path file = Write(folder.Path() / "cmd.txt", c.text);
    AutomationCommand command;
    // A new string and record for each case, so that nothing left by the one before can pass for
    // this one's result.
    std::string error;
    const bool parsed = ParseAutomationCommand(file, command, error);
    EXPECT_EQ(parsed, c.error.empty()) << c.text;
    // For a file that parses this also demands that no message was written.
    EXPECT_EQ(error, c.error) << c.text;
  }

  AutomationCommand command;
  std::string error;
  EXPECT_FALSE(ParseAutomationCommand(folder.Path() / "missing", command, error));
  EXPECT_EQ(error, "could not open command file");
}

// One record is reused for three commands of different types, so each parse has to set its own
// fields whatever the last one left. ASSERT_TRUE stops the test at a failed parse, before stale
// values are compared.
TEST(AutomationCommandTest, ParsedValuesLandInTheRecord)
{
  TempFolder folder;
  AutomationCommand command;
  std::string error;

  ASSERT_TRUE(ParseAutomationCommand(
      Write(folder.Path() / "01-pad", "command=pad\nport=2\na=1\nmain_y=-0.5\nnunchuk_z=1\n"),
      command, error));
  EXPECT_EQ(command.type, AutomationCommandType::Pad);
  EXPECT_EQ(command.name, "01-pad");
  EXPECT_EQ(command.pad.port, 2);
  for (size_t i = 0; i < kInputOverrideControls; ++i)
  {
    // The positions of a (0), main_y (15) and nunchuk_z (32) among the controls; every control the
    // file does not name must be 0.
    const double expected = i == 0 ? 1.0 : i == 15 ? -0.5 : i == 32 ? 1.0 : 0.0;
    EXPECT_EQ(command.pad.values[i], expected) << i;
  }

  // Spaces, hyphens and underscores between the digits are skipped, so eight digits give four
  // bytes, and size follows from the data.
  ASSERT_TRUE(ParseAutomationCommand(
      Write(folder.Path() / "w", "command=write_memory\naddress=0x80002000\ndata=de ad-be_ef\n"),
      command, error));
  EXPECT_EQ(command.address, 0x80002000u);
  EXPECT_EQ(command.size, 4u);
  EXPECT_EQ(command.data, (std::vector<uint8_t>{0xde, 0xad, 0xbe, 0xef}));

  // The hexadecimal 0x10 is read as 16 frames, and b is control 1.
  ASSERT_TRUE(ParseAutomationCommand(
      Write(folder.Path() / "f", "command=pad_frames\nport=0\nframes=0x10\nb=1\n"), command,
      error));
  EXPECT_EQ(command.frames, 16u);
  EXPECT_EQ(command.pad.values[1], 1.0);
}

TEST(AutomationCommandTest, PathsMustStayInsideTheAutomationFolder)
{
  TempFolder scratch;
  // One level below the temporary folder, so that the test has places outside the automation
  // folder to aim at.
  const fs::path folder = scratch.Path() / "auto";
  fs::create_directories(folder / "shots");
  fs::create_directories(scratch.Path() / "elsewhere");
  // A link that lies inside but leads outside: "link/escaped.bin" looks harmless as text, so only
  // resolving the link can refuse it.
  fs::create_directory_symlink(scratch.Path() / "elsewhere", folder / "link");

  const auto inside = [&](const fs::path& path) { return ResolveAutomationPath(folder, path); };
  // None of these files exists, so weakly_canonical is used: it resolves the part that does exist
  // and normalizes the rest. It also resolves links in the temporary folder's own path, which
  // would otherwise spoil the comparison.
  EXPECT_EQ(inside("shots/a.png"), fs::weakly_canonical(folder / "shots" / "a.png"));
  EXPECT_EQ(inside(folder / "new" / "dump.bin"), fs::weakly_canonical(folder / "new" / "dump.bin"));
  // A ".." is allowed as long as the result stays inside.
  EXPECT_EQ(inside("shots/../b.sav"), fs::weakly_canonical(folder / "b.sav"));
  EXPECT_FALSE(inside("../outside.sav"));
  EXPECT_FALSE(inside("shots/../../outside.sav"));
  EXPECT_FALSE(inside(scratch.Path() / "outside.sav"));
  EXPECT_FALSE(inside("/etc/passwd"));
  EXPECT_FALSE(inside("link/escaped.bin"));
  // The automation folder itself is no valid target, only something below it.
  EXPECT_FALSE(inside("."));
  // A sibling folder whose name starts with the automation folder's name is outside.
  EXPECT_FALSE(inside(scratch.Path() / "auto2" / "x"));

  // Paths that cannot be resolved are refused: their lexical form would lead through "out",
  // a link to outside.
  fs::create_directory_symlink(scratch.Path() / "elsewhere", folder / "out");
  // The relative target names the link itself, so following it never ends and the system reports
  // an error.
  fs::create_symlink("loopy", folder / "loopy");
  EXPECT_FALSE(inside("loopy/../out/x")) << "a self-looping link";
  // 300 characters exceed the usual limit of 255 for one name.
  EXPECT_FALSE(inside(std::string(300, 'n') + "/../out/x")) << "a name over the limit";
  // 1100 times "d/" and 1100 times "../" make 2200 + 3300 = 5500 characters. As text they cancel
  // out and leave "out/x".
  std::string deep;
  for (int i = 0; i < 1100; ++i)
    deep += "d/";
  for (int i = 0; i < 1100; ++i)
    deep += "../";
  EXPECT_FALSE(inside(deep + "out/x")) << "a path over 4096 characters";
  // The refusals above are not about ".." as such: the same form through a real folder still
  // resolves.
  EXPECT_EQ(inside("shots/../shots/c.png"), fs::weakly_canonical(folder / "shots" / "c.png"));
}

// Links planted in the automation folder are replaced, never written through.
TEST(AutomationCommandTest, PlantedLinksNeverRedirectTheRunnersWrites)
{
  TempFolder scratch;
  const fs::path folder = scratch.Path() / "auto";
  const fs::path outside = scratch.Path() / "outside";
  // Has to come before the links are planted, since they need the folder to exist.
  CreateAutomationDirectories(folder);
  Write(outside / "victim", "keep");
  Write(outside / "a.txt", "keep");
  Write(outside / "b.txt", "keep");

  // Both names used for the status are planted: writing through either link would replace the
  // victim's "keep".
  fs::create_symlink(outside / "victim", folder / "status.tmp");
  fs::create_symlink(outside / "victim", folder / "status.txt");
  AutomationStatus status;
  status.last_command = "planted";
  WriteAutomationStatusFile(folder, status);
  EXPECT_EQ(Read(outside / "victim"), "keep");
  EXPECT_FALSE(fs::is_symlink(folder / "status.txt"));
  EXPECT_EQ(Read(folder / "status.txt"), FormatAutomationStatus(status));
  // symlink_status looks at the entry itself; plain exists would follow a link and miss one whose
  // target is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "status.tmp")));

  for (const char* target : {"failed", "processed"})
  {
    SCOPED_TRACE(target);
    // Clears the name first, because a link cannot be created over an existing folder.
    fs::remove_all(folder / target);
    fs::create_directory_symlink(outside, folder / target);
    // Each pass has its own victim, named like the command file, so a move through the link would
    // overwrite it. The string_view makes the comparison one of text, not of pointers.
    const std::string name = target == std::string_view("failed") ? "a.txt" : "b.txt";
    const fs::path command = Write(folder / "commands" / name, "command=stop\n");
    MoveCommandFile(command, folder, target);
    EXPECT_EQ(Read(outside / name), "keep");
    EXPECT_FALSE(fs::is_symlink(folder / target));
    // The link must have been replaced by a real folder, which then holds the command.
    EXPECT_TRUE(fs::is_directory(folder / target));
    EXPECT_EQ(Read(folder / target / name), "command=stop\n");
    EXPECT_FALSE(fs::exists(command));
  }
}

// The files are created as b, a, c, so an unsorted listing is likely to show. Each holds its own
// name, which lets the move be checked by content.
TEST(AutomationCommandTest, CommandFilesAreListedInOrderAndMoved)
{
  TempFolder scratch;
  const fs::path folder = scratch.Path() / "auto";
  CreateAutomationDirectories(folder);
  for (const char* name : {"b.txt", "a.txt", "c.txt"})
    Write(folder / "commands" / name, name);
  // Sorts before the files, so if folders were listed it would be files[0] and the count would be
  // 4.
  fs::create_directories(folder / "commands" / "0-folder");

  const std::vector<fs::path> files = ListCommandFiles(folder / "commands");
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].filename(), "a.txt");
  EXPECT_EQ(files[2].filename(), "c.txt");
  // A folder that does not exist gives an empty list, not an exception.
  EXPECT_TRUE(ListCommandFiles(folder / "missing").empty());

  // The target name is already taken; the moved file must replace the older one.
  Write(folder / "failed" / "a.txt", "an older file of that name");
  MoveCommandFile(files[0], folder, "failed");
  EXPECT_FALSE(fs::exists(files[0]));
  EXPECT_EQ(Read(folder / "failed" / "a.txt"), "a.txt");
}

// Compares the whole text, so a key that is missing, added, renamed or moved fails the test.
// Fields not set here show their defaults: 0 for numbers and flags, nothing after the = for texts.
TEST(AutomationCommandTest, StatusFileKeepsItsKeyOrder)
{
  TempFolder folder;
  AutomationStatus status;
  status.state = "running";
  status.booted = true;
  // Has more digits than the file keeps: six significant ones give 59.9401.
  status.fps = 59.94012;
  status.frame_count = 12;
  status.present_count = 13;
  status.title = "Velmora";
  status.game_id = "DKVN35";
  status.game_name = "Velmora Tidecoat";
  status.processed_commands = 2;
  status.last_command = "b.txt";
  WriteAutomationStatusFile(folder.Path(), status);
  // The temporary file must be gone once the status is in place.
  EXPECT_FALSE(fs::exists(folder.Path() / "status.tmp"));
  EXPECT_EQ(Read(folder.Path() / "status.txt"), "state=running\n"
                                                "booted=1\n"
                                                "fps=59.9401\n"
                                                "vps=0\n"
                                                "speed=0\n"
                                                "frame_count=12\n"
                                                "present_count=13\n"
                                                "title=Velmora\n"
                                                "game_id=DKVN35\n"
                                                "game_name=Velmora Tidecoat\n"
                                                "navigation_mode=0\n"
                                                "navigation_valid=0\n"
                                                "navigation_room_id=0\n"
                                                "navigation_player_x=0\n"
                                                "navigation_player_z=0\n"
                                                "navigation_facing=0\n"
                                                "navigation_collision_valid=0\n"
                                                "navigation_collision_base=0\n"
                                                "navigation_collision_segments=0\n"
                                                "navigation_npc_count=0\n"
                                                "navigation_archive=\n"
                                                "navigation_location=\n"
                                                "processed_commands=2\n"
                                                "last_command=b.txt\n"
                                                "last_error=\n");
}

// The extension is judged as std::filesystem does it: the leading dot of ".hidden" starts no
// extension, a dot in a folder name does not count, and "a." has the extension "." and is left
// alone.
TEST(AutomationCommandTest, ScreenshotsGetPngWhenTheyHaveNoExtension)
{
  const std::vector<std::pair<fs::path, fs::path>> cases{
      {"shots/a", "shots/a.png"},
      {"shots/a.bmp", "shots/a.bmp"},
      {"shots/.hidden", "shots/.hidden.png"},
      {"shots.d/a", "shots.d/a.png"},
      {"a.", "a."},
  };
  for (const auto& [path, expected] : cases)
    EXPECT_EQ(MakeScreenshotPath(path), expected) << path;
}
} // namespace
