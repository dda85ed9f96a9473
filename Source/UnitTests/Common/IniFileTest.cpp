/*
 * Writes small INI texts into a temporary folder, loads them with IniFile and compares sections,
 * values, raw lines and saved bytes with literals. LoadText and SaveText go through two fixed file
 * names, so a further call in the same folder overwrites the earlier file; tests that save and
 * reload one file over several rounds keep their own path. A section holds key values and raw
 * lines apart, and many checks turn on which of the two a line becomes. Work that needs special
 * process conditions, such as a file-size limit, runs in a child whose result 0 means success.
 */
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "Common/FileSystem/FileUtil.h"
#include "Common/Formats/IniFile.h"
#include "TestSupport/ChildProcess.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"

namespace
{
using Common::IniFile;

// ASSERT macros need a void function, so a failed read is recorded with its path and the caller
// still gets a string to compare.
std::string Read(const std::string& path)
{
  std::string text;
  EXPECT_TRUE(File::ReadFileToString(path, text)) << path;
  return text;
}

// Each call rewrites in.ini, which lets one folder serve a whole loop of cases.
IniFile LoadText(const TempFolder& folder, const std::string& text)
{
  const std::string path = folder / "in.ini";
  EXPECT_TRUE(File::WriteStringToFile(path, text));
  IniFile ini;
  EXPECT_TRUE(ini.Load(path));
  return ini;
}

// The output name differs from LoadText's input name, so the text returned here comes from Save
// and cannot be the loaded file left in place.
std::string SaveText(const TempFolder& folder, IniFile& ini)
{
  const std::string path = folder / "out.ini";
  EXPECT_TRUE(ini.Save(path));
  return Read(path);
}
} // namespace

// Each line stands alone in a section and must become either one value or one raw line, never
// both. The first equals sign splits: "a = b = c" gives key "a" and value "b = c". A leading $, *
// or + keeps a line raw even when it has an equals sign.
TEST(IniFileTest, LinesBecomeValuesOrRawLines)
{
  TempFolder folder;
  const struct
  {
    const char* line;
    const char* key; // null: the line is kept raw
    // Not looked at when key is null.
    const char* value;
  } cases[] = {
      {"key=value", "key", "value"},
      {"key = value", "key", "value"},
      {" \t key \t = \t value \t ", "key", "value"},
      {"key = \"quoted value\"", "key", "quoted value"},
      {"key = \"inner \"quotes\" stay\"", "key", "inner \"quotes\" stay"},
      {"key = \"", "key", ""},
      {"a = b = c", "a", "b = c"},
      {"path = C:\\dir # not a comment", "path", "C:\\dir # not a comment"},
      {"=text", "", "text"},
      {"key =", "key", ""},
      {"=", nullptr, nullptr},
      {"  =  ", nullptr, nullptr},
      {"# comment = with equals", nullptr, nullptr},
      {"no equals here", nullptr, nullptr},
      {"$Code name = 1", nullptr, nullptr},
      {"*Enabled = 1", nullptr, nullptr},
      {"+0x80001234 = 5", nullptr, nullptr},
      {" [not a header]", nullptr, nullptr},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.line);
    // The header has to come first, because lines ahead of any header are dropped on loading.
    IniFile ini = LoadText(folder, std::string("[S]\n") + c.line + "\n");
    const IniFile::Section* section = ini.GetSection("S");
    ASSERT_NE(section, nullptr);
    if (c.key == nullptr)
    {
      EXPECT_TRUE(section->GetValues().empty());
      // Raw lines keep their outer blanks: "  =  " comes back with all its spaces.
      EXPECT_EQ(section->GetLines(), std::vector<std::string>{c.line});
      // The checks below expect a value and no raw line, and would compare with a null pointer
      // here.
      continue;
    }
    EXPECT_TRUE(section->GetLines().empty());
    // Stops the test on an empty map, since begin() is dereferenced next.
    ASSERT_EQ(section->GetValues().size(), 1u);
    EXPECT_EQ(section->GetValues().begin()->first, c.key);
    EXPECT_EQ(section->GetValues().begin()->second, c.value);
  }
}

