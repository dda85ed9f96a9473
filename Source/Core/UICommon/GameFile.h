/*
 * Declares an object that is filled once, when it is constructed from a path, and read through
 * const getters afterwards. A file that can't be recognised doesn't raise an error here but leaves
 * the object invalid, so callers should ask for validity before they trust the other values. The
 * sync functions go back to the file on disk, so they depend on it still being there and
 * unchanged.
 */
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/Crypto/SHA1.h"
#include "Core/NetPlayProto.h"
#include "DiscIO/Blob/Blob.h"
#include "DiscIO/Enums.h"

namespace DiscIO
{
// A forward declaration is enough, as the class only passes pointers to the chain.
class GameModDescriptorChain;
}

namespace UICommon
{
// One game file as the netplay side sees it: which game it is, what kind of file, and the
// sync hash two players compare.
class GameFile final
{
public:
  explicit GameFile(std::string path);
  ~GameFile();

  bool IsValid() const;
  // The getters that return references point into this object, so the result must not outlive it.
  const std::string& GetFilePath() const { return m_file_path; }
  const std::string& GetFileName() const { return m_file_name; }
  std::string GetExtension() const;
  // For a mod descriptor this is the size of the JSON file, not of the base game.
  u64 GetFileSize() const { return m_file_size; }
  // Stays 0 for a mod descriptor, which copies no sizes from its base.
  u64 GetVolumeSize() const { return m_volume_size; }
  DiscIO::DataSizeType GetVolumeSizeType() const { return m_volume_size_type; }
  bool IsDatelDisc() const { return m_is_datel_disc; }
  bool IsNKit() const { return m_is_nkit; }
  const std::string& GetInternalName() const { return m_internal_name; }
  const std::string& GetGameID() const { return m_game_id; }
  const std::string& GetGameTDBID() const { return m_gametdb_id; }
  u64 GetTitleID() const { return m_title_id; }
  const std::string& GetMakerID() const { return m_maker_id; }
  DiscIO::Region GetRegion() const { return m_region; }
  DiscIO::Country GetCountry() const { return m_country; }
  DiscIO::Platform GetPlatform() const { return m_platform; }
  DiscIO::BlobType GetBlobType() const { return m_blob_type; }
  u64 GetBlockSize() const { return m_block_size; }
  const std::string& GetCompressionMethod() const { return m_compression_method; }
  u16 GetRevision() const { return m_revision; }
  u8 GetDiscNumber() const { return m_disc_number; }
  const std::string& GetApploaderDate() const { return m_apploader_date; }
  const std::map<DiscIO::Language, std::string>& GetLongNames() const { return m_long_names; }

  // Computed on every call: the whole executable, or the volume's own hash.
  Common::SHA1::Digest GetSyncHash() const;
  NetPlay::SyncIdentifier GetSyncIdentifier() const;
  NetPlay::SyncIdentifierComparison
  CompareSyncIdentifier(const NetPlay::SyncIdentifier& sync_identifier) const;

private:
  // `descriptors`: the game-mod descriptors that led here, none of which may be read again.
  GameFile(std::string path, DiscIO::GameModDescriptorChain* descriptors);
  // Expects a non-null chain; the constructor supplies a local one when it was given none.
  void ReadModDescriptor(DiscIO::GameModDescriptorChain* descriptors);

  // The raw result of reading. Use IsValid() instead, which also turns down WADs that are not
  // channels.
  bool m_valid = false;
  std::string m_file_path;
  std::string m_file_name;
  u64 m_file_size = 0;
  u64 m_volume_size = 0;
  DiscIO::DataSizeType m_volume_size_type = DiscIO::DataSizeType::Accurate;
  bool m_is_datel_disc = false;
  bool m_is_nkit = false;
  std::map<DiscIO::Language, std::string> m_short_names;
  std::map<DiscIO::Language, std::string> m_long_names;
  std::map<DiscIO::Language, std::string> m_short_makers;
  std::map<DiscIO::Language, std::string> m_long_makers;
  std::map<DiscIO::Language, std::string> m_descriptions;
  std::string m_internal_name;
  std::string m_game_id;
  std::string m_gametdb_id;
  // 0 when the file has no title ID.
  u64 m_title_id = 0;
  std::string m_maker_id;
  DiscIO::Region m_region = DiscIO::Region::Unknown;
  DiscIO::Country m_country = DiscIO::Country::Unknown;
  // Any default other than WiiWAD keeps the channel rule in IsValid() from applying before a
  // volume has been read.
  DiscIO::Platform m_platform = DiscIO::Platform::GameCubeDisc;
  DiscIO::BlobType m_blob_type = DiscIO::BlobType::Plain;
  u64 m_block_size = 0;
  std::string m_compression_method;
  u16 m_revision = 0;
  u8 m_disc_number = 0;
  std::string m_apploader_date;
  // Filled together with the width and height below by a single GetBanner call, so the three
  // belong together.
  std::vector<u32> m_volume_banner;
  u32 m_volume_banner_width = 0;
  u32 m_volume_banner_height = 0;
};
} // namespace UICommon
