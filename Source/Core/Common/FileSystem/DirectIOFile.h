#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Common/CommonTypes.h"
#include "Common/FileSystem/IOFile.h"

namespace File
{
enum class DirectAccess
{
  ReadOnly = 0,
  WriteOnly = 1,
  ReadWrite = 2,
};

enum class DirectOpenMode
{
  // CreateOrTruncate for WriteOnly, OpenExisting otherwise.
  Automatic = 0,
  OpenOrCreate = 1,
  CreateOrTruncate = 2,
  OpenExisting = 3,
  CreateNew = 4,
};

// An unbuffered host file for positional reads and writes of large images. The positional
// transfers never touch the current offset, so several threads may share them.
class DirectIOFile
{
public:
  DirectIOFile();
  DirectIOFile(const std::string& path, DirectAccess access,
               DirectOpenMode open_mode = DirectOpenMode::Automatic);
  ~DirectIOFile();

  DirectIOFile(const DirectIOFile& other);
  DirectIOFile& operator=(const DirectIOFile& other);
  DirectIOFile(DirectIOFile&& other) noexcept;
  DirectIOFile& operator=(DirectIOFile&& other) noexcept;

  bool Open(const std::string& path, DirectAccess access,
            DirectOpenMode open_mode = DirectOpenMode::Automatic);
  bool Close();
  bool IsOpen() const { return m_handle != kInvalidHandle; }

  u64 GetSize() const;
  bool Seek(s64 offset, SeekFrom origin);

  bool OffsetRead(u64 offset, void* buffer, std::size_t size) const;
  bool OffsetWrite(u64 offset, const void* buffer, std::size_t size) const;
  bool Read(void* buffer, std::size_t size);
  bool Write(const void* buffer, std::size_t size);

  DirectIOFile Duplicate() const;

private:
  // A file descriptor on Linux, a HANDLE on Windows; -1 is neither's valid value.
  using NativeHandle = std::intptr_t;
  static constexpr NativeHandle kInvalidHandle = -1;

  // The host's open of a normalised request: no Automatic mode, no read-only truncation.
  bool OpenHost(const std::string& path, DirectAccess access, DirectOpenMode open_mode);
  bool CloseHost(NativeHandle handle);

  NativeHandle m_handle = kInvalidHandle;
  u64 m_current_offset = 0;
};
} // namespace File
