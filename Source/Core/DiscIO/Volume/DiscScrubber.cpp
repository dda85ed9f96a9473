/*
 * Records which clusters of a disc hold data named by its structures, so that the others can be
 * reported as scrubbable. SetupScrub has to run first: it resets the state, parses the disc and
 * stores whether that worked, and CanBlockBeScrubbed refuses every block unless it did. Parsing
 * passes raw disc ranges to MarkAsUsed and ranges inside partition data to MarkAsUsedE, and both
 * end in ClaimClusters, which keeps m_used as merged runs.
 */
#include "DiscIO/Volume/DiscScrubber.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "Common/Logging/Log.h"
#include "DiscIO/DiscUtils.h"
#include "DiscIO/Volume/Filesystem.h"
#include "DiscIO/Volume/Volume.h"

namespace DiscIO
{
namespace
{
// On a disc with Wii hashes, this many bytes of partition data take up one whole cluster.
constexpr u64 kWiiHashedDataSize = 0x7C00;
constexpr u64 kWiiSystemAreaEnd = 0x50000;

u64 AlignDown(u64 value)
{
  // The mask rounds down correctly only while CLUSTER_SIZE is a power of two.
  return value & ~(DiscScrubber::CLUSTER_SIZE - 1);
}
} // namespace

bool DiscScrubber::SetupScrub(const Volume& disc)
{
  // These members must be set before parsing: ClaimClusters cuts ranges at m_file_size, and
  // MarkAsUsedE picks its mapping by m_has_wii_hashes. Clearing m_used drops the runs of an
  // earlier disc.
  m_file_size = disc.GetDataSize();
  m_has_wii_hashes = disc.HasWiiHashes();
  m_used.clear();
  m_is_scrubbing = ParseDisc(disc);
  return m_is_scrubbing;
}

bool DiscScrubber::CanBlockBeScrubbed(u64 offset) const
{
  if (!m_is_scrubbing)
    return false;
  const u64 cluster = offset / CLUSTER_SIZE;
  // The run of used clusters that starts at or before this one, if it reaches it.
  auto run = m_used.upper_bound(cluster);
  // A run maps its first cluster to the one after its last. With a run 2 to 5, cluster 4 is used
  // because 5 > 4, while cluster 5 can be scrubbed.
  return run == m_used.begin() || std::prev(run)->second <= cluster;
}

void DiscScrubber::ClaimClusters(u64 first, u64 end)
{
  // Every cluster that starts at or after `first` (aligned down) and before `end` and the disc's
  // end. The map keeps runs of used clusters, so its size follows what the disc's structures
  // name, not the size the disc claims (a corrupt image may claim terabytes).
  const u64 limit = std::min(end, m_file_size);
  const u64 begin = first / CLUSTER_SIZE;
  // Rounds up by testing the remainder; adding CLUSTER_SIZE - 1 first could overflow for a very
  // large limit.
  const u64 stop = limit / CLUSTER_SIZE + (limit % CLUSTER_SIZE != 0);
  if (begin >= stop)
    return;
  u64 run_begin = begin;
  u64 run_end = stop;
  // Join the runs this one overlaps or touches.
  auto run = m_used.upper_bound(run_begin);
  // Stored runs never overlap or touch, so only the one just before can reach this start. Claiming
  // 5 to 8 between runs 2 to 5 and 8 to 9 leaves a single run 2 to 9.
  if (run != m_used.begin() && std::prev(run)->second >= run_begin)
    --run;
  while (run != m_used.end() && run->first <= run_end)
  {
    run_begin = std::min(run_begin, run->first);
    run_end = std::max(run_end, run->second);
    run = m_used.erase(run);
  }
  m_used.emplace(run_begin, run_end);
}

void DiscScrubber::MarkAsUsed(u64 offset, u64 size)
{
  ClaimClusters(offset, offset + size);
}

void DiscScrubber::MarkAsUsedE(u64 partition_data_offset, u64 offset, u64 size)
{
  // Zero means the disc has no partitions, so the offsets are already disc offsets.
  if (partition_data_offset == 0)
  {
    MarkAsUsed(offset, size);
    return;
  }

  u64 first, end;
  if (m_has_wii_hashes)
  {
    // Data offsets are converted to whole clusters. Offset 0x7C00 with size 0x7C01 has its last
    // byte at 0xF800, so it claims clusters 1 and 2 of the data area. A size of 0 is handled apart
    // because offset + size - 1 would name the byte before the range.
    first = partition_data_offset + (offset / kWiiHashedDataSize) * CLUSTER_SIZE;
    end = size == 0 ? first
                    : partition_data_offset +
                          ((offset + size - 1) / kWiiHashedDataSize) * CLUSTER_SIZE + CLUSTER_SIZE;
  }
  else
  {
    first = partition_data_offset + AlignDown(offset);
    end = size == 0 ? first : partition_data_offset + AlignDown(offset + size - 1) + CLUSTER_SIZE;
  }
  ClaimClusters(first, end);
}

bool DiscScrubber::ParseDisc(const Volume& disc)
{
  const std::vector<Partition> partitions = disc.GetPartitions();
  if (partitions.empty())
    return ParsePartitionData(disc, PARTITION_NONE);

  // Nothing below looks into the area ahead of 0x50000, so it is kept whole.
  ClaimClusters(0, kWiiSystemAreaEnd);

  for (const Partition& partition : partitions)
  {
    const u64 p = partition.offset;
    const std::optional<u32> tmd_size = disc.ReadSwapped<u32>(p + 0x2A4, PARTITION_NONE);
    const std::optional<u64> tmd_offset = ReadShiftedOffset(disc, p + 0x2A8, PARTITION_NONE);
    const std::optional<u32> cert_size = disc.ReadSwapped<u32>(p + 0x2AC, PARTITION_NONE);
    const std::optional<u64> cert_offset = ReadShiftedOffset(disc, p + 0x2B0, PARTITION_NONE);
    const std::optional<u64> h3_offset = ReadShiftedOffset(disc, p + 0x2B4, PARTITION_NONE);
    // One unreadable field fails the whole scan; going on would leave that record's clusters
    // looking unused.
    if (!tmd_size || !tmd_offset || !cert_size || !cert_offset || !h3_offset)
      return false;

    // Reaches to 0x2C0 so that the data offset field at 0x2B8, read in ParsePartitionData, is kept
    // too.
    MarkAsUsed(AlignDown(p), p + 0x2C0 - AlignDown(p));
    MarkAsUsed(p + *tmd_offset, *tmd_size);
    MarkAsUsed(p + *cert_offset, *cert_size);
    MarkAsUsed(p + *h3_offset, 0x18000);
    if (!ParsePartitionData(disc, partition))
      return false;
  }
  return true;
}

bool DiscScrubber::ParsePartitionData(const Volume& disc, const Partition& partition)
{
  const FileSystem* file_system = disc.GetFileSystem(partition);
  if (!file_system)
  {
    ERROR_LOG_FMT(DIO, "Failed to read file system for the partition at {:#x}", partition.offset);
    return false;
  }

  // Stays 0 for PARTITION_NONE, which selects the plain mapping in MarkAsUsedE.
  u64 partition_data_offset = 0;
  if (partition != PARTITION_NONE)
  {
    const std::optional<u64> data_offset =
        ReadShiftedOffset(disc, partition.offset + 0x2B8, PARTITION_NONE);
    if (!data_offset)
      return false;
    partition_data_offset = partition.offset + *data_offset;
  }

  const std::optional<u32> apploader_size = disc.ReadSwapped<u32>(0x2454, partition);
  const std::optional<u32> trailer_size = disc.ReadSwapped<u32>(0x2458, partition);
  if (!apploader_size || !trailer_size)
    return false;
  // Claims everything from the start of the data through the apploader and its trailer. Widening
  // to u64 keeps the sum of two 32-bit sizes from wrapping.
  MarkAsUsedE(partition_data_offset, 0, 0x2440 + u64{*apploader_size} + *trailer_size);

  const std::optional<u64> dol_offset = GetBootDOLOffset(disc, partition);
  if (!dol_offset)
    return false;
  const std::optional<u32> dol_size = GetBootDOLSize(disc, partition, *dol_offset);
  if (!dol_size)
    return false;
  MarkAsUsedE(partition_data_offset, *dol_offset, *dol_size);

  const std::optional<u64> fst_offset = GetFSTOffset(disc, partition);
  const std::optional<u64> fst_size = GetFSTSize(disc, partition);
  if (!fst_offset || !fst_size)
    return false;
  MarkAsUsedE(partition_data_offset, *fst_offset, *fst_size);

  ParseFileSystemData(partition_data_offset, file_system->GetRoot());
  return true;
}

void DiscScrubber::ParseFileSystemData(u64 partition_data_offset, const FileInfo& directory)
{
  // Each file is claimed by its own range, so gaps between files stay unclaimed unless they share
  // a cluster with used data.
  ForEachFile(directory, [this, partition_data_offset](const FileInfo& file)
              { MarkAsUsedE(partition_data_offset, file.GetOffset(), file.GetSize()); });
}
} // namespace DiscIO
