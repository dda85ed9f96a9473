/*
 * Runs one file operation at a time inside a FAT image on the emulated NAND. Each entry point
 * hands RunOnVFF a step and a set of error codes; RunOnVFF opens the image, lends its handle to
 * VFFCallbacks, mounts the volume from the header's geometry, runs the step and unmounts. Sector
 * requests come back through DiskRead and DiskWrite into Transfer, which turns them into file
 * offsets. The handle has to be set before mounting and taken back before it is destroyed, and a
 * change counts as made only when the unmount succeeds too.
 */
#include "Core/IOS/Network/KD/VFF/VFFUtil.h"

#include <algorithm>
#include <functional>

#include "Common/FileSystem/FatFsUtil.h"
#include "Common/Logging/Log.h"
#include "Common/Swap.h"
#include "Core/IOS/Network/KD/WC24File.h"

namespace IOS::HLE::NWC24
{
namespace
{
constexpr u32 kSector = 512;
constexpr u32 kFirstSectorOffset = kSector - kVFFHeaderSize;
constexpr u32 kMaxWritePiece = 32768;
constexpr u32 kRootEntries = 128;
// A directory entry takes 32 bytes, so 128 entries fill 4096 bytes, or 8 sectors.
constexpr u32 kRootSectors = kRootEntries * 32 / kSector;
// FAT types are told apart by cluster count alone: below 4085 is FAT12, from there to below 65525
// is FAT16.
constexpr u32 kMinFat16Clusters = 4085;
constexpr u32 kMinFat32Clusters = 65525;

using Common::FatResult;

u32 ReadBE32(const u8* p)
{
  // The bytes are widened before the shift, since a first byte of 0x80 or more shifted by 24 would
  // not fit an int.
  return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3];
}

int FatCode(FatResult result)
{
  return static_cast<int>(result);
}

// Asks for exactly data.size() bytes, so the caller sizes the vector beforehand. A file that
// yields fewer is a FileRead error even when the read itself reports Ok.
ErrorCode ReadVFFFile(Common::FatVolume& volume, const std::string& file_name,
                      std::vector<u8>& data)
{
  Common::FatFile file;
  u32 size = 0;
  std::string_view name;
  if (volume.EnterParent(file_name, &name) != FatResult::Ok ||
      volume.OpenFile(name, &file, &size) != FatResult::Ok)
  {
    ERROR_LOG_FMT(IOS_WC24, "Failed to open file {} in VFF", file_name);
    return FileOpen;
  }
  u32 read = 0;
  const FatResult result = volume.Read(&file, data.data(), u32(data.size()), &read);
  if (result != FatResult::Ok || read != data.size())
  {
    if (result != FatResult::Ok)
      ERROR_LOG_FMT(IOS_WC24, "Failed to read file {} in VFF: {}", file_name, FatCode(result));
    else
      ERROR_LOG_FMT(IOS_WC24, "Failed to read bytes of file {} to VFF ({} != {})", file_name, read,
                    data.size());
    // The read error is what the caller gets, so the result of this close is dropped.
    volume.Close(&file);
    return FileRead;
  }
  if (volume.Close(&file) != FatResult::Ok)
  {
    ERROR_LOG_FMT(IOS_WC24, "Failed to close file {} in VFF", file_name);
    return FileClose;
  }
  return Success;
}

// Cuts the data into pieces of at most 32768 bytes: 70000 bytes go out as 32768, 32768 and 4464.
// Empty data skips the loop and leaves an empty file.
ErrorCode WriteVFFFile(Common::FatVolume& volume, const std::string& file_name,
                       std::span<const u8> data)
{
  Common::FatFile file;
  std::string_view name;
  if (volume.EnterParent(file_name, &name) != FatResult::Ok ||
      volume.CreateFile(name, &file) != FatResult::Ok)
  {
    ERROR_LOG_FMT(IOS_WC24, "Failed to open file {} in VFF", file_name);
    return FileOpen;
  }
  for (size_t at = 0; at < data.size(); at += kMaxWritePiece)
  {
    const u32 piece = u32(std::min<size_t>(kMaxWritePiece, data.size() - at));
    u32 written = 0;
    const FatResult result = volume.Write(&file, data.data() + at, piece, &written);
    if (result != FatResult::Ok || written != piece)
    {
      if (result != FatResult::Ok)
        ERROR_LOG_FMT(IOS_WC24, "Failed to write file {} to VFF: {}", file_name, FatCode(result));
      else
        ERROR_LOG_FMT(IOS_WC24, "Failed to write bytes of file {} to VFF ({} != {})", file_name,
                      written, piece);
      // Abandon stands in for Close on this path because a file with only some of its pieces must
      // not replace the old one.
      volume.Abandon(&file);
      return FileWrite;
    }
  }
  if (volume.Close(&file) != FatResult::Ok)
  {
    ERROR_LOG_FMT(IOS_WC24, "Failed to close file {} in VFF", file_name);
    return FileClose;
  }
  return Success;
}

// Codes for the stages RunOnVFF handles itself, since writing reports the same failures
// differently from reading and deleting. Errors inside the step keep the step's own code.
struct Codes
{
  ErrorCode open_failed;
  ErrorCode mount_failed;
  ErrorCode unmount_failed;
  // An image that cannot be mounted is moved aside, so that the guest can make a new one
  // without the old one being lost.
  bool set_aside_unmountable;
};

// Opens and mounts the image under the FAT lock and runs `step` on the volume.
ErrorCode RunOnVFF(FS::FileSystem& fs, const std::string& path, const Codes& codes,
                   const std::function<ErrorCode(Common::FatVolume&)>& step)
{
  VFFCallbacks callbacks(fs);
  ErrorCode code = Failure;
  Common::RunInFatFsContext(callbacks,
                            [&]
                            {
                              // Set in the inner block but acted on after it: leaving the block
                              // destroys the file handle, so the image is no longer held open here
                              // when SetFileAside renames it.
                              bool unmountable = false;
                              {
                                FS::Result<FS::FileHandle> file =
                                    fs.OpenFile(kWC24Uid, kWC24Gid, path, FS::Mode::ReadWrite);
                                if (!file)
                                {
                                  ERROR_LOG_FMT(IOS_WC24, "Failed to open VFF at: {}", path);
                                  code = codes.open_failed;
                                  return;
                                }
                                callbacks.SetHandle(&*file);
                                Common::FatVolume volume;
                                // Declared after the file and the volume and so destroyed before
                                // them: if the step leaves by an exception, the guard still
                                // unmounts a live volume over an open image.
                                VFFMountGuard guard;
                                if (!SetupVFFVolume(fs, *file, volume))
                                {
                                  ERROR_LOG_FMT(IOS_WC24, "Failed to mount VFF at: {}", path);
                                  code = codes.mount_failed;
                                  unmountable = true;
                                }
                                else
                                {
                                  // Handed over only after a successful mount, so a volume that
                                  // failed to mount is not unmounted.
                                  guard.volume = &volume;
                                  code = step(volume);
                                  // The unmount comes first in the condition so that it also runs
                                  // after a failed step. Its own error is reported only if the
                                  // step succeeded; otherwise the step's earlier code stands.
                                  if (UnmountVFF(guard) != FatResult::Ok && code == Success)
                                  {
                                    ERROR_LOG_FMT(IOS_WC24, "Failed to write the FAT of VFF at: {}",
                                                  path);
                                    code = codes.unmount_failed;
                                  }
                                }
                                // The callbacks outlive the file handle, which goes at the end of
                                // this block, so the pointer must not stay behind.
                                callbacks.SetHandle(nullptr);
                              }
                              if (unmountable && codes.set_aside_unmountable)
                                SetFileAside(fs, path);
                            });
  return code;
}
} // namespace

