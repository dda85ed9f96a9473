#include "Common/IOFile.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "Common/FileUtil.h"

namespace File
{
namespace
{
struct OpenFlags
{
  int flags;
  bool truncate;
};

// The open(2) form of a C-library mode; truncation is left for after the lock is taken.
std::optional<OpenFlags> ParseMode(const char* mode)
{
  const bool plus = std::strchr(mode, '+') != nullptr;
  int flags = O_CLOEXEC;
  bool truncate = false;
  switch (mode[0])
  {
  case 'r':
    flags |= plus ? O_RDWR : O_RDONLY;
    break;
  case 'w':
    flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT;
    truncate = true;
    break;
  case 'a':
    flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    break;
  default:
    return std::nullopt;
  }
  if (std::strchr(mode, 'x') != nullptr)
    flags |= O_EXCL;
  return OpenFlags{flags, truncate};
}

// Takes the advisory lock that stands for the sharing choice; a file system without such
// locks does not limit other opens.
bool LockForSharing(int fd, bool read_only, IOFileSharing sharing)
{
  const bool shared = sharing == IOFileSharing::AllowReaders || read_only;
  if (flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0)
    return true;
  return errno != EWOULDBLOCK;
}

std::FILE* OpenStream(const std::string& path, const char* mode, IOFileSharing sharing)
{
  const std::optional<OpenFlags> parsed = ParseMode(mode);
  if (!parsed)
  {
    errno = EINVAL;
    return nullptr;
  }
  const int fd = open(path.c_str(), parsed->flags, 0666);
  if (fd < 0)
    return nullptr;
  const bool read_only = (parsed->flags & O_ACCMODE) == O_RDONLY;
  // A refused open leaves the file as it was: "w" truncates only once the lock is held.
  if (!LockForSharing(fd, read_only, sharing) || (parsed->truncate && ftruncate(fd, 0) != 0))
  {
    const int error = errno;
    close(fd);
    errno = error;
    return nullptr;
  }
  std::FILE* file = fdopen(fd, mode);
  if (file == nullptr)
  {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return file;
}
} // namespace

IOFile::IOFile() = default;

IOFile::IOFile(const std::string& path, const char* mode, IOFileSharing sharing)
{
  Open(path, mode, sharing);
}

IOFile::~IOFile()
{
  Close();
}

IOFile::IOFile(IOFile&& other) noexcept
{
  Swap(other);
}

IOFile& IOFile::operator=(IOFile&& other) noexcept
{
  IOFile moved(std::move(other));
  Swap(moved);
  return *this;
}

void IOFile::Swap(IOFile& other) noexcept
{
  std::swap(m_file, other.m_file);
  std::swap(m_good, other.m_good);
}

bool IOFile::Open(const std::string& path, const char* mode, IOFileSharing sharing)
{
  Close();

  if (sharing != IOFileSharing::DefaultSharing && sharing != IOFileSharing::AllowReaders)
  {
    m_good = false;
    return m_good;
  }

  m_file = OpenStream(path, mode, sharing);
  m_good = m_file != nullptr;
  return m_good;
}

bool IOFile::Close()
{
  if (!IsOpen() || std::fclose(m_file) != 0)
    m_good = false;
  m_file = nullptr;
  return m_good;
}

bool IOFile::Flush()
{
  if (!IsOpen() || std::fflush(m_file) != 0)
    m_good = false;
  return m_good;
}

bool IOFile::Seek(s64 offset, SeekFrom origin)
{
  int whence;
  switch (origin)
  {
  case SeekFrom::Begin:
    whence = SEEK_SET;
    break;
  case SeekFrom::Current:
    whence = SEEK_CUR;
    break;
  case SeekFrom::End:
    whence = SEEK_END;
    break;
  default:
    return false;
  }
  if (!IsOpen() || fseeko(m_file, offset, whence) != 0)
    m_good = false;
  return m_good;
}

u64 IOFile::Tell() const
{
  if (!IsOpen())
    return ~u64{0};
  return static_cast<u64>(ftello(m_file));
}

u64 IOFile::GetSize() const
{
  if (!IsOpen())
    return 0;
  return File::GetSize(m_file);
}

bool IOFile::Resize(u64 size)
{
  // Buffered writes go first so that they cannot land past the new end afterwards.
  if (!IsOpen() || std::fflush(m_file) != 0 ||
      ftruncate(fileno(m_file), static_cast<off_t>(size)) != 0)
  {
    m_good = false;
  }
  return m_good;
}
} // namespace File
