/*
 * Writes disc data to host files along two routes: a recursive walk over a file-system tree, and a
 * fixed list of system areas. File contents and most system areas go through ExportByteRange,
 * which copies in bounded pieces; the two header files go through ExportHeader instead, because
 * their bytes may need changing first. The tree walk stops at the first failure and hands it up
 * with the entry's path, while the system export carries on and folds each result into one bool.
 * Wii partition records are read with PARTITION_NONE, at absolute disc positions.
 */
#include "DiscIO/Volume/DiscExtractor.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/Logging/Log.h"
#include "DiscIO/DiscUtils.h"
#include "DiscIO/Enums.h"
#include "DiscIO/Volume/Filesystem.h"
#include "DiscIO/Volume/Volume.h"

namespace DiscIO
{
namespace
{
// The first three areas lie back to back: boot.bin ends at 0x440, where bi2.bin starts, and 0x440
// + 0x2000 = 0x2440 is where the apploader starts.
constexpr u64 kBootBinSize = 0x440;
constexpr u64 kBi2Offset = 0x440;
constexpr u64 kBi2Size = 0x2000;
constexpr u64 kApploaderOffset = 0x2440;
// The bytes of the disc header that NKit images use for their own data.
constexpr u64 kNKitBootBinStart = 0x200;
constexpr u64 kNKitBootBinEnd = 0x21C;
constexpr u64 kWiiHeaderSize = 0x100;
constexpr u64 kNKitWiiHeaderStart = 0x60;
constexpr u64 kNKitWiiHeaderEnd = 0x62;
constexpr u64 kWiiRegionOffset = 0x4E000;
constexpr u64 kWiiRegionSize = 0x20;
constexpr u64 kTicketSize = 0x2A4;
// The field offsets below count from the partition's start. The first one equals kTicketSize
// because the fields follow directly after the ticket.
constexpr u64 kTmdSizeField = 0x2A4;
constexpr u64 kTmdOffsetField = 0x2A8;
constexpr u64 kCertSizeField = 0x2AC;
constexpr u64 kCertOffsetField = 0x2B0;
constexpr u64 kH3OffsetField = 0x2B4;
constexpr u64 kH3Size = 0x18000;
// Deeper folders than this cannot be host paths anyway; refusing them keeps the walk's
// recursion bounded whatever the file-system table claims.
constexpr u32 kMaxFolderDepth = 512;

// A name that stays one entry inside its folder.
bool IsSafeEntryName(std::string_view name)
{
  // The length 2 is given explicitly, since a view built from the bare literal would stop at the
  // NUL and leave only the slash in the set.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// The header's bytes, with the NKit data range zeroed when the image carries it.
bool ExportHeader(const Volume& volume, const Partition& partition, u64 size, u64 nkit_start,
                  u64 nkit_end, const std::string& host_path)
{
  // The range to zero is not checked against the buffer, so callers must keep nkit_end at or below
  // size, as 0x21C in 0x440 and 0x62 in 0x100 do.
  std::vector<u8> buffer(size);
  if (!volume.Read(0, size, buffer.data(), partition))
    return false;
  if (volume.IsNKitImage())
    std::fill(buffer.begin() + nkit_start, buffer.begin() + nkit_end, u8{0});
  // Opened only after the read has succeeded, so an unreadable header leaves a file already at
  // this path untouched.
  File::IOFile file(host_path, "wb");
  return file.WriteBytes(buffer.data(), buffer.size()) && file.Close();
}

// A record of the partition header: its size and (shifted) offset stored at the given fields,
// the offset relative to the partition's start.
bool ExportPartitionRecord(const Volume& volume, const Partition& partition, u64 size_field,
                           u64 offset_field, const std::string& host_path)
{
  const std::optional<u32> size =
      volume.ReadSwapped<u32>(partition.offset + size_field, PARTITION_NONE);
  const std::optional<u64> offset =
      ReadShiftedOffset(volume, partition.offset + offset_field, PARTITION_NONE);
  if (!size || !offset)
    return false;
  // The stored offset is relative, so the partition's own position is added before the raw read. A
  // record at 0x2C0 of a partition at 0x50000 is copied from 0x502C0.
  return ExportByteRange(volume, PARTITION_NONE, partition.offset + *offset, *size, host_path);
}

bool ExportWiiFiles(const Volume& volume, const Partition& partition,
                    const std::string& export_folder)
{
  File::CreateFullPath(export_folder + "/disc/");
  // Each step uses &=, which evaluates its right side even when ok is already false. Replacing it
  // with && would skip the files after the first failure.
  bool ok = ExportHeader(volume, PARTITION_NONE, kWiiHeaderSize, kNKitWiiHeaderStart,
                         kNKitWiiHeaderEnd, export_folder + "/disc/header.bin");
  ok &= ExportByteRange(volume, PARTITION_NONE, kWiiRegionOffset, kWiiRegionSize,
                        export_folder + "/disc/region.bin");
  ok &= ExportByteRange(volume, PARTITION_NONE, partition.offset, kTicketSize,
                        export_folder + "/ticket.bin");
  ok &= ExportPartitionRecord(volume, partition, kTmdSizeField, kTmdOffsetField,
                              export_folder + "/tmd.bin");
  ok &= ExportPartitionRecord(volume, partition, kCertSizeField, kCertOffsetField,
                              export_folder + "/cert.bin");
  // Without both hashes and encryption h3.bin is left out, and that does not count as a failure.
  if (volume.HasWiiHashes() && volume.HasWiiEncryption())
  {
    const std::optional<u64> h3_offset =
        ReadShiftedOffset(volume, partition.offset + kH3OffsetField, PARTITION_NONE);
    ok &= h3_offset && ExportByteRange(volume, PARTITION_NONE, partition.offset + *h3_offset,
                                       kH3Size, export_folder + "/h3.bin");
  }
  return ok;
}

ExportTreeResult Failed(ExportTreeFailure failure, std::string path)
{
  return {failure, std::move(path)};
}

// `tree_path` is the directory's path inside the exported tree ("" for the first call), for
// the failure's text.
ExportTreeResult ExportTree(const Volume& volume, const Partition& partition,
                            const FileInfo& directory, bool recursive,
                            const std::string& filesystem_path, const std::string& export_folder,
                            const ExportProgressCallback& progress, std::string tree_path,
                            u32 depth)
{
  std::string folder = export_folder + "/";
  // A directory other than the root adds its own name to the host folder and to tree_path. The
  // root adds nothing, so its children land directly in export_folder.
  if (directory.IsDirectory() && !directory.IsRoot())
  {
    const std::string name = directory.GetName();
    tree_path += name;
    // The name is checked before it becomes part of a host path. The depth starts at 0 and grows
    // by one per nested call, so level 512 is still accepted and 513 is refused.
    if (!IsSafeEntryName(name) || depth > kMaxFolderDepth)
    {
      ERROR_LOG_FMT(DIO, "Refusing to export the folder {:?} of {}", name, export_folder);
      return Failed(ExportTreeFailure::UnsafeName, tree_path);
    }
    folder += name + "/";
    // Only a sibling of the same name can have made it; merging the two would lose entries.
    if (File::Exists(folder))
    {
      ERROR_LOG_FMT(DIO, "{} already exists", folder);
      return Failed(ExportTreeFailure::NameClash, tree_path);
    }
    tree_path += "/";
  }
  // This also runs for the root and for empty directories, so they exist on the host even when no
  // file is written into them.
  if (!File::CreateFullPath(folder))
  {
    ERROR_LOG_FMT(DIO, "Could not create {}", folder);
    return Failed(ExportTreeFailure::WriteFailed, tree_path);
  }

  for (const FileInfo& child : directory)
  {
    const std::string child_name = child.GetName();
    if (!IsSafeEntryName(child_name))
    {
      ERROR_LOG_FMT(DIO, "Refusing to export the entry {:?} of {}", child_name, folder);
      return Failed(ExportTreeFailure::UnsafeName, tree_path + child_name);
    }
    // Directories carry a trailing slash in the path given to the callback, which lets it tell
    // them from files.
    const std::string name = child_name + (child.IsDirectory() ? "/" : "");
    const std::string path = filesystem_path + name;
    const std::string target = folder + name;
    // Stopping here returns a default result, which counts as success. A caller one level up
    // therefore goes on with its next entry and asks the callback again.
    if (progress(path))
      return {};

    if (child.IsDirectory())
    {
      // Without recursion a subfolder is still reported to the callback, but it is not created on
      // the host.
      if (!recursive)
        continue;
      // The callee appends the child's name to both folder and tree_path. For a file b.bin in
      // folder a, tree_path goes from "" to "a/", and a failure names "a/b.bin".
      ExportTreeResult result = ExportTree(volume, partition, child, recursive, filesystem_path,
                                           folder, progress, tree_path, depth + 1);
      if (!result.Succeeded())
        return result;
    }
    else if (File::Exists(target))
    {
      // This test has to precede the copy, because ExportByteRange opens its target with "wb" and
      // would truncate the file that is already there.
      ERROR_LOG_FMT(DIO, "{} already exists", target);
      return Failed(ExportTreeFailure::NameClash, tree_path + child_name);
    }
    else if (!ExportByteRange(volume, partition, child.GetOffset(), child.GetSize(), target))
    {
      ERROR_LOG_FMT(DIO, "Could not export {}", target);
      return Failed(ExportTreeFailure::WriteFailed, tree_path + child_name);
    }
  }
  return {};
}
} // namespace

bool ExportByteRange(const Volume& volume, const Partition& partition, u64 offset, u64 size,
                     const std::string& host_path)
{
  // The file is created before any read, so a size of 0 skips the loop and yields an empty file
  // and success.
  File::IOFile file(host_path, "wb");
  if (!file.IsOpen())
    return false;
  while (size > 0)
  {
    // A range of 0x12000000 bytes is copied as two pieces of 0x8000000 and a last one of
    // 0x2000000.
    const u64 piece = std::min(size, kExportPieceSize);
    // Left uninitialised: the read fills it whole or fails, and a range the table claims but
    // the disc does not hold then costs no memory.
    const std::unique_ptr<u8[]> buffer = std::make_unique_for_overwrite<u8[]>(piece);
    if (!volume.Read(offset, piece, buffer.get(), partition))
      return false;
    if (!file.WriteBytes(buffer.get(), piece))
      return false;
    offset += piece;
    size -= piece;
  }
  // Buffered bytes that do not fit on the disk fail only here.
  return file.Close();
}

ExportTreeResult ExportFileTree(const Volume& volume, const Partition& partition,
                                const FileInfo& directory, bool recursive,
                                const std::string& filesystem_path,
                                const std::string& export_folder,
                                const ExportProgressCallback& progress)
{
  // An empty tree_path and depth 0 mark the top of the walk; failure paths and the nesting limit
  // count from here.
  return ExportTree(volume, partition, directory, recursive, filesystem_path, export_folder,
                    progress, "", 0);
}

bool ExportSystemFiles(const Volume& volume, const Partition& partition,
                       const std::string& export_folder)
{
  const std::string sys = export_folder + "/sys/";
  File::CreateFullPath(sys);
  if (!IsDisc(volume.GetVolumeType()))
    return false;

  bool ok = ExportHeader(volume, partition, kBootBinSize, kNKitBootBinStart, kNKitBootBinEnd,
                         sys + "boot.bin");
  ok &= ExportByteRange(volume, partition, kBi2Offset, kBi2Size, sys + "bi2.bin");

  // The && binds tighter than &=, so an unknown size makes ok false without creating
  // apploader.img, and the later files are still tried.
  const std::optional<u64> apploader_size = GetApploaderSize(volume, partition);
  ok &= apploader_size && ExportByteRange(volume, partition, kApploaderOffset, *apploader_size,
                                          sys + "apploader.img");

  // The executable's size can be found only from its offset, so a missing offset gives a missing
  // size. Testing dol_size alone then covers both before either is dereferenced.
  const std::optional<u64> dol_offset = GetBootDOLOffset(volume, partition);
  const std::optional<u32> dol_size =
      dol_offset ? GetBootDOLSize(volume, partition, *dol_offset) : std::nullopt;
  ok &= dol_size && ExportByteRange(volume, partition, *dol_offset, *dol_size, sys + "main.dol");

  const std::optional<u64> fst_offset = GetFSTOffset(volume, partition);
  const std::optional<u64> fst_size = GetFSTSize(volume, partition);
  ok &= fst_offset && fst_size &&
        ExportByteRange(volume, partition, *fst_offset, *fst_size, sys + "fst.bin");

  if (volume.GetVolumeType() == Platform::WiiDisc)
    ok &= ExportWiiFiles(volume, partition, export_folder);
  return ok;
}
} // namespace DiscIO
