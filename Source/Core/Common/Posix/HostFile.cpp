#include "Common/FileSystem/HostFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Common/CommonFuncs.h"
#include "Common/FileSystem/FileUtil.h"

namespace File::Host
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

} // namespace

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

bool SeekStream(std::FILE* file, s64 offset, int whence)
{
  return fseeko(file, offset, whence) == 0;
}

u64 TellStream(std::FILE* file)
{
  return static_cast<u64>(ftello(file));
}

bool TruncateStream(std::FILE* file, u64 size)
{
  return ftruncate(fileno(file), static_cast<off_t>(size)) == 0;
}

bool SyncToDisk(const std::string& path, std::string* error)
{
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return true;
  const bool synced = fsync(fd) == 0;
  if (!synced)
    *error = Common::LastStrerrorString();
  close(fd);
  return synced;
}

bool IsLink(const std::filesystem::path& path)
{
  std::error_code error;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, error));
}
} // namespace File::Host

namespace File
{
void CreateUserOnly(const std::string& path)
{
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd >= 0)
  {
    fchmod(fd, S_IRUSR | S_IWUSR);
    close(fd);
  }
}

void RestrictToUser(const std::string& path)
{
  chmod(path.c_str(), S_IRUSR | S_IWUSR);
}
} // namespace File
