#pragma once

#include <map>

#include "Common/CommonTypes.h"

namespace DiscIO
{
class FileInfo;
class Volume;
struct Partition;

// Works out which 32 KiB clusters of a disc hold data its own structures reference.
class DiscScrubber final
{
public:
  static constexpr u64 CLUSTER_SIZE = 0x8000;

  bool SetupScrub(const Volume& disc);
  // Whether the cluster holding this raw disc offset holds nothing referenced.
  bool CanBlockBeScrubbed(u64 offset) const;

private:
  void MarkAsUsed(u64 offset, u64 size);
  void MarkAsUsedE(u64 partition_data_offset, u64 offset, u64 size);
  bool ParseDisc(const Volume& disc);
  bool ParsePartitionData(const Volume& disc, const Partition& partition);
  void ParseFileSystemData(u64 partition_data_offset, const FileInfo& directory);

  // Sets used the clusters from the one holding `first` up to `end` (exclusive) within the disc.
  void ClaimClusters(u64 first, u64 end);

  // The used clusters, as runs: first cluster -> one past the last; runs neither overlap nor
  // touch. Every other cluster of the disc is free.
  std::map<u64, u64> m_used;
  u64 m_file_size = 0;
  bool m_has_wii_hashes = false;
  bool m_is_scrubbing = false;
};
} // namespace DiscIO
