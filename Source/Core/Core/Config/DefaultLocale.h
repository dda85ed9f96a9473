#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/DiscEnums.h"

namespace Common
{
class Environment;
}

namespace Config
{
// Defaults taken from the host locale, each computed once per process.
u8 GetDefaultCountry();
DiscIO::Language GetDefaultLanguage();
DiscIO::Region GetDefaultRegion();

// The host's two-letter country code, or an empty text.
std::string GetSystemCountryCode();
// The host's preferred locales ("en-US", "zh-Hant-TW"), most preferred first; built once.
const std::vector<std::string>& GetPreferredLocaleList();
// The same list from an environment: LANGUAGE, then LC_ALL, LC_MESSAGES and LANG. The C and
// POSIX locales contribute nothing.
std::vector<std::string> LocalesFromEnvironment(const Common::Environment& environment);
// "en_US.UTF-8@euro" -> "en-US"; empty for the C and POSIX locales.
std::string PosixLocaleToTag(std::string_view posix_locale);

std::optional<std::string> CountryCodeFromLocale(std::string_view locale);
// The first code that a locale of the list carries; empty when none does.
std::string CountryCodeFromLocales(const std::vector<std::string>& locales);
// The console country of a two-letter code ("BQ", "CW" and "SX" count as "AN").
std::optional<u8> CountryFromCode(std::string code);
// The language of the first locale that names one; English when none does.
DiscIO::Language LanguageFromLocales(const std::vector<std::string>& locales);
std::optional<DiscIO::Language> LanguageFromLocale(std::string_view locale);
// The index of a two-letter code in the console country table.
std::optional<u8> CountryCodeToConsoleCountry(std::string_view code);
} // namespace Config
