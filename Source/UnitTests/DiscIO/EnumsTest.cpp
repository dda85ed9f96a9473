/*
 * Pins the conversions from country letters, country codes, system menu versions and language
 * numbers to the region, country and language enums. The letter and code checks are table driven:
 * a row holds the inputs and wanted results, and non-fatal expectations let the loop go on after a
 * bad row. The letter table sends the same inputs through two functions, so region and country are
 * checked together. The warning test reads a captured log to see which unknown letters are
 * reported.
 */
#include "DiscIO/Enums.h"

#include <gtest/gtest.h>

#include "TestSupport/Disc/DiscFixture.h"

using namespace DiscIO;

TEST(Enums, CountryLetters)
{
  struct Case
  {
    u8 letter;
    Platform platform;
    Region expected;
    // For a GameCube 'E' the revision matters: 0x30 turns an expected NTSC_U into NTSC_J and
    // Korea, while 0x2F leaves NTSC_U and USA. With no revision the expected region decides, and
    // on Wii 0x30 changes nothing.
    std::optional<u16> revision;
    Region region;
    Country country;
  };
  constexpr Platform GC = Platform::GameCubeDisc;
  constexpr Platform Wii = Platform::WiiDisc;
  const Case cases[] = {
      {'E', GC, Region::NTSC_U, 0x30, Region::NTSC_J, Country::Korea},
      {'E', GC, Region::NTSC_U, 0x2F, Region::NTSC_U, Country::USA},
      {'E', Wii, Region::NTSC_J, 0x30, Region::NTSC_U, Country::USA},
      {'E', GC, Region::NTSC_J, std::nullopt, Region::NTSC_J, Country::Korea},
      {'E', GC, Region::NTSC_U, std::nullopt, Region::NTSC_U, Country::USA},
      {'W', GC, Region::NTSC_J, 0, Region::NTSC_J, Country::Korea},
      {'W', GC, Region::PAL, 0, Region::PAL, Country::Korea},
      {'W', Wii, Region::PAL, 0, Region::PAL, Country::Europe},
      {'W', Wii, Region::NTSC_J, 0, Region::NTSC_J, Country::Taiwan},
      {'K', Wii, Region::NTSC_K, 0, Region::NTSC_K, Country::Korea},
      {'K', GC, Region::NTSC_J, 0, Region::NTSC_J, Country::Korea},
      {'X', Wii, Region::NTSC_U, 0, Region::NTSC_U, Country::USA},
      {'X', Wii, Region::PAL, 0, Region::PAL, Country::Europe},
      {'N', GC, Region::NTSC_U, 0, Region::NTSC_U, Country::USA},
      {'U', GC, Region::PAL, 0, Region::PAL, Country::Australia},
      {'A', GC, Region::PAL, 0, Region::Unknown, Country::World},
      {2, GC, Region::PAL, 0, Region::PAL, Country::Unknown},
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ(CountryLetterToRegion(c.letter, c.platform, c.expected, c.revision), c.region)
        << c.letter;
    EXPECT_EQ(CountryLetterToCountry(c.letter, c.platform, c.expected, c.revision), c.country)
        << c.letter;
  }
}

TEST(Enums, UnknownLettersWarnOnlyFromA)
{
  DiscTest::DiscLogCapture log;
  EXPECT_EQ(CountryLetterToCountry(0x40, Platform::GameCubeDisc, Region::NTSC_U, 0),
            Country::Unknown);
  EXPECT_EQ(log.Take().find("Unknown Country Code!"), std::string::npos);
  // 0x40 above is the value just before 'A' and stays silent. 'C' is a letter without a country,
  // and '[' is 0x5B, just past 'Z', so the warning does not stop at the end of the alphabet.
  for (const u8 letter : {u8{'C'}, u8{'['}})
  {
    EXPECT_EQ(CountryLetterToCountry(letter, Platform::GameCubeDisc, Region::NTSC_U, 0),
              Country::Unknown);
    EXPECT_NE(log.Take().find(std::string("Unknown Country Code! ") + char(letter)),
              std::string::npos);
  }
}

TEST(Enums, CodesVersionsAndLanguages)
{
  // Neighbouring codes pin the edges: 135 and 137 are NTSC_J around the NTSC_K code 136, and
  // NTSC_J gives way to NTSC_U between 167 and 168.
  const std::pair<u8, Region> codes[] = {
      {0, Region::Unknown},  {1, Region::NTSC_J},   {8, Region::NTSC_U},   {64, Region::PAL},
      {135, Region::NTSC_J}, {136, Region::NTSC_K}, {137, Region::NTSC_J}, {167, Region::NTSC_J},
      {168, Region::NTSC_U}, {192, Region::Unknown}};
  for (const auto& [code, region] : codes)
    EXPECT_EQ(CountryCodeToRegion(code), region) << int(code);

  EXPECT_EQ(GetSysMenuRegion(0x1A6), Region::NTSC_K);
  EXPECT_EQ(GetSysMenuRegion(0x1A3), Region::Unknown);
  EXPECT_EQ(GetSysMenuRegion(0x1A2), Region::PAL);
  EXPECT_EQ(TypicalCountryForRegion(Region::NTSC_K), Country::Korea);
  EXPECT_EQ(TypicalCountryForRegion(Region::Unknown), Country::Unknown);

  EXPECT_EQ(FromGameCubeLanguage(0), Language::English);
  EXPECT_EQ(FromGameCubeLanguage(5), Language::Dutch);
  EXPECT_EQ(FromGameCubeLanguage(6), Language::Unknown);
  EXPECT_EQ(ToGameCubeLanguage(Language::Dutch), 5u);
  // Japanese and Korean fall back to 0, which is also English, so converting to a number and back
  // does not preserve them.
  EXPECT_EQ(ToGameCubeLanguage(Language::Japanese), 0u);
  EXPECT_EQ(ToGameCubeLanguage(Language::Korean), 0u);

  EXPECT_TRUE(IsDisc(Platform::WiiDisc));
  EXPECT_FALSE(IsDisc(Platform::WiiWAD));
  EXPECT_TRUE(IsGameCubePlatform(Platform::ExecutableFile));
  EXPECT_FALSE(IsGameCubePlatform(Platform::WiiDisc));
}
