/*
 * Implements the host-independent half of DirectIOFile: ownership of the handle, the checks before
 * opening and the current offset. Open resolves and checks the request before OpenHost sees it,
 * Close resets the state before CloseHost, and Read and Write add the offset to the positional
 * transfers.
 */
#include "Common/FileSystem/DirectIOFile.h"

#include <string>
#include <utility>

#include "Common/Assert.h"

namespace File
{
DirectIOFile::DirectIOFile() = default;

DirectIOFile::DirectIOFile(const std::string& path, DirectAccess access, DirectOpenMode open_mode)
{
  Open(path, access, open_mode);
}

DirectIOFile::~DirectIOFile()
{
  Close();
}

DirectIOFile::DirectIOFile(const DirectIOFile& other)
{
  *this = other.Duplicate();
}

DirectIOFile& DirectIOFile::operator=(const DirectIOFile& other)
{
  if (this != &other)
    *this = other.Duplicate();
  return *this;
}

// The members start as a closed handle and offset 0, so the swap leaves the source in that state.
DirectIOFile::DirectIOFile(DirectIOFile&& other) noexcept
{
  std::swap(m_handle, other.m_handle);
  std::swap(m_current_offset, other.m_current_offset);
}

DirectIOFile& DirectIOFile::operator=(DirectIOFile&& other) noexcept
{
  if (this != &other)
  {
    // Closing first leaves this object closed with offset 0, which the swap then gives to the
    // source.
    Close();
    std::swap(m_handle, other.m_handle);
    std::swap(m_current_offset, other.m_current_offset);
  }
  return *this;
}

bool DirectIOFile::Open(const std::string& path, DirectAccess access, DirectOpenMode open_mode)
{
  ASSERT(!IsOpen());

  if (open_mode == DirectOpenMode::Automatic)
  {
    open_mode = access == DirectAccess::WriteOnly ? DirectOpenMode::CreateOrTruncate
                                                  : DirectOpenMode::OpenExisting;
  }
  if (access == DirectAccess::ReadOnly && open_mode == DirectOpenMode::CreateOrTruncate)
    return false;

  return OpenHost(path, access, open_mode);
}

bool DirectIOFile::Close()
{
  if (!IsOpen())
    return false;
  const NativeHandle handle = std::exchange(m_handle, kInvalidHandle);
  m_current_offset = 0;
  return CloseHost(handle);
}

bool DirectIOFile::Seek(s64 offset, SeekFrom origin)
{
  if (!IsOpen())
    return false;

  u64 base = 0;
  if (origin == SeekFrom::Current)
    base = m_current_offset;
  else if (origin == SeekFrom::End)
    base = GetSize();

  // The magnitude is computed as -(offset + 1) + 1 so that the lowest s64 does not overflow; a
  // seek before byte 0 is refused and leaves the offset as it was.
  if (offset < 0 && static_cast<u64>(-(offset + 1)) + 1 > base)
    return false;
  m_current_offset = base + static_cast<u64>(offset);
  return true;
}

bool DirectIOFile::Read(void* buffer, std::size_t size)
{
  // A failed transfer leaves the offset in place, so the caller can repeat the request.
  if (!OffsetRead(m_current_offset, buffer, size))
    return false;
  m_current_offset += size;
  return true;
}

bool DirectIOFile::Write(const void* buffer, std::size_t size)
{
  if (!OffsetWrite(m_current_offset, buffer, size))
    return false;
  m_current_offset += size;
  return true;
}

} // namespace File
