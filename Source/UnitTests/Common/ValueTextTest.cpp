/*
 * Checks how setting values are turned into text by Config::ValueToString and read back by
 * Config::TryParseValue. Tables of accepted and refused texts cover each kind of value, and the
 * last test sends written values through the parser again to show that nothing is lost.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Common/Config/ValueText.h"

namespace
{
// Turns the success flag and output argument into one optional, so a refused text cannot be
// mistaken for a parsed zero or false.
template <typename T> std::optional<T> Parse(const std::string& text)
{
  T value{};
  if (!Config::TryParseValue(text, value))
    return std::nullopt;
  return value;
}

enum class Unsigned32 : u32
{
  // Above the largest int, so it survives only if the unsigned underlying type is used.
  Big = 0xFFFFFFF0,
};

enum class Small : u8
{
  // 258 is 0x102, and its low eight bits are 2. A parser that merely narrowed the number would
  // return this enumerator for "258".
  Two = 2,
};
} // namespace

TEST(ValueText, ParsesBooleans)
{
  const struct
  {
    const char* text;
    std::optional<bool> expected;
  } cases[] = {
      {"1", true},    {"0", false},     {"1.0", true},    {"1,0", true}, {"TRUE", true},
      {"True", true}, {"false", false}, {"FaLsE", false}, {"yes", {}},   {"2", {}},
      {"1 ", {}},     {"", {}},         {"truex", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Parse<bool>(c.text), c.expected) << '"' << c.text << '"';
}

TEST(ValueText, ParsesIntegersWithBasePrefixesAndRanges)
{
  const struct
  {
    const char* text;
    // A leading 0 means octal, so "010" is 8. "4294967296" is 2^32 and must be refused, not
    // wrapped to 0.
    std::optional<int> expected;
  } int_cases[] = {
      {"0x10", 16},       {"010", 8},
      {"-5", -5},         {"2147483647", 2147483647},
      {"12abc", {}},      {"4294967296", {}},
      {"2147483648", {}}, {"", {}},
      {"  ", {}},         {"-2147483648", -2147483647 - 1},
  };
  for (const auto& c : int_cases)
    EXPECT_EQ(Parse<int>(c.text), c.expected) << '"' << c.text << '"';

  const struct
  {
    const char* text;
    // Negative text is refused even where wrapping would give a small number: -4294967295 modulo
    // 2^32 is 1.
    std::optional<u32> expected;
  } u32_cases[] = {
      {"0xffffffff", 0xFFFFFFFFu}, {"0x0000002a", 42u}, {"7", 7u},  {"-1", {}},
      {"-4294967295", {}},         {"0x100000000", {}}, {"0x", {}}, {"", {}},
  };
  for (const auto& c : u32_cases)
    EXPECT_EQ(Parse<u32>(c.text), c.expected) << '"' << c.text << '"';

  EXPECT_EQ(Parse<u16>("65535"), u16{65535});
  EXPECT_EQ(Parse<u16>("65536"), std::nullopt);
}

TEST(ValueText, ParsesFloatsInTheClassicLocale)
{
  EXPECT_EQ(Parse<float>("1,5"), 1.5f);
  EXPECT_EQ(Parse<float>("-0.25"), -0.25f);
  EXPECT_EQ(Parse<float>("1."), 1.0f);
  EXPECT_EQ(Parse<float>("1.5x"), std::nullopt);
  EXPECT_EQ(Parse<float>("1.5 "), std::nullopt);
  EXPECT_EQ(Parse<float>(""), std::nullopt);
}

TEST(ValueText, WritesTheStoredFormsAndReadsThemBack)
{
  EXPECT_EQ(Config::ValueToString(true), "True");
  EXPECT_EQ(Config::ValueToString(false), "False");
  EXPECT_EQ(Config::ValueToString(-12), "-12");
  // u32 and u64 are written as hexadecimal padded to their full width, 8 and 16 digits, while u16
  // stays decimal.
  EXPECT_EQ(Config::ValueToString(u32{42}), "0x0000002a");
  EXPECT_EQ(Config::ValueToString(u16{6226}), "6226");
  EXPECT_EQ(Config::ValueToString(u64{0x1234}), "0x0000000000001234");
  EXPECT_EQ(Config::ValueToString(0.5), "0.5");
  EXPECT_EQ(Config::ValueToString(1.0f), "1.0");
  EXPECT_EQ(Config::ValueToString(Unsigned32::Big), "0xfffffff0");
  EXPECT_EQ(Config::ValueToString(Small::Two), "2");

  // The comparison is exact, so the text must carry enough digits to restore the same float.
  for (const float f : {0.1f, 1.0f, -3.5e-7f, 123456.789f, 3.4e38f})
    EXPECT_EQ(Parse<float>(Config::ValueToString(f)), f) << Config::ValueToString(f);
  for (const int i : {0, -1, 2147483647, -2147483647 - 1})
    EXPECT_EQ(Parse<int>(Config::ValueToString(i)), i);
  EXPECT_EQ(Parse<Unsigned32>("0xfffffff0"), Unsigned32::Big);
  EXPECT_EQ(Parse<Small>("2"), Small::Two);
  // A number the enumeration's own type cannot hold is not one of its values.
  EXPECT_EQ(Parse<Small>("258"), std::nullopt);
}
