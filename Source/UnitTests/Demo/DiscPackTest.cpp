// The demo's disc as disc-pack writes it: wit reads the ISO as disc DKVN35 with the same files
// as the folder; bad inputs are refused before anything is written; the same sources give the
// same bytes.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "TestSupport/PeerProcess.h"

namespace
{
namespace fs = std::filesystem;

// Folder of the demo's finished build: the programs, the map, the ISO and the unpacked game
// folder. The tests below only read from it and send what they write to a scratch folder, so they
// can share it in any order.
const std::string kOut = VELMORA_DEMO_OUT_DIR;

// A file that cannot be opened gives an empty string, not an error. A comparison with known text
// then fails for a missing file, but two missing files would compare equal, so a caller that
// compares two files has to know that one of them exists.
std::string ReadAll(const fs::path& path)
{
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Relative paths of every file under the folder's sys/ and files/.
std::vector<std::string> GameFiles(const fs::path& root)
{
  std::vector<std::string> names;
  for (const char* top : {"sys", "files"})
  {
    // The iterator throws when the folder is missing, so a root without sys/ or files/ fails the
    // test instead of giving a shorter list.
    for (const auto& entry : fs::recursive_directory_iterator(root / top))
    {
      // Directories are passed over, so an empty folder does not show in the list.
      if (entry.is_regular_file())
        names.push_back(fs::relative(entry.path(), root).string());
    }
  }
  // Directory iteration has no defined order. Sorting lets two trees be compared as plain vectors.
  std::sort(names.begin(), names.end());
  return names;
}

// Builds the shell command for one pack. Each path stands in single quotes so that spaces survive,
// and standard error joins standard output so that a test can look for a refusal's message in the
// captured text.
std::string PackCommand(const std::string& dol, const std::string& apploader,
                        const std::string& files, const std::string& id, const std::string& folder,
                        const std::string& iso)
{
  return fmt::format("'{}' --dol '{}' --apploader '{}' --files '{}' --id '{}' --title Demo "
                     "--folder '{}' --iso '{}' 2>&1",
                     VELMORA_DISC_PACK, dol, apploader, files, id, folder, iso);
}

TEST(DiscPack, WitReadsTheIsoAsTheFolder)
{
  // wit is a separate program with its own reading of the disc format, so the image is not judged
  // by the code that wrote it.
  const std::string dump = TestPeer::Run(fmt::format("wit dump '{}/DKVN35.iso'", kOut));
  EXPECT_NE(dump.find("disc=DKVN35"), std::string::npos) << dump;
  EXPECT_NE(dump.find("GameCube"), std::string::npos) << dump;

  TestPeer::ScratchDir scratch;
  const fs::path extracted = scratch.Path() / "x";
  bool ok = false;
  TestPeer::Run(fmt::format("wit extract -q '{}/DKVN35.iso' '{}'", kOut, extracted.string()), &ok);
  ASSERT_TRUE(ok);
  // wit puts the data partition in a folder of its own.
  fs::path root = extracted;
  // Looks one level down for the folder that holds sys/. When there is none, root stays at the
  // extraction folder itself.
  for (const auto& entry : fs::directory_iterator(extracted))
  {
    if (fs::exists(entry.path() / "sys"))
      root = entry.path();
  }
  const fs::path folder = kOut + "/game";
  const std::vector<std::string> names = GameFiles(folder);
  EXPECT_EQ(GameFiles(root), names);
  // The list is exact and in sorted order: a file added to the demo's files/ or to what the pack
  // writes in sys/ has to be added here too.
  EXPECT_EQ(names, (std::vector<std::string>{"files/tide.txt", "sys/apploader.img", "sys/bi2.bin",
                                             "sys/boot.bin", "sys/fst.bin", "sys/main.dol"}));
  // The names were compared above; now each file's bytes must agree between the extracted image
  // and the folder.
  for (const std::string& name : names)
    EXPECT_EQ(ReadAll(root / name), ReadAll(folder / name)) << name;
  // The pack copies the DOL unchanged, and boot.bin, the disc header, begins with the six
  // characters of the game ID.
  EXPECT_EQ(ReadAll(folder / "sys/main.dol"), ReadAll(kOut + "/main.dol"));
  EXPECT_EQ(ReadAll(folder / "sys/boot.bin").substr(0, 6), "DKVN35");
}

// Each case spoils one argument and leaves the others good, so the expected message can come from
// that argument alone. The folder already holds a file, which shows whether a refused pack touched
// it.
TEST(DiscPack, RefusesBadInputsAndKeepsTheOldFolder)
{
  TestPeer::ScratchDir scratch;
  const std::string dol = kOut + "/main.dol";
  const std::string apploader = kOut + "/apploader.elf";
  const std::string files = std::string(VELMORA_DEMO_SOURCE_DIR) + "/files";
  const std::vector<u8> garbage = {'n', 'o', 't', ' ', 'a', ' ', 'D', 'O', 'L'};
  const std::string garbage_file = scratch.Write("garbage.bin", garbage);
  struct Case
  {
    // The message is a part of the tool's output, not the whole of it, so the wording around it
    // may change.
    const char* name;
    std::string dol, apploader, files, id;
    const char* message;
  };
  const Case cases[] = {
      {"missing DOL", scratch.File("none.dol"), apploader, files, "DKVN35", "cannot read"},
      {"ELF as DOL", kOut + "/demo.elf", apploader, files, "DKVN35", "not a DOL"},
      {"garbage DOL", garbage_file, apploader, files, "DKVN35", "not a valid DOL"},
      {"apploader not ELF", dol, dol, files, "DKVN35", "must be an ELF"},
      {"apploader elsewhere", dol, kOut + "/demo.elf", files, "DKVN35", "outside"},
      {"files not a folder", dol, apploader, garbage_file, "DKVN35", "not a folder"},
      {"lower-case ID", dol, apploader, files, "dkvn35", "game ID"},
      {"short ID", dol, apploader, files, "DKVN3", "game ID"},
  };
  const fs::path folder = scratch.Path() / "game";
  fs::create_directories(folder / "sys");
  // This marker stands for an earlier pack's contents. Replacing or emptying sys/ would lose it.
  std::ofstream(folder / "sys/keep.txt") << "old";
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const TestPeer::PeerResult result = TestPeer::RunCommand(
        PackCommand(c.dol, c.apploader, c.files, c.id, folder.string(), scratch.File("out.iso")));
    // Exactly 1 is the tool's own refusal. A shell that could not find the program would give 127,
    // which must not pass for one.
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find(c.message), std::string::npos) << result.out;
    EXPECT_EQ(ReadAll(folder / "sys/keep.txt"), "old");
    EXPECT_FALSE(fs::exists(scratch.File("out.iso")));
  }
}

