/*
 * Reads and writes a FAT volume through the sector callbacks that CurrentFatFsCallbacks returns.
 * Format lays out an empty FAT32 volume; Mount and MountGeometry check the layout and have LoadFat
 * copy the table into memory. There m_table holds the raw sectors and m_fat the decoded entries;
 * SetFat changes both and FlushFat writes the changed sectors back. Names are looked up in the
 * directory m_cwd, which ChangeDir and EnterParent set. A file is written by CreateFile, Write and
 * then Close or Abandon, and Unmount writes the table changes still in memory.
 */
#include "Common/FileSystem/FatFileSystem.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <ctime>
#include <set>

#include "Common/Text/StringUtil.h"
#include "Common/Thread/TimeUtil.h"

namespace Common
{
namespace
{
constexpr u32 kSector = 512;
constexpr u32 kEntry = 32;
constexpr u32 kReserved = 32;
constexpr u32 kEndOfChain = 0x0FFFFFFF;
constexpr u32 kClusterMask = 0x0FFFFFFF;
constexpr u32 kMinFat32Clusters = 65525;
constexpr u32 kFat12EndOfChain = 0xFF8;
constexpr u32 kFat16EndOfChain = 0xFFF8;
constexpr u8 kAttrReadOnly = 0x01;
constexpr u8 kAttrVolumeId = 0x08;
constexpr u8 kAttrDirectory = 0x10;
constexpr u8 kAttrArchive = 0x20;
// Contains the volume-ID bit, so ReadDir must test for long-name entries before it tests for a
// volume label.
constexpr u8 kAttrLongName = 0x0F;
constexpr u8 kDeleted = 0xE5;
constexpr size_t kMaxNameUnits = 255;
// Where the 13 UTF-16 units of a long-name entry sit in its 32 bytes.
constexpr int kUnitOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

u16 Get16(const u8* p)
{
  return u16(p[0] | p[1] << 8);
}
u32 Get32(const u8* p)
{
  return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}
void Put16(u8* p, u16 v)
{
  p[0] = u8(v);
  p[1] = u8(v >> 8);
}
void Put32(u8* p, u32 v)
{
  for (int i = 0; i < 4; ++i)
    p[i] = u8(v >> (8 * i));
}

FatFsCallbacks* Disk()
{
  return CurrentFatFsCallbacks();
}

void SetEntryCluster(u8* e, u32 cluster)
{
  Put16(e + 20, u16(cluster >> 16));
  Put16(e + 26, u16(cluster));
}

// Rotates the sum right by one bit and adds the next of the 11 raw name bytes, padding included.
// Starting with 'A' and 'B', 0x41 becomes 0x80 + 0x20 + 0x42 = 0xE2. Long-name entries carry this
// value to show which short entry they belong to.
u8 ShortNameChecksum(const u8* name)
{
  u8 sum = 0;
  for (int i = 0; i < 11; ++i)
    sum = u8(((sum & 1) << 7) + (sum >> 1) + name[i]);
  return sum;
}

// Turns the padded fields into text, so "README  TXT" becomes "README.TXT". For a field of spaces
// alone, npos + 1 wraps to 0 and the whole field is erased.
std::string ShortNameText(const u8* e)
{
  std::string base(reinterpret_cast<const char*>(e), 8);
  std::string ext(reinterpret_cast<const char*>(e + 8), 3);
  base.erase(base.find_last_not_of(' ') + 1);
  ext.erase(ext.find_last_not_of(' ') + 1);
  // 0xE5 as the first byte marks a deleted entry, so a name that really begins with it is stored
  // with 0x05.
  if (!base.empty() && static_cast<u8>(base[0]) == 0x05)
    base[0] = char(0xE5);
  return ext.empty() ? base : base + "." + ext;
}

char FoldAscii(char c)
{
  return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

bool SameName(std::string_view a, std::string_view b)
{
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return FoldAscii(x) == FoldAscii(y); });
}

// Counts UTF-16 units, so a character that needs a surrogate pair takes two of the 255. Names made
// of dots alone are refused, which covers "." and "..".
bool ValidLongName(const std::u16string& units)
{
  if (units.empty() || units.size() > kMaxNameUnits)
    return false;
  if (units.find_first_not_of(u'.') == std::u16string::npos)
    return false;
  for (char16_t c : units)
  {
    if (c < 0x20 || std::u16string_view(u"\"*/:<>?\\|").find(c) != std::u16string_view::npos)
      return false;
  }
  return true;
}

// An 8.3 basis of the long name with a numeric tail, unique among `taken`.
void MakeShortName(const std::u16string& name, const std::set<std::string>& taken, u8 out[11])
{
  const size_t dot = name.find_last_of(u'.');
  const auto basis = [](std::u16string_view part, size_t length)
  {
    std::string result;
    for (char16_t c : part)
    {
      if (result.size() == length)
        break;
      if (c == u' ' || c == u'.')
        continue;
      if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
        result += char(c);
      else if (c >= u'a' && c <= u'z')
        result += char(c - u'a' + 'A');
      else
        result += '_';
    }
    return result;
  };
  const std::string base =
      basis(dot == std::u16string::npos || dot == 0 ? std::u16string_view(name)
                                                    : std::u16string_view(name).substr(0, dot),
            8);
  const std::string ext = dot == std::u16string::npos || dot == 0
                              ? ""
                              : basis(std::u16string_view(name).substr(dot + 1), 3);
  // The tail replaces the end of the base where it must to stay within eight characters: "My
  // Game.save" has the base MYGAME, which becomes MYGAME~1, and at n = 10 it becomes MYGAM~10. The
  // loop ends at the first name not in taken.
  for (u32 n = 1;; ++n)
  {
    const std::string tail = "~" + std::to_string(n);
    std::string candidate = base.substr(0, 8 - std::min<size_t>(tail.size(), 7)) + tail;
    std::memset(out, ' ', 11);
    std::memcpy(out, candidate.data(), std::min<size_t>(candidate.size(), 8));
    std::memcpy(out + 8, ext.data(), ext.size());
    if (!taken.contains(ShortNameText(out)))
      return;
  }
}
} // namespace

u8 FatFsCallbacks::DiskInitialize(u8)
{
  return 0;
}

u8 FatFsCallbacks::DiskStatus(u8)
{
  return 0;
}