// Returns 0 for success and 1 for any failure, as the disk callbacks do. The seek is absolute on
// each call, so it does not matter where an earlier read left the file position.
int VFFCallbacks::Transfer(u32 sector, u32 count, bool writing,
                           const std::function<FS::Result<u32>(u32 size)>& move) const
{
  if (sector == 0)
  {
    if (writing)
      ERROR_LOG_FMT(IOS_WC24, "Attempted to write to the 0th sector in the VFF: Invalid VFF?");
    else
      ERROR_LOG_FMT(IOS_WC24, "Attempted to read the 0th sector in the VFF: Invalid VFF?");
    return 1;
  }
  // Sector 1 lands at 512 - 480 = 32, the first byte after the header, and sector 21 at 10272.
  // Sector 0 is turned away above because the subtraction would wrap.
  const u64 offset = u64(sector) * kSector - kFirstSectorOffset;
  // Seek takes 32 bits, so a larger offset is refused instead of being cut to a wrong place in the
  // image.
  if (!m_handle || offset > 0xFFFFFFFF || !m_handle->Seek(u32(offset), FS::SeekMode::Set))
  {
    ERROR_LOG_FMT(IOS_WC24, "VFF seek failed (offset={})", offset);
    return 1;
  }
  const u64 size = u64(count) * kSector;
  // A count of 0x800000 sectors makes 4 GiB, which no longer fits the u32 that `move` takes.
  // Moving fewer bytes than asked is a failure as well.
  const FS::Result<u32> moved =
      size > 0xFFFFFFFF ? FS::Result<u32>(FS::ResultCode::Invalid) : move(u32(size));
  if (!moved || *moved != size)
  {
    ERROR_LOG_FMT(IOS_WC24, "VFF {} failed (offset={}, size={})", writing ? "write" : "read",
                  offset, size);
    return 1;
  }
  return 0;
}

