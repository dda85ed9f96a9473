#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Config/DefaultLocale.h"

using namespace Config;

TEST(DefaultLocaleTest, LanguageFromLocale)
{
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

  EXPECT_EQ(LanguageFromLocales({"pt-BR", "de-AT"}), DiscIO::Language::German);
  EXPECT_EQ(LanguageFromLocales({}), DiscIO::Language::English);
}

TEST(DefaultLocaleTest, CountryFromLocaleAndCode)
{
  EXPECT_EQ(CountryCodeFromLocale("en-US"), "US");
  EXPECT_EQ(CountryCodeFromLocale("zh-Hant-TW"), "TW");
  EXPECT_EQ(CountryCodeFromLocale("en"), std::nullopt);
  EXPECT_EQ(CountryCodeFromLocale("en-us"), std::nullopt);
  EXPECT_EQ(CountryCodeFromLocales({"en", "fr-CA"}), "CA");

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
  unsetenv("LANGUAGE");
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");

  setenv("LANG", "en_US.UTF-8", 1);
  const std::vector<std::string> english = LocalesFromEnvironment();
  EXPECT_EQ(english, std::vector<std::string>{"en-US"});
  EXPECT_EQ(CountryFromCode(CountryCodeFromLocales(english)), 49);
  EXPECT_EQ(LanguageFromLocales(english), DiscIO::Language::English);

  setenv("LANGUAGE", "fr_CA:en", 1);
  setenv("LC_ALL", "C", 1);
  const std::vector<std::string> c_locale = LocalesFromEnvironment();
  EXPECT_TRUE(c_locale.empty());
  EXPECT_EQ(CountryFromCode(CountryCodeFromLocales(c_locale)), std::nullopt);
  EXPECT_EQ(LanguageFromLocales(c_locale), DiscIO::Language::English);

  unsetenv("LC_ALL");
  EXPECT_EQ(LocalesFromEnvironment(), (std::vector<std::string>{"fr-CA", "en", "en-US"}));
}

TEST(DefaultLocaleTest, DefaultsAreFixedForTheProcess)
{
  const u8 country = GetDefaultCountry();
  setenv("LC_ALL", "ja_JP.UTF-8", 1);
  EXPECT_EQ(GetDefaultCountry(), country);
  EXPECT_NE(GetDefaultRegion(), DiscIO::Region::Unknown);
}
