/*
 * Loads a disc's file system table into memory and answers lookups on it by path and by disc
 * offset. The table is a flat array of entries in depth-first order, followed by their names. A
 * FileInfoGCWii is a small cursor, a table pointer and an index, that moves through the tree by
 * index arithmetic. The FileSystemGCWii constructor reads the table and runs IsValid over it once.
 * The cursor's getters do no bounds checks and depend on that pass, so after a failure the root is
 * reset to an entry without a table.
 */
#include "DiscIO/Volume/FileSystemGCWii.h"

#include <cctype>
#include <cstring>
#include <optional>

#include "Common/Logging/Log.h"
#include "Common/Swap.h"
#include "Common/Text/StringUtil.h"
#include "DiscIO/DiscUtils.h"
#include "DiscIO/Volume/Volume.h"

namespace DiscIO
{
namespace
{
// Three big-endian words: a directory byte with a 24-bit name offset; a file offset or parent
// index; a file size or, for a directory, the index one past its last descendant.
constexpr u64 kEntrySize = 12;
constexpr u64 kMaxFSTSize = 0x8000000;

u8 LowerC(u8 c)
{
  return (c >= 'A' && c <= 'Z') ? static_cast<u8>(c + ('a' - 'A')) : c;
}
} // namespace

FileInfoGCWii::FileInfoGCWii(const u8* fst, u8 offset_shift, u32 index, u32 total_file_infos)
    : m_fst(fst), m_offset_shift(offset_shift), m_index(index), m_total_file_infos(total_file_infos)
{
}

// The index is not checked against the table. Without a table each property reads as 0, so a
// default entry looks like an empty file.
u32 FileInfoGCWii::Get(u32 index, EntryProperty property) const
{
  if (!m_fst)
    return 0;
  return Common::swap32(m_fst + kEntrySize * index + 4 * static_cast<u32>(property));
}

u32 FileInfoGCWii::Get(EntryProperty property) const
{
  return Get(m_index, property);
}

u32 FileInfoGCWii::GetNameOffset() const
{
  // The top byte is the flag that IsDirectory reads, not part of the offset.
  return Get(EntryProperty::NameOffset) & 0xFFFFFF;
}

u64 FileInfoGCWii::GetNamePosition() const
{
  // Names begin right after the last entry: with 100 entries, name offset 5 is byte 1205 of the
  // table.
  return kEntrySize * m_total_file_infos + GetNameOffset();
}

bool FileInfoGCWii::IsDirectory() const
{
  return m_fst && m_fst[kEntrySize * m_index] != 0;
}

u64 FileInfoGCWii::GetOffset() const
{
  // Widened before the shift, since a shift of 2 takes 0x80000000 to 0x200000000. In a directory
  // this word is the parent index, so the result has meaning for files alone.
  return static_cast<u64>(Get(EntryProperty::FileOffset)) << m_offset_shift;
}

u32 FileInfoGCWii::GetSize() const
{
  return Get(EntryProperty::FileSize);
}

u32 FileInfoGCWii::GetTotalChildren() const
{
  // Nested entries count too: a directory at index 3 whose end is 8 holds entries 4 to 7, which
  // gives 4. Meant for directories, as a file stores its byte size here.
  return Get(EntryProperty::FileSize) - (m_index + 1);
}

u32 FileInfoGCWii::NextIndex() const
{
  // A directory's end index jumps over its whole subtree to the next sibling. For a file the
  // result is also where FirstChild points, so a file has an empty child range.
  return IsDirectory() ? Get(EntryProperty::FileSize) : m_index + 1;
}

std::unique_ptr<FileInfo> FileInfoGCWii::Clone() const
{
  return std::make_unique<FileInfoGCWii>(*this);
}

std::unique_ptr<FileInfo> FileInfoGCWii::FirstChild() const
{
  return std::make_unique<FileInfoGCWii>(m_fst, m_offset_shift, m_index + 1, m_total_file_infos);
}

std::unique_ptr<FileInfo> FileInfoGCWii::EndOfChildren() const
{
  return std::make_unique<FileInfoGCWii>(m_fst, m_offset_shift, NextIndex(), m_total_file_infos);
}

const void* FileInfoGCWii::GetAddress() const
{
  // Entries of no table are all the same (empty) place.
  return m_fst ? m_fst + kEntrySize * m_index : nullptr;
}

void FileInfoGCWii::Increment()
{
  m_index = NextIndex();
}

std::string FileInfoGCWii::GetName() const
{
  if (!m_fst)
    return {};
  return Common::SHIFTJISToUTF8(reinterpret_cast<const char*>(m_fst + GetNamePosition()));
}

bool FileInfoGCWii::NameCaseInsensitiveEquals(std::string_view other) const
{
  if (!m_fst)
    return false;
  const char* name = reinterpret_cast<const char*>(m_fst + GetNamePosition());
  size_t i = 0;
  for (;; ++i)
  {
    if (i == other.size())
      return name[i] == '\0';
    if (name[i] == '\0')
      return false;
    const u8 a = static_cast<u8>(name[i]);
    const u8 b = static_cast<u8>(other[i]);
    // The table's name is Shift-JIS and the argument UTF-8, so bytes can be compared directly only
    // while they are ASCII. If just one side is non-ASCII, the test below rejects the match.
    if (a >= 0x80 && b >= 0x80)
      break;
    if (LowerC(a) != LowerC(b))
      return false;
  }

  // Both sides reached non-ASCII text: compare the rest in UTF-8.
  const std::string rest = Common::SHIFTJISToUTF8(name + i);
  const std::string_view other_rest = other.substr(i);
  if (rest.size() != other_rest.size())
    return false;
  for (size_t j = 0; j < rest.size(); ++j)
  {
    if (LowerC(static_cast<u8>(rest[j])) != LowerC(static_cast<u8>(other_rest[j])))
      return false;
  }
  return true;
}

std::string FileInfoGCWii::GetPath() const
{
  if (IsRoot())
    return {};

  std::string path = IsDirectory() ? GetName() + "/" : GetName();
  u32 directory = 0;
  if (IsDirectory())
  {
    directory = Get(EntryProperty::FileOffset);
  }
  else
  {
    // A file's directory is the nearest one before it whose subtree reaches past the file.
    for (u32 i = m_index; i-- > 0;)
    {
      const FileInfoGCWii candidate(m_fst, m_offset_shift, i, m_total_file_infos);
      // The end is exclusive: a directory at 4 ending at 8 does not hold entry 8, and the search
      // goes on towards the root.
      if (candidate.IsDirectory() && candidate.GetSize() > m_index)
      {
        directory = i;
        break;
      }
    }
  }

  // Walks up the parent fields; each one points to an earlier entry, so the walk ends.
  std::vector<std::string> parents;
  u32 child = m_index;
  // Index 0, the root, ends the walk and adds no name, so paths have no leading slash. Names are
  // gathered innermost first and reversed below.
  while (directory != 0 && directory < child)
  {
    const FileInfoGCWii parent(m_fst, m_offset_shift, directory, m_total_file_infos);
    parents.push_back(parent.GetName());
    child = directory;
    directory = parent.Get(EntryProperty::FileOffset);
  }
  std::string result;
  for (auto it = parents.rbegin(); it != parents.rend(); ++it)
    result.append(*it).append("/");
  return result + path;
}

// Judges one entry against the directory that holds it. Just its name and tree links are checked,
// not where a file's data lies on the disc.
bool FileInfoGCWii::CheckEntry(u64 fst_size, u32 parent_index, u32 parent_end) const
{
  if (GetNamePosition() >= fst_size)
  {
    ERROR_LOG_FMT(DIO, "Impossibly large name offset in file system");
    return false;
  }
  if (!IsDirectory())
    return true;
  if (Get(EntryProperty::FileOffset) != parent_index)
  {
    ERROR_LOG_FMT(DIO, "Incorrect parent offset in file system");
    return false;
  }
  const u32 end = Get(EntryProperty::FileSize);
  // An empty directory at index 5 ends at 6. An end of 5 or less would send a walk backwards or
  // keep it in place.
  if (end <= m_index)
  {
    ERROR_LOG_FMT(DIO, "Impossibly small directory size in file system");
    return false;
  }
  if (end > parent_end)
  {
    ERROR_LOG_FMT(DIO, "Impossibly large directory size in file system");
    return false;
  }
  return true;
}

bool FileInfoGCWii::IsValid(u64 fst_size, const FileInfoGCWii& parent_directory) const
{
  if (!CheckEntry(fst_size, parent_directory.m_index,
                  parent_directory.Get(EntryProperty::FileSize)))
  {
    return false;
  }
  if (!IsDirectory())
    return true;

  // Depth-first walk with an explicit stack; child indices only grow, so it ends.
  struct Level
  {
    u32 index;
    u32 end;
    u32 next_child;
  };
  std::vector<Level> stack{{m_index, Get(EntryProperty::FileSize), m_index + 1}};
  while (!stack.empty())
  {
    Level& level = stack.back();
    // Equality is enough: CheckEntry keeps each child's end within its level's, so next_child
    // cannot step over the end.
    if (level.next_child == level.end)
    {
      stack.pop_back();
      continue;
    }
    const FileInfoGCWii child(m_fst, m_offset_shift, level.next_child, m_total_file_infos);
    if (!child.CheckEntry(fst_size, level.index, level.end))
      return false;
    // Has to be stored before the push, which may reallocate the stack and leave the reference
    // dangling.
    level.next_child = child.NextIndex();
    if (child.IsDirectory())
      stack.push_back({child.m_index, child.Get(EntryProperty::FileSize), child.m_index + 1});
  }
  return true;
}

FileSystemGCWii::FileSystemGCWii(const Volume* volume, const Partition& partition)
{
  u8 offset_shift;
  // The word that matches decides the unit of the table's file offsets: a shift of 2 means 4-byte
  // units, 0 means bytes. With neither, the file system stays invalid.
  if (volume->ReadSwapped<u32>(0x18, partition) == 0x5D1C9EA3)
    offset_shift = 2;
  else if (volume->ReadSwapped<u32>(0x1C, partition) == 0xC2339F3D)
    offset_shift = 0;
  else
    return;

  const std::optional<u64> fst_offset = GetFSTOffset(*volume, partition);
  const std::optional<u64> fst_size = GetFSTSize(*volume, partition);
  if (!fst_offset || !fst_size)
    return;
  if (*fst_size < kEntrySize)
  {
    ERROR_LOG_FMT(DIO, "File system is too small");
    return;
  }
  if (*fst_size > kMaxFSTSize)
  {
    ERROR_LOG_FMT(DIO, "File system is abnormally large! Aborting loading");
    return;
  }
  // A table that the disc cannot hold is not allocated.
  if (*fst_offset > volume->GetDataSize() || *fst_size > volume->GetDataSize() - *fst_offset)
  {
    ERROR_LOG_FMT(DIO, "Couldn't read file system table");
    return;
  }

  m_file_system_table.resize(*fst_size);
  if (!volume->Read(*fst_offset, *fst_size, m_file_system_table.data(), partition))
  {
    ERROR_LOG_FMT(DIO, "Couldn't read file system table");
    return;
  }

  // The root's third word is its end index, which is also the number of entries. The minimum size
  // checked above guarantees that these bytes exist.
  const u32 total = Common::swap32(m_file_system_table.data() + 8);
  m_root = FileInfoGCWii(m_file_system_table.data(), offset_shift, 0, total);

  if (!m_root.IsDirectory())
  {
    ERROR_LOG_FMT(DIO, "File system root is not a directory");
    m_root = FileInfoGCWii();
    return;
  }
  // Must come before IsValid, which reads entries up to this total. The product is 64-bit and
  // cannot wrap.
  if (*fst_size < kEntrySize * total)
  {
    ERROR_LOG_FMT(DIO, "File system has too many entries for its size");
    m_root = FileInfoGCWii();
    return;
  }
  // Names are read as C strings; this final null ends the last of them inside the table.
  if (m_file_system_table.back() != 0)
  {
    ERROR_LOG_FMT(DIO, "File system does not end with a null byte");
    m_root = FileInfoGCWii();
    return;
  }
  // The root is its own parent here, so its parent field has to be 0.
  m_valid = m_root.IsValid(*fst_size, m_root);
  // An invalid table is never walked: its entries could point outside it.
  if (!m_valid)
    m_root = FileInfoGCWii();
}

std::unique_ptr<FileInfo> FileSystemGCWii::FindFileInfoByPath(std::string_view path) const
{
  if (!m_valid)
    return nullptr;

  // Each step descends one path component; a name shared by several children tries each.
  struct Finder
  {
    static std::unique_ptr<FileInfo> Find(std::string_view path, const FileInfo& file_info)
    {
      const size_t name_start = path.find_first_not_of('/');
      // Leading and doubled slashes are skipped and a used-up path yields the current entry, so
      // "a//b/" finds what "a/b" finds, and "/" gives the root.
      if (name_start == std::string_view::npos)
        return file_info.Clone();
      path.remove_prefix(name_start);
      const size_t name_end = path.find('/');
      const std::string_view name = path.substr(0, name_end);
      const std::string_view rest =
          name_end == std::string_view::npos ? std::string_view() : path.substr(name_end + 1);

      for (const FileInfo& child : file_info)
      {
        if (child.NameCaseInsensitiveEquals(name))
        {
          if (auto result = Find(rest, child))
            return result;
        }
      }
      return nullptr;
    }
  };
  return Finder::Find(path, m_root);
}

std::unique_ptr<FileInfo> FileSystemGCWii::FindFileInfoByOffset(u64 disc_offset) const
{
  if (!m_valid)
    return nullptr;

  const u32 total = m_root.GetTotalFileInfos();
  if (m_offset_index.empty())
  {
    for (u32 i = 0; i < total; ++i)
    {
      const FileInfoGCWii entry(m_file_system_table.data(), m_root.GetOffsetShift(), i, total);
      // Keyed by the offset one past the file's end. Empty files contain no offset to find, and of
      // two files with the same end the earlier entry stays, since emplace does not replace.
      if (!entry.IsDirectory() && entry.GetSize() != 0)
        m_offset_index.emplace(entry.GetOffset() + entry.GetSize(), i);
    }
  }

  // Finds the first end above the offset: a file at 0x1000 of 0x200 bytes has key 0x1200, so
  // 0x11FF finds it and 0x1200 goes on to the next. The start is compared afterwards because the
  // offset may fall in a gap between files.
  const auto it = m_offset_index.upper_bound(disc_offset);
  if (it == m_offset_index.end())
    return nullptr;
  auto entry = std::make_unique<FileInfoGCWii>(m_file_system_table.data(), m_root.GetOffsetShift(),
                                               it->second, total);
  if (disc_offset < entry->GetOffset())
    return nullptr;
  return entry;
}
} // namespace DiscIO