// "[core]" reopens Core, so KEY=4 overwrites Key=1 and no third section appears. "[Broken header"
// has no closing bracket and starts nothing, which leaves Other=2 in Core, while "[]" is a real
// section with an empty name that receives Empty=3.
TEST(IniFileTest, SectionsAndTheirHeaders)
{
  TempFolder folder;
  // A mark at the very start is skipped; otherwise the first line would not begin with a bracket
  // and Core would not open here. Some lines end in \r\n, and the \r must not end up in names or
  // values.
  IniFile ini = LoadText(folder, "\xEF\xBB\xBF"
                                 "[Core] trailing text\r\n"
                                 "Key=1\r\n"
                                 "\r\n"
                                 "[Broken header\n"
                                 "Other=2\n"
                                 "[]\n"
                                 "Empty=3\n"
                                 "[core]\n"
                                 "KEY=4\n"
                                 "\xEF\xBB\xBF"
                                 "Bom=5\n"
                                 "Last=6");
  const std::list<IniFile::Section>& sections = ini.GetSections();
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections.front().GetName(), "Core");
  EXPECT_EQ(sections.back().GetName(), "");

  const IniFile::Section* core = ini.GetSection("CORE");
  ASSERT_NE(core, nullptr);
  std::string value;
  EXPECT_TRUE(core->Get("key", &value));
  EXPECT_EQ(value, "4");
  EXPECT_EQ(core->GetValues().find("key")->first, "Key") << "the first spelling stays";
  EXPECT_TRUE(core->Get("Other", &value)) << "lines after a broken header stay in the section";
  // The mark needs a string literal of its own: a hex escape runs on through every hex digit, so
  // the B of Bom would be taken into it.
  EXPECT_TRUE(core->Get("\xEF\xBB\xBF"
                        "Bom",
                        &value))
      << "a byte-order mark past the first line is text";
  // The text ends right after the 6, so a last line without a newline must count too.
  EXPECT_TRUE(core->Get("Last", &value));
  EXPECT_EQ(value, "6");
  EXPECT_TRUE(ini.GetSection("")->Exists("empty"));

  // A key and a comment ahead of the first header both vanish, and no nameless section is made to
  // hold them.
  IniFile before_header = LoadText(folder, "lost=1\n# lost too\n[S]\nkept=1\n");
  ASSERT_EQ(before_header.GetSections().size(), 1u);
  EXPECT_EQ(before_header.GetSection("S")->GetValues().size(), 1u);
}

TEST(IniFileTest, BinaryGarbageLoadsWithoutHarm)
{
  TempFolder folder;
  std::string garbage;
  for (int round = 0; round < 4; ++round)
  {
    // The counter is an int because an eight-bit one would wrap before reaching 256 and loop
    // forever.
    for (int byte = 0; byte < 256; ++byte)
      garbage.push_back(static_cast<char>(byte));
  }
  // The right side is built before the append, so it ends with a copy of the first 1024 bytes.
  // Garbage thus stands both before and after the good section.
  garbage += std::string(100000, '[') + "\n[S]\nk=v\n" + garbage;
  IniFile ini = LoadText(folder, garbage);
  std::string value;
  ASSERT_NE(ini.GetSection("S"), nullptr);
  // The garbage after k=v lands in the same section and must not disturb k.
  EXPECT_TRUE(ini.GetSection("S")->Get("k", &value));
  EXPECT_EQ(value, "v");
  const std::string saved = SaveText(folder, ini);
  // What stood ahead of the first header is not kept, so the saved text opens with a header's
  // bracket.
  EXPECT_TRUE(saved.starts_with("["));
}

