/*
 * Checks how a JSON game mod descriptor is parsed and how its Riivolution choices turn into
 * patches. The first tests pass JSON text with a pretend file path, which serves to resolve
 * relative paths. The later ones write real files to a temporary folder, read a descriptor from
 * disk, and combine an XML document with chosen options to see which patch ids come out and which
 * files those patches can reach.
 */
#include "DiscIO/Riivolution/GameModDescriptor.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "DiscIO/Riivolution/RiivolutionParser.h"
#include "DiscIO/Riivolution/RiivolutionPatcher.h"
#include "TestSupport/TempFolder.h"

using DiscIO::GameModDescriptor;
using DiscIO::ParseGameModDescriptorString;

namespace
{
// The text goes in right after the version, so it must be empty or begin with a comma.
std::string Descriptor(const std::string& members)
{
  return R"({"type": "orvex-game-mod-descriptor", "version": 1)" + members + "}";
}

TEST(GameModDescriptorTest, TypeAndVersionDecideWhetherItIsADescriptor)
{
  struct Case
  {
    std::string json;
    bool parses;
  };
  // The version is compared as a number: 1.0 passes, while the string "1" fails. The descriptor
  // must be the outermost object, so the same object inside an array is refused. A number too
  // large for a double, such as 1e999, makes the whole document fail even in a member that
  // otherwise would not matter.
  const Case cases[] = {
      {Descriptor(""), true},
      {R"({"type": "orvex-game-mod-descriptor", "version": 1.0})", true},
      {R"({"type": "orvex-game-mod-descriptor", "version": "1"})", false},
      {R"({"type": "orvex-game-mod-descriptor", "version": 2})", false},
      {R"({"type": "orvex-game-mod-descriptor"})", false},
      {R"({"type": "other", "version": 1})", false},
      {R"({"version": 1})", false},
      {R"([{"type": "orvex-game-mod-descriptor", "version": 1}])", false},
      {R"({"type": "orvex-game-mod-descriptor", "version": 1)", false},
      {"", false},
      {"null", false},
      {Descriptor(R"(, "maker": 1e999)"), false},
      {R"({"type": "orvex-game-mod-descriptor", "version": -1e400})", false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(ParseGameModDescriptorString(c.json, "/mods/x.json").has_value(), c.parses);
  }
}

TEST(GameModDescriptorTest, MembersAndPathsAreReadAgainstTheDescriptorsFolder)
{
  const std::optional<GameModDescriptor> d = ParseGameModDescriptorString(
      Descriptor(R"(, "base-file": "game.iso", "display-name": "Name", "maker": 7,
                   "banner": "/abs/banner.png", "unknown": true)"),
      "C:/mods/x.json");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->base_file, "C:/mods/game.iso");
  EXPECT_EQ(d->banner, "/abs/banner.png");
  EXPECT_EQ(d->display_name, "Name");
  // A member of the wrong type, here the number 7, is left empty and does not fail the parse.
  EXPECT_EQ(d->maker, "");
  EXPECT_FALSE(d->riivolution);

  struct Case
  {
    const char* folder;
    const char* path;
    const char* absolute;
  };
  // A slash is added only when the folder lacks one, an absolute path replaces the folder, ".." is
  // kept as written, and an empty folder leaves the path unchanged.
  const Case cases[] = {
      {"/mods/", "game.iso", "/mods/game.iso"},
      {"/mods", "game.iso", "/mods/game.iso"},
      {"/mods/", "/games/game.iso", "/games/game.iso"},
      {"/mods/", "sub/../game.iso", "/mods/sub/../game.iso"},
      {"", "game.iso", "game.iso"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DiscIO::MakeAbsolutePath(c.folder, c.path), c.absolute) << c.path;
}

TEST(GameModDescriptorTest, RiivolutionEntriesAndChoices)
{
  // A "riivolution" member that is not an object counts as absent, while an empty object gives
  // settings with no patches.
  EXPECT_FALSE(
      ParseGameModDescriptorString(Descriptor(R"(, "riivolution": [])"), "/m/x.json")->riivolution);
  const std::optional<GameModDescriptor> empty =
      ParseGameModDescriptorString(Descriptor(R"(, "riivolution": {})"), "/m/x.json");
  ASSERT_TRUE(empty && empty->riivolution);
  EXPECT_TRUE(empty->riivolution->patches.empty());

  const std::optional<GameModDescriptor> d =
      ParseGameModDescriptorString(Descriptor(R"(, "riivolution": {"patches": [
          {"xml": "p.xml", "root": "r", "options": [
              {"section-name": "S", "option-id": "o", "option-name": "O", "choice": -1},
              {"choice": 2.9}, {"choice": 1e12}, {"choice": "1"}, 5]},
          3,
          {"xml": "/abs/p.xml"}]})"),
                                   "/m/x.json");
  ASSERT_TRUE(d && d->riivolution);
  const auto& entries = d->riivolution->patches;
  // The stray 3 between the two patch objects is skipped, as is the 5 in the options list, which
  // leaves four options.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].xml, "/m/p.xml");
  EXPECT_EQ(entries[0].root, "/m/r");
  ASSERT_EQ(entries[0].options.size(), 4u);
  EXPECT_EQ(entries[0].options[0].section_name, "S");
  EXPECT_EQ(entries[0].options[0].option_id, "o");
  EXPECT_EQ(entries[0].options[0].option_name, "O");
  // Choices are forced into an unsigned 32-bit number: -1 becomes 0, 2.9 is cut to 2, 1e12 is
  // capped at 4294967295, and the string "1" counts as 0.
  EXPECT_EQ(entries[0].options[0].choice, 0u);
  EXPECT_EQ(entries[0].options[1].choice, 2u);
  EXPECT_EQ(entries[0].options[2].choice, 4294967295u);
  EXPECT_EQ(entries[0].options[3].choice, 0u);
  EXPECT_EQ(entries[1].xml, "/abs/p.xml");
  EXPECT_EQ(entries[1].root, "");
}

