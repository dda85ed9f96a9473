/*
 * Works out which game a path holds and compares it with the game another netplay player has.
 * Construction tries three readings in turn: a volume, a bare executable, then a JSON mod
 * descriptor that takes its identity from a base file. The results stay in the members, and
 * validity is judged from them without opening the file again. The sync hash is not stored: each
 * request reads the file anew, which is why the comparison leaves it until last.
 */
#include "UICommon/GameFile.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/Text/StringUtil.h"
#include "Core/ConfigManager.h"
#include "DiscIO/Riivolution/GameModDescriptor.h"
#include "DiscIO/Volume/Volume.h"
#include "DiscIO/Wii/Formats.h"

namespace UICommon
{
GameFile::GameFile(std::string path) : GameFile(std::move(path), nullptr) {}

// A later reading runs only while IsValid() still says no, so a valid volume is not taken for an
// executable or a descriptor because of its extension.
GameFile::GameFile(std::string path, DiscIO::GameModDescriptorChain* descriptors)
    : m_file_path(std::move(path))
{
  m_file_name = Common::PathToFileName(m_file_path);

  if (std::unique_ptr<DiscIO::Volume> volume = DiscIO::CreateVolume(m_file_path))
  {
    const DiscIO::Partition partition = volume->GetGamePartition();
    m_platform = volume->GetVolumeType();
    m_short_names = volume->GetShortNames();
    m_long_names = volume->GetLongNames();
    m_short_makers = volume->GetShortMakers();
    m_long_makers = volume->GetLongMakers();
    m_descriptions = volume->GetDescriptions();
    m_region = volume->GetRegion();
    m_country = volume->GetCountry();
    m_blob_type = volume->GetBlobType();
    m_block_size = volume->GetBlobReader().GetBlockSize();
    m_compression_method = volume->GetBlobReader().GetCompressionMethod();
    m_file_size = volume->GetRawSize();
    m_volume_size = volume->GetDataSize();
    m_volume_size_type = volume->GetDataSizeType();
    m_is_datel_disc = volume->IsUnofficialDisc();
    m_is_nkit = volume->IsNKitImage();
    m_internal_name = volume->GetInternalName();
    m_game_id = volume->GetGameID();
    m_gametdb_id = volume->GetTitleDatabaseID();
    // A title ID, revision or disc number that the volume doesn't have is stored as 0, so readers
    // of these members can't tell absent from zero.
    m_title_id = volume->GetTitleID(partition).value_or(0);
    m_maker_id = volume->GetMakerID();
    m_revision = volume->GetRevision().value_or(0);
    m_disc_number = volume->GetDiscNumber().value_or(0);
    m_apploader_date = volume->GetApploaderDate(partition);
    m_volume_banner = volume->GetBanner(&m_volume_banner_width, &m_volume_banner_height);
    m_valid = true;
  }

  const std::string extension = GetExtension();
  if (!IsValid() && (extension == ".elf" || extension == ".dol"))
  {
    m_valid = true;
    m_file_size = File::GetSizeByPath(m_file_path);
    m_volume_size = m_file_size;
    // The ID is made from the file name alone, not from the content.
    m_game_id = SConfig::MakeGameID(m_file_name);
    m_volume_size_type = DiscIO::DataSizeType::Accurate;
    m_is_datel_disc = false;
    m_is_nkit = false;
    m_platform = DiscIO::Platform::ExecutableFile;
    m_blob_type = DiscIO::BlobType::Directory;
  }
  if (!IsValid() && extension == ".json")
  {
    // The outermost descriptor starts the chain, while a base file is handed its caller's. The
    // local chain has to live until the call returns, since nested constructors use it through the
    // pointer.
    DiscIO::GameModDescriptorChain chain;
    ReadModDescriptor(descriptors ? descriptors : &chain);
  }
}

void GameFile::ReadModDescriptor(DiscIO::GameModDescriptorChain* descriptors)
{
  // A descriptor that names itself, a cycle of them or an endless chain stands for no game.
  if (!descriptors->Enter(m_file_path))
    return;
  const std::optional<DiscIO::GameModDescriptor> descriptor =
      DiscIO::ParseGameModDescriptorFile(m_file_path);
  if (!descriptor)
  {
    descriptors->Leave();
    return;
  }
  // The base must be built between Enter and Leave, because its constructor checks its own path
  // against the files still being read.
  const GameFile base(descriptor->base_file, descriptors);
  descriptors->Leave();
  if (!base.IsValid())
    return;

  // Nothing is written before this point, so a refused, unparsable or baseless descriptor leaves
  // the object at its invalid defaults.
  m_valid = true;
  m_file_size = File::GetSizeByPath(m_file_path);
  // Only the English name is set; the base's names and makers in other languages are not carried
  // over.
  m_long_names[DiscIO::Language::English] = descriptor->display_name;
  if (!descriptor->maker.empty())
    m_long_makers[DiscIO::Language::English] = descriptor->maker;
  m_internal_name = base.m_internal_name;
  m_game_id = base.m_game_id;
  m_gametdb_id = base.m_gametdb_id;
  m_title_id = base.m_title_id;
  m_maker_id = base.m_maker_id;
  m_region = base.m_region;
  m_country = base.m_country;
  m_platform = base.m_platform;
  m_revision = base.m_revision;
  m_disc_number = base.m_disc_number;
  // The platform now describes the base while the blob type describes this file. GetSyncHash
  // relies on that difference.
  m_blob_type = DiscIO::BlobType::ModDescriptor;
}

GameFile::~GameFile() = default;

bool GameFile::IsValid() const
{
  // A WAD of a disc title's data is no game to play.
  return m_valid && (m_platform != DiscIO::Platform::WiiWAD || IOS::ES::IsChannel(m_title_id));
}

// Lower-cased, so that "GAME.ELF" matches the ".elf" test in the constructor. The dot is part of
// the result.
std::string GameFile::GetExtension() const
{
  std::string extension;
  Common::SplitPath(m_file_path, nullptr, nullptr, &extension);
  Common::ToLower(&extension);
  return extension;
}

// A file that can't be read or parsed gives a default digest, not an error.
Common::SHA1::Digest GameFile::GetSyncHash() const
{
  // This test must come before the executable one: a descriptor based on an executable has that
  // platform too, and would otherwise be hashed as plain JSON text.
  if (m_blob_type == DiscIO::BlobType::ModDescriptor)
  {
    const std::optional<DiscIO::GameModDescriptor> descriptor =
        DiscIO::ParseGameModDescriptorFile(m_file_path);
    if (!descriptor)
      return {};
    std::optional<Common::SHA1::Digest> hash;
    // The first digest is taken as it is and later ones are XORed in byte by byte: 0x0F followed
    // by 0x35 gives 0x3A. The order of the parts therefore doesn't change the result.
    const auto mix = [&](const Common::SHA1::Digest& digest)
    {
      if (!hash)
        hash = digest;
      else
        std::transform(hash->begin(), hash->end(), digest.begin(), hash->begin(), std::bit_xor());
    };
    const auto mix_bytes = [&](const void* data, size_t size)
    { mix(Common::SHA1::CalculateDigest(static_cast<const u8*>(data), size)); };
    // This starts a new chain, but a cyclic base comes out invalid, so the recursion below is only
    // entered for a chain that ends.
    const GameFile base(descriptor->base_file);
    if (base.IsValid())
      hash = base.GetSyncHash();
    if (descriptor->riivolution)
    {
      for (const DiscIO::ModRiivolutionEntry& entry : descriptor->riivolution->patches)
      {
        std::string xml;
        if (File::ReadFileToString(entry.xml, xml))
          mix_bytes(xml.data(), xml.size());
        for (const DiscIO::ModOptionChoice& option : entry.options)
        {
          mix_bytes(option.section_name.data(), option.section_name.size());
          mix_bytes(option.option_id.data(), option.option_id.size());
          mix_bytes(option.option_name.data(), option.option_name.size());
          mix_bytes(&option.choice, sizeof(option.choice));
        }
      }
    }
    return hash.value_or(Common::SHA1::Digest{});
  }

  if (m_platform == DiscIO::Platform::ExecutableFile)
  {
    std::string buffer;
    if (!File::ReadFileToString(m_file_path, buffer))
      return {};
    return Common::SHA1::CalculateDigest(reinterpret_cast<const u8*>(buffer.data()), buffer.size());
  }
  if (std::unique_ptr<DiscIO::Volume> volume = DiscIO::CreateVolume(m_file_path))
    return volume->GetSyncHash();
  return {};
}

NetPlay::SyncIdentifier GameFile::GetSyncIdentifier() const
{
  const u64 executable_size = m_platform == DiscIO::Platform::ExecutableFile ? m_file_size : 0;
  return {executable_size, m_game_id, m_revision, m_disc_number, m_is_datel_disc, GetSyncHash()};
}

// Checks run from the broadest difference to the narrowest and the first mismatch decides the
// answer.
NetPlay::SyncIdentifierComparison
GameFile::CompareSyncIdentifier(const NetPlay::SyncIdentifier& sync_identifier) const
{
  using NetPlay::SyncIdentifierComparison;
  const u64 executable_size = m_platform == DiscIO::Platform::ExecutableFile ? m_file_size : 0;
  if (executable_size != sync_identifier.dol_elf_size)
    return SyncIdentifierComparison::DifferentGame;
  if (m_is_datel_disc != sync_identifier.is_datel)
    return SyncIdentifierComparison::DifferentGame;
  // Equal lengths are what make the indexing of the other ID below valid.
  if (m_game_id.size() != sync_identifier.game_id.size())
    return SyncIdentifierComparison::DifferentGame;

  // For these IDs the fourth character is compared by itself as the region: "ABCE01" against
  // "ABCP01" agrees on "ABC" and gives DifferentRegion, while "ABDE01" is already a DifferentGame.
  // Other IDs must match as a whole.
  if (!m_is_datel_disc && m_platform != DiscIO::Platform::ExecutableFile && m_game_id.size() >= 4 &&
      m_game_id.size() <= 6)
  {
    const std::string& other = sync_identifier.game_id;
    if (m_game_id.compare(0, 3, other, 0, 3) != 0)
      return SyncIdentifierComparison::DifferentGame;
    if (m_game_id[3] != other[3])
      return SyncIdentifierComparison::DifferentRegion;
    if (m_game_id.compare(4, std::string::npos, other, 4, std::string::npos) != 0)
      return SyncIdentifierComparison::DifferentRevision;
  }
  else if (m_game_id != sync_identifier.game_id)
  {
    return SyncIdentifierComparison::DifferentGame;
  }

  if (m_revision != sync_identifier.revision)
    return SyncIdentifierComparison::DifferentRevision;
  if (m_disc_number != sync_identifier.disc_number)
    return SyncIdentifierComparison::DifferentDiscNumber;
  // Last because it is the costly step: it opens the file again, and for an executable reads all
  // of it.
  if (GetSyncHash() != sync_identifier.sync_hash)
  {
    return m_is_datel_disc ? SyncIdentifierComparison::DifferentGame
                           : SyncIdentifierComparison::DifferentHash;
  }
  return SyncIdentifierComparison::SameGame;
}
} // namespace UICommon
