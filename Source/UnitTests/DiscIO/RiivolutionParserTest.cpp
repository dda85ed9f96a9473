/*
 * Feeds small Riivolution XML documents to the parser and checks the Disc that comes back, or that
 * none does. The first tests cover what counts as a document, how attribute text turns into
 * numbers, flags and bytes, and which game IDs a document accepts. The later ones follow a longer
 * document from its options through the chosen references to the patches that
 * GenerateSelectedPatches builds for one game, with macros filled in on the way. The tests share
 * no state, and the last one reads its document from a temporary folder instead of a string.
 */
#include "DiscIO/Riivolution/RiivolutionParser.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "TestSupport/TempFolder.h"

using namespace DiscIO::Riivolution;

namespace
{
// The body goes in unescaped, so a test can pass whole elements. Passing attributes replaces the
// default version as well, so a caller that adds a root has to repeat version="1" or nothing
// parses.
std::optional<Disc> Parse(const std::string& body, const std::string& attributes = "version=\"1\"")
{
  return ParseString("<wiidisc " + attributes + ">" + body + "</wiidisc>", "/mods/x.xml");
}

TEST(RiivolutionParserTest, OnlyWellFormedVersionOneDocumentsParse)
{
  struct Case
  {
    std::string xml;
    bool parses;
  };
  // The version is compared as a number: "0x1" and " 1" both count as 1, while an empty or missing
  // one is refused. The wiidisc element must be the root of the document, so the same element
  // inside outer doesn't count.
  const Case cases[] = {
      {"<wiidisc version=\"1\"/>", true},
      {"<wiidisc version=\"0x1\"/>", true},
      {"<wiidisc version=\" 1\"/>", true},
      {"<wiidisc version=\"2\"/>", false},
      {"<wiidisc/>", false},
      {"<wiidisc version=\"\"/>", false},
      {"<wiidisc version=\"1\">", false},
      {"<other version=\"1\"/>", false},
      {"<outer><wiidisc version=\"1\"/></outer>", false},
      {"", false},
      {"<wiidisc version=\"1\"><patch id=\"a\"></wiidisc>", false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.xml);
    const std::optional<Disc> disc = ParseString(c.xml, "a/b.xml");
    ASSERT_EQ(disc.has_value(), c.parses);
    if (disc)
    {
      EXPECT_EQ(disc->version, 1);
      EXPECT_EQ(disc->xml_path, "a/b.xml");
    }
  }
}

TEST(RiivolutionParserTest, AttributesConvertAsTheXMLLibraryDoes)
{
  // Odd values pin the conversions, and attributes left out pin the defaults. A number ends at its
  // first foreign character ("12abc" gives 12), a negative one becomes 0 and one too large for 32
  // bits becomes 0xFFFFFFFF. Flags written "yes", "True", "t", "Y" or "1" are true; "False", "0",
  // "n" and the empty string are false.
  const std::optional<Disc> disc = Parse(R"(
    <patch id="p" root="/r">
      <file disc="/a" external="e" offset="0x10" fileoffset="-5" length="99999999999"/>
      <file resize="" create="yes" offset="12abc"/>
      <orvex_sys_file disc="main.dol" resize="False" create="True"/>
      <folder disc="d" external="x" recursive="0" length="7" resize="t"/>
      <orvex_sys_folder create="1"/>
      <savegame external="/save" clone="n"/>
      <memory offset="0x80001234" value="0x0A0b" original="zz" ocarina="Y" search="1" align=""/>
      <memory valuefile="v.bin" value="ABC"/>
      <unknown disc="ignored"/>
    </patch>)",
                                         "version=\"1\" root=\"/base\"");
  ASSERT_TRUE(disc);
  // The counts are asserted before the elements are used, because a failed ASSERT leaves the test
  // before an index runs past the end. The count of two also shows that the unknown element was
  // skipped without failing the document.
  ASSERT_EQ(disc->patches.size(), 1u);
  const Patch& patch = disc->patches[0];
  EXPECT_EQ(patch.id, "p");
  EXPECT_EQ(patch.root, "/r");
  ASSERT_EQ(patch.file_patches.size(), 2u);
  EXPECT_EQ(patch.file_patches[0].disc, "/a");
  EXPECT_EQ(patch.file_patches[0].external, "e");
  // The first file element has no resize, which means true, and no create, which means false. The
  // second has resize="", which is false: an empty flag is not the same as a missing one.
  EXPECT_TRUE(patch.file_patches[0].resize);
  EXPECT_FALSE(patch.file_patches[0].create);
  EXPECT_EQ(patch.file_patches[0].offset, 0x10u);
  EXPECT_EQ(patch.file_patches[0].fileoffset, 0u);
  EXPECT_EQ(patch.file_patches[0].length, 0xFFFFFFFFu);
  EXPECT_FALSE(patch.file_patches[1].resize);
  EXPECT_TRUE(patch.file_patches[1].create);
  EXPECT_EQ(patch.file_patches[1].offset, 12u);

