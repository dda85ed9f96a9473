#pragma once

#include "Common/CommonTypes.h"

// The disc vocabulary that the settings share with the disc library below which they sit; the
// disc library's functions on it are in DiscIO/Enums.h.
namespace DiscIO
{
enum class Platform : u32
{
  GameCubeDisc = 0,
  Triforce = 1,
  WiiDisc = 2,
  WiiWAD = 3,
  ExecutableFile = 4,
};

enum class Region : u32
{
  NTSC_J = 0,
  NTSC_U = 1,
  PAL = 2,
  Unknown = 3,
  NTSC_K = 4,
};

enum class Country : u32
{
  Europe = 0,
  Japan = 1,
  USA = 2,
  Australia = 3,
  France = 4,
  Germany = 5,
  Italy = 6,
  Korea = 7,
  Netherlands = 8,
  Russia = 9,
  Spain = 10,
  Taiwan = 11,
  World = 12,
  Unknown = 13,
};

// Values 0 to 9 are the Wii system language setting and the Wii banner name indices.
enum class Language : u32
{
  Japanese = 0,
  English = 1,
  German = 2,
  French = 3,
  Spanish = 4,
  Italian = 5,
  Dutch = 6,
  SimplifiedChinese = 7,
  TraditionalChinese = 8,
  Korean = 9,
  Unknown = 10,
};

// The region of a console country code.
inline Region CountryCodeToRegion(u8 country_code)
{
  if (country_code == 0)
    return Region::Unknown;
  if (country_code < 8)
    return Region::NTSC_J;
  if (country_code < 64)
    return Region::NTSC_U;
  if (country_code < 128)
    return Region::PAL;
  if (country_code < 168)
    return country_code == 136 ? Region::NTSC_K : Region::NTSC_J;
  if (country_code < 192)
    return Region::NTSC_U;
  return Region::Unknown;
}
} // namespace DiscIO
