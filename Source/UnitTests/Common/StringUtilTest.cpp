/*
 * Checks the text helpers of Common against fixed results and, for the character-set conversions,
 * against the host's iconv program as an independent judge. RunIconv hands the data over through
 * files in a temporary folder that lives for one call; Erase and ToUTF16LEBytes then bring both
 * outputs into a comparable form. Most tests walk a table that sets input beside expected result,
 * and an empty optional there stands for input that must be refused.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "Common/Text/StringUtil.h"

namespace
{
// The UTF-8 bytes of U+FFFD, the replacement character.
const std::string kReplacement = "\xEF\xBF\xBD";

std::string ReadFile(const std::filesystem::path& path)
{
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Runs the iconv program. Without discard, nothing when it rejects the input; with discard
// (-c), the output with every unconvertible character left out.
std::optional<std::string> RunIconv(const char* from, const char* to, const std::string& input,
                                    bool discard = false)
{
  // The process id keeps test programs running side by side out of each other's files. Calls
  // within one process share the folder, so they must not overlap.
  const auto dir =
      std::filesystem::temp_directory_path() / ("stringutil-iconv-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  {
    // The unnamed stream closes at the end of the statement, so the bytes are on file before iconv
    // opens it.
    std::ofstream(dir / "in", std::ios::binary) << input;
  }
  // The shell parses this line: the quotes hold a path with blanks together, while from and to go
  // in bare and must be plain character-set names.
  const std::string command = std::string("iconv ") + (discard ? "-c " : "") + "-f " + from +
                              " -t " + to + " '" + (dir / "in").string() + "' > '" +
                              (dir / "out").string() + "' 2>/dev/null";
  const int status = std::system(command.c_str());
  // The shell's redirection creates "out" even when iconv refuses the input. It has to be read
  // before the folder is removed.
  std::optional<std::string> output = ReadFile(dir / "out");
  std::filesystem::remove_all(dir);
  // With -c the status is ignored, because iconv can still report an error after leaving
  // characters out.
  if (status != 0 && !discard)
    return std::nullopt;
  return output;
}

// Searches from the start again after each removal, so a match formed by joining the two sides
// goes too: "ab" taken out of "aabb" leaves nothing. The text to remove must not be empty, since
// that is found at 0 forever.
std::string Erase(std::string text, const std::string& what)
{
  for (std::size_t pos; (pos = text.find(what)) != std::string::npos;)
    text.erase(pos, what.size());
  return text;
}

// Splits units by shifting, so the result does not depend on the host's byte order: U+20AC gives
// AC 20.
std::string ToUTF16LEBytes(const std::u16string& units)
{
  std::string bytes;
  for (const char16_t unit : units)
  {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

struct HostConversionCase
{
  // Both names must describe the same direction as convert, or the two outputs cannot be compared.
  const char* iconv_from;
  const char* iconv_to;
  std::string (*convert)(std::string_view);
  // What the conversion puts in place of an unconvertible character.
  std::string substitute;
  std::string input;
};

// Where iconv accepts the input the results are identical; where it rejects it, ours holds the
// substitute and equals iconv's output with the bad characters left out.
TEST(StringUtil, HostConversionsAgreeWithIconv)
{
  // The third row holds 0x5C twice, first as the second byte of a pair and then alone, so it must
  // not be taken for a backslash both times. "ok\x82" ends in a lead byte without its partner. The
  // literal after "a\x81" is split because the b would otherwise be read as another hex digit.
  const std::vector<HostConversionCase> cases = {
      {"CP932", "UTF-8", Common::SHIFTJISToUTF8, kReplacement, "plain ASCII"},
      {"CP932", "UTF-8", Common::SHIFTJISToUTF8, kReplacement, "\x82\xa0\x82\xa2 \x83\x4a\xb1"},
      {"CP932", "UTF-8", Common::SHIFTJISToUTF8, kReplacement, "\x81\x5c\x87\x40\x5c\x7e"},
      {"CP932", "UTF-8", Common::SHIFTJISToUTF8, kReplacement, "a\x81\x20z"},
      {"CP932", "UTF-8", Common::SHIFTJISToUTF8, kReplacement, "ok\x82"},
      {"CP932", "UTF-8", Common::SHIFTJISToUTF8, kReplacement, "\xff\x82\xa0"},
      {"CP1252", "UTF-8", Common::CP1252ToUTF8, kReplacement, "\x80\x9f\xe9\xff caf\xe9"},
      {"CP1252", "UTF-8", Common::CP1252ToUTF8, kReplacement,
       "a\x81"
       "b\x8d"},
      {"UTF-8", "CP932", Common::UTF8ToSHIFTJIS, "?", "\xe3\x81\x82\xe3\x81\x84 \xef\xbd\xb1"},
      {"UTF-8", "CP932", Common::UTF8ToSHIFTJIS, "?", "caf\xc3\xa9"},
      {"UTF-8", "CP932", Common::UTF8ToSHIFTJIS, "?", "x\xff y\xe3\x81"},
  };

  for (const HostConversionCase& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.iconv_from << " -> " << c.iconv_to << ": " << c.input);
    const std::string ours = c.convert(c.input);
    const std::optional<std::string> strict = RunIconv(c.iconv_from, c.iconv_to, c.input);
    if (strict)
    {
      EXPECT_EQ(ours, *strict);
      continue;
    }
    // Without this check a conversion that silently dropped the bad character would pass the
    // comparison below.
    EXPECT_NE(ours.find(c.substitute), std::string::npos);
    // For "café" ours is "caf?", and erasing the substitute leaves "caf", as iconv -c does. An
    // input must not contain the substitute as ordinary text, or that would be erased as well.
    EXPECT_EQ(Erase(ours, c.substitute), RunIconv(c.iconv_from, c.iconv_to, c.input, true));
  }
}

TEST(StringUtil, UTF8ToUTF16DecodesAndReplacesInvalidSequences)
{
  // C0 80 and F0 8F BF BF are overlong forms, ED A0 80 encodes a surrogate and F4 90 80 80 lies
  // just past U+10FFFF; each gives one replacement. FE and FF can start nothing and give one each.
  // A sequence cut short ends before the byte that does not continue it, so the A survives.
  const struct
  {
    std::string input;
    std::u16string expected;
  } cases[] = {
      {"", u""},
      {"A\xc3\xa9\xe2\x82\xac", u"A\u00e9\u20ac"},
      {"\xf0\x9f\x98\x80", {0xD83D, 0xDE00}},
      {"\xc0\x80", u"\uFFFD"},
      {"\xe0\x80", u"\uFFFD"},
      {"\x80", u"\uFFFD"},
      {"\xc3"
       "A",
       u"\uFFFDA"},
      {"\xe2\x82"
       "A",
       u"\uFFFDA"},
      {"\xed\xa0\x80", u"\uFFFD"},
      {"\xf4\x90\x80\x80", u"\uFFFD"},
      {"\xf0\x8f\xbf\xbf", u"\uFFFD"},
      {"\xfe\xff", u"\uFFFD\uFFFD"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.input);
    const std::u16string ours = Common::UTF8ToUTF16(c.input);
    EXPECT_EQ(ours, c.expected);
    // iconv drops what it cannot read; every valid character must come out the same.
    const std::optional<std::string> lenient = RunIconv("UTF-8", "UTF-16LE", c.input, true);
    // U+FFFD is FD FF in little-endian order. Erase looks at bytes, not units, which works because
    // no row has that pair across a unit boundary.
    EXPECT_EQ(Erase(ToUTF16LEBytes(ours), "\xFD\xFF"), lenient);
  }
}

TEST(StringUtil, UTF16ToUTF8EncodesAndReplacesLoneSurrogates)
{
  // D83D DE00 combines to 0x10000 + (0x3D << 10) + 0x200 = U+1F600. A high surrogate without its
  // partner costs only itself: the 0x0041 after it still comes out as "A".
  const struct
  {
    std::u16string input;
    std::string expected;
  } cases[] = {
      {u"A\u00e9\u20ac", "A\xc3\xa9\xe2\x82\xac"},
      {{0xD83D, 0xDE00}, "\xf0\x9f\x98\x80"},
      {{0xDC00}, kReplacement},
      {{0xD800, 0x0041}, kReplacement + "A"},
      {{0x0041, 0xD800}, "A" + kReplacement},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(Common::UTF16ToUTF8(c.input), c.expected);
    const std::optional<std::string> strict =
        RunIconv("UTF-16LE", "UTF-8", ToUTF16LEBytes(c.input));
    // When iconv refuses a row, the table's value is the only check.
    if (strict)
    {
      EXPECT_EQ(Common::UTF16ToUTF8(c.input), *strict);
    }
  }
}

TEST(StringUtil, UTF16BEStopsAtZeroOrMaximum)
{
  const char16_t raw[] = {0x4100, 0xE900, 0x0000, 0x4200}; // "A", U+00E9 big-endian, then NUL
  // The limit counts units, not bytes. With 4 the zero unit ends the text first, so 0x4200 never
  // shows.
  EXPECT_EQ(Common::UTF16BEToUTF8(raw, 4), "A\xc3\xa9");
  EXPECT_EQ(Common::UTF16BEToUTF8(raw, 1), "A");
  EXPECT_EQ(Common::UTF16BEToUTF8(raw, 0), "");
}

TEST(StringUtil, WideStringsRoundTripAndSubstituteInvalidBytes)
{
  const std::string text = "Path \xe3\x81\x82/\xf0\x9f\x98\x80";
  EXPECT_EQ(Common::WStringToUTF8(Common::UTF8ToWString(text)), text);
  EXPECT_EQ(Common::UTF8ToWString("a\xff"), L"a\uFFFD");
  EXPECT_EQ(Common::WideToCodePage(Common::kCodePageUTF8, L""), "");
  // An unknown code page gives an empty text, the same result as empty input, so callers cannot
  // tell the two apart by it.
  EXPECT_EQ(Common::WideToCodePage(12345, L"text"), "");
  EXPECT_EQ(Common::CodePageToWString(12345, "text"), L"");
  // Five for "Path ", then one each for the three-byte character, the slash and the four-byte
  // character.
  EXPECT_EQ(Common::UTF8CodePointCount(text), 8u);
}

TEST(StringUtil, CaseOperationsUseClassicLocale)
{
  // Only ASCII letters may change. Under a Latin-1 locale 0xC3 would be a capital letter and
  // become 0xE3, which would break the UTF-8 pair.
  std::string text = "MiXeD \xc3\x89 123";
  Common::ToLower(&text);
  EXPECT_EQ(text, "mixed \xc3\x89 123");
  Common::ToUpper(&text);
  EXPECT_EQ(text, "MIXED \xc3\x89 123");

  EXPECT_TRUE(Common::CaseInsensitiveEquals("Logger.INI", "logger.ini"));
  EXPECT_FALSE(Common::CaseInsensitiveEquals("abc", "abcd"));

  const Common::CaseInsensitiveLess less;
  EXPECT_TRUE(less("abc", "ABD"));
  // A text that is a prefix of the other sorts first.
  EXPECT_TRUE(less("ab", "ABC"));
  EXPECT_FALSE(less("B", "a"));
  // Texts that differ in case alone are equivalent, so an ordered container using this comparison
  // treats them as one key.
  EXPECT_FALSE(less("ABC", "abc"));
  // Bytes compare as signed values, so non-ASCII bytes sort before ASCII.
  EXPECT_TRUE(less("\xc3", "a"));
}

TEST(StringUtil, StripAndCleanUp)
{
  EXPECT_EQ(Common::StripWhitespace(" \tx \r\n"), "x");
  EXPECT_EQ(Common::StripWhitespace("\r\n"), "");
  EXPECT_EQ(Common::StripSpaces(" \tx "), "\tx");
  // A lone quote is removed, but an opening quote with text after it stays unless a closing one
  // matches it.
  EXPECT_EQ(Common::StripQuotes("\""), "");
  EXPECT_EQ(Common::StripQuotes("\"a\""), "a");
  EXPECT_EQ(Common::StripQuotes("\"a"), "\"a");

  // The explicit length of 9 carries the text past the NUL; without it the constructor would stop
  // there.
  std::string text("a/b/\0tail", 9);
  Common::TruncateAtNul(&text);
  EXPECT_EQ(text, "a/b/");
  Common::RemoveTrailingChar(&text, '/');
  // The text now ends in "b", so this second call must change nothing.
  Common::RemoveTrailingChar(&text, '/');
  EXPECT_EQ(text, "a/b");

  std::string lines = "a\r\nb\\c";
  Common::ReplaceLineBreaksWithSpaces(&lines);
  // CR and LF become one blank each, so the length stays the same.
  EXPECT_EQ(lines, "a  b\\c");
  EXPECT_EQ(Common::ToForwardSlashes("C:\\x\\y"), "C:/x/y");
}

TEST(StringUtil, ReplaceAllNeverRescansInsertedText)
{
  // The search resumes behind the inserted text; starting over on it would find a new "a" each
  // time and never end.
  EXPECT_EQ(Common::ReplaceAll("aaa", "a", "aa"), "aaaaaa");
  EXPECT_EQ(Common::ReplaceAll("a.b.c", ".", ""), "abc");
  EXPECT_EQ(Common::ReplaceAll("xyx", "x", "x"), "xyx");
  // An empty search text would match at each position, so it leaves the input as it is.
  EXPECT_EQ(Common::ReplaceAll("abc", "", "-"), "abc");
}

TEST(StringUtil, SplitStringKeepsInnerEmptyFields)
{
  // A separator closes a field and does not open another at the end: "a," has one field and ","
  // one empty field, while "" has none.
  const struct
  {
    const char* input;
    std::vector<std::string> expected;
  } cases[] = {
      {"", {}},    {"a,,b", {"a", "", "b"}}, {"a,", {"a"}}, {",a", {"", "a"}},
      {",", {""}}, {"abc", {"abc"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Common::SplitString(c.input, ','), c.expected) << c.input;
}

TEST(StringUtil, TryParseBoolAcceptsNumbersAndWords)
{
  const struct
  {
    const char* text;
    std::optional<bool> expected;
  } cases[] = {
      {"1", true},         {"1.0", true},           {"1,0", true},
      {"TRUE", true},      {"True", true},          {" 1", true},
      {"0", false},        {"false", false},        {"0.0", false},
      {"2", std::nullopt}, {"yes", std::nullopt},   {"1 ", std::nullopt},
      {"", std::nullopt},  {"truex", std::nullopt},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.text);
    // Starts as the opposite of the expected value, so a parse that succeeds without writing is
    // noticed. For refused text it starts true and has to stay so.
    bool value = !c.expected.value_or(false);
    const bool sentinel = value;
    EXPECT_EQ(Common::TryParseBool(c.text, &value), c.expected.has_value());
    EXPECT_EQ(value, c.expected.value_or(sentinel));
  }
}

TEST(StringUtil, SettingValueTexts)
{
  EXPECT_EQ(Common::BoolToString(true), "True");
  EXPECT_EQ(Common::BoolToString(false), "False");
  // Written as a subtraction because 2147483648 does not fit an int.
  EXPECT_EQ(Common::IntToString(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(Common::U32ToHexString(255), "0x000000ff");
  EXPECT_EQ(Common::U64ToHexString(0xABCDEF0123ull), "0x000000abcdef0123");
  EXPECT_EQ(Common::FloatToString(1.0f), "1.0");
  EXPECT_EQ(Common::FloatToString(0.1f), "0.1");
  EXPECT_EQ(Common::DoubleToString(2.5), "2.5");
  // The text needs enough digits to give back exactly the same float, although 0.1f must still
  // print as plain "0.1".
  EXPECT_EQ(std::stof(Common::FloatToString(1.0f / 3.0f)), 1.0f / 3.0f);
}

TEST(StringUtil, StringFromPrintfFormatsLongText)
{
  EXPECT_EQ(Common::StringFromPrintf("%d-%s-%.2f", 42, "x", 1.5), "42-x-1.50");
  const std::string long_arg(5000, 'q');
  EXPECT_EQ(Common::StringFromPrintf("<%s>", long_arg.c_str()), "<" + long_arg + ">");
}

TEST(StringUtil, HexOutput)
{
  const u8 three[] = {0x0a, 0xff, 0x10};
  // A blank follows each byte except where a line break takes its place, so the last byte keeps
  // one. A line length of 0 means no breaks.
  EXPECT_EQ(Common::BytesToHexString(three, 3, 2, true), "0a ff\n10 ");
  EXPECT_EQ(Common::BytesToHexString(three, 3, 2, false), "0aff\n10");
  EXPECT_EQ(Common::BytesToHexString(three, 3, 0, true), "0a ff 10 ");
  EXPECT_EQ(Common::BytesToHexDigits(three), "0aff10");

  // One byte more than a full row of 16, to force a second, short row.
  u8 bytes[17];
  for (u8 i = 0; i < 17; ++i)
    bytes[i] = static_cast<u8>('A' + i);
  bytes[1] = 0x7f;
  const std::string dump = Common::HexDump(bytes, sizeof(bytes));
  // 0x7F is not printable and shows as a dot. The short row is padded by three columns for each of
  // its 15 missing bytes, which keeps the text column aligned.
  EXPECT_EQ(dump, "000000: 41 7f 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50  A.CDEFGHIJKLMNOP\n"
                  "000010: 51 " +
                      std::string(15 * 3, ' ') + " Q\n");
  EXPECT_EQ(Common::HexDump(bytes, 0), "");
}

TEST(StringUtil, SplitPath)
{
  // The folder keeps its final separator, and a colon counts as one. The extension starts at the
  // last dot of the name alone, so the dot in "dir.d/" plays no part.
  const struct
  {
    const char* path;
    const char* folder;
    const char* name;
    const char* extension;
  } cases[] = {
      {"dir/sub/file.tar.gz", "dir/sub/", "file.tar", ".gz"},
      {"dir.d/file", "dir.d/", "file", ""},
      {"C:file", "C:", "file", ""},
      {"file.ini", "", "file", ".ini"},
      {"dir/", "dir/", "", ""},
      {"/.hidden", "/", "", ".hidden"},
  };
  for (const auto& c : cases)
  {
    // Parts that come out empty must be written as empty, not left at this value.
    std::string folder = "unset", name = "unset", extension = "unset";
    EXPECT_TRUE(Common::SplitPath(c.path, &folder, &name, &extension));
    EXPECT_EQ(folder, c.folder) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
    EXPECT_EQ(extension, c.extension) << c.path;
  }

  std::string untouched = "unset";
  EXPECT_FALSE(Common::SplitPath("", &untouched, &untouched, nullptr));
  EXPECT_EQ(untouched, "unset");
  EXPECT_TRUE(Common::SplitPath("a/b.c", nullptr, nullptr, nullptr));
  EXPECT_EQ(Common::PathToFileName("Logs/orvex.log"), "orvex.log");
}
TEST(StringUtil, TryParseByteTakesTheWholeTextUpTo255)
{
  // Base 0 picks the base from the prefix: 0x1f is hexadecimal, and 017 is octal, 8 + 7 = 15.
  // "256" is a valid number but exceeds a byte.
  const struct
  {
    const char* text;
    int base;
    std::optional<u8> value;
  } cases[] = {
      {"255", 10, 255},
      {"256", 10, std::nullopt},
      {"ff", 16, 255},
      {"12x", 10, std::nullopt},
      // The standard conversion takes leading blanks and a sign; the empty text reads as 0.
      {"", 10, 0},
      {" 7", 10, 7},
      {"+7", 10, 7},
      {"0x1f", 0, 0x1f},
      {"017", 0, 15},
      {"-1", 10, std::nullopt},
      {"99999999999999999999", 10, std::nullopt},
  };
  for (const auto& c : cases)
  {
    // 0xAA is no row's expected value, so a write on failure would show.
    u8 out = 0xAA;
    EXPECT_EQ(Common::TryParse<u8>(c.text, &out, c.base), c.value.has_value()) << c.text;
    EXPECT_EQ(out, c.value.value_or(0xAA)) << c.text;
  }
}
} // namespace