  ASSERT_EQ(patch.sys_file_patches.size(), 1u);
  EXPECT_EQ(patch.sys_file_patches[0].disc, "main.dol");
  EXPECT_FALSE(patch.sys_file_patches[0].resize);
  EXPECT_TRUE(patch.sys_file_patches[0].create);

  ASSERT_EQ(patch.folder_patches.size(), 1u);
  EXPECT_EQ(patch.folder_patches[0].disc, "d");
  EXPECT_FALSE(patch.folder_patches[0].recursive);
  EXPECT_TRUE(patch.folder_patches[0].resize);
  EXPECT_EQ(patch.folder_patches[0].length, 7u);
  ASSERT_EQ(patch.sys_folder_patches.size(), 1u);
  EXPECT_TRUE(patch.sys_folder_patches[0].create);
  // Recursion is on unless the attribute turns it off, as the folder element above does with "0".
  EXPECT_TRUE(patch.sys_folder_patches[0].recursive);

  ASSERT_EQ(patch.savegame_patches.size(), 1u);
  EXPECT_EQ(patch.savegame_patches[0].external, "/save");
  EXPECT_FALSE(patch.savegame_patches[0].clone);

  ASSERT_EQ(patch.memory_patches.size(), 2u);
  const MemoryPatch& memory = patch.memory_patches[0];
  EXPECT_EQ(memory.offset, 0x80001234u);
  EXPECT_EQ(memory.value, (std::vector<u8>{0x0A, 0x0B}));
  // Text that isn't hex leaves the bytes empty; the element and the document stay valid.
  EXPECT_TRUE(memory.original.empty());
  EXPECT_TRUE(memory.ocarina);
  EXPECT_TRUE(memory.search);
  // An empty align reads as 0, while the memory element without the attribute gets 1.
  EXPECT_EQ(memory.align, 0u);
  EXPECT_EQ(patch.memory_patches[1].valuefile, "v.bin");
  // "ABC" has an odd number of digits, so it gives no bytes at all.
  EXPECT_TRUE(patch.memory_patches[1].value.empty());
  EXPECT_EQ(patch.memory_patches[1].align, 1u);
  EXPECT_FALSE(patch.memory_patches[1].ocarina);
}

TEST(RiivolutionParserTest, PatchRootDefaultsToTheDocumentRoot)
{
  // A patch root replaces the document root and isn't joined to it: "own" stays "own", not
  // "/base/own". An empty root counts as missing, unlike an empty resize flag.
  const std::optional<Disc> disc =
      Parse(R"(<patch id="a"/><patch id="b" root=""/><patch id="c" root="own"/>)",
            "version=\"1\" root=\"/base\"");
  ASSERT_TRUE(disc);
  ASSERT_EQ(disc->patches.size(), 3u);
  EXPECT_EQ(disc->patches[0].root, "/base");
  EXPECT_EQ(disc->patches[1].root, "/base");
  EXPECT_EQ(disc->patches[2].root, "own");
}

