#pragma once

// An append-only file of (key, value) records, little-endian:
//   header: "DCAC", u16 key size, u16 value element size (1), 40 bytes of build revision;
//   records: u32 value length, key, value bytes, u32 entry number (1, 2, 3, ...).
// Reading stops at the first record that is short, out of sequence or runs past the end of the
// file; later appends overwrite whatever followed the last good record. A header of another
// build or key size makes the file start anew.

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/Version.h"

namespace Common
{
// The record reader of LinearDiskCache::OpenAndRead.
template <typename K> class LinearDiskCacheReader
{
public:
  virtual ~LinearDiskCacheReader() = default;
  virtual void Read(const K& key, const u8* value, u32 value_size) = 0;
};

template <typename K> class LinearDiskCache
{
  static_assert(std::is_trivially_copyable_v<K>);

public:
  static constexpr u32 kMagic = 0x43414344; // "DCAC"
  static constexpr std::size_t kRevisionSize = 40;

#pragma pack(push, 1)
  struct Header
  {
    u32 magic;
    u16 key_size;
    u16 value_size;
    std::array<char, kRevisionSize> revision;
  };
#pragma pack(pop)
  static_assert(sizeof(Header) == 48);

  LinearDiskCache() = default;
  ~LinearDiskCache()
  {
    Close();
  }
  LinearDiskCache(const LinearDiskCache&) = delete;
  LinearDiskCache& operator=(const LinearDiskCache&) = delete;

  // Calls the reader once per valid record, in file order, and returns their number. A value
  // pointer stays valid only during its call.
  u32 OpenAndRead(const std::string& path, LinearDiskCacheReader<K>& reader)
  {
    Close();
    m_num_entries = 0;

    m_file.Open(path, "r+b");
    const u64 file_size = m_file.IsOpen() ? m_file.GetSize() : 0;
    const Header expected = ExpectedHeader();

    Header header;
    if (m_file.IsOpen() && m_file.ReadBytes(&header, sizeof(header)) &&
        std::memcmp(&header, &expected, sizeof(header)) == 0)
    {
      u64 valid_end = m_file.Tell();
      std::vector<u8> value;
      K key;
      u32 value_size = 0;
      u32 entry_number = 0;
      while (m_file.ReadArray(&value_size, 1))
      {
        // The key and the entry number must fit too; compared in 64 bits so that no length
        // overflows the sum.
        const u64 record_end = m_file.Tell() + u64{value_size} + sizeof(K) + sizeof(u32);
        if (record_end > file_size)
          break;
        value.resize(value_size);
        if (!m_file.ReadBytes(&key, sizeof(key)) || !m_file.ReadBytes(value.data(), value_size) ||
            !m_file.ReadArray(&entry_number, 1) || entry_number != m_num_entries + 1)
        {
          break;
        }
        valid_end = m_file.Tell();
        reader.Read(key, value.data(), value_size);
        ++m_num_entries;
      }
      m_file.ClearError();
      m_file.Seek(static_cast<s64>(valid_end), File::SeekFrom::Begin);
      return m_num_entries;
    }

    m_file.Close();
    m_file.Open(path, "wb");
    m_file.WriteBytes(&expected, sizeof(expected));
    return 0;
  }

  // Failed writes clear the file's good flag and are not reported: the cache is only a speed-up.
  void Append(const K& key, const u8* value, u32 value_size)
  {
    m_file.WriteArray(&value_size, 1);
    m_file.WriteBytes(&key, sizeof(key));
    m_file.WriteBytes(value, value_size);
    ++m_num_entries;
    m_file.WriteArray(&m_num_entries, 1);
  }

  void Sync()
  {
    m_file.Flush();
  }
  void Close()
  {
    if (m_file.IsOpen())
      m_file.Close();
  }

  bool IsOpen() const
  {
    return m_file.IsOpen();
  }
  bool IsGood() const
  {
    return m_file.IsGood();
  }
  u32 GetEntryCount() const
  {
    return m_num_entries;
  }

  static Header ExpectedHeader()
  {
    Header header{};
    header.magic = kMagic;
    header.key_size = sizeof(K);
    header.value_size = 1;
    const std::string& revision = Common::GetGitRevision();
    std::copy_n(revision.begin(), std::min(revision.size(), kRevisionSize),
                header.revision.begin());
    return header;
  }

private:
  File::IOFile m_file;
  u32 m_num_entries = 0;
};
} // namespace Common