// Packs the date into the high 16 bits and the time into the low 16, which is how the callers
// split it. Time counts in steps of two seconds: 10:20:30 gives 10 << 11 | 20 << 5 | 15 = 0x528F.
// Returns 0 when no local time is available.
u32 FatFsCallbacks::GetCurrentTimeFAT()
{
  const auto now = GetLocalTimeStruct(std::time(nullptr));
  if (!now)
    return 0;
  const u32 second = u32(std::min(now->tm_sec, 58));
  return u32(now->tm_year + 1900 - 1980) << 25 | u32(now->tm_mon + 1) << 21 |
         u32(now->tm_mday) << 16 | u32(now->tm_hour) << 11 | u32(now->tm_min) << 5 | second / 2;
}

FatResult FatVolume::ReadSectors(u64 sector, u32 count, u8* out) const
{
  // The sum is taken in 64 bits, so a range past the 32-bit sector numbers of the callbacks is
  // refused instead of wrapping.
  if (!Disk() || sector + count > 0xFFFFFFFF)
    return FatResult::NotReady;
  return Disk()->DiskRead(0, out, u32(sector), count) == 0 ? FatResult::Ok : FatResult::DiskError;
}

FatResult FatVolume::WriteSectors(u64 sector, u32 count, const u8* data) const
{
  if (!Disk() || sector + count > 0xFFFFFFFF)
    return FatResult::NotReady;
  return Disk()->DiskWrite(0, data, u32(sector), count) == 0 ? FatResult::Ok : FatResult::DiskError;
}

FatResult FatVolume::Format()
{
  FatFsCallbacks* disk = Disk();
  if (!disk || disk->DiskInitialize(0) != 0)
    return FatResult::NotReady;
  u32 total = 0;
  if (disk->DiskIOCtl(0, FatFsCallbacks::kGetSectorCount, &total) != 0)
    return FatResult::DiskError;

  // The largest cluster (up to 32 KiB) that still leaves enough clusters for FAT32.
  u32 cluster_sectors = 64;
  u32 fat_sectors = 0;
  for (; cluster_sectors >= 1; cluster_sectors /= 2)
  {
    if (total <= kReserved)
      return FatResult::MkfsAborted;
    // One table sector maps 128 clusters, so it serves 128 * cluster_sectors data sectors plus
    // itself, rounded up. With 2097152 sectors, 64 and 32 sectors per cluster give 32763 and 65519
    // clusters, too few; 16 gives 1024 table sectors and 131006 clusters, which is accepted.
    fat_sectors = (total - kReserved + 128 * cluster_sectors) / (128 * cluster_sectors + 1);
    const u32 clusters = (total - kReserved - fat_sectors) / cluster_sectors;
    if (clusters >= kMinFat32Clusters && clusters < 0x0FFFFFF5)
      break;
  }
  if (cluster_sectors == 0)
    return FatResult::MkfsAborted;
  const u32 data_start = kReserved + fat_sectors;
  const u32 clusters = (total - data_start) / cluster_sectors;

  u8 boot[kSector]{};
  const u8 jump[3] = {0xEB, 0x58, 0x90};
  std::memcpy(boot, jump, 3);
  std::memcpy(boot + 3, "VELMORA ", 8);
  Put16(boot + 0x0B, kSector);
  boot[0x0D] = u8(cluster_sectors);
  Put16(boot + 0x0E, kReserved);
  boot[0x10] = 1;
  boot[0x15] = 0xF8;
  Put16(boot + 0x18, 63);
  Put16(boot + 0x1A, 255);
  Put32(boot + 0x20, total);
  Put32(boot + 0x24, fat_sectors);
  Put32(boot + 0x2C, 2);
  Put16(boot + 0x30, 1);
  Put16(boot + 0x32, 6);
  boot[0x40] = 0x80;
  boot[0x42] = 0x29;
  Put32(boot + 0x43, disk->GetCurrentTimeFAT());
  std::memcpy(boot + 0x47, "NO NAME    FAT32   ", 19);
  boot[0x1FE] = 0x55;
  boot[0x1FF] = 0xAA;

  u8 fsinfo[kSector]{};
  Put32(fsinfo, 0x41615252);
  Put32(fsinfo + 0x1E4, 0x61417272);
  // The root directory takes cluster 2, so one cluster fewer is free and the search hint starts at
  // 3.
  Put32(fsinfo + 0x1E8, clusters - 1);
  Put32(fsinfo + 0x1EC, 3);
  Put32(fsinfo + 0x1FC, 0xAA550000);

  FatVolume writer;
  const std::vector<u8> zeros(64 * kSector);
  const auto zero = [&](u64 first, u64 count)
  {
    for (u64 s = first; s < first + count; s += 64)
    {
      const FatResult r =
          writer.WriteSectors(s, u32(std::min<u64>(64, first + count - s)), zeros.data());
      if (r != FatResult::Ok)
        return r;
    }
    return FatResult::Ok;
  };
  u8 fat_head[kSector]{};
  Put32(fat_head, 0x0FFFFFF8);
  Put32(fat_head + 4, kEndOfChain);
  Put32(fat_head + 8, kEndOfChain);

  // The list is evaluated in order before the loop body runs, so every write is attempted and the
  // loop then returns the first error. Each area must be zeroed before its own sectors are
  // written, or the zeros would wipe them. The cleared root cluster reads as an empty directory.
  for (FatResult r :
       {zero(0, kReserved), writer.WriteSectors(0, 1, boot), writer.WriteSectors(1, 1, fsinfo),
        writer.WriteSectors(6, 1, boot), writer.WriteSectors(7, 1, fsinfo),
        zero(kReserved, fat_sectors), writer.WriteSectors(kReserved, 1, fat_head),
        zero(data_start, cluster_sectors)})
  {
    if (r != FatResult::Ok)
      return r;
  }
  return disk->DiskIOCtl(0, FatFsCallbacks::kCtrlSync, nullptr) == 0 ? FatResult::Ok
                                                                     : FatResult::DiskError;
}

