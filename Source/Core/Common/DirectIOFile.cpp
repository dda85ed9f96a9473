/*
 * Reads and writes a POSIX file descriptor at explicit positions with pread and pwrite. OffsetRead
 * and OffsetWrite pass these calls to OverlappedTransfer, which repeats them until the whole
 * request is done; Read and Write wrap them with the object's own m_current_offset, which Seek
 * sets. The object owns its descriptor: copying goes through Duplicate, moving hands it over, and
 * the destructor closes it.
 */
#include "Common/DirectIOFile.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <type_traits>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Common/Assert.h"
#include "Common/CommonFuncs.h"
#include "Common/Logging/Log.h"

namespace File
{
namespace
{
// The largest request of one transfer call.
constexpr std::size_t kMaxTransfer = 0xFFFFFFFF;

// Succeeds only when the full size has moved; a short transfer advances the pointer and the offset
// and goes on with the rest. A request for 10 bytes that first moves 6 continues with 4 bytes at
// offset + 6. A size of 0 succeeds when the call returns 0. On failure, bytes already moved stay
// in the buffer or the file.
template <typename Buffer, typename Call>
bool OverlappedTransfer(u64 offset, Buffer* buffer, std::size_t size, Call call)
{
  auto* bytes =
      reinterpret_cast<std::conditional_t<std::is_const_v<Buffer>, const u8, u8>*>(buffer);
  while (true)
  {
    const ssize_t moved = call(bytes, std::min(size, kMaxTransfer), static_cast<off_t>(offset));
    // A signal interrupted the call before it moved data, so the same request is repeated.
    if (moved < 0 && errno == EINTR)
      continue;
    if (moved >= 0 && static_cast<std::size_t>(moved) == size)
      return true;
    // Zero with bytes still wanted means the end of the file; errno says nothing then, so a fixed
    // text is logged.
    if (moved <= 0)
    {
      ERROR_LOG_FMT(COMMON, "OverlappedTransfer: {}",
                    moved == 0 ? std::string("end of file") : Common::GetLastErrorString());
      return false;
    }
    const auto count = static_cast<std::size_t>(moved);
    size -= count;
    bytes += count;
    offset += count;
  }
}
} // namespace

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

DirectIOFile::DirectIOFile(DirectIOFile&& other) noexcept
{
  std::swap(m_handle, other.m_handle);
  std::swap(m_current_offset, other.m_current_offset);
}

DirectIOFile& DirectIOFile::operator=(DirectIOFile&& other) noexcept
{
  if (this != &other)
  {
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
  // O_TRUNC with O_RDONLY has no defined result in POSIX, so the pair is refused before the file
  // is touched.
  if (access == DirectAccess::ReadOnly && open_mode == DirectOpenMode::CreateOrTruncate)
    return false;

  // Keeps programs started with exec from inheriting the descriptor.
  int flags = O_CLOEXEC;
  switch (access)
  {
  case DirectAccess::ReadOnly:
    flags |= O_RDONLY;
    break;
  case DirectAccess::WriteOnly:
    flags |= O_WRONLY;
    break;
  default:
    flags |= O_RDWR;
    break;
  }
  switch (open_mode)
  {
  case DirectOpenMode::CreateOrTruncate:
    flags |= O_CREAT | O_TRUNC;
    break;
  case DirectOpenMode::CreateNew:
    flags |= O_CREAT | O_EXCL;
    break;
  case DirectOpenMode::OpenExisting:
    break;
  default:
    flags |= O_CREAT;
    break;
  }

  const int handle = open(path.c_str(), flags, 0666);
  if (handle < 0)
  {
    WARN_LOG_FMT(COMMON, "CreateFile: {}", Common::GetLastErrorString());
    return false;
  }
  m_handle = handle;
  return true;
}

bool DirectIOFile::Close()
{
  if (!IsOpen())
    return false;
  // The handle is cleared before close, so the object counts as closed even when close reports an
  // error.
  const int handle = std::exchange(m_handle, kInvalidHandle);
  m_current_offset = 0;
  return close(handle) == 0;
}

u64 DirectIOFile::GetSize() const
{
  struct stat info;
  if (!IsOpen() || fstat(m_handle, &info) != 0)
    return 0;
  return static_cast<u64>(info.st_size);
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

  // Adding 1 before negating keeps the lowest s64 value from overflowing. From base 10, an offset
  // of -10 gives 10 > 10, which is false, and lands on 0; -11 gives 11 and is refused.
  if (offset < 0 && static_cast<u64>(-(offset + 1)) + 1 > base)
    return false;
  m_current_offset = base + static_cast<u64>(offset);
  return true;
}

bool DirectIOFile::OffsetRead(u64 offset, void* buffer, std::size_t size) const
{
  const int handle = m_handle;
  return OverlappedTransfer(offset, buffer, size,
                            [handle](u8* data, std::size_t count, off_t at)
                            { return pread(handle, data, count, at); });
}

bool DirectIOFile::OffsetWrite(u64 offset, const void* buffer, std::size_t size) const
{
  const int handle = m_handle;
  return OverlappedTransfer(offset, buffer, size,
                            [handle](const u8* data, std::size_t count, off_t at)
                            { return pwrite(handle, data, count, at); });
}

bool DirectIOFile::Read(void* buffer, std::size_t size)
{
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

DirectIOFile DirectIOFile::Duplicate() const
{
  DirectIOFile result;
  if (!IsOpen())
    return result;

  // The new descriptor shares the kernel's file position with the old one, but pread and pwrite do
  // not use it, so the two objects keep separate offsets.
  result.m_handle = fcntl(m_handle, F_DUPFD_CLOEXEC, 0);
  if (result.m_handle < 0)
  {
    result.m_handle = kInvalidHandle;
    ERROR_LOG_FMT(COMMON, "DuplicateHandle: {}", Common::GetLastErrorString());
    ASSERT(result.IsOpen());
    return result;
  }
  result.m_current_offset = m_current_offset;
  return result;
}
} // namespace File