TEST(RiivolutionParserTest, HexBytes)
{
  struct Case
  {
    const char* text;
    std::vector<u8> bytes;
  };
  // Conversion is all or nothing: one bad character or an odd digit count gives an empty result,
  // not the bytes read so far. One prefix, "0x" or "0X", is taken off first, so in "0x0x" the
  // second x is a bad digit. Signs and spaces aren't skipped as they are for numeric attributes.
  const Case cases[] = {
      {"0x0A0b", {0x0A, 0x0B}},
      {"0X1f", {0x1F}},
      {"ff00", {0xFF, 0x00}},
      {"ABC", {}},
      {"zz", {}},
      {"", {}},
      {"0x", {}},
      {"0g", {}},
      {"+1", {}},
      {"1 ", {}},
      {"0x0x", {}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseHexBytes(c.text), c.bytes);
  }
}

TEST(RiivolutionParserTest, MatchesGame)
{
  struct Case
  {
    std::string id_element;
    std::string game_id;
    std::optional<u16> revision;
    std::optional<u8> disc_number;
    bool matches;
  };
  // The game attribute is a prefix, so "DK" accepts both DKVN35 and DKXE01 and an empty one
  // accepts both as well. The developer must equal the last two characters in full, so "" and "5"
  // fail against "35". One matching region is enough, tested against the fourth character. A disc
  // or version of -1 sets no condition, but version 0 is a real one and fails when the revision is
  // unknown. A five-character game ID fails even against an empty id element.
  const Case cases[] = {
      {"", "DKVN35", std::nullopt, std::nullopt, true},
      {"<id/>", "DKVN3", std::nullopt, std::nullopt, false},
      {"<id game=\"DK\"/>", "DKVN35", std::nullopt, std::nullopt, true},
      {"<id game=\"DK\"/>", "DKXE01", std::nullopt, std::nullopt, true},
      {"<id game=\"GA\"/>", "DKVN35", std::nullopt, std::nullopt, false},
      {"<id game=\"\"/>", "DKVN35", std::nullopt, std::nullopt, true},
      {"<id game=\"DKVN35X\"/>", "DKVN35", std::nullopt, std::nullopt, false},
      {"<id developer=\"35\"/>", "DKVN35", std::nullopt, std::nullopt, true},
      {"<id developer=\"01\"/>", "DKVN35", std::nullopt, std::nullopt, false},
      {"<id developer=\"\"/>", "DKVN35", std::nullopt, std::nullopt, false},
      {"<id developer=\"5\"/>", "DKVN35", std::nullopt, std::nullopt, false},
      {"<id disc=\"1\"/>", "DKVN35", std::nullopt, 1, true},
      {"<id disc=\"1\"/>", "DKVN35", std::nullopt, 0, false},
      {"<id disc=\"-1\"/>", "DKVN35", std::nullopt, std::nullopt, true},
      {"<id version=\"-1\"/>", "DKVN35", std::nullopt, std::nullopt, true},
      {"<id version=\"0\"/>", "DKVN35", std::nullopt, std::nullopt, false},
      {"<id version=\"2\"/>", "DKVN35", 2, std::nullopt, true},
      {"<id version=\"2\"/>", "DKVN35", 1, std::nullopt, false},
      {"<id><region type=\"E\"/><region type=\"US\"/></id>", "DKVE35", std::nullopt, std::nullopt,
       true},
      {"<id><region type=\"E\"/><region type=\"US\"/></id>", "DKVN35", std::nullopt, std::nullopt,
       false},
      {"<id><region type=\"N\"/></id>", "DKVN35", std::nullopt, std::nullopt, true},
      {"<id><region type=\"\"/></id>", "DKVN35", std::nullopt, std::nullopt, false},
      {"<id game=\"DKV\" developer=\"35\" disc=\"0\"><region type=\"N\"/></id>", "DKVN35", 0, 0,
       true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.id_element + " " + c.game_id);
    const std::optional<Disc> disc = Parse(c.id_element);
    ASSERT_TRUE(disc);
    EXPECT_EQ(disc->MatchesGame(c.game_id, c.revision, c.disc_number), c.matches);
  }
}

