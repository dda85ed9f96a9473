#pragma once

// Copies data out of a disc volume into host files: the layout of an extracted game folder
// (sys/, files/ and, for Wii discs, disc/ and the partition's signed records).

#include <functional>
#include <string>

#include "Common/CommonTypes.h"

namespace DiscIO
{
class FileInfo;
class Volume;
struct Partition;

// Files are copied in pieces of at most this size, so memory use stays bounded.
inline constexpr u64 kExportPieceSize = 0x8000000;

// Called with each entry's path before it is handled; true ends the walk of the current folder.
using ExportProgressCallback = std::function<bool(const std::string& path)>;

// `size` bytes from `offset` of the partition into a new host file (an existing one is
// truncated); true only when every byte was read and the file closed cleanly. A partly written
// file stays on failure.
bool ExportByteRange(const Volume& volume, const Partition& partition, u64 offset, u64 size,
                     const std::string& host_path);

// Why a file-tree export stopped, with the entry's path inside the exported tree.
enum class ExportTreeFailure
{
  None,
  // The name would leave its folder ("", ".", "..", a "/" or a NUL byte), or the folders nest
  // deeper than any host path.
  UnsafeName,
  // Two entries of one folder share the name; writing both would lose one.
  NameClash,
  // The entry could not be written whole.
  WriteFailed,
};
struct ExportTreeResult
{
  ExportTreeFailure failure = ExportTreeFailure::None;
  std::string path;
  bool Succeeded() const { return failure == ExportTreeFailure::None; }
};

// The children of `directory` into export_folder (plus the directory's own name unless it is
// the root). The walk stops at the first entry that cannot be written as it is on the disc;
// what was written until then stays.
ExportTreeResult ExportFileTree(const Volume& volume, const Partition& partition,
                                const FileInfo& directory, bool recursive,
                                const std::string& filesystem_path,
                                const std::string& export_folder,
                                const ExportProgressCallback& progress);

// sys/boot.bin, bi2.bin, apploader.img, main.dol, fst.bin and, on Wii discs, disc/header.bin,
// disc/region.bin, ticket.bin, tmd.bin, cert.bin and h3.bin. Every file is attempted; the
// result is true when all were written.
bool ExportSystemFiles(const Volume& volume, const Partition& partition,
                       const std::string& export_folder);
} // namespace DiscIO
