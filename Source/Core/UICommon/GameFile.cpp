#include "UICommon/GameFile.h"

#include <memory>
#include <utility>

#include "Common/FileUtil.h"
#include "Common/IOFile.h"
#include "Common/StringUtil.h"
#include "Core/ConfigManager.h"
#include "DiscIO/Volume.h"

namespace UICommon
{
GameFile::GameFile(std::string path) : m_file_path(std::move(path))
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
    m_game_id = SConfig::MakeGameID(m_file_name);
    m_volume_size_type = DiscIO::DataSizeType::Accurate;
    m_is_datel_disc = false;
    m_is_nkit = false;
    m_platform = DiscIO::Platform::ExecutableFile;
    m_blob_type = DiscIO::BlobType::Directory;
  }
  // Game-mod descriptors (".json") cannot be read yet, so they stay invalid.
}

GameFile::~GameFile() = default;

bool GameFile::IsValid() const
{
  // No WAD volume can be opened yet, so a WAD file never gets here as valid.
  return m_valid && m_platform != DiscIO::Platform::WiiWAD;
}

std::string GameFile::GetExtension() const
{
  std::string extension;
  Common::SplitPath(m_file_path, nullptr, nullptr, &extension);
  Common::ToLower(&extension);
  return extension;
}

Common::SHA1::Digest GameFile::GetSyncHash() const
{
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

NetPlay::SyncIdentifierComparison
GameFile::CompareSyncIdentifier(const NetPlay::SyncIdentifier& sync_identifier) const
{
  using NetPlay::SyncIdentifierComparison;
  const u64 executable_size = m_platform == DiscIO::Platform::ExecutableFile ? m_file_size : 0;
  if (executable_size != sync_identifier.dol_elf_size)
    return SyncIdentifierComparison::DifferentGame;
  if (m_is_datel_disc != sync_identifier.is_datel)
    return SyncIdentifierComparison::DifferentGame;
  if (m_game_id.size() != sync_identifier.game_id.size())
    return SyncIdentifierComparison::DifferentGame;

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
  if (GetSyncHash() != sync_identifier.sync_hash)
  {
    return m_is_datel_disc ? SyncIdentifierComparison::DifferentGame
                           : SyncIdentifierComparison::DifferentHash;
  }
  return SyncIdentifierComparison::SameGame;
}
} // namespace UICommon
