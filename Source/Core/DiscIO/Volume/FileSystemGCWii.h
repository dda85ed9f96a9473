/*
 * Presents a raw GameCube or Wii file system table as a tree of FileInfo entries. FileSystemGCWii
 * owns the table's bytes and the root entry, while FileInfoGCWii objects refer to those bytes
 * without owning them, so entries gained from lookups or iteration must not outlive the file
 * system. When IsValid is false, the root has no table and both lookups return null.
 */
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"
#include "DiscIO/Volume/Filesystem.h"

namespace DiscIO
{
class Volume;
struct Partition;

class FileInfoGCWii final : public FileInfo
{
public:
  FileInfoGCWii() = default;
  FileInfoGCWii(const u8* fst, u8 offset_shift, u32 index, u32 total_file_infos);

  // Whether this entry and everything below it is consistent with a table of fst_size bytes.
  // Walks the subtree iteratively, so a crafted table cannot exhaust the stack.
  bool IsValid(u64 fst_size, const FileInfoGCWii& parent_directory) const;

  std::unique_ptr<FileInfo> Clone() const override;
  std::unique_ptr<FileInfo> FirstChild() const override;
  std::unique_ptr<FileInfo> EndOfChildren() const override;

  u64 GetOffset() const override;
  u32 GetSize() const override;
  bool IsRoot() const override { return m_index == 0; }
  bool IsDirectory() const override;
  u32 GetTotalChildren() const override;
  std::string GetName() const override;
  bool NameCaseInsensitiveEquals(std::string_view other) const override;
  std::string GetPath() const override;

  const void* GetAddress() const override;
  void Increment() override;

  u32 GetIndex() const { return m_index; }
  u32 GetTotalFileInfos() const { return m_total_file_infos; }
  u8 GetOffsetShift() const { return m_offset_shift; }

private:
  enum class EntryProperty
  {
    NameOffset = 0,
    // In a directory, the index of its parent; in a file, the data offset before the shift.
    FileOffset = 1,
    // In a directory, the index one past its last descendant.
    FileSize = 2,
  };

  u32 Get(EntryProperty property) const;
  u32 Get(u32 index, EntryProperty property) const;
  u32 GetNameOffset() const;
  u64 GetNamePosition() const;
  u32 NextIndex() const;
  bool CheckEntry(u64 fst_size, u32 parent_index, u32 parent_end) const;

  // Borrowed from the file system's table; null in a default entry.
  const u8* m_fst = nullptr;
  u8 m_offset_shift = 0;
  u32 m_index = 0;
  u32 m_total_file_infos = 0;
};

// The FST of a GameCube disc or of a Wii partition.
class FileSystemGCWii final : public FileSystem
{
public:
  FileSystemGCWii(const Volume* volume, const Partition& partition);

  bool IsValid() const override { return m_valid; }
  const FileInfo& GetRoot() const override { return m_root; }
  std::unique_ptr<FileInfo> FindFileInfoByOffset(u64 disc_offset) const override;
  std::unique_ptr<FileInfo> FindFileInfoByPath(std::string_view path) const override;

private:
  bool m_valid = false;
  // m_root points into this buffer, so it must not be resized once the root is set.
  std::vector<u8> m_file_system_table;
  FileInfoGCWii m_root;
  // Maps a file's end offset to its entry index; mutable because a const lookup fills it on first
  // use.
  mutable std::map<u64, u32> m_offset_index;
};
} // namespace DiscIO
