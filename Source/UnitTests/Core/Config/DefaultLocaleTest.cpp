/*
 * Checks how locale names become a language, a country code and a country number, first step by
 * step on literal input. Environment variables are then fed through the whole chain: variables to
 * locale tags, tags to a country code, the code to a number. The last test sets a real variable to
 * show that the process-wide default does not follow later changes.
 */
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Host/Environment.h"
#include "Core/Config/DefaultLocale.h"

using namespace Config;

TEST(DefaultLocaleTest, LanguageFromLocale)
{
  // A script subtag outranks the country, so zh-Hans-HK is Simplified. Without a script, CN and SG
  // give Simplified, while bare zh gives Traditional.
  const std::pair<const char*, std::optional<DiscIO::Language>> cases[] = {
      {"ja-JP", DiscIO::Language::Japanese},
      {"en", DiscIO::Language::English},
      {"nl-BE", DiscIO::Language::Dutch},
      {"ko-KR", DiscIO::Language::Korean},
      {"zh-Hant-TW", DiscIO::Language::TraditionalChinese},
      {"zh-Hans-HK", DiscIO::Language::SimplifiedChinese},
      {"zh-CN", DiscIO::Language::SimplifiedChinese},
      {"zh-SG", DiscIO::Language::SimplifiedChinese},
      {"zh", DiscIO::Language::TraditionalChinese},
      {"pt-BR", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [locale, language] : cases)
    EXPECT_EQ(LanguageFromLocale(locale), language) << locale;

  // The first locale with a known language wins: pt-BR gives none, so de-AT decides.
  EXPECT_EQ(LanguageFromLocales({"pt-BR", "de-AT"}), DiscIO::Language::German);
  EXPECT_EQ(LanguageFromLocales({}), DiscIO::Language::English);
}

TEST(DefaultLocaleTest, CountryFromLocaleAndCode)
{
  EXPECT_EQ(CountryCodeFromLocale("en-US"), "US");
  EXPECT_EQ(CountryCodeFromLocale("zh-Hant-TW"), "TW");
  EXPECT_EQ(CountryCodeFromLocale("en"), std::nullopt);
  // The country subtag is matched by case, so lower-case us yields no code.
  EXPECT_EQ(CountryCodeFromLocale("en-us"), std::nullopt);
  EXPECT_EQ(CountryCodeFromLocales({"en", "fr-CA"}), "CA");

  // SX, BQ and CW share the number of AN, 38.
  const std::pair<const char*, std::optional<u8>> cases[] = {
      {"JP", 1},
      {"AI", 8},
      {"US", 49},
      {"VE", 52},
      {"AL", 64},
      {"CH", 108},
      {"GB", 110},
      {"SO", 121},
      {"TW", 128},
      {"KR", 136},
      {"MO", 145},
      {"MY", 156},
      {"CN", 160},
      {"JO", 177},
      {"SX", 38},
      {"BQ", 38},
      {"CW", 38},
      {"AN", 38},
      {"XX", std::nullopt},
      {"--", std::nullopt},
      {"USA", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [code, country] : cases)
    EXPECT_EQ(CountryFromCode(code), country) << code;
}

TEST(DefaultLocaleTest, PosixLocaleNames)
{
  EXPECT_EQ(PosixLocaleToTag("en_US.UTF-8"), "en-US");
  EXPECT_EQ(PosixLocaleToTag("de_DE@euro"), "de-DE");
  EXPECT_EQ(PosixLocaleToTag("C.UTF-8"), "");
  EXPECT_EQ(PosixLocaleToTag("POSIX"), "");
}

// The host locale comes from the environment.
TEST(DefaultLocaleTest, EnvironmentLocales)
{
  const std::vector<std::string> english = LocalesFromEnvironment({{"LANG", "en_US.UTF-8"}});
  EXPECT_EQ(english, std::vector<std::string>{"en-US"});
  EXPECT_EQ(CountryFromCode(CountryCodeFromLocales(english)), 49);
  EXPECT_EQ(LanguageFromLocales(english), DiscIO::Language::English);

  // LC_ALL outranks the other variables, and C names no locale, so LANGUAGE and LANG are both
  // ignored.
  const std::vector<std::string> c_locale =
      LocalesFromEnvironment({{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fr_CA:en"}, {"LC_ALL", "C"}});
  EXPECT_TRUE(c_locale.empty());
  EXPECT_EQ(CountryFromCode(CountryCodeFromLocales(c_locale)), std::nullopt);
  EXPECT_EQ(LanguageFromLocales(c_locale), DiscIO::Language::English);

  // LANGUAGE is a colon-separated list whose entries go ahead of the one from LANG.
  EXPECT_EQ(LocalesFromEnvironment({{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fr_CA:en"}}),
            (std::vector<std::string>{"fr-CA", "en", "en-US"}));
  // An empty LC_ALL gives way to LC_MESSAGES.
  EXPECT_EQ(LocalesFromEnvironment(
                {{"LC_ALL", ""}, {"LC_MESSAGES", "de_DE@euro"}, {"LANG", "en_US.UTF-8"}}),
            std::vector<std::string>{"de-DE"});
}

TEST(DefaultLocaleTest, DefaultsAreFixedForTheProcess)
{
  // This read must come before setenv, because the check compares the values from before and after
  // the change.
  const u8 country = GetDefaultCountry();
  setenv("LC_ALL", "ja_JP.UTF-8", 1);
  EXPECT_EQ(GetDefaultCountry(), country);
  EXPECT_NE(GetDefaultRegion(), DiscIO::Region::Unknown);
}
