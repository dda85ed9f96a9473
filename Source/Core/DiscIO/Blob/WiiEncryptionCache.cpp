/*
 * Rebuilds encrypted Wii groups from a reader's decrypted data and copies requested ranges out of
 * them. An instance has a single group buffer, so a pointer returned earlier shows other contents
 * once a different group is made.
 */
#include "DiscIO/Blob/WiiEncryptionCache.h"

#include <algorithm>
#include <cstring>

namespace DiscIO
{
WiiEncryptionCache::WiiEncryptionCache(BlobReader* reader) : m_reader(reader) {}

WiiEncryptionCache::~WiiEncryptionCache() = default;

const VolumeWii::EncryptedGroup*
WiiEncryptionCache::EncryptGroup(u64 offset, u64 partition_data_offset,
                                 u64 partition_data_decrypted_size, const std::array<u8, 16>& key,
                                 const HashExceptionCallback& callback)
{
  const u64 group_offset = offset & ~(VolumeWii::GROUP_TOTAL_SIZE - 1);
  if (!m_cache)
  {
    m_cache = std::make_unique<VolumeWii::EncryptedGroup>();
    std::memset(m_cache.get(), 0, sizeof(VolumeWii::EncryptedGroup));
    m_cached_offset = UINT64_MAX;
  }

  // The offset alone identifies the cached group: on a hit, the key, size and callback passed in
  // are not used.
  if (m_cached_offset != partition_data_offset + group_offset)
  {
    VolumeWii::HashExceptionCallback forward;
    // forward stays empty without a callback, because a lambda around an empty std::function would
    // throw when called.
    if (callback)
    {
      forward = [&callback, group_offset](VolumeWii::GroupHashes& hashes)
      { callback(hashes, group_offset); };
    }
    // Group 3 starts at 3 * GROUP_TOTAL_SIZE in the encrypted data but at 3 * GROUP_DATA_SIZE in
    // the decrypted data.
    const u64 data_offset = group_offset / VolumeWii::GROUP_TOTAL_SIZE * VolumeWii::GROUP_DATA_SIZE;
    if (!VolumeWii::EncryptGroup(data_offset, partition_data_offset, partition_data_decrypted_size,
                                 key, m_reader, m_cache.get(), forward))
    {
      // The buffer may be partly overwritten, so the old group must not be found again.
      m_cached_offset = UINT64_MAX;
      return nullptr;
    }
    m_cached_offset = partition_data_offset + group_offset;
  }
  return m_cache.get();
}

bool WiiEncryptionCache::EncryptGroups(u64 offset, u64 size, u8* out, u64 partition_data_offset,
                                       u64 partition_data_decrypted_size,
                                       const std::array<u8, 16>& key,
                                       const HashExceptionCallback& callback)
{
  while (size > 0)
  {
    const VolumeWii::EncryptedGroup* group =
        EncryptGroup(offset, partition_data_offset, partition_data_decrypted_size, key, callback);
    if (!group)
      return false;
    const u64 offset_in_group = offset & (VolumeWii::GROUP_TOTAL_SIZE - 1);
    // Stops at the group's end; the next pass then starts at the beginning of the following group.
    const u64 n = std::min(size, VolumeWii::GROUP_TOTAL_SIZE - offset_in_group);
    std::memcpy(out, group->data() + offset_in_group, n);
    offset += n;
    out += n;
    size -= n;
  }
  return true;
}
} // namespace DiscIO