FatResult FatVolume::Mount()
{
  // Stays false until LoadFat succeeds. Table changes of an earlier mount are not written here;
  // Unmount must come first to keep them.
  m_mounted = false;
  FatFsCallbacks* disk = Disk();
  if (!disk || disk->DiskInitialize(0) != 0)
    return FatResult::NotReady;
  u32 disk_sectors = 0;
  if (disk->DiskIOCtl(0, FatFsCallbacks::kGetSectorCount, &disk_sectors) != 0)
    return FatResult::DiskError;
  u8 boot[kSector];
  if (ReadSectors(0, 1, boot) != FatResult::Ok)
    return FatResult::DiskError;

  const u32 sectors_per_cluster = boot[0x0D];
  const u32 reserved = Get16(boot + 0x0E);
  const u32 fats = boot[0x10];
  const u32 total = Get16(boot + 0x13) ? Get16(boot + 0x13) : Get32(boot + 0x20);
  const u32 fat_sectors = Get32(boot + 0x24);
  // A zero 16-bit table size at 0x16 tells FAT32 from FAT12 and FAT16. The last comparison is done
  // in 64 bits and ensures that data_start lies below total, so the subtraction after it cannot
  // wrap.
  const bool shape_ok = Get16(boot + 0x1FE) == 0xAA55 && Get16(boot + 0x0B) == kSector &&
                        sectors_per_cluster != 0 && std::has_single_bit(sectors_per_cluster) &&
                        reserved != 0 && (fats == 1 || fats == 2) && fat_sectors != 0 &&
                        Get16(boot + 0x16) == 0 && total <= disk_sectors &&
                        u64(reserved) + u64(fats) * fat_sectors < total;
  if (!shape_ok)
    return FatResult::NoFileSystem;
  const u32 data_start = reserved + fats * fat_sectors;
  const u32 clusters = (total - data_start) / sectors_per_cluster;
  // The table must hold an entry for every cluster.
  if (clusters < 1 || u64(fat_sectors) * (kSector / 4) < u64(clusters) + 2)
    return FatResult::NoFileSystem;

  m_type = FatType::Fat32;
  m_root_sector = 0;
  m_root_entries = 0;
  m_sectors_per_cluster = sectors_per_cluster;
  m_fat_start = reserved;
  m_fat_sectors = fat_sectors;
  m_fat_count = fats;
  m_data_start = data_start;
  m_cluster_count = clusters;
  m_root_cluster = Get32(boot + 0x2C) & kClusterMask;
  m_fsinfo_sector = Get16(boot + 0x30);
  if (!ValidCluster(m_root_cluster))
    return FatResult::NoFileSystem;
  return LoadFat();
}

FatResult FatVolume::MountGeometry(const FatGeometry& geometry)
{
  m_mounted = false;
  if (!Disk() || Disk()->DiskInitialize(0) != 0)
    return FatResult::NotReady;
  const u64 root_sectors = (u64(geometry.root_entries) * kEntry + kSector - 1) / kSector;
  const u64 entry_bits = geometry.type == FatType::Fat12   ? 12
                         : geometry.type == FatType::Fat16 ? 16
                                                           : 32;
  // fat_entries counts the two reserved entries as well. One 512-byte table sector has 4096 bits
  // and so holds at most 341 FAT12 entries. The areas must follow each other as table copies, root
  // and data, and since fat_start is not 0, root_sector is not 0 either.
  const bool shape_ok =
      geometry.type != FatType::Fat32 && geometry.sectors_per_cluster != 0 &&
      (geometry.fat_count == 1 || geometry.fat_count == 2) && geometry.fat_sectors != 0 &&
      geometry.root_entries != 0 && geometry.fat_start != 0 && geometry.fat_entries > 2 &&
      u64(geometry.fat_entries) * entry_bits <= u64(geometry.fat_sectors) * kSector * 8 &&
      u64(geometry.fat_start) + u64(geometry.fat_count) * geometry.fat_sectors <=
          geometry.root_sector &&
      geometry.root_sector + root_sectors <= geometry.data_start &&
      // The entries must stay below the values that mark bad clusters and chain ends.
      geometry.fat_entries <= (geometry.type == FatType::Fat12 ? 0xFF7u : 0xFFF7u);
  if (!shape_ok)
    return FatResult::NoFileSystem;
  m_type = geometry.type;
  m_root_sector = geometry.root_sector;
  m_root_entries = geometry.root_entries;
  m_sectors_per_cluster = geometry.sectors_per_cluster;
  m_fat_start = geometry.fat_start;
  m_fat_sectors = geometry.fat_sectors;
  m_fat_count = geometry.fat_count;
  m_data_start = geometry.data_start;
  m_cluster_count = geometry.fat_entries - 2;
  // Cluster 0 together with a non-zero m_root_sector makes LoadDirectory take the fixed root area
  // instead of a chain.
  m_root_cluster = 0;
  m_fsinfo_sector = 0;
  return LoadFat();
}

// A FAT12 entry takes one and a half bytes: clusters 4 and 5 start at bytes 6 and 7 and share byte
// 7.
u32 FatVolume::EntryBytesOffset(u32 cluster) const
{
  switch (m_type)
  {
  case FatType::Fat12:
    return cluster + cluster / 2;
  case FatType::Fat16:
    return cluster * 2;
  case FatType::Fat32:
    break;
  }
  return cluster * 4;
}

// End markers of FAT12 and FAT16 become kEndOfChain, so the chain code needs one test for the
// three types. In FAT12 the bytes 0x23 0x61 0x45 hold 0x123 for the even cluster and 0x456 for the
// odd one.
u32 FatVolume::DecodeFatEntry(u32 cluster) const
{
  const u8* p = &m_table[EntryBytesOffset(cluster)];
  switch (m_type)
  {
  case FatType::Fat12:
  {
    // Two entries share three bytes: the odd one takes the high nibble of the middle byte.
    const u32 raw = cluster % 2 ? u32(p[0] >> 4 | p[1] << 4) : u32(p[0] | (p[1] & 0x0F) << 8);
    return raw >= kFat12EndOfChain ? kEndOfChain : raw;
  }
  case FatType::Fat16:
  {
    const u32 raw = Get16(p);
    return raw >= kFat16EndOfChain ? kEndOfChain : raw;
  }
  case FatType::Fat32:
    break;
  }
  return Get32(p) & kClusterMask;
}

// Keeps m_fat and m_table in step; the change reaches the disk with FlushFat. The cluster must be
// in the table, as its number is used as an index without a check.
void FatVolume::SetFat(u32 cluster, u32 value)
{
  m_fat[cluster] = value;
  const u32 at = EntryBytesOffset(cluster);
  u8* p = &m_table[at];
  // Values from 0x0FFFFFF8 up are end markers and are written as the narrower type's own marker
  // rather than cut off.
  const bool end = value >= kEndOfChain - 7;
  u32 width = 4;
  switch (m_type)
  {
  case FatType::Fat12:
  {
    const u32 raw = end ? 0xFFF : value & 0xFFF;
    if (cluster % 2)
    {
      p[0] = u8((p[0] & 0x0F) | (raw & 0x0F) << 4);
      p[1] = u8(raw >> 4);
    }
    else
    {
      p[0] = u8(raw);
      p[1] = u8((p[1] & 0xF0) | raw >> 8);
    }
    width = 2;
    break;
  }
  case FatType::Fat16:
    Put16(p, u16(end ? 0xFFFF : value));
    width = 2;
    break;
  case FatType::Fat32:
    Put32(p, value);
    break;
  }
  // A FAT12 entry can straddle two sectors.
  m_table_dirty[at / kSector] = true;
  // FAT12 cluster 341 starts at byte 511 and ends at byte 512, so sectors 0 and 1 both become
  // dirty.
  m_table_dirty[(at + width - 1) / kSector] = true;
}

