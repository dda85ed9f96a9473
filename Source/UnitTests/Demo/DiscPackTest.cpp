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

const std::string kOut = VELMORA_DEMO_OUT_DIR;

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
    for (const auto& entry : fs::recursive_directory_iterator(root / top))
    {
      if (entry.is_regular_file())
        names.push_back(fs::relative(entry.path(), root).string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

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
  for (const auto& entry : fs::directory_iterator(extracted))
  {
    if (fs::exists(entry.path() / "sys"))
      root = entry.path();
  }
  const fs::path folder = kOut + "/game";
  const std::vector<std::string> names = GameFiles(folder);
  EXPECT_EQ(GameFiles(root), names);
  EXPECT_EQ(names, (std::vector<std::string>{"files/tide.txt", "sys/apploader.img", "sys/bi2.bin",
                                             "sys/boot.bin", "sys/fst.bin", "sys/main.dol"}));
  for (const std::string& name : names)
    EXPECT_EQ(ReadAll(root / name), ReadAll(folder / name)) << name;
  EXPECT_EQ(ReadAll(folder / "sys/main.dol"), ReadAll(kOut + "/main.dol"));
  EXPECT_EQ(ReadAll(folder / "sys/boot.bin").substr(0, 6), "DKVN35");
}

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
  std::ofstream(folder / "sys/keep.txt") << "old";
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const TestPeer::PeerResult result = TestPeer::RunCommand(
        PackCommand(c.dol, c.apploader, c.files, c.id, folder.string(), scratch.File("out.iso")));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find(c.message), std::string::npos) << result.out;
    EXPECT_EQ(ReadAll(folder / "sys/keep.txt"), "old");
    EXPECT_FALSE(fs::exists(scratch.File("out.iso")));
  }
}

TEST(DiscPack, SameSourcesGiveTheSameBytes)
{
  TestPeer::ScratchDir scratch;
  std::vector<fs::path> outputs;
  // Two copies of the sources in folders of different names and depths.
  for (const char* copy : {"a", "deeper/b"})
  {
    const fs::path source = scratch.Path() / copy / "Demo";
    fs::create_directories(source.parent_path());
    fs::copy(VELMORA_DEMO_SOURCE_DIR, source, fs::copy_options::recursive);
    const fs::path out = scratch.Path() / copy / "out";
    bool ok = false;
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
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, ReadAll(outputs[1] / name));
    // The build's own disc has a longer title; the programs are the same.
    if (!std::string_view(name).ends_with(".iso"))
    {
      EXPECT_EQ(first, ReadAll(kOut + "/" + name));
    }
  }
}
} // namespace
