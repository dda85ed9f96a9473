#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"

// A small FAT file system of our own for SD card images and other FAT files: FAT32 format and
// mount from the boot sector, FAT12 and FAT16 volumes mounted from a geometry the caller gives,
// folders, sequential file writes and reads, deletion, long names in UTF-8. It reaches the disk
// only through the current callbacks (see Common::RunInFatFsContext).
namespace Common
{
// Result codes; the numbers are those Common::FatFsErrorText describes.
enum class FatResult : int
{
  Ok = 0,
  DiskError = 1,
  InternalError = 2,
  NotReady = 3,
  NoFile = 4,
  NoPath = 5,
  InvalidName = 6,
  Denied = 7,
  Exist = 8,
  InvalidObject = 9,
  WriteProtected = 10,
  InvalidDrive = 11,
  NotEnabled = 12,
  NoFileSystem = 13,
  MkfsAborted = 14,
  Timeout = 15,
  Locked = 16,
  NotEnoughCore = 17,
  TooManyOpenFiles = 18,
  InvalidParameter = 19,
};

// The disk layer the file system works on.
class FatFsCallbacks
{
public:
  static constexpr u8 kCtrlSync = 0;
  static constexpr u8 kGetSectorCount = 1;

  virtual ~FatFsCallbacks() = default;
  virtual u8 DiskInitialize(u8 drive);
  virtual u8 DiskStatus(u8 drive);
  virtual int DiskRead(u8 drive, u8* buffer, u32 sector, u32 count) = 0;
  virtual int DiskWrite(u8 drive, const u8* buffer, u32 sector, u32 count) = 0;
  virtual int DiskIOCtl(u8 drive, u8 command, void* buffer) = 0;
  // Local time packed as a FAT date (high half) and time (low half).
  virtual u32 GetCurrentTimeFAT();
};

// The callbacks of the FAT operation that runs now, or null outside one.
FatFsCallbacks* CurrentFatFsCallbacks();

enum class FatType
{
  Fat12,
  Fat16,
  Fat32,
};

// The layout of a volume that carries no boot sector, in sectors of 512 bytes. The root
// directory is the fixed region of `root_entries` entries at `root_sector`.
struct FatGeometry
{
  FatType type = FatType::Fat16;
  u32 fat_count = 2;
  u32 fat_sectors = 0;
  u32 sectors_per_cluster = 1;
  u32 fat_start = 1;
  u32 root_sector = 0;
  u32 root_entries = 128;
  u32 data_start = 0;
  // FAT entries, the two reserved ones included.
  u32 fat_entries = 0;
};

struct FatDirEntry
{
  std::string name; // empty: the end of the directory
  std::string short_name;
  bool is_directory = false;
  u32 size = 0;
};

class FatVolume;

class FatFile
{
private:
  friend class FatVolume;
  bool m_open = false;
  bool m_writing = false;
  u32 m_first_cluster = 0;
  u32 m_cluster = 0;
  u32 m_size = 0;
  u32 m_position = 0;
  u32 m_clusters_seen = 0;
  // The chain of the file this one replaces, freed only once the new data is on the disk.
  u32 m_replaced_cluster = 0;
  bool m_new_entry = false;
  bool m_damaged = false;
  u64 m_entry_offset = 0; // byte offset of the short entry on the disk
  std::vector<u8> m_buffer;
};

class FatDir
{
private:
  friend class FatVolume;
  bool m_open = false;
  std::vector<u8> m_data;
  size_t m_offset = 0;
};

class FatVolume
{
public:
  // Writes a new FAT32 file system over the whole disk: one FAT, no partition table.
  static FatResult Format();

  FatResult Mount();
  FatResult MountGeometry(const FatGeometry& geometry);
  FatResult Unmount();

  // Makes the folder that holds `path` ("a/b/name") current and gives the last component.
  FatResult EnterParent(std::string_view path, std::string_view* name);

  // Names are of the current directory; "" is the root and ".." the parent for ChangeDir.
  FatResult MakeDir(std::string_view name);
  FatResult ChangeDir(std::string_view name);
  FatResult OpenDir(FatDir* dir);
  FatResult ReadDir(FatDir* dir, FatDirEntry* entry);
  FatResult CloseDir(FatDir* dir);

  // Creates the file for writing, replacing a file of the same name.
  FatResult CreateFile(std::string_view name, FatFile* file);
  FatResult OpenFile(std::string_view name, FatFile* file, u32* size);
  FatResult Write(FatFile* file, const u8* data, u32 size, u32* written);
  FatResult Read(FatFile* file, u8* data, u32 size, u32* read);
  // For a file being written: its data, then the table, then its directory entry reach the
  // disk, and only then is the chain of a file it replaced freed.
  FatResult Close(FatFile* file);
  // Drops a file being written: its clusters are freed and a file it replaced stays as it was;
  // a file that did not exist before is removed again.
  FatResult Abandon(FatFile* file);
  FatResult Unlink(std::string_view name);

private:
  struct Located
  {
    u64 offset = 0; // disk offset of the short entry
    u8 entry[32]{};
  };

  // A directory read whole, with the disk sector of each of its 512-byte pieces.
  struct Directory
  {
    std::vector<u32> clusters;
    std::vector<u32> sectors;
    std::vector<u8> data;
    bool fixed = false;
  };

  FatResult ReadSectors(u64 sector, u32 count, u8* out) const;
  FatResult WriteSectors(u64 sector, u32 count, const u8* data) const;
  u64 ClusterSector(u32 cluster) const;
  bool ValidCluster(u32 cluster) const;
  FatResult ChainOf(u32 first, std::vector<u32>* chain) const;
  FatResult AllocateCluster(u32 previous, u32* cluster);
  void FreeChain(u32 first);
  u32 EntryCluster(const u8* entry) const;
  u32 EntryBytesOffset(u32 cluster) const;
  u32 DecodeFatEntry(u32 cluster) const;
  FatResult LoadFat();
  void SetFat(u32 cluster, u32 value);
  FatResult FlushFat();
  FatResult LoadDirectory(u32 first, Directory* dir) const;
  FatResult WriteDirectorySectors(const Directory& dir, size_t first_byte, size_t end_byte) const;
  FatResult FindIn(const Directory& dir, std::string_view name, size_t* offset);
  FatResult Find(std::string_view name, Located* found);
  FatResult DeleteEntries(Directory* dir, size_t offset, u8 checksum) const;
  FatResult AddEntry(std::string_view name, u8 attributes, u32 first_cluster, u64* entry_offset);
  FatResult WriteEntryField(u64 offset, u32 first_cluster, u32 size);
  FatResult FlushFileBuffer(FatFile* file);

  bool m_mounted = false;
  FatType m_type = FatType::Fat32;
  u32 m_root_sector = 0; // the fixed root directory; 0 when the root is a cluster chain
  u32 m_root_entries = 0;
  u32 m_sectors_per_cluster = 0;
  u32 m_fat_start = 0;
  u32 m_fat_sectors = 0;
  u32 m_fat_count = 0;
  u32 m_data_start = 0;
  u32 m_cluster_count = 0;
  u32 m_root_cluster = 0;
  u32 m_fsinfo_sector = 0;
  u32 m_next_free = 2;
  std::vector<u32> m_fat;
  // The table as it lies on the disk, and which of its sectors differ from the disk.
  std::vector<u8> m_table;
  std::vector<bool> m_table_dirty;
  bool m_table_written = false;
  u32 m_cwd = 0;
};
} // namespace Common
