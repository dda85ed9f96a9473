#pragma once

#include <array>
#include <functional>
#include <memory>

#include "Common/CommonTypes.h"
#include "DiscIO/Volume/VolumeWii.h"

namespace DiscIO
{
class BlobReader;

// The stored (encrypted, hashed) form of Wii partition data that a reader holds only decrypted,
// made one group at a time; the last group made is kept for the next read.
class WiiEncryptionCache
{
public:
  // Gets a group's hash areas and the group's offset in the partition's encrypted data.
  using HashExceptionCallback =
      std::function<void(VolumeWii::GroupHashes& hashes, u64 group_offset)>;

  // The reader's decrypted reads give the data; it is not owned.
  explicit WiiEncryptionCache(BlobReader* reader);
  ~WiiEncryptionCache();
  WiiEncryptionCache(const WiiEncryptionCache&) = delete;
  WiiEncryptionCache& operator=(const WiiEncryptionCache&) = delete;

  // The encrypted group holding `offset` of the partition's encrypted data; null on failure.
  const VolumeWii::EncryptedGroup* EncryptGroup(u64 offset, u64 partition_data_offset,
                                                u64 partition_data_decrypted_size,
                                                const std::array<u8, 16>& key,
                                                const HashExceptionCallback& callback = {});

  bool EncryptGroups(u64 offset, u64 size, u8* out, u64 partition_data_offset,
                     u64 partition_data_decrypted_size, const std::array<u8, 16>& key,
                     const HashExceptionCallback& callback = {});

private:
  BlobReader* m_reader;
  std::unique_ptr<VolumeWii::EncryptedGroup> m_cache;
  u64 m_cached_offset = UINT64_MAX;
};
} // namespace DiscIO
