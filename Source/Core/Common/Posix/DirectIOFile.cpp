#include "Common/FileSystem/DirectIOFile.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <type_traits>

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

template <typename Buffer, typename Call>
bool OverlappedTransfer(u64 offset, Buffer* buffer, std::size_t size, Call call)
{
  auto* bytes =
      reinterpret_cast<std::conditional_t<std::is_const_v<Buffer>, const u8, u8>*>(buffer);
  while (true)
  {
    const ssize_t moved = call(bytes, std::min(size, kMaxTransfer), static_cast<off_t>(offset));
    if (moved < 0 && errno == EINTR)
      continue;
    if (moved >= 0 && static_cast<std::size_t>(moved) == size)
      return true;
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

bool DirectIOFile::OpenHost(const std::string& path, DirectAccess access, DirectOpenMode open_mode)
{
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

bool DirectIOFile::CloseHost(NativeHandle handle)
{
  return close(static_cast<int>(handle)) == 0;
}

u64 DirectIOFile::GetSize() const
{
  struct stat info;
  if (!IsOpen() || fstat(static_cast<int>(m_handle), &info) != 0)
    return 0;
  return static_cast<u64>(info.st_size);
}

bool DirectIOFile::OffsetRead(u64 offset, void* buffer, std::size_t size) const
{
  const int handle = static_cast<int>(m_handle);
  return OverlappedTransfer(offset, buffer, size,
                            [handle](u8* data, std::size_t count, off_t at)
                            { return pread(handle, data, count, at); });
}

bool DirectIOFile::OffsetWrite(u64 offset, const void* buffer, std::size_t size) const
{
  const int handle = static_cast<int>(m_handle);
  return OverlappedTransfer(offset, buffer, size,
                            [handle](const u8* data, std::size_t count, off_t at)
                            { return pwrite(handle, data, count, at); });
}

DirectIOFile DirectIOFile::Duplicate() const
{
  DirectIOFile result;
  if (!IsOpen())
    return result;

  result.m_handle = fcntl(static_cast<int>(m_handle), F_DUPFD_CLOEXEC, 0);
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