// The callers set the type, the table position and m_cluster_count first. The sectors that hold
// entries for existing clusters are loaded from the first copy, which may be fewer than
// m_fat_sectors.
FatResult FatVolume::LoadFat()
{
  const u64 entries = u64(m_cluster_count) + 2;
  const u64 bytes = m_type == FatType::Fat12   ? (entries * 3 + 1) / 2
                    : m_type == FatType::Fat16 ? entries * 2
                                               : entries * 4;
  const u32 table_sectors = u32((bytes + kSector - 1) / kSector);
  m_table.assign(size_t(table_sectors) * kSector, 0);
  m_table_dirty.assign(table_sectors, false);
  if (ReadSectors(m_fat_start, table_sectors, m_table.data()) != FatResult::Ok)
    return FatResult::DiskError;
  m_fat.resize(size_t(entries));
  for (u32 i = 0; i < m_fat.size(); ++i)
    m_fat[i] = DecodeFatEntry(i);
  m_next_free = 2;
  m_cwd = m_root_cluster;
  m_mounted = true;
  return FatResult::Ok;
}

// Writes the table's changed sectors to every copy.
FatResult FatVolume::FlushFat()
{
  for (u32 sector = 0; sector < m_table_dirty.size(); ++sector)
  {
    if (!m_table_dirty[sector])
      continue;
    for (u32 copy = 0; copy < m_fat_count; ++copy)
    {
      const u64 at = u64(m_fat_start) + u64(copy) * m_fat_sectors + sector;
      if (WriteSectors(at, 1, &m_table[size_t(sector) * kSector]) != FatResult::Ok)
        return FatResult::DiskError;
    }
    // Cleared only after every copy is written, so a failure leaves the sector marked and the next
    // flush writes it again.
    m_table_dirty[sector] = false;
    m_table_written = true;
  }
  return FatResult::Ok;
}

FatResult FatVolume::Unmount()
{
  if (!m_mounted)
    return FatResult::NotEnabled;
  m_mounted = false;
  if (FlushFat() != FatResult::Ok)
    return FatResult::DiskError;
  if (!m_table_written)
    return FatResult::Ok;
  m_table_written = false;
  // The sector must lie in the reserved area before the table; MountGeometry sets it to 0, which
  // skips this step. A sector without the signature is left alone.
  if (m_fsinfo_sector != 0 && m_fsinfo_sector < m_fat_start)
  {
    u8 fsinfo[kSector];
    if (ReadSectors(m_fsinfo_sector, 1, fsinfo) == FatResult::Ok && Get32(fsinfo) == 0x41615252)
    {
      const u32 free = u32(std::count(m_fat.begin() + 2, m_fat.end(), 0u));
      Put32(fsinfo + 0x1E8, free);
      Put32(fsinfo + 0x1EC, m_next_free);
      if (WriteSectors(m_fsinfo_sector, 1, fsinfo) != FatResult::Ok)
        return FatResult::DiskError;
    }
  }
  return Disk()->DiskIOCtl(0, FatFsCallbacks::kCtrlSync, nullptr) == 0 ? FatResult::Ok
                                                                       : FatResult::DiskError;
}

u64 FatVolume::ClusterSector(u32 cluster) const
{
  return m_data_start + u64(cluster - 2) * m_sectors_per_cluster;
}

bool FatVolume::ValidCluster(u32 cluster) const
{
  return cluster >= 2 && cluster < u64(m_cluster_count) + 2;
}

u32 FatVolume::EntryCluster(const u8* e) const
{
  // Only FAT32 keeps the cluster's high half in the entry.
  const u32 high = m_type == FatType::Fat32 ? u32(Get16(e + 20)) << 16 : 0;
  return (high | Get16(e + 26)) & kClusterMask;
}

// The chain starting at `first`; a chain that leaves the table or loops is an error.
FatResult FatVolume::ChainOf(u32 first, std::vector<u32>* chain) const
{
  chain->clear();
  for (u32 cluster = first; cluster < 0x0FFFFFF8;)
  {
    // A chain without repeats has at most m_cluster_count members, so a longer one must loop. A
    // free entry, 0, inside a chain fails too, as does a start of 0. The clusters found so far
    // stay in chain, which FreeChain uses.
    if (!ValidCluster(cluster) || chain->size() > m_cluster_count)
      return FatResult::InternalError;
    chain->push_back(cluster);
    cluster = m_fat[cluster];
  }
  return FatResult::Ok;
}

// Searches on from the last position and wraps to 2, looking at each cluster once before giving up
// with Denied. With previous 0 the cluster starts a new chain, otherwise it is linked after
// previous. Only the table in memory changes.
FatResult FatVolume::AllocateCluster(u32 previous, u32* cluster)
{
  for (u32 tries = 0; tries < m_cluster_count; ++tries)
  {
    const u32 candidate = m_next_free;
    m_next_free = m_next_free + 1 < m_cluster_count + 2 ? m_next_free + 1 : 2;
    if (m_fat[candidate] != 0)
      continue;
    // The entry must be marked at once, since 0 would let a later search hand out the same
    // cluster.
    SetFat(candidate, kEndOfChain);
    if (previous)
      SetFat(previous, candidate);
    *cluster = candidate;
    return FatResult::Ok;
  }
  return FatResult::Denied;
}

void FatVolume::FreeChain(u32 first)
{
  std::vector<u32> chain;
  // The result is not used: a broken chain is freed up to the point where it breaks.
  ChainOf(first, &chain);
  for (u32 cluster : chain)
    SetFat(cluster, 0);
}