// With true as second argument, Load merges into what is there: [a] meets [A], y goes from 2 to 3,
// x stays and the section keeps its first spelling. Without it, the old contents go first.
TEST(IniFileTest, LoadingReplacesOrMerges)
{
  TempFolder folder;
  const std::string first = folder / "first.ini";
  const std::string second = folder / "second.ini";
  ASSERT_TRUE(File::WriteStringToFile(first, "[A]\nx = 1\ny = 2\n"));
  ASSERT_TRUE(File::WriteStringToFile(second, "[a]\ny = 3\n[B]\nz = 4\n"));

  IniFile ini;
  ASSERT_TRUE(ini.Load(first));
  ASSERT_TRUE(ini.Load(second, true));
  std::string value;
  EXPECT_TRUE(ini.GetSection("A")->Get("x", &value));
  EXPECT_TRUE(ini.GetSection("A")->Get("y", &value));
  EXPECT_EQ(value, "3");
  EXPECT_EQ(ini.GetSections().front().GetName(), "A");

  ASSERT_TRUE(ini.Load(second));
  // GetSection still finds a section here, the [a] of the second file, but x came from the first
  // file and is gone.
  EXPECT_FALSE(ini.GetSection("A")->Exists("x"));

  EXPECT_FALSE(ini.Load(folder / "missing.ini"));
  // A failed load also empties the object, so callers cannot go on with the settings they had
  // before.
  EXPECT_TRUE(ini.GetSections().empty());
  EXPECT_FALSE(ini.Load(folder.Path().string())) << "a folder reads with an error";
}

TEST(IniFileTest, UnreadableFileFailsToLoad)
{
  TempFolder folder;
  const std::string path = folder / "secret.ini";
  ASSERT_TRUE(File::WriteStringToFile(path, "[S]\nk = v\n"));
  std::filesystem::permissions(path, std::filesystem::perms::none);
  // The folder itself stays open to everyone, so that the file's own permissions are what stops
  // the load.
  std::filesystem::permissions(folder.Path(), std::filesystem::perms::all);

  EXPECT_EQ(RunInChild(
                [&path]
                {
                  IniFile ini;
                  // Without a section made beforehand, the check for an empty list would pass even
                  // if a failed load left the object alone.
                  ini.GetOrCreateSection("Kept");
                  return !ini.Load(path) && ini.GetSections().empty() ? 0 : 1;
                },
                true),
            0);
}

TEST(IniFileTest, SectionValues)
{
  IniFile ini;
  IniFile::Section* section = ini.GetOrCreateSection("Main");
  // Lookup ignores letter case, so the same section comes back and no second one is made.
  EXPECT_EQ(ini.GetOrCreateSection("MAIN"), section);
  section->Set("Key", "1");
  section->Set("Other", "2");
  // Replaces the 1 stored under "Key" and adds no entry.
  section->Set("KEY", "3");

  // The marker text shows that a Get without a default leaves its output alone when the key is
  // missing.
  std::string value = "untouched";
  EXPECT_FALSE(section->Get("missing", &value));
  EXPECT_EQ(value, "untouched");
  // Passing a default, even an empty one, changes the result: Get writes the default and returns
  // true although the key is missing.
  EXPECT_TRUE(section->Get("missing", &value, ""));
  EXPECT_EQ(value, "");
  EXPECT_TRUE(section->Get("missing", &value, "fallback"));
  EXPECT_EQ(value, "fallback");
  EXPECT_TRUE(section->Get("key", &value, "fallback"));
  EXPECT_EQ(value, "3");

  EXPECT_TRUE(section->Delete("KEY"));
  EXPECT_FALSE(section->Exists("Key"));
  EXPECT_FALSE(section->Delete("key"));
  section->Set("key", "4");
  // A missing section and a missing key both give false, and neither is created.
  EXPECT_FALSE(ini.DeleteKey("Nowhere", "key"));
  EXPECT_FALSE(ini.DeleteKey("main", "absent"));
  EXPECT_TRUE(ini.DeleteKey("main", "OTHER"));
  section->Set("other", "5");

  TempFolder folder;
  // Deleting also forgets the old spelling: the entries return as "key" and "other", not "Key" and
  // "Other".
  EXPECT_EQ(SaveText(folder, ini), "[Main]\nkey = 4\nother = 5\n")
      << "a deleted key set again goes to the end";
}

// Callers can preset both outputs and rely on them when a line is empty, a comment or without an
// equals sign.
TEST(IniFileTest, ParseLineLeavesOutputsAloneWhenNothingParses)
{
  for (const char* line : {"", "# a = b", "no equals"})
  {
    std::string key = "k", value = "v";
    IniFile::ParseLine(line, &key, &value);
    EXPECT_EQ(key, "k") << line;
    EXPECT_EQ(value, "v") << line;
  }
  std::string key;
  // The value output may be null when just the key is wanted; the key is still trimmed.
  IniFile::ParseLine(" name = \"x\" ", &key, nullptr);
  EXPECT_EQ(key, "name");
}

