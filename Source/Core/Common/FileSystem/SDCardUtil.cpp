/*
 * Builds an empty FAT32 volume image from scratch. SDCardCreate derives the layout from the
 * requested size, has the helpers fill each metadata sector in memory, then writes the image front
 * to back without seeking. The order of the writes is therefore the on-disk layout, and the counts
 * stored in the sectors must agree with the counts written. A failed write leads to the partial
 * image being unlinked.
 */
#include "Common/FileSystem/SDCardUtil.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <vector>

#include "Common/CommonFuncs.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/Logging/Log.h"

namespace Common
{
namespace
{
constexpr u32 kSectorSize = 512;
constexpr u32 kReservedSectors = 32;
constexpr u32 kBackupBootSector = 6;
constexpr u64 kMiB = 1024 * 1024;
// Padded with spaces, and repeated as the root directory's label entry: checkers refuse a label
// padded with zero bytes or one the root directory does not carry.
constexpr char kVolumeLabel[] = "ORVEXSD    ";

using Sector = std::array<u8, kSectorSize>;

void Put16(Sector& sector, size_t offset, u16 value)
{
  sector[offset] = u8(value);
  sector[offset + 1] = u8(value >> 8);
}

void Put32(Sector& sector, size_t offset, u32 value)
{
  for (int i = 0; i < 4; ++i)
    sector[offset + i] = u8(value >> (8 * i));
}

u8 SectorsPerCluster(u64 size_mib)
{
  // The limits are exclusive: 259 MiB gets 1 sector per cluster, 260 MiB gets 4. Larger clusters
  // keep the FAT short as the volume grows.
  if (size_mib < 260)
    return 1;
  if (size_mib < 8192)
    return 4;
  if (size_mib < 16384)
    return 8;
  if (size_mib < 32768)
    return 16;
  return 32;
}

u32 VolumeSerial()
{
  // The UTC date and time of day, as the calendar of <chrono> gives them on every host.
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto today = floor<days>(now);
  const year_month_day date{today};
  const hh_mm_ss time{now - today};
  const int hour = static_cast<int>(time.hours().count());
  const int minute = static_cast<int>(time.minutes().count());
  const int second = static_cast<int>(time.seconds().count());
  const int month = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  const int day = static_cast<int>(static_cast<unsigned>(date.day()));
  const u32 high = u32(hour * 256 + minute + static_cast<int>(date.year())) % 65536;
  // The month was made zero-based above, so the extra 256 makes it one-based again in the high
  // byte: second 20, month index 0 and day 15 give 0x150F.
  const u32 low = u32((second + month) * 256 + day + 256) % 65536;
  return high * 65536 + low;
}

Sector BootSector(u32 total_sectors, u8 cluster_sectors, u32 fat_sectors)
{
  // Fields not set below must stay zero: FAT32 requires it of the 16-bit sector count, the 16-bit
  // FAT size and the root entry count.
  Sector s{};
  s[0] = 0xEB;
  s[1] = 0x5A;
  s[2] = 0x90;
  std::memcpy(&s[0x03], "MSWIN4.1", 8);
  Put16(s, 0x0B, kSectorSize);
  s[0x0D] = cluster_sectors;
  Put16(s, 0x0E, kReservedSectors);
  // Two FAT copies, matching the 2 * fat_sectors subtracted and the two FATs written in
  // SDCardCreate.
  s[0x10] = 2;
  s[0x15] = 0xF8;
  Put16(s, 0x18, 9);
  Put16(s, 0x1A, 2);
  Put32(s, 0x20, total_sectors);
  Put32(s, 0x24, fat_sectors);
  // The root directory is at cluster 2, the first data cluster, so its sector directly follows the
  // FATs.
  Put32(s, 0x2C, 2);
  Put16(s, 0x30, 1);
  Put16(s, 0x32, kBackupBootSector);
  s[0x40] = 0x80;
  s[0x42] = 0x29;
  Put32(s, 0x43, VolumeSerial());
  std::memcpy(&s[0x47], kVolumeLabel, 11);
  std::memcpy(&s[0x52], "FAT32   ", 8);
  s[0x1FE] = 0x55;
  s[0x1FF] = 0xAA;
  return s;
}

Sector FSInfoSector(u32 free_clusters)
{
  Sector s{};
  Put32(s, 0x000, 0x41615252);
  Put32(s, 0x1E4, 0x61417272);
  Put32(s, 0x1E8, free_clusters);
  Put32(s, 0x1EC, 3);
  Put32(s, 0x1FC, 0xAA550000);
  return s;
}

// The first sector of the root directory: the volume label entry.
Sector RootDirectorySector()
{
  Sector s{};
  std::memcpy(&s[0], kVolumeLabel, 11);
  s[11] = 0x08;
  return s;
}

// Entries 0 and 1 are reserved; entry 2 ends the root directory's chain after one cluster. The
// zero entries that follow mark free clusters.
Sector FATHeadSector()
{
  Sector s{};
  Put32(s, 0, 0x0FFFFFF8);
  Put32(s, 4, 0x0FFFFFFF);
  Put32(s, 8, 0x0FFFFFFF);
  return s;
}
} // namespace

bool SDCardCreate(u64 size_mib, const std::string& path)
{
  const u64 size = size_mib * kMiB;
  if (size < 8 * kMiB || size > 32768 * kMiB)
  {
    ERROR_LOG_FMT(COMMON, "Trying to create SD Card image of size {}MB is out of range (8MB-32GB)",
                  size_mib);
    return false;
  }
  const u32 total_sectors = static_cast<u32>(size / kSectorSize);
  const u8 cluster_sectors = SectorsPerCluster(size_mib);
  // Rounds up the sectors per FAT, at 128 four-byte entries a sector. For 8 MiB, 16384 sectors
  // with 1 per cluster give 16480 / 129 = 127, leaving 16098 data sectors and 16097 free clusters.
  const u32 fat_sectors =
      (total_sectors - kReservedSectors + 128u * cluster_sectors) / (128u * cluster_sectors + 1);
  const u32 data_sectors = total_sectors - 2 * fat_sectors - kReservedSectors;
  // Every data cluster but the root directory's is free.
  const u32 free_clusters = data_sectors / cluster_sectors - 1;

  const Sector boot = BootSector(total_sectors, cluster_sectors, fat_sectors);
  const Sector fsinfo = FSInfoSector(free_clusters);
  const Sector fat_head = FATHeadSector();
  const Sector root = RootDirectorySector();

  File::IOFile file(path, "wb");
  if (!file.IsOpen())
  {
    ERROR_LOG_FMT(COMMON, "Could not create file '{}', aborting...", path);
    return false;
  }

  const std::vector<u8> zeros(64 * 1024);
  const auto write_zero_sectors = [&](u64 count)
  {
    for (u64 bytes = count * kSectorSize; bytes > 0;)
    {
      const size_t chunk = static_cast<size_t>(std::min<u64>(bytes, zeros.size()));
      if (!file.WriteBytes(zeros.data(), chunk))
        return false;
      bytes -= chunk;
    }
    return true;
  };
  const auto write_sector = [&](const Sector& sector)
  { return file.WriteBytes(sector.data(), sector.size()); };

  // The reserved area is boot, FSInfo, 4 zero sectors, the copies at sectors 6 and 7, then 24 zero
  // sectors to reach 32. The FATs and the data area each write one sector fewer of zeros, to make
  // room for their first sector. The chain stops at the first failure, and Close comes last so
  // that an error on closing counts too.
  const bool ok = write_sector(boot) && write_sector(fsinfo) && write_zero_sectors(4) &&
                  write_sector(boot) && write_sector(fsinfo) &&
                  write_zero_sectors(kReservedSectors - 8) && write_sector(fat_head) &&
                  write_zero_sectors(fat_sectors - 1) && write_sector(fat_head) &&
                  write_zero_sectors(fat_sectors - 1) && write_sector(root) &&
                  write_zero_sectors(data_sectors - 1) && file.Close();
  if (!ok)
  {
    ERROR_LOG_FMT(COMMON, "Could not write to '{}', aborting...", path);
    file.Close();
    if (unlink(path.c_str()) != 0)
      ERROR_LOG_FMT(COMMON, "unlink({}) failed: {}", path, LastStrerrorString());
    return false;
  }
  return true;
}
} // namespace Common
