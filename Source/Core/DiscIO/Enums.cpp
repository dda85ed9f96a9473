/*
 * Maps disc country letters, title versions and language numbers to regions, countries and
 * languages. The functions are stateless, and the two letter lookups share one test for the
 * ambiguous letter 'E', so that region and country agree on it. Values without a mapping give
 * Unknown, except in ToGameCubeLanguage, which falls back to 0.
 */
#include "DiscIO/Enums.h"

#include "Common/Logging/Log.h"

namespace DiscIO
{
namespace
{
// Korean GameCube discs reuse the letter 'E'; they are told apart by revision or region.
bool IsKoreanGameCubeDisc(Platform platform, Region expected_region, std::optional<u16> revision)
{
  if (platform != Platform::GameCubeDisc)
    return false;
  // A known revision decides alone: 0x30 is taken as Korean and 0x2F is not, whatever region is
  // expected. The expected region counts only when there is no revision.
  return revision ? *revision >= 0x30 : expected_region == Region::NTSC_J;
}
} // namespace

bool IsDisc(Platform volume_type)
{
  // This depends on the order of the Platform enumerators: those before WiiWAD count as discs.
  return static_cast<u32>(volume_type) < static_cast<u32>(Platform::WiiWAD);
}

bool IsGameCubePlatform(Platform volume_type)
{
  return volume_type == Platform::GameCubeDisc || volume_type == Platform::Triforce ||
         volume_type == Platform::ExecutableFile;
}

Region CountryLetterToRegion(u8 country_code, Platform platform, Region expected_region,
                             std::optional<u16> revision)
{
  switch (country_code)
  {
  case '\2':
    // This code carries no region of its own, so the caller's expectation is passed through.
    return expected_region;
  case 'B':
  case 'N':
    return Region::NTSC_U;
  case 'D':
  case 'F':
  case 'H':
  case 'I':
  case 'L':
  case 'M':
  case 'P':
  case 'R':
  case 'S':
  case 'U':
  case 'V':
    return Region::PAL;
  case 'E':
    return IsKoreanGameCubeDisc(platform, expected_region, revision) ? Region::NTSC_J
                                                                     : Region::NTSC_U;
  case 'J':
    return Region::NTSC_J;
  case 'K':
  case 'Q':
  case 'T':
    // Korean GameCube discs are grouped with NTSC_J, as in the 'E' case above; other platforms
    // have a separate Korean region.
    return platform == Platform::GameCubeDisc ? Region::NTSC_J : Region::NTSC_K;
  case 'W':
    return expected_region == Region::PAL ? Region::PAL : Region::NTSC_J;
  case 'X':
  case 'Y':
  case 'Z':
    // These letters serve two regions, so the expected one decides, with PAL as the answer for
    // anything but NTSC_U.
    return expected_region == Region::NTSC_U ? Region::NTSC_U : Region::PAL;
  default:
    return Region::Unknown;
  }
}

Country CountryLetterToCountry(u8 country_code, Platform platform, Region expected_region,
                               std::optional<u16> revision)
{
  switch (country_code)
  {
  case 'A':
    return Country::World;
  case 'B':
  case 'N':
    return Country::USA;
  case 'D':
    return Country::Germany;
  case 'E':
    return IsKoreanGameCubeDisc(platform, expected_region, revision) ? Country::Korea
                                                                     : Country::USA;
  case 'F':
    return Country::France;
  case 'H':
    return Country::Netherlands;
  case 'I':
    return Country::Italy;
  case 'J':
    return Country::Japan;
  case 'K':
  case 'Q':
  case 'T':
    return Country::Korea;
  case 'L':
  case 'M':
  case 'P':
  case 'V':
    return Country::Europe;
  case 'R':
    return Country::Russia;
  case 'S':
    return Country::Spain;
  case 'U':
    return Country::Australia;
  case 'W':
    if (platform == Platform::GameCubeDisc)
      return Country::Korea;
    return expected_region == Region::PAL ? Country::Europe : Country::Taiwan;
  case 'X':
  case 'Y':
  case 'Z':
    return expected_region == Region::NTSC_U ? Country::USA : Country::Europe;
  default:
    // Codes below 'A', such as '\2', give Unknown without a log line.
    if (country_code >= 'A')
      WARN_LOG_FMT(DIO, "Unknown Country Code! {}", static_cast<char>(country_code));
    return Country::Unknown;
  }
}

Country TypicalCountryForRegion(Region region)
{
  switch (region)
  {
  case Region::NTSC_J:
    return Country::Japan;
  case Region::NTSC_U:
    return Country::USA;
  case Region::PAL:
    return Country::Europe;
  case Region::NTSC_K:
    return Country::Korea;
  default:
    return Country::Unknown;
  }
}

Region GetSysMenuRegion(u16 title_version)
{
  // The low four bits hold the region; 0x0201 leaves 1, which is NTSC_U.
  switch (title_version & 0xF)
  {
  case 0:
    return Region::NTSC_J;
  case 1:
    return Region::NTSC_U;
  case 2:
    return Region::PAL;
  case 6:
    return Region::NTSC_K;
  default:
    return Region::Unknown;
  }
}

Language FromGameCubeLanguage(u32 language)
{
  // Numbers 0 to 5 map to the enumerators with values 1 to 6.
  if (language > 5)
    return Language::Unknown;
  return static_cast<Language>(language + 1);
}

u32 ToGameCubeLanguage(Language language)
{
  // The range check keeps the subtraction from wrapping below zero. A caller cannot tell this
  // fallback from a real 0.
  if (language < Language::English || language > Language::Dutch)
    return 0;
  return static_cast<u32>(language) - 1;
}
} // namespace DiscIO
