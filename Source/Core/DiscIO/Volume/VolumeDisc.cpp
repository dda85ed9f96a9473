/*
 * Works out a disc's identity from the fixed fields of its header and gathers the parts of the
 * game partition that go into the sync hash. For a Triforce disc the ID, maker, name and country
 * come from the boot record instead, so those methods check GetVolumeType() before they index the
 * record, which is an empty span for other discs. GetGameID builds on GetCountry and GetMakerID in
 * that case, and GetCountry in turn relies on the subclass's GetRegion().
 */
#include "DiscIO/Volume/VolumeDisc.h"

#include <array>

#include "DiscIO/DiscUtils.h"
#include "DiscIO/Volume/Filesystem.h"

namespace DiscIO
{
namespace
{
constexpr u32 kNKitMagic = 0x4E4B4954; // "NKIT"

// Boot-record fields of a media-board disc.
constexpr size_t kBootIDGameCode = 0x32;
constexpr size_t kBootIDRegion = 0x38;
constexpr size_t kBootIDMaker = 0x60;
constexpr size_t kBootIDName = 0x80;
constexpr size_t kBootIDNameSize = 32;
} // namespace

std::string VolumeDisc::GetGameID(const Partition& partition) const
{
  if (GetVolumeType() == Platform::Triforce)
  {
    const std::span<const u8> boot_id = GetTriforceBootID();
    // Zero-filled because GetMakerID may return an empty string; the last two characters then stay
    // zero and SanitizeID turns them into '-'. With code bytes "AB", country USA and maker "82"
    // the result is "GABE82".
    char id[6] = {};
    id[0] = 'G';
    id[1] = static_cast<char>(boot_id[kBootIDGameCode]);
    id[2] = static_cast<char>(boot_id[kBootIDGameCode + 1]);
    switch (GetCountry(PARTITION_NONE))
    {
    case Country::Europe:
      id[3] = 'P';
      break;
    case Country::USA:
      id[3] = 'E';
      break;
    case Country::Taiwan:
      id[3] = 'W';
      break;
    default:
      id[3] = 'J';
      break;
    }
    const std::string maker = GetMakerID(PARTITION_NONE);
    for (size_t i = 0; i < 2 && i < maker.size(); ++i)
      id[4 + i] = maker[i];
    return SanitizeID(std::string_view(id, sizeof(id)));
  }

  char id[6];
  if (!Read(0, sizeof(id), reinterpret_cast<u8*>(id), partition))
    return {};
  return SanitizeID(std::string_view(id, sizeof(id)));
}

std::string VolumeDisc::GetMakerID(const Partition& partition) const
{
  if (GetVolumeType() == Platform::Triforce)
  {
    // Maker letters not listed here fall through to the two header bytes below, as on an ordinary
    // disc.
    const u8 maker = GetTriforceBootID()[kBootIDMaker];
    if (maker == 'H' || maker == 'S')
      return "6E";
    if (maker == 'N')
      return "82";
  }

  char maker_id[2];
  if (!Read(0x4, sizeof(maker_id), reinterpret_cast<u8*>(maker_id), partition))
    return {};
  return SanitizeID(std::string_view(maker_id, sizeof(maker_id)));
}

std::optional<u16> VolumeDisc::GetRevision(const Partition& partition) const
{
  const std::optional<u8> revision = ReadSwapped<u8>(7, partition);
  if (!revision)
    return std::nullopt;
  return *revision;
}

std::string VolumeDisc::GetInternalName(const Partition& partition) const
{
  if (GetVolumeType() == Platform::Triforce)
  {
    const std::span<const u8> boot_id = GetTriforceBootID();
    // The field covers 0x80 up to 0xA0 and need not end in a zero, so its length is passed along.
    return DecodeString(std::string_view(
        reinterpret_cast<const char*>(boot_id.data()) + kBootIDName, kBootIDNameSize));
  }

  char name[0x60];
  if (!Read(0x20, sizeof(name), reinterpret_cast<u8*>(name), partition))
    return {};
  return DecodeString(name);
}

std::string VolumeDisc::GetApploaderDate(const Partition& partition) const
{
  char date[16];
  if (!Read(0x2440, sizeof(date), reinterpret_cast<u8*>(date), partition))
    return {};
  return DecodeString(date);
}

std::optional<u8> VolumeDisc::GetDiscNumber(const Partition& partition) const
{
  return ReadSwapped<u8>(6, partition);
}

bool VolumeDisc::IsNKitImage() const
{
  // A failed read gives nullopt, which does not equal the magic, so the answer is false.
  return ReadSwapped<u32>(0x200, PARTITION_NONE) == kNKitMagic;
}

Country VolumeDisc::GetCountry(const Partition& partition) const
{
  u8 country_letter;
  if (GetVolumeType() == Platform::Triforce)
  {
    // Reads the same byte as VolumeGC::GetRegion; change both switches together, or the letter and
    // the region will disagree and the check below will replace the country.
    switch (GetTriforceBootID()[kBootIDRegion])
    {
    case 8:
      country_letter = 'W';
      break;
    case 12:
      country_letter = 'P';
      break;
    case 14:
      country_letter = 'E';
      break;
    default:
      country_letter = 'J';
      break;
    }
  }
  else
  {
    country_letter = ReadSwapped<u8>(3, partition).value_or(0);
  }

  const Region region = GetRegion();
  const std::optional<u16> revision = GetRevision(PARTITION_NONE);
  const Platform platform = GetVolumeType();
  // When the letter belongs to another region than the disc's own, the region wins and its typical
  // country is returned. This also covers the letter 0 left by a failed read.
  if (CountryLetterToRegion(country_letter, platform, region, revision) != region)
    return TypicalCountryForRegion(region);
  return CountryLetterToCountry(country_letter, platform, region, revision);
}

Region VolumeDisc::RegionCodeToRegion(std::optional<u32> region_code)
{
  // The cast needs Region's values to match the disc's codes 0 to 4. A code of 5 or a failed read
  // becomes Unknown.
  if (!region_code || *region_code > 4)
    return Region::Unknown;
  return static_cast<Region>(*region_code);
}

void VolumeDisc::AddGamePartitionToSyncHash(Common::SHA1::Context* context) const
{
  const Partition partition = GetGamePartition();

  // The apploader starts at 0x2440, so one range covers everything before it and the apploader
  // too. If its size is unknown, only the first 0x2440 bytes are added.
  ReadAndAddToSyncHash(context, 0, 0x2440 + GetApploaderSize(*this, partition).value_or(0),
                       partition);

  // Each part that cannot be located is left out rather than failing the hash. The order (header
  // and apploader, DOL, FST, banner) is part of the digest.
  if (const std::optional<u64> dol_offset = GetBootDOLOffset(*this, partition))
  {
    ReadAndAddToSyncHash(context, *dol_offset,
                         GetBootDOLSize(*this, partition, *dol_offset).value_or(0), partition);
  }

  if (const std::optional<u64> fst_offset = GetFSTOffset(*this, partition))
    ReadAndAddToSyncHash(context, *fst_offset, GetFSTSize(*this, partition).value_or(0), partition);

  if (const FileSystem* file_system = GetFileSystem(partition))
  {
    const auto banner = file_system->FindFileInfoByPath("opening.bnr");
    if (banner && !banner->IsDirectory())
      ReadAndAddToSyncHash(context, banner->GetOffset(), banner->GetSize(), partition);
  }
}
} // namespace DiscIO