// Outputs that are, hold or lie inside an input are refused before anything is touched: the
// inputs stay as they were and no image appears.
TEST(DiscPack, RefusesOutputsOverlappingItsInputs)
{
  TestPeer::ScratchDir scratch;
  const fs::path out = scratch.Path() / "out";
  fs::create_directories(out / "files/sub");
  std::ofstream(out / "files/data.txt") << "mine";
  const fs::path dol = scratch.Path() / "main.dol";
  const fs::path apploader = scratch.Path() / "apploader.elf";
  // The inputs are copies because some cases name an input as the output: a pack that went ahead
  // would overwrite the copy, not the build's own file.
  fs::copy_file(kOut + "/main.dol", dol);
  fs::copy_file(kOut + "/apploader.elf", apploader);
  // A game folder packed before, whose sys/main.dol is then taken as the input.
  const fs::path old = scratch.Path() / "old";
  // This pack has to succeed, since a later case takes old/sys/main.dol as its DOL and the loop
  // compares that file with the original bytes.
  ASSERT_EQ(
      TestPeer::RunCommand(PackCommand(dol.string(), apploader.string(), (out / "files").string(),
                                       "DKVN35", old.string(), scratch.File("old.iso")))
          .status,
      0);
  const std::string dol_bytes = ReadAll(dol);
  struct Case
  {
    const char* name;
    std::string dol, files, folder, iso;
    const char* message;
  };
  const std::string files = (out / "files").string();
  // The pack replaces sys/ and files/ inside the output folder, so the overlap is judged against
  // those two. With out as the output, out/files as the input is the same folder, out as the input
  // holds it, and out/files/sub lies within it. The last two cases use fresh folders y and z, so
  // that the image path alone is at fault.
  const Case cases[] = {
      {"files folder is the output's files/", dol.string(), files, out.string(),
       scratch.File("a.iso"), "the output is the input --files"},
      {"files folder holds the output", dol.string(), out.string(), out.string(),
       scratch.File("a.iso"), "lies inside the input --files"},
      {"files folder inside the output's files/", dol.string(), (out / "files/sub").string(),
       out.string(), scratch.File("a.iso"), "contains the input --files"},
      {"DOL inside the output's sys/", (old / "sys/main.dol").string(), files, old.string(),
       scratch.File("a.iso"), "contains the input --dol"},
      {"image over the DOL", dol.string(), files, (scratch.Path() / "y").string(), dol.string(),
       "is the input --dol"},
      {"image inside the game folder", dol.string(), files, (scratch.Path() / "z").string(),
       (scratch.Path() / "z/sys/game.iso").string(), "lies inside the game folder's sys/"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const TestPeer::PeerResult result = TestPeer::RunCommand(
        PackCommand(c.dol, apploader.string(), c.files, "DKVN35", c.folder, c.iso));
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_NE(result.out.find(c.message), std::string::npos) << result.out;
    // All inputs are checked after every case, not just the one it names, so damage shows under
    // the case that did it.
    EXPECT_EQ(ReadAll(out / "files/data.txt"), "mine");
    EXPECT_EQ(ReadAll(dol), dol_bytes);
    EXPECT_EQ(ReadAll(old / "sys/main.dol"), dol_bytes);
    EXPECT_FALSE(fs::exists(scratch.File("a.iso")));
  }
  // The nested folder is empty, so no file comparison would notice its loss.
  EXPECT_TRUE(fs::is_directory(out / "files/sub"));
}

// A pack over an earlier one replaces sys/ and files/ whole, through temporary names that do not
// stay behind; a pack that fails part way keeps the earlier folder and image.
TEST(DiscPack, ReplacesTheOldOutputsOnlyWhenTheNewAreComplete)
{
  TestPeer::ScratchDir scratch;
  const std::string dol = kOut + "/main.dol";
  const std::string apploader = kOut + "/apploader.elf";
  const fs::path source = scratch.Path() / "source";
  fs::create_directories(source);
  std::ofstream(source / "a.txt") << "first";
  const fs::path folder = scratch.Path() / "game";
  const std::string iso = scratch.File("game.iso");
  ASSERT_EQ(TestPeer::RunCommand(
                PackCommand(dol, apploader, source.string(), "DKVN35", folder.string(), iso))
                .status,
            0);
  // The second source has b.txt in place of a.txt. A pack that merged into the old folder would
  // leave a.txt behind, while one that replaces files/ whole drops it.
  fs::remove(source / "a.txt");
  std::ofstream(source / "b.txt") << "second";
  const TestPeer::PeerResult second = TestPeer::RunCommand(
      PackCommand(dol, apploader, source.string(), "DKVN35", folder.string(), iso));
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_FALSE(fs::exists(folder / "files/a.txt"));
  EXPECT_EQ(ReadAll(folder / "files/b.txt"), "second");
  std::vector<std::string> names;
  // Both folders go into one list: game gives files and sys, the scratch folder gives game,
  // game.iso and source. A temporary name left in either would add a sixth entry.
  for (const fs::path& dir : {folder, scratch.Path()})
  {
    for (const auto& entry : fs::directory_iterator(dir))
      names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"files", "game", "game.iso", "source", "sys"}));

  // An image that cannot be written fails the pack after the new folder was built: the old
  // folder stays as it was.
  std::ofstream(source / "c.txt") << "third";
  // The parent folder does not exist and the tool is expected not to create it, so the image
  // cannot be opened for writing.
  const std::string nowhere = scratch.File("missing/game.iso");
  const TestPeer::PeerResult failed = TestPeer::RunCommand(
      PackCommand(dol, apploader, source.string(), "DKVN35", folder.string(), nowhere));
  EXPECT_EQ(failed.status, 1) << failed.out;
  EXPECT_NE(failed.out.find("cannot write the disc image"), std::string::npos) << failed.out;
  EXPECT_EQ(ReadAll(folder / "files/b.txt"), "second");
  EXPECT_FALSE(fs::exists(folder / "files/c.txt"));
  EXPECT_TRUE(fs::exists(folder / "sys/main.dol"));
  EXPECT_FALSE(fs::exists(scratch.Path() / "missing"));
  names.clear();
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Listing the folder again shows that the failed pack also cleared away the new folders it had
  // built.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"files", "sys"}));
}