TEST(RiivolutionParserTest, SubstituteMacros)
{
  // Keys are matched as literal text, braces included, so "{$ab" without its closing brace is a
  // usable key.
  const std::vector<Macro> macros{{"{$a}", "x{$b}"}, {"{$b}", "y"}, {"{$ab", "shadowed"}};
  struct Case
  {
    const char* text;
    const char* result;
  };
  // Replaced text isn't scanned again: "{$a}" gives "x{$b}" and the inner macro stays. In "{$abc}"
  // the key "{$a}" doesn't fit but "{$ab" does, which leaves "c}" behind it. In "{{$b}}" the first
  // brace is copied and matching starts afresh at the second.
  const Case cases[] = {
      {"{$a}", "x{$b}"},           {"{$b}{$b}", "yy"}, {"{$q}", "{$q}"},         {"{$", "{$"},
      {"pre{$b}post", "preypost"}, {"", ""},           {"{$abc}", "shadowedc}"}, {"{{$b}}", "{y}"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SubstituteMacros(c.text, macros), c.result) << c.text;
  // A key that is empty would match everywhere; it stands for nothing.
  EXPECT_EQ(SubstituteMacros("ab", {{"", "z"}, {"b", "c"}}), "ac");
}

// The parameter p is set on the option, the choice and a reference, so its value tells which level
// won; q is set on the option alone and must reach the references unchanged. Option id o1 is used
// in both sections, and the reference "missing" names no patch.
constexpr const char* kOptionsDocument = R"(
  <options>
    <section name="S">
      <option id="o1" name="First" default="1">
        <param name="p" value="option"/>
        <param name="q" value="keep"/>
        <choice name="c1">
          <param name="p" value="a"/>
          <patch id="files"><param name="p" value="b"/></patch>
          <patch id="files"/>
          <patch id="missing"/>
        </choice>
      </option>
      <option id="o2" name="Second" default="3">
        <choice name="only"><patch id="files"/></choice>
        <choice name="two"><patch id="files"/></choice>
      </option>
      <option id="o3" name="Third">
        <choice name="off"><patch id="files"/></choice>
      </option>
    </section>
    <section name="T">
      <option id="o1" name="Other" default="1"><choice name="x"><patch id="sys"/></choice></option>
    </section>
    <macros id="o1" name="Copy"><param name="p" value="m"/></macros>
  </options>
  <patch id="files" root="/r/{$__gameid}">
    <file disc="/{$__maker}/{$p}.bin" external="x/{$p}.bin"/>
    <folder disc="{$q}" external="{$__region}"/>
    <savegame external="{$__gameid}{$__region}"/>
    <memory valuefile="{$p}.val"/>
  </patch>
  <patch id="sys"><orvex_sys_file disc="{$p}" external="{$p}"/></patch>)";

TEST(RiivolutionParserTest, OptionsChoicesAndMacros)
{
  const std::optional<Disc> disc = Parse(kOptionsDocument);
  ASSERT_TRUE(disc);
  ASSERT_EQ(disc->sections.size(), 2u);
  const Section& s = disc->sections[0];
  ASSERT_EQ(s.options.size(), 4u);
  EXPECT_EQ(s.options[0].selected_choice, 1u);
  // The selection counts from 1, with 0 for none. A default of 3 on an option with two choices is
  // kept as written and isn't clamped.
  EXPECT_EQ(s.options[1].selected_choice, 3u);
  EXPECT_EQ(s.options[2].selected_choice, 0u);
  const std::vector<PatchReference>& refs = s.options[0].choices[0].patch_references;
  ASSERT_EQ(refs.size(), 3u);
  // The innermost value wins: b from the reference, then a from the choice where the reference has
  // none. Neither option's "option" value for p survives.
  EXPECT_EQ(refs[0].params, (Params{{"p", "b"}, {"q", "keep"}}));
  EXPECT_EQ(refs[1].params, (Params{{"p", "a"}, {"q", "keep"}}));

  // The macros element copies o1 in every section, with its own parameters on top.
  const Option& copy = s.options[3];
  EXPECT_EQ(copy.name, "Copy");
  EXPECT_EQ(copy.id, "o1");
  EXPECT_EQ(copy.selected_choice, 1u);
  EXPECT_EQ(copy.choices[0].patch_references[0].params, (Params{{"p", "m"}, {"q", "keep"}}));
  ASSERT_EQ(disc->sections[1].options.size(), 2u);
  EXPECT_EQ(disc->sections[1].options[1].name, "Copy");
  EXPECT_EQ(disc->sections[1].options[1].choices[0].patch_references[0].params,
            (Params{{"p", "m"}}));
}