// Outer blanks go in both modes. With true, text from # on is cut as well: the second line ends
// after 0x00000063, and the line that is just a note disappears. A blank line stays as an empty
// string in both modes, so an empty entry does not stand for a dropped comment.
TEST(IniFileTest, GetLinesTrimsAndDropsComments)
{
  TempFolder folder;
  IniFile ini = LoadText(folder, "[Codes]\n"
                                 "$Infinite lives\n"
                                 "  0x80001234 0x00000063   # lives\n"
                                 "   # only a note\n"
                                 "\t \n"
                                 "*enabled\n");
  // The old entry must go: GetLines replaces the vector's contents and does not append.
  std::vector<std::string> lines{"stale"};
  ASSERT_TRUE(ini.GetLines("codes", &lines, true));
  EXPECT_EQ(lines,
            (std::vector<std::string>{"$Infinite lives", "0x80001234 0x00000063", "", "*enabled"}));
  ASSERT_TRUE(ini.GetLines("Codes", &lines, false));
  EXPECT_EQ(lines, (std::vector<std::string>{"$Infinite lives", "0x80001234 0x00000063   # lives",
                                             "# only a note", "", "*enabled"}));
  EXPECT_FALSE(ini.GetLines("Missing", &lines));
  // On failure the vector is emptied too, so the lines of the previous call cannot be mistaken for
  // this section's.
  EXPECT_TRUE(lines.empty());
}

// Sections with neither keys nor raw lines, here Empty and Unused, are not written. B = dup
// replaces the value of b under the first spelling, and a=1 is saved with blanks around the equals
// sign. The line of two blanks is a raw line and keeps them.
TEST(IniFileTest, SaveLayout)
{
  TempFolder folder;
  IniFile ini = LoadText(folder, "[Keys]\n"
                                 "a=1\n"
                                 "# raw lines of a section with keys go before its keys\n"
                                 "b = \"quoted\"\n"
                                 "B = dup\n"
                                 "[Empty]\n"
                                 "[Codes]\n"
                                 "$Code\n"
                                 "0x1 0x2 # note\n"
                                 "  \n");
  ini.GetOrCreateSection("Unused");
  EXPECT_EQ(SaveText(folder, ini), "[Keys]\n"
                                   "# raw lines of a section with keys go before its keys\n"
                                   "a = 1\n"
                                   "b = dup\n"
                                   "[Codes]\n"
                                   "$Code\n"
                                   "0x1 0x2 # note\n"
                                   "  \n");
}

// Loads and saves the same path, so Save replaces the very file it was read from. Sections of raw
// lines must match the original text, while [Values] may be rewritten: its lowercase name replaces
// the value of Name.
TEST(IniFileTest, SavedFilesRoundTripByteExact)
{
  TempFolder folder;
  const std::string text = "[Comments]\n"
                           "# a comment\n"
                           "; another style\n"
                           "  indented raw line\n"
                           "[Codes]\n"
                           "$Big jump\n"
                           "*Switch\n"
                           "+0x8000 = 12\n"
                           "[Values]\n"
                           "Name = \"He said \"hi\"\"\n"
                           "Path = C:\\Games\\a = b\n"
                           "name = duplicate spelled lower\n"
                           "Unicode = \xC3\xA9t\xC3\xA9 \xE2\x9C\x93\n";
  const std::string path = folder / "settings.ini";
  ASSERT_TRUE(File::WriteStringToFile(path, text));

  IniFile ini;
  ASSERT_TRUE(ini.Load(path));
  ASSERT_TRUE(ini.Save(path));
  const std::string first = Read(path);
  // Both texts are cut at the [Values] header, because the section after it has lost a line
  // through the duplicate key.
  EXPECT_EQ(first.substr(0, first.find("[Values]")), text.substr(0, text.find("[Values]")))
      << "raw-line sections keep every byte";
  EXPECT_NE(first.find("Name = duplicate spelled lower\n"), std::string::npos) << first;

  // The first save may tidy the text; from then on loading and saving must change nothing.
  for (int i = 0; i < 2; ++i)
  {
    IniFile again;
    ASSERT_TRUE(again.Load(path));
    ASSERT_TRUE(again.Save(path));
    EXPECT_EQ(Read(path), first);
  }
  // Save writes under this name first, and a successful save must leave nothing there.
  EXPECT_FALSE(File::Exists(path + ".xxx"));
}

