/*
 * Finds where a disc's boot executable, file table and files lie, and how far into the raw volume
 * the referenced data reaches. The small readers take header fields from a partition and return
 * nullopt when a read fails. The highest-offset functions combine those results with a walk over
 * the file system. The file readers at the end copy bytes out of a single file and report how many
 * were read.
 */
#include "DiscIO/DiscUtils.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>

#include "DiscIO/Enums.h"
#include "DiscIO/Volume/DolImage.h"
#include "DiscIO/Volume/Filesystem.h"
#include "DiscIO/Volume/Volume.h"

namespace DiscIO
{
namespace
{
constexpr u32 kWiiMagic = 0x5D1C9EA3;

u64 HighestFileEnd(const FileInfo& directory)
{
  u64 highest = 0;
  ForEachFile(directory, [&highest](const FileInfo& file)
              { highest = std::max(highest, file.GetOffset() + file.GetSize()); });
  return highest;
}
} // namespace

void ForEachFile(const FileInfo& directory, const std::function<void(const FileInfo&)>& visit)
{
  // Iterative, so that the depth of a disc's folders cannot exhaust the stack.
  std::vector<std::unique_ptr<FileInfo>> pending;
  pending.push_back(directory.Clone());
  while (!pending.empty())
  {
    // The files of a folder are visited before anything in its subfolders, and the subfolder
    // queued last is opened first. Queued folders are clones, so the stack owns what it holds.
    const std::unique_ptr<FileInfo> current = std::move(pending.back());
    pending.pop_back();
    for (const FileInfo& child : *current)
    {
      if (child.IsDirectory())
        pending.push_back(child.Clone());
      else
        visit(child);
    }
  }
}

std::optional<u64> GetApploaderSize(const Volume& volume, const Partition& partition)
{
  const std::optional<u32> code_size = volume.ReadSwapped<u32>(0x2454, partition);
  const std::optional<u32> trailer_size = volume.ReadSwapped<u32>(0x2458, partition);
  if (!code_size || !trailer_size)
    return std::nullopt;
  // The cast makes the whole sum 64-bit; sizes of 0x1000 and 0x200 give 0x1220.
  return 0x20 + static_cast<u64>(*code_size) + *trailer_size;
}

std::optional<u64> ReadShiftedOffset(const Volume& volume, u64 offset, const Partition& partition)
{
  const std::optional<u32> value = volume.ReadSwapped<u32>(offset, partition);
  if (!value)
    return std::nullopt;
  // Widened before the shift to keep the top bits: 0x80000000 with a shift of 2 becomes
  // 0x200000000.
  return static_cast<u64>(*value) << volume.GetOffsetShift();
}

std::optional<u64> GetBootDOLOffset(const Volume& volume, const Partition& partition)
{
  if (!IsDisc(volume.GetVolumeType()))
    return std::nullopt;
  const std::optional<u64> offset = ReadShiftedOffset(volume, 0x420, partition);
  // A field of zero counts as having no boot DOL, the same as a failed read.
  if (!offset || *offset == 0)
    return std::nullopt;
  return offset;
}

std::optional<u32> GetBootDOLSize(const Volume& volume, const Partition& partition, u64 dol_offset)
{
  if (!IsDisc(volume.GetVolumeType()))
    return std::nullopt;

  // Only the offset and size tables count, so only they are read: a header that the volume
  // cuts short after them still gives a size.
  constexpr size_t kTablesEnd = offsetof(DolImage::Header, bss_address);
  // Zero-filled, so the fields past kTablesEnd, which are not read, reach Parse as zeros.
  std::array<u8, DolImage::kHeaderFieldsSize> header{};
  if (!volume.Read(dol_offset, kTablesEnd, header.data(), partition))
    return std::nullopt;
  const std::optional<DolImage> dol = DolImage::Parse(header);
  u32 end = 0;
  for (size_t i = 0; i < DolImage::kSections; ++i)
  {
    const DolImage::Section section = dol->GetSection(i);
    // The size is the furthest section end: sections at 0x100 with size 0x2000 and at 0x2100 with
    // size 0x300 give 0x2400.
    end = std::max<u32>(end, section.offset + section.size);
  }
  return end;
}

std::optional<u64> GetFSTOffset(const Volume& volume, const Partition& partition)
{
  if (!IsDisc(volume.GetVolumeType()))
    return std::nullopt;
  return ReadShiftedOffset(volume, 0x424, partition);
}

std::optional<u64> GetFSTSize(const Volume& volume, const Partition& partition)
{
  if (!IsDisc(volume.GetVolumeType()))
    return std::nullopt;
  // The size is stored shifted, like an offset: a field of 0x1000 with a shift of 2 means 0x4000
  // bytes.
  return ReadShiftedOffset(volume, 0x428, partition);
}

u64 GetHighestReferencedOffset(const Volume& volume)
{
  std::vector<Partition> partitions;
  for (const Partition& partition : volume.GetPartitions())
  {
    // A failed read yields nullopt, which never equals the magic, so such a partition is left out
    // too.
    if (volume.ReadSwapped<u32>(0x18, partition) == kWiiMagic)
      partitions.push_back(partition);
  }
  if (partitions.empty())
    partitions.push_back(PARTITION_NONE);
  return GetHighestReferencedOffset(volume, partitions);
}

u64 GetHighestReferencedOffset(const Volume& volume, const std::vector<Partition>& partitions)
{
  const Platform platform = volume.GetVolumeType();
  // The result is at least this, even when nothing below can be read. Partition offsets are
  // converted to raw ones before they are compared.
  u64 highest = platform == Platform::GameCubeDisc ? 0x460 : 0x50000;
  const auto raise = [&](u64 offset, const Partition& partition)
  { highest = std::max(highest, volume.PartitionOffsetToRawOffset(offset, partition)); };

  for (const Partition& partition : partitions)
  {
    // Counts the start of the partition even if its DOL, file table and file system give nothing.
    // Without a partition, the starting value already lies above 0x440.
    if (partition != PARTITION_NONE)
      raise(0x440, partition);

    if (IsDisc(platform))
    {
      if (const std::optional<u64> dol_offset = GetBootDOLOffset(volume, partition))
      {
        if (const std::optional<u32> dol_size = GetBootDOLSize(volume, partition, *dol_offset))
          raise(*dol_offset + *dol_size, partition);
      }
      const std::optional<u64> fst_offset = ReadShiftedOffset(volume, 0x424, partition);
      const std::optional<u64> fst_size = ReadShiftedOffset(volume, 0x428, partition);
      if (fst_offset && fst_size)
        raise(*fst_offset + *fst_size, partition);
    }

    if (const FileSystem* file_system = volume.GetFileSystem(partition))
      raise(HighestFileEnd(file_system->GetRoot()), partition);
  }
  return highest;
}

u64 ReadPartitionFile(const Volume& volume, const Partition& partition, const FileInfo* file_info,
                      u8* buffer, u64 max_buffer_size, u64 offset_in_file)
{
  // The offset check also keeps the subtraction below from wrapping. A result of 0 can mean a
  // failure as well as the end of the file.
  if (!file_info || file_info->IsDirectory() || offset_in_file >= file_info->GetSize())
    return 0;
  // With a 100-byte file, offset 90 and a 64-byte buffer, 10 bytes are read.
  const u64 n = std::min<u64>(file_info->GetSize() - offset_in_file, max_buffer_size);
  if (!volume.Read(file_info->GetOffset() + offset_in_file, n, buffer, partition))
    return 0;
  return n;
}

u64 ReadPartitionFile(const Volume& volume, const Partition& partition, std::string_view path,
                      u8* buffer, u64 max_buffer_size, u64 offset_in_file)
{
  const FileSystem* file_system = volume.GetFileSystem(partition);
  if (!file_system)
    return 0;
  const std::unique_ptr<FileInfo> file_info = file_system->FindFileInfoByPath(path);
  // A null file_info needs no check here, since the overload above returns 0 for it.
  return ReadPartitionFile(volume, partition, file_info.get(), buffer, max_buffer_size,
                           offset_in_file);
}
} // namespace DiscIO