// Reads a whole directory into dir->data, where sectors[i] is the disk sector behind the bytes
// from i * 512; lookups and writes use this pairing to get from a data offset to the disk.
FatResult FatVolume::LoadDirectory(u32 first, Directory* dir) const
{
  dir->clusters.clear();
  dir->sectors.clear();
  dir->fixed = first == 0 && m_root_sector != 0;
  if (dir->fixed)
  {
    const u32 count = (m_root_entries * kEntry + kSector - 1) / kSector;
    for (u32 i = 0; i < count; ++i)
      dir->sectors.push_back(m_root_sector + i);
  }
  else
  {
    const FatResult chain = ChainOf(first, &dir->clusters);
    if (chain != FatResult::Ok)
      return chain;
    for (u32 cluster : dir->clusters)
    {
      for (u32 i = 0; i < m_sectors_per_cluster; ++i)
        dir->sectors.push_back(u32(ClusterSector(cluster) + i));
    }
  }
  dir->data.assign(dir->sectors.size() * kSector, 0);
  for (size_t i = 0; i < dir->sectors.size(); ++i)
  {
    const FatResult r = ReadSectors(dir->sectors[i], 1, dir->data.data() + i * kSector);
    if (r != FatResult::Ok)
      return r;
  }
  if (dir->fixed)
    dir->data.resize(size_t(m_root_entries) * kEntry);
  return FatResult::Ok;
}

// Writes the sectors holding the directory's bytes [first_byte, end_byte).
FatResult FatVolume::WriteDirectorySectors(const Directory& dir, size_t first_byte,
                                           size_t end_byte) const
{
  std::vector<u8> sector(kSector);
  for (size_t i = first_byte / kSector; i * kSector < end_byte; ++i)
  {
    const size_t take = std::min<size_t>(kSector, dir.data.size() - i * kSector);
    std::fill(sector.begin(), sector.end(), 0);
    std::memcpy(sector.data(), &dir.data[i * kSector], take);
    if (take < kSector)
    {
      // The fixed root may end inside a sector: keep the rest as it is on the disk.
      const FatResult r = ReadSectors(dir.sectors[i], 1, sector.data());
      if (r != FatResult::Ok)
        return r;
      std::memcpy(sector.data(), &dir.data[i * kSector], take);
    }
    const FatResult r = WriteSectors(dir.sectors[i], 1, sector.data());
    if (r != FatResult::Ok)
      return r;
  }
  return FatResult::Ok;
}

// Takes a copy of the current directory, so entries added or removed later do not appear in an
// open listing.
FatResult FatVolume::OpenDir(FatDir* dir)
{
  if (!m_mounted)
    return FatResult::NotEnabled;
  Directory loaded;
  const FatResult r = LoadDirectory(m_cwd, &loaded);
  dir->m_data = std::move(loaded.data);
  dir->m_offset = 0;
  dir->m_open = r == FatResult::Ok;
  return r;
}

FatResult FatVolume::CloseDir(FatDir* dir)
{
  if (!dir->m_open)
    return FatResult::InvalidObject;
  dir->m_open = false;
  dir->m_data.clear();
  return FatResult::Ok;
}

// Returns one entry per call. The end is reported as Ok with an empty name, so callers must test
// the name as well as the result.
FatResult FatVolume::ReadDir(FatDir* dir, FatDirEntry* entry)
{
  if (!dir->m_open)
    return FatResult::InvalidObject;
  *entry = {};
  std::u16string long_name;
  int expected_order = 0;
  u8 checksum = 0;
  for (; dir->m_offset + kEntry <= dir->m_data.size(); dir->m_offset += kEntry)
  {
    const u8* e = &dir->m_data[dir->m_offset];
    if (e[0] == 0)
    {
      // A first byte of 0 ends the directory; moving to the end makes later calls report the end
      // again.
      dir->m_offset = dir->m_data.size();
      return FatResult::Ok;
    }
    if (e[0] == kDeleted)
    {
      expected_order = 0;
      continue;
    }
    if ((e[11] & 0x3F) == kAttrLongName)
    {
      // Long-name entries come last part first, and the one met first carries 0x40. A 20-unit name
      // is stored as 0x42, 0x01 and then the short entry, so the expected order counts down to 0.
      const int order = e[0] & 0x1F;
      if (e[0] & 0x40)
      {
        long_name.assign(size_t(order) * 13, u'\0');
        expected_order = order;
        checksum = e[13];
      }
      // A wrong number or checksum breaks the run, and the parts that follow are skipped until a
      // new 0x40 entry.
      if (order == 0 || order != expected_order || e[13] != checksum)
      {
        expected_order = 0;
        continue;
      }
      for (int i = 0; i < 13; ++i)
        long_name[size_t(order - 1) * 13 + i] = char16_t(Get16(e + kUnitOffsets[i]));
      --expected_order;
      continue;
    }
    if (e[11] & kAttrVolumeId)
    {
      expected_order = 0;
      continue;
    }
    if (e[0] == '.')
    {
      // The "." and ".." entries of a subdirectory.
      long_name.clear();
      expected_order = 0;
      continue;
    }
    entry->short_name = ShortNameText(e);
    // The checksum ties the long name to this short entry. A name that fills its parts exactly,
    // such as one of 13 units, has no NUL, so find returns npos and the length stays.
    if (expected_order == 0 && !long_name.empty() && ShortNameChecksum(e) == checksum)
      long_name.resize(std::min(long_name.find(u'\0'), long_name.size()));
    else
      long_name.clear();
    // A long name that is empty (its first unit NUL) is damage: the entry keeps its short name
    // (an empty name would read as the end of the directory). Other names are checked by the
    // callers that turn them into paths.
    entry->name = long_name.empty() ? entry->short_name : UTF16ToUTF8(long_name);
    // A used entry without any name (a blank short name) is damage too, never the end.
    if (entry->name.empty())
    {
      *entry = {};
      return FatResult::InternalError;
    }
    entry->is_directory = e[11] & kAttrDirectory;
    entry->size = Get32(e + 28);
    dir->m_offset += kEntry;
    return FatResult::Ok;
  }
  return FatResult::Ok;
}

// The offset of the short entry that `name` names in the loaded directory.
FatResult FatVolume::FindIn(const Directory& loaded, std::string_view name, size_t* offset)
{
  FatDir dir;
  dir.m_data = loaded.data;
  dir.m_open = true;
  FatDirEntry entry;
  while (true)
  {
    const FatResult r = ReadDir(&dir, &entry);
    if (r != FatResult::Ok)
      return r;
    if (entry.name.empty())
      return FatResult::NoFile;
    // Either name matches: "my game.SAVE" and "MYGAME~1.SAV" can find the same file.
    if (SameName(entry.name, name) || SameName(entry.short_name, name))
    {
      *offset = dir.m_offset - kEntry;
      return FatResult::Ok;
    }
  }
}

