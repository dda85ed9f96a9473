#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"

namespace DiscIO
{
class FileInfo;
class Volume;
struct Partition;

std::optional<u64> GetApploaderSize(const Volume& volume, const Partition& partition);
std::optional<u64> GetBootDOLOffset(const Volume& volume, const Partition& partition);
std::optional<u32> GetBootDOLSize(const Volume& volume, const Partition& partition, u64 dol_offset);
std::optional<u64> GetFSTOffset(const Volume& volume, const Partition& partition);
std::optional<u64> GetFSTSize(const Volume& volume, const Partition& partition);
// A 32-bit offset field of the disc, widened and shifted by the volume's offset shift.
std::optional<u64> ReadShiftedOffset(const Volume& volume, u64 offset, const Partition& partition);

// Calls visit for every file (not folder) anywhere below the directory.
void ForEachFile(const FileInfo& directory, const std::function<void(const FileInfo&)>& visit);

u64 GetHighestReferencedOffset(const Volume& volume);
u64 GetHighestReferencedOffset(const Volume& volume, const std::vector<Partition>& partitions);

// Bytes read from a file of the partition's file system into out, at most max_buffer_size.
u64 ReadPartitionFile(const Volume& volume, const Partition& partition, const FileInfo* file_info,
                      u8* buffer, u64 max_buffer_size, u64 offset_in_file = 0);
u64 ReadPartitionFile(const Volume& volume, const Partition& partition, std::string_view path,
                      u8* buffer, u64 max_buffer_size, u64 offset_in_file = 0);
} // namespace DiscIO