int VFFCallbacks::DiskRead(u8, u8* buffer, u32 sector, u32 count)
{
  // The lambda may dereference m_handle because Transfer calls it only after checking the pointer;
  // the same holds for DiskWrite.
  return Transfer(sector, count, false,
                  [&](u32 size) { return m_fs.ReadFile(m_handle->Get(), buffer, size); });
}

int VFFCallbacks::DiskWrite(u8, const u8* buffer, u32 sector, u32 count)
{
  return Transfer(sector, count, true,
                  [&](u32 size) { return m_fs.WriteFile(m_handle->Get(), buffer, size); });
}

int VFFCallbacks::DiskIOCtl(u8, u8 command, void* buffer)
{
  switch (command)
  {
  case kCtrlSync:
    // DiskWrite passes its sectors straight to the file system and keeps no buffer, so there is
    // nothing to flush.
    return 0;
  case kGetSectorCount:
    if (const FS::Result<FS::FileStatus> status =
            m_handle ? m_handle->GetStatus() : FS::Result<FS::FileStatus>(FS::ResultCode::Invalid))
    {
      *static_cast<u32*>(buffer) = status->size / kSector;
    }
    return 0;
  default:
    WARN_LOG_FMT(IOS_WC24, "Unexpected FAT ioctl {}", command);
    return 0;
  }
}

// Works out the whole layout from two big-endian header fields, the volume size at byte 8 and the
// cluster size in units of 16 bytes at byte 12. A size of 0x100000 with a cluster field of 0x20
// means 512-byte clusters and 2048 of them, hence FAT12.
std::optional<Common::FatGeometry> VFFGeometry(std::span<const u8> header)
{
  if (header.size() < kVFFHeaderSize)
    return std::nullopt;
  if (header[4] == 0xFF && header[5] == 0xFE)
    return std::nullopt;
  if (header[4] != 0xFE || header[5] != 0xFF)
  {
    ERROR_LOG_FMT(IOS_WC24, "VFF byte-order indicator {:02X} {:02X} is neither FE FF nor FF FE",
                  header[4], header[5]);
    return std::nullopt;
  }
  const u32 volume_size = ReadBE32(&header[8]);
  const u32 cluster_size = u16(u32(header[12] << 8 | header[13]) * 16);
  // Catches a zero field, and one like 0x1000 whose product wraps to 0 in 16 bits, before the
  // division below.
  if (cluster_size == 0)
  {
    ERROR_LOG_FMT(IOS_WC24, "VFF not FAT12 or 16! Cluster size: {}", cluster_size);
    return std::nullopt;
  }
  const u32 clusters = volume_size / cluster_size;
  Common::FatGeometry geometry;
  u32 fat_bytes = 0;
  if (clusters < kMinFat16Clusters)
  {
    geometry.type = Common::FatType::Fat12;
    // Two FAT12 entries share three bytes, so 2048 clusters need 3072. Adding cluster_size - 1
    // makes the later cut to whole clusters round up: 3583 becomes 3072, which is 6 sectors.
    fat_bytes = cluster_size + 3 * ((clusters + 1) / 2) - 1;
  }
  else if (clusters < kMinFat32Clusters)
  {
    geometry.type = Common::FatType::Fat16;
    // FAT16 entries take two bytes each: 8192 clusters of 512 bytes need 16384 bytes, or 32
    // sectors.
    fat_bytes = cluster_size - 1 + 2 * clusters;
  }
  else
  {
    ERROR_LOG_FMT(IOS_WC24, "VFF not FAT12 or 16! Cluster size: {}", cluster_size);
    return std::nullopt;
  }
  // The table's size taken up to a whole number of clusters, in sectors.
  const u32 fat_sectors = (fat_bytes - fat_bytes % cluster_size) / kSector;
  // The 9 is the absent sector 0 plus the 8 root directory sectors. At least one data cluster has
  // to remain, which also keeps the subtraction for fat_entries from wrapping.
  if (u64(clusters) <= 2 * u64(fat_sectors) + 9)
  {
    ERROR_LOG_FMT(IOS_WC24, "VFF volume of {} bytes is too small for its FAT and root directory",
                  volume_size);
    return std::nullopt;
  }
  geometry.fat_count = 2;
  geometry.fat_sectors = fat_sectors;
  geometry.sectors_per_cluster = 1;
  geometry.fat_start = 1;
  geometry.root_sector = 2 * fat_sectors + 1;
  geometry.root_entries = kRootEntries;
  geometry.data_start = geometry.root_sector + kRootSectors;
  // The data clusters are what is left after 2 * fat_sectors + 9, and the table has two reserved
  // entries in front of them, hence 7. In the 2048-cluster example the root starts at sector 13,
  // the data at 21, and there are 2029 entries.
  geometry.fat_entries = clusters - 2 * fat_sectors - 7;
  return geometry;
}