// Values that the reader would trim or unquote are written in quotes; comments of a section
// with keys stay. Every save and load gives the same values and lines.
TEST(IniFileTest, ValuesAndCommentsSurviveEverySave)
{
  TempFolder folder;
  const std::string path = folder / "settings.ini";
  // Reading takes off one outer pair of quotes: the text ""x "" on disk is the value "x " with its
  // own quotes and inner blank kept.
  ASSERT_TRUE(File::WriteStringToFile(path, "[S]\n"
                                            "# about k\n"
                                            "k = \"\"x \"\"\n"
                                            "; another note\n"));
  // Written as they stand, several of these would load as something else: a lone quote would load
  // as empty, and "a" and "b" would lose its first and last quote. An added outer pair protects
  // them, since reading removes just that pair.
  const std::vector<std::pair<std::string, std::string>> values = {
      {"k", "\"x \""},        {"Lead", " lead"},  {"Trail", "trail\t"},
      {"Quote", "\""},        {"Quotes", "\"\""}, {"Both", "\"a\" and \"b\""},
      {"Inner", "a \"b\" c"}, {"Plain", "plain"}, {"Empty", ""},
  };
  {
    IniFile ini;
    ASSERT_TRUE(ini.Load(path));
    for (const auto& [key, value] : values)
      ini.GetOrCreateSection("S")->Set(key, value);
    ASSERT_TRUE(ini.Save(path));
  }
  const std::string first = Read(path);
  EXPECT_NE(first.find("Plain = plain\n"), std::string::npos) << "plain values stay unquoted";
  for (int round = 0; round < 2; ++round)
  {
    SCOPED_TRACE(round);
    IniFile ini;
    ASSERT_TRUE(ini.Load(path));
    for (const auto& [key, value] : values)
    {
      std::string loaded;
      EXPECT_TRUE(ini.GetSection("S")->Get(key, &loaded)) << key;
      EXPECT_EQ(loaded, value) << key;
    }
    std::vector<std::string> lines;
    // Passing false matters here, since true would drop the # line.
    ini.GetLines("S", &lines, false);
    EXPECT_EQ(lines, (std::vector<std::string>{"# about k", "; another note"}));
    ASSERT_TRUE(ini.Save(path));
    // Equal bytes in each round show that quotes do not pile up from one save to the next.
    EXPECT_EQ(Read(path), first);
  }
}

// Indented lines whose key starts like a comment, a section or a code line are keys; saving
// them must not turn them into what they look like.
TEST(IniFileTest, KeysThatLookLikeOtherLinesSurviveSaves)
{
  TempFolder folder;
  const std::string path = folder / "settings.ini";
  ASSERT_TRUE(File::WriteStringToFile(path, "[S]\n"
                                            "  #Key = 1\n"
                                            "  [Box] = 2\n"
                                            "  $Cash = 3\n"
                                            "  *Star = 4\n"
                                            "  +Plus = 5\n"
                                            "Plain = 6\n"));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"#Key", "1"},  {"[Box]", "2"}, {"$Cash", "3"},
      {"*Star", "4"}, {"+Plus", "5"}, {"Plain", "6"}};
  // The first round reads the handwritten text; the later ones read what Save wrote.
  for (int round = 0; round < 3; ++round)
  {
    SCOPED_TRACE(round);
    IniFile ini;
    ASSERT_TRUE(ini.Load(path));
    const IniFile::Section* section = ini.GetSection("S");
    ASSERT_NE(section, nullptr);
    // A second section would mean that [Box] had been taken for a header.
    ASSERT_EQ(ini.GetSections().size(), 1u);
    for (const auto& [key, value] : expected)
    {
      std::string loaded;
      EXPECT_TRUE(section->Get(key, &loaded)) << key;
      EXPECT_EQ(loaded, value) << key;
    }
    ASSERT_TRUE(ini.Save(path));
  }
  EXPECT_NE(Read(path).find("Plain = 6\n"), std::string::npos) << "plain keys stay unindented";
}

