/*
 * Declares stateless conversions from platforms, disc country letters, title versions and GameCube
 * language numbers to the shared region, country and language enumerations; the letter lookups
 * also take the platform, an expected region and an optional revision to settle ambiguous letters.
 */
#pragma once

#include <optional>

#include "Common/CommonTypes.h"
#include "Common/DiscEnums.h"

namespace DiscIO
{
bool IsDisc(Platform volume_type);
bool IsGameCubePlatform(Platform volume_type);

Region CountryLetterToRegion(u8 country_code, Platform platform, Region expected_region,
                             std::optional<u16> revision);
Country CountryLetterToCountry(u8 country_code, Platform platform, Region expected_region,
                               std::optional<u16> revision);
Country TypicalCountryForRegion(Region region);
Region GetSysMenuRegion(u16 title_version);

Language FromGameCubeLanguage(u32 language);
u32 ToGameCubeLanguage(Language language);
} // namespace DiscIO
