#pragma once

#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "Common/CommonTypes.h"
#include "DiscIO/Volume/Volume.h"

namespace DiscIO
{
class DirectoryBlobReader;

struct HostFileSource
{
  std::string path;
  u64 offset = 0;
};

// Shared between every copy of a reader; never written after it is added.
using MemorySource = std::shared_ptr<const std::vector<u8>>;

struct PartitionSource
{
  u64 offset = 0;
  u64 partition_data_offset = 0;
};

struct VolumeSource
{
  u64 offset = 0;
  Partition partition;
};

struct FillByteSource
{
  u8 byte = 0;
};

using ContentSource =
    std::variant<HostFileSource, MemorySource, PartitionSource, VolumeSource, FillByteSource>;

// One piece of a presented image: `size` bytes at `offset` taken from `source`.
class DiscContent
{
public:
  DiscContent(u64 offset, u64 size, ContentSource source);

  u64 GetOffset() const { return m_offset; }
  u64 GetEndOffset() const { return m_offset + m_size; }
  u64 GetSize() const { return m_size; }
  const ContentSource& GetSource() const { return m_source; }

  // Copies the part of [*offset, *offset + *length) that this piece holds and advances all three.
  bool Read(u64* offset, u64* length, u8** buffer, DirectoryBlobReader* blob) const;

  // Pieces are ordered by their end offset alone.
  bool operator<(const DiscContent& other) const { return GetEndOffset() < other.GetEndOffset(); }
  friend bool operator<(const DiscContent& lhs, u64 offset) { return lhs.GetEndOffset() < offset; }
  friend bool operator<(u64 offset, const DiscContent& rhs) { return offset < rhs.GetEndOffset(); }

private:
  u64 m_offset;
  u64 m_size;
  ContentSource m_source;
};

class DiscContentSet
{
public:
  using Set = std::set<DiscContent, std::less<>>;
  using const_iterator = Set::const_iterator;

  const_iterator begin() const { return m_set.begin(); }
  const_iterator end() const { return m_set.end(); }
  const_iterator upper_bound(u64 offset) const { return m_set.upper_bound(offset); }
  size_t size() const { return m_set.size(); }

  // A piece whose end offset equals one already present is dropped; empty pieces are ignored.
  void Insert(u64 offset, u64 size, ContentSource source);
  void InsertBytes(u64 offset, std::vector<u8> bytes);
  // Inserts min(file size, max_size) bytes of a host file and returns that size.
  u64 InsertHostFile(u64 offset, u64 max_size, const std::string& path);

private:
  Set m_set;
};

bool ReadFromContentSet(const DiscContentSet& contents, u64 offset, u64 length, u8* buffer,
                        DirectoryBlobReader* blob);
} // namespace DiscIO