TEST(RiivolutionParserTest, GenerateSelectedPatchesSubstitutesEachReferencesParameters)
{
  std::optional<Disc> disc = Parse(kOptionsDocument);
  ASSERT_TRUE(disc);
  // Only the first option of each section and the macros copies are on.
  const std::vector<Patch> patches = disc->GenerateSelectedPatches("DKVN35");
  // S: o1's two references, then the copy's two; T: o1 and its copy.
  ASSERT_EQ(patches.size(), 6u);
  // The at call throws when a patch has no file entry, so a wrong patch order fails the test
  // instead of reading past the vector.
  const auto external = [](const Patch& patch) { return patch.file_patches.at(0).external; };
  EXPECT_EQ(external(patches[0]), "x/b.bin");
  EXPECT_EQ(external(patches[1]), "x/a.bin");
  // The copy's m replaces even the b set on the reference itself.
  EXPECT_EQ(external(patches[2]), "x/m.bin");
  EXPECT_EQ(external(patches[3]), "x/m.bin");
  // Option o1 in section T gives no value for p, so the macro stays in the text as it is.
  EXPECT_EQ(patches[4].sys_file_patches.at(0).disc, "{$p}");
  EXPECT_EQ(patches[4].sys_file_patches.at(0).external, "{$p}");
  EXPECT_EQ(patches[5].id, "sys");

  const Patch& first = patches[0];
  // The game ID DKVN35 is taken apart for the built-in macros: __gameid is DKV, __region is N and
  // __maker is 35.
  EXPECT_EQ(first.root, "/r/DKV");
  EXPECT_EQ(first.file_patches[0].disc, "/35/b.bin");
  EXPECT_EQ(first.folder_patches[0].disc, "keep");
  EXPECT_EQ(first.folder_patches[0].external, "N");
  EXPECT_EQ(first.savegame_patches[0].external, "DKVN");
  EXPECT_EQ(first.memory_patches[0].valuefile, "b.val");
  // The document itself keeps its macros.
  EXPECT_EQ(disc->patches[0].file_patches[0].external, "x/{$p}.bin");

  // Choices past the option's count, and 0, select nothing.
  for (Section& section : disc->sections)
  {
    for (Option& option : section.options)
      option.selected_choice = static_cast<u32>(option.choices.size() + 1);
  }
  EXPECT_TRUE(disc->GenerateSelectedPatches("DKVN35").empty());
  // Choice 2 of o2 is its last one and holds a single reference, so one patch comes out while the
  // other options stay off.
  disc->sections[0].options[1].selected_choice = 2;
  EXPECT_EQ(disc->GenerateSelectedPatches("DKVN35").size(), 1u);
}

TEST(RiivolutionParserTest, ParseFileReadsTheWholeFile)
{
  TempFolder folder;
  const std::string path = folder / "patch.xml";
  ASSERT_TRUE(File::WriteStringToFile(path, "<wiidisc version=\"1\"><patch id=\"a\"/></wiidisc>"));
  const std::optional<Disc> disc = ParseFile(path);
  ASSERT_TRUE(disc);
  EXPECT_EQ(disc->xml_path, path);
  ASSERT_EQ(disc->patches.size(), 1u);
  // A file that can't be read gives no Disc, and neither does a folder's path.
  EXPECT_FALSE(ParseFile(folder / "missing.xml"));
  EXPECT_FALSE(ParseFile(folder.Path().string()));
}
} // namespace