TEST(GameModDescriptorTest, ParseFileReadsTheFile)
{
  TempFolder folder;
  const std::string path = folder / "mod.json";
  ASSERT_TRUE(File::WriteStringToFile(path, Descriptor(R"(, "base-file": "game.iso")")));
  const std::optional<GameModDescriptor> d = DiscIO::ParseGameModDescriptorFile(path);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->base_file, folder / "game.iso");
  EXPECT_FALSE(DiscIO::ParseGameModDescriptorFile(folder / "missing.json"));
  // A folder given in place of a file yields no descriptor, just like a missing file.
  EXPECT_FALSE(DiscIO::ParseGameModDescriptorFile(folder.Path().string()));
}

// By default option a selects patch "one" and option b selects "three"; "two" needs choice 2 of
// option a. The game id is the prefix "DKV", which DKVN35 matches and GALE01 does not.
constexpr const char* kDocument = R"(<wiidisc version="1">
  <id game="DKV"/>
  <options>
    <section name="S">
      <option id="a" name="Alpha" default="1">
        <choice name="1"><patch id="one"/></choice>
        <choice name="2"><patch id="two"/></choice>
      </option>
      <option id="b" name="Beta" default="1"><choice name="1"><patch id="three"/></choice></option>
    </section>
  </options>
  <patch id="one" root="sub"/><patch id="two"/><patch id="three"/>
</wiidisc>)";

// Keeps order and duplicates, so comparisons also check the order of the patches.
std::vector<std::string> Ids(const std::vector<DiscIO::Riivolution::Patch>& patches)
{
  std::vector<std::string> ids;
  for (const auto& patch : patches)
    ids.push_back(patch.id);
  return ids;
}

TEST(GameModDescriptorTest, PatchesFollowTheChoicesOfEveryMatchingEntry)
{
  TempFolder folder;
  const std::string xml = folder / "p.xml";
  ASSERT_TRUE(File::WriteStringToFile(xml, kDocument));
  ASSERT_TRUE(File::CreateDir(folder / "sub"));
  ASSERT_TRUE(File::WriteStringToFile(folder / "sub/f.bin", "sub"));
  ASSERT_TRUE(File::WriteStringToFile(folder / "r1.bin", "1"));

  using DiscIO::ModOptionChoice;
  struct Case
  {
    std::vector<ModOptionChoice> options;
    std::vector<std::string> ids;
  };
  // An option is found by its id or, failing that, by its name, within the right section; blank id
  // and name match nothing. Choice 0 switches the option off. A choice above the two on offer is
  // ignored and the default stays. When two entries name the same option the first one counts, so
  // 0 followed by 2 leaves just "three".
  const Case cases[] = {
      {{}, {"one", "three"}},
      {{{"S", "a", "", 2}}, {"two", "three"}},
      {{{"S", "", "Alpha", 2}}, {"two", "three"}},
      {{{"S", "wrong", "Alpha", 2}}, {"two", "three"}},
      {{{"S", "a", "", 0}, {"S", "b", "", 0}}, {}},
      {{{"T", "a", "", 2}}, {"one", "three"}},
      {{{"S", "a", "", 3}}, {"one", "three"}},
      {{{"S", "a", "", 4294967295u}}, {"one", "three"}},
      {{{"S", "", "", 2}}, {"one", "three"}},
      {{{"S", "a", "", 0}, {"S", "a", "", 2}}, {"three"}},
  };
  for (const Case& c : cases)
  {
    DiscIO::ModRiivolutionSettings settings;
    settings.patches.push_back({xml, folder.Path().string(), c.options});
    EXPECT_EQ(Ids(DiscIO::Riivolution::MakePatchesFromGameModDescriptor(
                  settings, "DKVN35", std::nullopt, std::nullopt)),
              c.ids);
  }

  // Entries that do not read, parse or match add nothing; the others still count, each
  // with its own root.
  DiscIO::ModRiivolutionSettings settings;
  settings.patches.push_back({folder / "missing.xml", "", {}});
  // This entry turns option b off and keeps a's default, giving "one". The next one picks choice 2
  // for a and keeps b's default, giving "two" and "three".
  settings.patches.push_back({xml, folder.Path().string(), {{"S", "b", "", 0}}});
  settings.patches.push_back({xml, (folder / "sub"), {{"S", "a", "", 2}}});
  const auto patches = DiscIO::Riivolution::MakePatchesFromGameModDescriptor(
      settings, "DKVN35", std::nullopt, std::nullopt);
  ASSERT_EQ(Ids(patches), (std::vector<std::string>{"one", "two", "three"}));
  for (const auto& patch : patches)
    ASSERT_TRUE(patch.file_access);
  // "one" reads relative paths from its root below the document's folder, "/" from the root.
  EXPECT_EQ(patches[0].file_access->ReadFile("f.bin"), (std::vector<u8>{'s', 'u', 'b'}));
  EXPECT_EQ(patches[0].file_access->ReadFile("/r1.bin"), (std::vector<u8>{'1'}));
  // The third entry's root is the "sub" folder, so "/f.bin" is sub/f.bin here, while "/r1.bin"
  // above was looked up in the outer folder.
  EXPECT_EQ(patches[1].file_access->ReadFile("/f.bin"), (std::vector<u8>{'s', 'u', 'b'}));
  EXPECT_TRUE(DiscIO::Riivolution::MakePatchesFromGameModDescriptor(settings, "GALE01",
                                                                    std::nullopt, std::nullopt)
                  .empty());
}
} // namespace