// --help is an answer, not a mistake: the usage on standard output, status 0.
TEST(DiscPack, ToolsPrintTheirUsageForHelp)
{
  for (const char* tool : {VELMORA_DISC_PACK, VELMORA_DEMO_RUN})
  {
    for (const char* option : {"--help", "-h"})
    {
      SCOPED_TRACE(std::string(tool) + " " + option);
      const TestPeer::PeerResult result =
          TestPeer::RunCommand(fmt::format("'{}' {} 2>/dev/null", tool, option));
      EXPECT_EQ(result.status, 0);
      EXPECT_TRUE(result.out.starts_with("usage: ")) << result.out;
      // The order of the redirections matters: standard error first goes to the pipe, then
      // standard output is dropped, so the capture holds standard error alone. It must be empty.
      EXPECT_EQ(TestPeer::RunCommand(fmt::format("'{}' {} 2>&1 >/dev/null", tool, option)).out, "");
    }
  }
}

TEST(DiscPack, SameSourcesGiveTheSameBytes)
{
  TestPeer::ScratchDir scratch;
  std::vector<fs::path> outputs;
  // Two copies of the sources in folders of different names and depths.
  for (const char* copy : {"a", "deeper/b"})
  {
    // The paths differ in length as well as in name, so a source path that found its way into an
    // output would change its bytes.
    const fs::path source = scratch.Path() / copy / "Demo";
    // Only the parent is made here; the recursive copy creates the Demo folder itself.
    fs::create_directories(source.parent_path());
    fs::copy(VELMORA_DEMO_SOURCE_DIR, source, fs::copy_options::recursive);
    const fs::path out = scratch.Path() / copy / "out";
    bool ok = false;
    // The source folder, argument 0, appears twice: it locates the script and is also passed to
    // it.
    TestPeer::Run(fmt::format("bash '{0}/build-demo.sh' '{1}' '{2}' '{3}' '{4}' '{0}' '{5}' 2>&1",
                              source.string(), VELMORA_PPC_GCC, VELMORA_PPC_NM, VELMORA_PYTHON,
                              VELMORA_ELF2DOL, out.string()),
                  &ok);
    ASSERT_TRUE(ok);
    TestPeer::Run(PackCommand((out / "main.dol").string(), (out / "apploader.elf").string(),
                              (source / "files").string(), "DKVN35", (out / "game").string(),
                              (out / "DKVN35.iso").string()),
                  &ok);
    ASSERT_TRUE(ok);
    outputs.push_back(out);
  }
  for (const char* name : {"main.dol", "apploader.elf", "DKVN35.map", "DKVN35.iso"})
  {
    SCOPED_TRACE(name);
    const std::string first = ReadAll(outputs[0] / name);
    // Without this, two missing files would read as two empty strings and count as equal.
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, ReadAll(outputs[1] / name));
    // The build's own disc has a longer title; the programs are the same.
    if (!std::string_view(name).ends_with(".iso"))
    {
      // The build's own outputs serve as a third copy, made from the sources in their usual place.
      EXPECT_EQ(first, ReadAll(kOut + "/" + name));
    }
  }
}
} // namespace