FatResult FatVolume::Find(std::string_view name, Located* found)
{
  Directory dir;
  FatResult r = LoadDirectory(m_cwd, &dir);
  if (r != FatResult::Ok)
    return r;
  size_t offset = 0;
  r = FindIn(dir, name, &offset);
  if (r != FatResult::Ok)
    return r;
  // The offset is a byte position on the disk, not in the directory. Directory byte 1056 lies 32
  // bytes into the third sector; if that is sector 2002, the result is 2002 * 512 + 32 = 1025056.
  found->offset = u64(dir.sectors[offset / kSector]) * kSector + offset % kSector;
  std::memcpy(found->entry, &dir.data[offset], kEntry);
  return FatResult::Ok;
}

FatResult FatVolume::AddEntry(std::string_view name, u8 attributes, u32 first_cluster,
                              u64* entry_offset)
{
  const std::u16string units = UTF8ToUTF16(name);
  // Converting back must give the same bytes, so text that does not survive the conversion is
  // refused rather than stored under another name.
  if (!ValidLongName(units) || UTF16ToUTF8(units) != name)
    return FatResult::InvalidName;

  Directory dir;
  FatResult r = LoadDirectory(m_cwd, &dir);
  if (r != FatResult::Ok)
    return r;
  std::vector<u8>& data = dir.data;

  std::set<std::string> taken;
  // One long entry per 13 units, rounded up, plus the short one: 20 units need 2 + 1 entries.
  const u32 needed = u32((units.size() + 12) / 13) + 1;
  size_t free_start = data.size();
  u32 free_run = 0;
  bool end_seen = false;
  for (size_t offset = 0; offset + kEntry <= data.size(); offset += kEntry)
  {
    const u8* e = &data[offset];
    if (e[0] != 0 && e[0] != kDeleted && (e[11] & 0x3F) != kAttrLongName)
      taken.insert(ShortNameText(e));
    // Whatever follows the first zero byte is unused, even if old bytes are still there.
    const bool free = end_seen || e[0] == 0 || e[0] == kDeleted;
    end_seen = end_seen || e[0] == 0;
    if (!free)
    {
      free_run = 0;
      continue;
    }
    if (free_run++ == 0)
      free_start = offset;
    if (free_run == needed && free_start + needed * kEntry <= data.size())
      break;
  }
  // A run that is still open here reaches the end of the directory, so the growth below extends
  // it; without one the entries start in the new space.
  if (free_run < needed)
    free_start = free_run ? free_start : data.size();

  // Grow the directory until the run fits; the fixed root cannot grow.
  const size_t cluster_bytes = size_t(m_sectors_per_cluster) * kSector;
  const size_t old_size = data.size();
  while (free_start + needed * kEntry > data.size())
  {
    if (dir.fixed || data.size() / kEntry >= 65536)
      return FatResult::Denied;
    u32 cluster;
    r = AllocateCluster(dir.clusters.back(), &cluster);
    if (r != FatResult::Ok)
      return r;
    dir.clusters.push_back(cluster);
    for (u32 i = 0; i < m_sectors_per_cluster; ++i)
      dir.sectors.push_back(u32(ClusterSector(cluster) + i));
    data.resize(data.size() + cluster_bytes, 0);
  }

  u8 short_entry[kEntry]{};
  MakeShortName(units, taken, short_entry);
  short_entry[11] = attributes;
  const u32 now = Disk()->GetCurrentTimeFAT();
  Put16(short_entry + 14, u16(now));
  Put16(short_entry + 16, u16(now >> 16));
  Put16(short_entry + 18, u16(now >> 16));
  Put16(short_entry + 22, u16(now));
  Put16(short_entry + 24, u16(now >> 16));
  SetEntryCluster(short_entry, first_cluster);
  const u8 checksum = ShortNameChecksum(short_entry);

  const u32 long_entries = needed - 1;
  for (u32 i = 0; i < long_entries; ++i)
  {
    const u32 order = long_entries - i;
    u8* e = &data[free_start + i * kEntry];
    std::memset(e, 0, kEntry);
    e[0] = u8(order | (i == 0 ? 0x40 : 0));
    e[11] = kAttrLongName;
    e[13] = checksum;
    for (int k = 0; k < 13; ++k)
    {
      const size_t index = size_t(order - 1) * 13 + k;
      // After the name come one 0 and then 0xFFFF: the second part of a 20-unit name holds 7
      // units, one 0 and five fillers.
      const u16 unit = index < units.size() ? units[index] : index == units.size() ? 0 : 0xFFFF;
      Put16(e + kUnitOffsets[k], unit);
    }
  }
  const size_t short_offset = free_start + long_entries * kEntry;
  std::memcpy(&data[short_offset], short_entry, kEntry);
  // The new entries, and the clusters the directory grew by (zeroed).
  r = WriteDirectorySectors(dir, free_start, short_offset + kEntry);
  // The first write ends with the short entry's sector; the rest of the new clusters still holds
  // old disk data and must be zeroed, or it could be read as entries.
  if (r == FatResult::Ok && data.size() > old_size)
    r = WriteDirectorySectors(dir, std::max(old_size, short_offset + kEntry), data.size());
  if (r != FatResult::Ok)
    return r;
  *entry_offset = u64(dir.sectors[short_offset / kSector]) * kSector + short_offset % kSector;
  return FatResult::Ok;
}

// Reads the sector and writes it back whole, because other entries share it. The offset is the
// disk byte position that Find and AddEntry give.
FatResult FatVolume::WriteEntryField(u64 offset, u32 first_cluster, u32 size)
{
  u8 sector[kSector];
  FatResult r = ReadSectors(offset / kSector, 1, sector);
  if (r != FatResult::Ok)
    return r;
  u8* e = sector + offset % kSector;
  SetEntryCluster(e, first_cluster);
  Put32(e + 28, size);
  const u32 now = Disk()->GetCurrentTimeFAT();
  Put16(e + 22, u16(now));
  Put16(e + 24, u16(now >> 16));
  return WriteSectors(offset / kSector, 1, sector);
}

FatResult FatVolume::MakeDir(std::string_view name)
{
  if (!m_mounted)
    return FatResult::NotEnabled;
  Located existing;
  if (Find(name, &existing) == FatResult::Ok)
    return FatResult::Exist;
  u32 cluster;
  FatResult r = AllocateCluster(0, &cluster);
  if (r != FatResult::Ok)
    return r;
  std::vector<u8> block(size_t(m_sectors_per_cluster) * kSector, 0);
  // A parent that is the root is stored as 0, whatever its real cluster, and ChangeDir turns 0
  // back into the root.
  const u32 parent = m_cwd == m_root_cluster ? 0 : m_cwd;
  const u32 now = Disk()->GetCurrentTimeFAT();
  for (int i = 0; i < 2; ++i)
  {
    u8* e = &block[i * kEntry];
    std::memset(e, ' ', 11);
    e[0] = '.';
    if (i == 1)
      e[1] = '.';
    e[11] = kAttrDirectory;
    Put16(e + 22, u16(now));
    Put16(e + 24, u16(now >> 16));
    SetEntryCluster(e, i == 0 ? cluster : parent);
  }
  // The contents are written before the entry, so the entry does not point at a cluster of old
  // data.
  r = WriteSectors(ClusterSector(cluster), m_sectors_per_cluster, block.data());
  if (r != FatResult::Ok)
    return r;
  u64 offset;
  r = AddEntry(name, kAttrDirectory, cluster, &offset);
  if (r != FatResult::Ok)
    FreeChain(cluster);
  return r;
}

