/*
 * Derives the default console country, language and region from the process environment.
 * LocalesFromEnvironment turns the POSIX variables into an ordered list of tags such as "de-DE",
 * and the country and language are then each searched for in that list, best preference first. The
 * region follows from the country. The list and the three defaults are computed on first use and
 * kept in function-local statics, so later changes to the environment have no effect.
 */
#include "Core/Config/DefaultLocale.h"

#include <array>

#include "Common/Assert.h"
#include "Common/Host/Environment.h"
#include "Common/Text/StringUtil.h"

namespace Config
{
namespace
{
// The console's own country numbering; "--" marks an unassigned index.
// clang-format off
constexpr std::array<const char*, 178> kCountries{
    "--", "JP", "--", "--", "--", "--", "--", "--",  // 0-7
    "AI", "AG", "AR", "AW", "BS", "BB", "BZ", "BO",  // 8-15
    "BR", "VG", "CA", "KY", "CL", "CO", "CR", "DM",  // 16-23
    "DO", "EC", "SV", "GF", "GD", "GP", "GT", "GY",  // 24-31
    "HT", "HN", "JM", "MQ", "MX", "MS", "AN", "NI",  // 32-39
    "PA", "PY", "PE", "KN", "LC", "VC", "SR", "TT",  // 40-47
    "TC", "US", "UY", "VI", "VE", "--", "--", "--",  // 48-55
    "--", "--", "--", "--", "--", "--", "--", "--",  // 56-63
    "AL", "AU", "AT", "BE", "BA", "BW", "BG", "HR",  // 64-71
    "CY", "CZ", "DK", "EE", "FI", "FR", "DE", "GR",  // 72-79
    "HU", "IS", "IE", "IT", "LV", "LS", "LI", "LT",  // 80-87
    "LU", "MK", "MT", "ME", "MZ", "NA", "NL", "NZ",  // 88-95
    "NO", "PL", "PT", "RO", "RU", "RS", "SK", "SI",  // 96-103
    "ZA", "ES", "SZ", "SE", "CH", "TR", "GB", "ZM",  // 104-111
    "ZW", "AZ", "MR", "ML", "NE", "TD", "SD", "ER",  // 112-119
    "DJ", "SO", "--", "--", "--", "--", "--", "--",  // 120-127
    "TW", "--", "--", "--", "--", "--", "--", "--",  // 128-135
    "KR", "--", "--", "--", "--", "--", "--", "--",  // 136-143
    "HK", "MO", "--", "--", "--", "--", "--", "--",  // 144-151
    "ID", "SG", "TH", "PH", "MY", "--", "--", "--",  // 152-159
    "CN", "--", "--", "--", "--", "--", "--", "--",  // 160-167
    "AE", "IN", "EG", "OM", "QA", "KW", "SA", "SY",  // 168-175
    "BH", "JO",                                      // 176-177
};
// clang-format on

constexpr u8 kCountrySwitzerland = 108;

bool IsUpperLetter(char c)
{
  return c >= 'A' && c <= 'Z';
}

DiscIO::Region ComputeDefaultRegion()
{
  const DiscIO::Region region = DiscIO::CountryCodeToRegion(GetDefaultCountry());
  // Both the table's countries and the Swiss fallback can arrive here, so each of them needs a
  // known region.
  ASSERT(region != DiscIO::Region::Unknown);
  return region;
}
} // namespace

// The three codes are for parts of the former Netherlands Antilles, which the console's table
// still lists as AN, index 38.
std::optional<u8> CountryFromCode(std::string code)
{
  if (code == "BQ" || code == "CW" || code == "SX")
    code = "AN";
  return CountryCodeToConsoleCountry(code);
}

// A locale without a country is passed over rather than ending the search: "en" followed by
// "de-DE" gives "DE". With no country at all the result is empty.
std::string CountryCodeFromLocales(const std::vector<std::string>& locales)
{
  for (const std::string& locale : locales)
  {
    if (std::optional<std::string> code = CountryCodeFromLocale(locale))
      return *code;
  }
  return {};
}

// Searched separately from the country, so the two can come from different entries: "en" followed
// by "de-DE" gives English along with Germany.
DiscIO::Language LanguageFromLocales(const std::vector<std::string>& locales)
{
  for (const std::string& locale : locales)
  {
    if (const std::optional<DiscIO::Language> language = LanguageFromLocale(locale))
      return *language;
  }
  return DiscIO::Language::English;
}

u8 GetDefaultCountry()
{
  // An empty code or one missing from the table gives no value and falls back to Switzerland.
  static const u8 country = CountryFromCode(GetSystemCountryCode()).value_or(kCountrySwitzerland);
  return country;
}

DiscIO::Language GetDefaultLanguage()
{
  static const DiscIO::Language language = LanguageFromLocales(GetPreferredLocaleList());
  return language;
}

DiscIO::Region GetDefaultRegion()
{
  static const DiscIO::Region region = ComputeDefaultRegion();
  return region;
}

std::string GetSystemCountryCode()
{
  return CountryCodeFromLocales(GetPreferredLocaleList());
}

const std::vector<std::string>& GetPreferredLocaleList()
{
  // The setting definitions ask for it while they are built, before any main runs: the first
  // call is this program's start-up as far as the locale goes.
  static const std::vector<std::string> locales =
      LocalesFromEnvironment(Common::Environment::FromProcess());
  return locales;
}

std::string PosixLocaleToTag(std::string_view posix_locale)
{
  // Cuts off the encoding and modifier: "de_DE.UTF-8" becomes "de-DE". "C.UTF-8" is cut to "C" and
  // so gives an empty tag. If neither mark occurs, end is npos and the whole name is kept.
  const size_t end = posix_locale.find_first_of(".@");
  std::string tag(posix_locale.substr(0, end));
  if (tag == "C" || tag == "POSIX")
    return {};
  for (char& c : tag)
  {
    if (c == '_')
      c = '-';
  }
  return tag;
}

std::vector<std::string> LocalesFromEnvironment(const Common::Environment& environment)
{
  std::vector<std::string> locales;
  const auto add = [&locales](std::string_view posix_locale)
  {
    std::string tag = PosixLocaleToTag(posix_locale);
    if (!tag.empty())
      locales.push_back(std::move(tag));
  };
  // LANGUAGE is a colon-separated priority list, honoured only with a real locale selected.
  const char* const lc_all = environment.Get("LC_ALL");
  const char* const lc_messages = environment.Get("LC_MESSAGES");
  const char* const lang = environment.Get("LANG");
  // Follows the POSIX precedence, with a variable that is set but empty treated as unset.
  const char* const selected = lc_all && *lc_all             ? lc_all
                               : lc_messages && *lc_messages ? lc_messages
                               : lang && *lang               ? lang
                                                             : nullptr;
  // With LANG=C the list stays empty even if LANGUAGE is set, and the defaults become Switzerland
  // and English.
  if (!selected || PosixLocaleToTag(selected).empty())
    return locales;
  if (const char* const language = environment.Get("LANGUAGE"); language && *language)
  {
    for (const std::string& entry : Common::SplitString(language, ':'))
      add(entry);
  }
  // Comes last, as the fallback after LANGUAGE: "fr:de" with LANG=en_US.UTF-8 gives fr, de, en-US.
  add(selected);
  return locales;
}

std::optional<std::string> CountryCodeFromLocale(std::string_view locale)
{
  for (const std::string& part : Common::SplitString(std::string(locale), '-'))
  {
    // Testing for two capitals skips both the language and a script part, so "zh-Hant-TW" gives
    // "TW".
    if (part.size() == 2 && IsUpperLetter(part[0]) && IsUpperLetter(part[1]))
      return part;
  }
  return std::nullopt;
}

std::optional<DiscIO::Language> LanguageFromLocale(std::string_view locale)
{
  const std::vector<std::string> parts = Common::SplitString(std::string(locale), '-');
  if (parts.empty() || parts[0].empty())
    return std::nullopt;

  const auto has_part = [&parts](std::string_view wanted)
  {
    for (const std::string& part : parts)
    {
      if (part == wanted)
        return true;
    }
    return false;
  };
  // The script decides before the country does: "zh-Hans-TW" is Simplified. With neither a script
  // nor CN or SG, as in plain "zh", the answer is Traditional.
  if (parts[0] == "zh")
  {
    if (has_part("Hans"))
      return DiscIO::Language::SimplifiedChinese;
    if (has_part("Hant"))
      return DiscIO::Language::TraditionalChinese;
    if (has_part("CN") || has_part("SG"))
      return DiscIO::Language::SimplifiedChinese;
    return DiscIO::Language::TraditionalChinese;
  }

  // The position is cast straight to DiscIO::Language, so the order has to follow that enum. "zh"
  // appears twice to keep "ko" at index 9; neither entry is reached, as Chinese has returned
  // above.
  static constexpr std::array<std::string_view, 10> codes{"ja", "en", "de", "fr", "es",
                                                          "it", "nl", "zh", "zh", "ko"};
  for (size_t i = 0; i < codes.size(); ++i)
  {
    if (parts[0] == codes[i])
      return static_cast<DiscIO::Language>(i);
  }
  return std::nullopt;
}

std::optional<u8> CountryCodeToConsoleCountry(std::string_view code)
{
  // Besides rejecting malformed codes, this keeps "--" from matching the table's unassigned
  // entries.
  if (code.size() != 2 || !IsUpperLetter(code[0]) || !IsUpperLetter(code[1]))
    return std::nullopt;
  for (size_t i = 0; i < kCountries.size(); ++i)
  {
    if (code == kCountries[i])
      return static_cast<u8>(i);
  }
  return std::nullopt;
}
} // namespace Config