// Python keeps quotes as part of a value, so this works with values that Save writes without
// adding any. None here has outer blanks or starts with a quote.
TEST(IniFileTest, PythonConfigParserReadsWhatWeWrite)
{
  TempFolder folder;
  IniFile ini;
  IniFile::Section* core = ini.GetOrCreateSection("Core");
  core->Set("CPUCore", "1");
  core->Set("Path", "/home/user/Games = mine");
  core->Set("Note", "# not a comment; nor this");
  core->Set("Empty", "");
  core->Set("Percent", "100% \"quoted\"");
  ini.GetOrCreateSection("Graphics Settings")->Set("Internal Resolution", "\xC3\xA9");
  const std::string path = folder / "out.ini";
  ASSERT_TRUE(ini.Save(path));

  // Interpolation is off because the % in "100% " would be a syntax error, and optionxform is
  // replaced because the default turns keys into lower case.
  const std::string script =
      "import configparser, sys\n"
      "p = configparser.ConfigParser(interpolation=None, delimiters=('=',))\n"
      "p.optionxform = str\n"
      "p.read(sys.argv[1], encoding='utf-8')\n"
      "for s in p.sections():\n"
      "    for k, v in p.items(s):\n"
      "        sys.stdout.write(s + '|' + k + '|' + v + '\\n')\n";
  const std::string script_path = folder / "read.py";
  ASSERT_TRUE(File::WriteStringToFile(script_path, script));

  const TestPeer::PeerResult python = TestPeer::RunCommand("python3 " + script_path + " " + path);
  const std::string& output = python.out;
  // ConfigParser.read skips a file it cannot open without an error, so status 0 alone proves
  // little; the comparison of the output does.
  ASSERT_EQ(python.status, 0) << output;

  std::string expected;
  for (const IniFile::Section& section : ini.GetSections())
  {
    // The order must match the Set calls above, since Python lists keys in file order. Get returns
    // false for keys a section lacks, so one list serves both sections.
    for (const char* key : {"CPUCore", "Path", "Note", "Empty", "Percent", "Internal Resolution"})
    {
      std::string value;
      if (section.Get(key, &value))
        expected += section.GetName() + "|" + key + "|" + value + "\n";
    }
  }
  EXPECT_EQ(output, expected);
}

TEST(IniFileTest, FailedSaveKeepsTheTarget)
{
  TempFolder folder;
  const std::string target = folder / "Orvex.ini";
  const std::string old_settings = "[Core]\nCPUCore = 1\n";
  ASSERT_TRUE(File::WriteStringToFile(target, old_settings));

  // A file-size limit below the new document's size stands for a full disk.
  const int status = RunInChild(
      [&target]
      {
        IniFile ini;
        IniFile::Section* section = ini.GetOrCreateSection("Core");
        // Makes about 4900 bytes: a line such as Key10 takes 49, so the document far exceeds the
        // limit of 256.
        for (int i = 0; i < 100; ++i)
          section->Set("Key" + std::to_string(i), std::string(40, 'v'));
        // By default this signal ends the process; ignored, the write past the limit fails with an
        // error that Save can report.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{256, 256};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
          return 2;
        return ini.Save(target) ? 1 : 0;
      });
  EXPECT_EQ(status, 0) << "the save must report the failed writes";
  // The old text survives because the new one is written to a second file and replaces the target
  // only when complete.
  EXPECT_EQ(Read(target), old_settings);
  EXPECT_FALSE(File::Exists(target + ".xxx")) << "the partial file is removed";

  IniFile ini;
  ini.GetOrCreateSection("S")->Set("k", "v");
  EXPECT_FALSE(ini.Save(folder / "missing/Orvex.ini"));
  // Save does not create the missing parent folder.
  EXPECT_FALSE(File::Exists(folder / "missing"));

  // A file cannot be renamed over a folder, so here the writing succeeds and the last step fails.
  ASSERT_TRUE(File::CreateDirs(folder / "busy/inner"));
  EXPECT_FALSE(ini.Save(folder / "busy")) << "a failed rename fails the save";
  EXPECT_TRUE(File::IsDirectory(folder / "busy/inner"));
}