// An empty name selects the root, and ".." follows the second entry of the current directory.
// Other names must be directories, and one that is not found gives NoPath. On failure m_cwd keeps
// its value, except that an invalid parent cluster resets it to the root.
FatResult FatVolume::ChangeDir(std::string_view name)
{
  if (!m_mounted)
    return FatResult::NotEnabled;
  if (name.empty())
  {
    m_cwd = m_root_cluster;
    return FatResult::Ok;
  }
  if (name == "..")
  {
    if (m_cwd == m_root_cluster)
      return FatResult::Ok;
    Directory dir;
    const FatResult r = LoadDirectory(m_cwd, &dir);
    if (r != FatResult::Ok)
      return r;
    const std::vector<u8>& data = dir.data;
    if (data.size() < 2 * kEntry)
      return FatResult::NoPath;
    const u32 parent = EntryCluster(&data[kEntry]);
    if (data[kEntry] != '.' || data[kEntry + 1] != '.')
      return FatResult::NoPath;
    m_cwd = parent == 0 ? m_root_cluster : parent;
    if (m_cwd != m_root_cluster && !ValidCluster(m_cwd))
    {
      m_cwd = m_root_cluster;
      return FatResult::NoPath;
    }
    return FatResult::Ok;
  }
  Located found;
  const FatResult r = Find(name, &found);
  if (r != FatResult::Ok)
    return r == FatResult::NoFile ? FatResult::NoPath : r;
  const u32 cluster = EntryCluster(found.entry);
  if (!(found.entry[11] & kAttrDirectory) || !ValidCluster(cluster))
    return FatResult::NoPath;
  m_cwd = cluster;
  return FatResult::Ok;
}

FatResult FatVolume::CreateFile(std::string_view name, FatFile* file)
{
  if (!m_mounted)
    return FatResult::NotEnabled;
  *file = {};
  Located existing;
  FatResult r = Find(name, &existing);
  if (r == FatResult::Ok)
  {
    if (existing.entry[11] & (kAttrDirectory | kAttrReadOnly))
      return FatResult::Denied;
    // The old chain stays allocated until the new data is on the disk, so that a write that
    // fails half-way leaves the old file whole.
    if (const u32 cluster = EntryCluster(existing.entry); ValidCluster(cluster))
      file->m_replaced_cluster = cluster;
    file->m_entry_offset = existing.offset;
  }
  else if (r == FatResult::NoFile)
  {
    // The entry goes to the disk now, with cluster 0 and size 0; Close fills them in, and
    // m_new_entry tells Abandon to remove it.
    r = AddEntry(name, kAttrArchive, 0, &file->m_entry_offset);
    file->m_new_entry = true;
  }
  if (r != FatResult::Ok)
    return r;
  file->m_open = true;
  file->m_writing = true;
  file->m_buffer.reserve(size_t(m_sectors_per_cluster) * kSector);
  return FatResult::Ok;
}

// Writes the buffer as one cluster and appends it to the file's chain, whose end is m_cluster. A
// short last buffer is filled with zeros. An empty buffer takes no cluster, so an empty file keeps
// first cluster 0.
FatResult FatVolume::FlushFileBuffer(FatFile* file)
{
  if (file->m_buffer.empty())
    return FatResult::Ok;
  u32 cluster;
  FatResult r = AllocateCluster(file->m_cluster, &cluster);
  if (r != FatResult::Ok)
    return r;
  if (file->m_first_cluster == 0)
    file->m_first_cluster = cluster;
  file->m_cluster = cluster;
  file->m_buffer.resize(size_t(m_sectors_per_cluster) * kSector, 0);
  r = WriteSectors(ClusterSector(cluster), m_sectors_per_cluster, file->m_buffer.data());
  file->m_buffer.clear();
  return r;
}

// Collects data until a cluster is full. With 8192-byte clusters and 8000 bytes waiting, 500 more
// are taken as 192, a flush, and 308. At 4294967295 bytes the file is full: the call returns Ok
// with written below size, so callers must compare the two.
FatResult FatVolume::Write(FatFile* file, const u8* data, u32 size, u32* written)
{
  *written = 0;
  if (!file->m_open || !file->m_writing)
    return FatResult::InvalidObject;
  const size_t cluster_bytes = size_t(m_sectors_per_cluster) * kSector;
  while (*written < size)
  {
    if (file->m_size == 0xFFFFFFFF)
      return FatResult::Ok;
    const size_t room = cluster_bytes - file->m_buffer.size();
    const u32 chunk = u32(std::min<u64>({room, size - *written, 0xFFFFFFFFull - file->m_size}));
    file->m_buffer.insert(file->m_buffer.end(), data + *written, data + *written + chunk);
    *written += chunk;
    file->m_size += chunk;
    if (file->m_buffer.size() == cluster_bytes)
    {
      const FatResult r = FlushFileBuffer(file);
      if (r != FatResult::Ok)
        return r;
    }
  }
  return FatResult::Ok;
}

FatResult FatVolume::OpenFile(std::string_view name, FatFile* file, u32* size)
{
  if (!m_mounted)
    return FatResult::NotEnabled;
  *file = {};
  Located found;
  const FatResult r = Find(name, &found);
  if (r != FatResult::Ok)
    return r;
  if (found.entry[11] & kAttrDirectory)
    return FatResult::NoFile;
  file->m_open = true;
  file->m_first_cluster = EntryCluster(found.entry);
  file->m_cluster = file->m_first_cluster;
  file->m_size = Get32(found.entry + 28);
  file->m_entry_offset = found.offset;
  // A chain that loops or is too short for the size would give other bytes than the file's.
  std::vector<u32> chain;
  const u64 cluster_bytes = u64(m_sectors_per_cluster) * kSector;
  // Checked on opening but reported by Read: the file still opens. 20000 bytes in 8192-byte
  // clusters need a chain of at least 3.
  file->m_damaged = file->m_size != 0 && (ChainOf(file->m_first_cluster, &chain) != FatResult::Ok ||
                                          chain.size() * cluster_bytes < file->m_size);
  *size = file->m_size;
  return FatResult::Ok;
}