// The layout is passed to the volume ready-made, as there is no boot sector it could be parsed
// from. The caller must already have given this handle to the callbacks.
bool SetupVFFVolume(FS::FileSystem& fs, const FS::FileHandle& handle, Common::FatVolume& volume)
{
  u8 header[kVFFHeaderSize];
  const FS::Result<u32> read = handle.Seek(0, FS::SeekMode::Set)
                                   ? fs.ReadFile(handle.Get(), header, kVFFHeaderSize)
                                   : FS::Result<u32>(FS::ResultCode::Invalid);
  if (!read || *read != kVFFHeaderSize)
  {
    ERROR_LOG_FMT(IOS_WC24, "Failed to read VFF header.");
    return false;
  }
  const std::optional<Common::FatGeometry> geometry = VFFGeometry(header);
  return geometry && volume.MountGeometry(*geometry) == FatResult::Ok;
}

VFFMountGuard::~VFFMountGuard()
{
  UnmountVFF(*this);
}

// Clears the pointer whatever the outcome, so the guard's destructor finds nothing to do after an
// explicit call. RunOnVFF calls this directly because the destructor cannot pass on the result.
Common::FatResult UnmountVFF(VFFMountGuard& guard)
{
  if (!guard.volume)
    return FatResult::Ok;
  const FatResult result = guard.volume->Unmount();
  guard.volume = nullptr;
  return result;
}

ErrorCode ReadFromVFF(const std::string& path, const std::string& file_name, FS::FileSystem& fs,
                      std::vector<u8>& data)
{
  return RunOnVFF(fs, path, {NotFound, Broken, Broken, false},
                  [&](Common::FatVolume& volume) { return ReadVFFFile(volume, file_name, data); });
}

ErrorCode WriteToVFF(const std::string& path, const std::string& file_name, FS::FileSystem& fs,
                     std::span<const u8> data)
{
  return RunOnVFF(fs, path, {FileOpen, FileRead, FileWrite, true},
                  [&](Common::FatVolume& volume) { return WriteVFFFile(volume, file_name, data); });
}

ErrorCode DeleteFileFromVFF(const std::string& path, const std::string& file_name,
                            FS::FileSystem& fs)
{
  // NotFound here means that the image could not be opened; a file missing inside it comes back as
  // Broken, like every other failure of the step.
  return RunOnVFF(fs, path, {NotFound, Broken, Broken, false},
                  [&](Common::FatVolume& volume)
                  {
                    std::string_view name;
                    FatResult result = volume.EnterParent(file_name, &name);
                    if (result == FatResult::Ok)
                      result = volume.Unlink(name);
                    if (result != FatResult::Ok)
                    {
                      ERROR_LOG_FMT(IOS_WC24, "Failed to delete file {} in VFF at: {} Code: {}",
                                    file_name, path, FatCode(result));
                      return Broken;
                    }
                    return Success;
                  });
}
} // namespace IOS::HLE::NWC24
