#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "Common/CommonTypes.h"

namespace File
{
enum class SeekFrom
{
  Begin = 0,
  Current = 1,
  End = 2,
};

// How other opens of the same file are limited while this one holds it. On this host the
// limits are advisory whole-file locks, so they bind every open made through this class.
enum class IOFileSharing
{
  // A read-only open lets others read; any other open is exclusive.
  DefaultSharing = 0,
  // Others may read the file but not write it, whatever this open's mode.
  AllowReaders = 1,
};

// A buffered host file with a sticky good flag: chain reads or writes and test once.
class IOFile
{
public:
  IOFile();
  IOFile(const std::string& path, const char* mode,
         IOFileSharing sharing = IOFileSharing::DefaultSharing);
  ~IOFile();

  IOFile(const IOFile&) = delete;
  IOFile& operator=(const IOFile&) = delete;
  IOFile(IOFile&& other) noexcept;
  IOFile& operator=(IOFile&& other) noexcept;

  void Swap(IOFile& other) noexcept;

  bool Open(const std::string& path, const char* mode,
            IOFileSharing sharing = IOFileSharing::DefaultSharing);
  bool Close();
  bool Flush();
  bool Seek(s64 offset, SeekFrom origin);
  u64 Tell() const;
  u64 GetSize() const;
  bool Resize(u64 size);

  // A count of 0 touches nothing (the pointer may then be null).
  template <typename T> bool ReadArray(T* elements, std::size_t count)
  {
    if (!IsOpen() || (count != 0 && std::fread(elements, sizeof(T), count, m_file) != count))
      m_good = false;
    return m_good;
  }

  template <typename T> bool WriteArray(const T* elements, std::size_t count)
  {
    if (!IsOpen() || (count != 0 && std::fwrite(elements, sizeof(T), count, m_file) != count))
      m_good = false;
    return m_good;
  }

  bool ReadBytes(void* data, std::size_t length)
  {
    return ReadArray(static_cast<u8*>(data), length);
  }
  bool WriteBytes(const void* data, std::size_t length)
  {
    return WriteArray(static_cast<const u8*>(data), length);
  }

  bool IsOpen() const { return m_file != nullptr; }
  bool IsGood() const { return m_good; }
  // Forgets failed reads and writes and the end of file, so that the file can be used again.
  void ClearError()
  {
    if (m_file)
      std::clearerr(m_file);
    m_good = true;
  }
  explicit operator bool() const { return IsOpen() && IsGood(); }
  std::FILE* GetHandle() { return m_file; }

private:
  std::FILE* m_file = nullptr;
  bool m_good = true;
};
} // namespace File