FatResult FatVolume::Read(FatFile* file, u8* data, u32 size, u32* read)
{
  *read = 0;
  if (!file->m_open || file->m_writing)
    return FatResult::InvalidObject;
  if (file->m_damaged)
    return FatResult::InternalError;
  const u32 cluster_bytes = m_sectors_per_cluster * kSector;
  std::vector<u8> block(cluster_bytes);
  while (*read < size && file->m_position < file->m_size)
  {
    const u32 in_cluster = file->m_position % cluster_bytes;
    // Follows the chain only on entering a further cluster; at position 0 m_cluster is already the
    // first. With 8192-byte clusters, a read of 10 bytes at 8190 takes 2 bytes, steps on, then
    // takes 8.
    if (file->m_position != 0 && in_cluster == 0)
    {
      file->m_cluster = m_fat[file->m_cluster];
      ++file->m_clusters_seen;
    }
    if (!ValidCluster(file->m_cluster) || file->m_clusters_seen > m_cluster_count)
      return FatResult::InternalError;
    const FatResult r =
        ReadSectors(ClusterSector(file->m_cluster), m_sectors_per_cluster, block.data());
    if (r != FatResult::Ok)
      return r;
    const u32 chunk =
        std::min({cluster_bytes - in_cluster, size - *read, file->m_size - file->m_position});
    std::memcpy(data + *read, block.data() + in_cluster, chunk);
    *read += chunk;
    file->m_position += chunk;
  }
  return FatResult::Ok;
}

FatResult FatVolume::Close(FatFile* file)
{
  if (!file->m_open)
    return FatResult::InvalidObject;
  file->m_open = false;
  if (!file->m_writing)
    return FatResult::Ok;
  // Data goes out first, then the table that links it, then the entry that points to it, so the
  // entry on the disk does not refer to a chain the table there lacks.
  FatResult r = FlushFileBuffer(file);
  if (r == FatResult::Ok)
    r = FlushFat();
  if (r == FatResult::Ok)
    r = WriteEntryField(file->m_entry_offset, file->m_first_cluster, file->m_size);
  if (r != FatResult::Ok)
  {
    // Abandon accepts only an open file, so it is opened again to release the new clusters.
    file->m_open = true;
    Abandon(file);
    return r;
  }
  // Freed in memory only; the table on the disk keeps the old chain until the next flush.
  if (file->m_replaced_cluster != 0)
    FreeChain(file->m_replaced_cluster);
  return FatResult::Ok;
}

FatResult FatVolume::Abandon(FatFile* file)
{
  if (!file->m_open || !file->m_writing)
    return FatResult::InvalidObject;
  file->m_open = false;
  file->m_buffer.clear();
  if (file->m_first_cluster != 0)
    FreeChain(file->m_first_cluster);
  if (!file->m_new_entry)
    return FatResult::Ok;
  // The entry was made for this file: it goes again.
  u8 sector[kSector];
  FatResult r = ReadSectors(file->m_entry_offset / kSector, 1, sector);
  if (r != FatResult::Ok)
    return r;
  const u8 checksum = ShortNameChecksum(sector + file->m_entry_offset % kSector);
  Directory dir;
  // Looks in the current directory, so m_cwd must still be the one the file was created in;
  // otherwise the search ends in InternalError.
  r = LoadDirectory(m_cwd, &dir);
  if (r != FatResult::Ok)
    return r;
  for (size_t offset = 0; offset + kEntry <= dir.data.size(); offset += kEntry)
  {
    if (u64(dir.sectors[offset / kSector]) * kSector + offset % kSector == file->m_entry_offset)
      return DeleteEntries(&dir, offset, checksum);
  }
  return FatResult::InternalError;
}

// Marks the short entry at `offset` and the long-name entries before it deleted.
FatResult FatVolume::DeleteEntries(Directory* dir, size_t offset, u8 checksum) const
{
  // Walks back over the long-name parts with the same checksum and stops after the one marked
  // 0x40, so that a neighbour's entries stay.
  size_t first = offset;
  while (first >= kEntry)
  {
    const u8* e = &dir->data[first - kEntry];
    if (e[0] == kDeleted || (e[11] & 0x3F) != kAttrLongName || e[13] != checksum)
      break;
    first -= kEntry;
    if (e[0] & 0x40)
      break;
  }
  for (size_t at = first; at <= offset; at += kEntry)
    dir->data[at] = kDeleted;
  return WriteDirectorySectors(*dir, first, offset + kEntry);
}

FatResult FatVolume::Unlink(std::string_view name)
{
  if (!m_mounted)
    return FatResult::NotEnabled;
  Directory dir;
  FatResult r = LoadDirectory(m_cwd, &dir);
  if (r != FatResult::Ok)
    return r;
  size_t offset = 0;
  r = FindIn(dir, name, &offset);
  if (r != FatResult::Ok)
    return r;
  const u8* e = &dir.data[offset];
  if (e[11] & (kAttrDirectory | kAttrReadOnly))
    return FatResult::Denied;
  const u32 cluster = EntryCluster(e);
  // The checksum is computed before the call runs, because DeleteEntries overwrites the first name
  // byte it covers.
  r = DeleteEntries(&dir, offset, ShortNameChecksum(e));
  if (r != FatResult::Ok)
    return r;
  // The entry is gone from the disk before its clusters are free.
  if (ValidCluster(cluster))
    FreeChain(cluster);
  return FatResult::Ok;
}

// Walks from the root to the folder of the path and hands back the last part: "/a//b/./c.txt" ends
// in folder b with "c.txt". A path ending in a slash gives InvalidName. m_cwd changes even when a
// later folder is not found, so the earlier current directory is lost.
FatResult FatVolume::EnterParent(std::string_view path, std::string_view* name)
{
  if (!m_mounted)
    return FatResult::NotEnabled;
  m_cwd = m_root_cluster;
  while (!path.empty() && path.front() == '/')
    path.remove_prefix(1);
  for (size_t slash; (slash = path.find('/')) != std::string_view::npos;)
  {
    const std::string_view folder = path.substr(0, slash);
    path.remove_prefix(slash + 1);
    if (folder.empty() || folder == ".")
      continue;
    if (const FatResult r = ChangeDir(folder); r != FatResult::Ok)
      return r;
  }
  if (path.empty())
    return FatResult::InvalidName;
  *name = path;
  return FatResult::Ok;
}
} // namespace Common
