#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "Common/Text/SettingsHandler.h"

using Common::SettingsHandler;

namespace
{
bool WrittenPartHasNoNul(const SettingsHandler::Buffer& bytes, size_t written)
{
  return std::find(bytes.begin(), bytes.begin() + written, u8{0}) == bytes.begin() + written;
}

size_t WrittenLength(const SettingsHandler::Buffer& bytes)
{
  size_t len = bytes.size();
  while (len > 0 && bytes[len - 1] == 0)
    --len;
  return len;
}
} // namespace

TEST(SettingsHandlerTest, BootLinesRoundTrip)
{
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"AREA", "EUR"}, {"MODEL", "RVL-001(EUR)"}, {"DVD", "0"},     {"MPCH", "0x7FFE"},
      {"CODE", "LEH"}, {"SERNO", "123456789"},    {"VIDEO", "PAL"}, {"GAME", "EU"}};
  SettingsHandler writer;
  for (const auto& [key, value] : lines)
    writer.AddSetting(key, value);

  const auto& bytes = writer.GetBytes();
  const size_t written = WrittenLength(bytes);
  EXPECT_GT(written, 80u);
  EXPECT_TRUE(WrittenPartHasNoNul(bytes, written));

  const std::string text = SettingsHandler::Decode(bytes);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  for (const auto& [key, value] : lines)
    EXPECT_EQ(SettingsHandler::GetValue(text, key), value) << key;
}

TEST(SettingsHandlerTest, EmptyFileDecodesToKeyStream)
{
  SettingsHandler writer;
  EXPECT_EQ(writer.GetBytes(), SettingsHandler::Buffer{});
  const std::string text = SettingsHandler::Decode(writer.GetBytes());
  EXPECT_LE(text.size(), 256u);
  EXPECT_EQ(u8(text[0]), SettingsHandler::INITIAL_SEED & 0xff);
}

TEST(SettingsHandlerTest, LinesThatWouldHoldNulAreShiftedBehindLineFeeds)
{
  // At offset 0 the key byte is the seed's low byte, so this line would scramble to a NUL.
  const std::string key(1, char(SettingsHandler::INITIAL_SEED & 0xff));
  SettingsHandler first;
  first.AddSetting(key, "1");
  EXPECT_NE(first.GetBytes()[0], 0);
  const std::string first_text = SettingsHandler::Decode(first.GetBytes());
  EXPECT_EQ(first_text[0], '\n');
  EXPECT_EQ(SettingsHandler::GetValue(first_text, key), "1");

  // Any bytes at all: the written part never holds a NUL and every value reads back.
  std::mt19937 rng(1234);
  for (int round = 0; round < 200; ++round)
  {
    SettingsHandler writer;
    std::vector<std::pair<std::string, std::string>> lines;
    for (int i = 0; i < 4; ++i)
    {
      std::string value;
      for (int j = 0; j < 6; ++j)
      {
        char c;
        do
          c = char(rng() & 0xff);
        while (c == '\n' || c == '\r' || c == 0);
        value += c;
      }
      lines.emplace_back("K" + std::to_string(i), value);
      writer.AddSetting(lines.back().first, value);
    }
    const auto& bytes = writer.GetBytes();
    ASSERT_TRUE(WrittenPartHasNoNul(bytes, WrittenLength(bytes))) << round;
    const std::string text = SettingsHandler::Decode(bytes);
    for (const auto& [k, v] : lines)
      EXPECT_EQ(SettingsHandler::GetValue(text, k), v) << round;
  }
}

TEST(SettingsHandlerTest, OverflowIsCutAtTheEnd)
{
  SettingsHandler writer;
  writer.WriteLine(std::string(300, 'A'));
  const auto full = writer.GetBytes();
  writer.AddSetting("LATE", "1");
  EXPECT_EQ(writer.GetBytes(), full);
  EXPECT_EQ(SettingsHandler::Decode(full), std::string(256, 'A'));
}

TEST(SettingsHandlerTest, GetValueLookup)
{
  struct Case
  {
    std::string text;
    std::string key;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"AREA=USA\nMODEL=RVL\n", "AREA", "USA"},
      {"AREA=USA\nMODEL=RVL\n", "MODEL", "RVL"},
      {"\n\nAREA=USA\n", "AREA", "USA"},
      {"XCODE=1\n", "CODE", ""},
      {"A=1\nXCODE=1\n", "CODE", ""},
      {"AREA=USA\n", "area", ""},
      {"AREA=USA\nGAME=US", "GAME", "U"},
      {"AREA=", "AREA", ""},
      {"AREA=USA\n", "VIDEO", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SettingsHandler::GetValue(c.text, c.key), c.expected) << c.text << " / " << c.key;
}

TEST(SettingsHandlerTest, SerialNumberIsNineDigits)
{
  EXPECT_EQ(SettingsHandler::FormatSerialNumber(12345), "000012345");
  EXPECT_EQ(SettingsHandler::FormatSerialNumber(1766300000), "766300000");
  const std::string serial = SettingsHandler::GenerateSerialNumber();
  EXPECT_EQ(serial.size(), 9u);
  EXPECT_TRUE(std::all_of(serial.begin(), serial.end(), ::isdigit));
}
