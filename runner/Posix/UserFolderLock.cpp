#include "runner/UserFolderLock.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace corvane
{
namespace fs = std::filesystem;

namespace
{
// The lock lives in the folder; the file itself holds nothing.
constexpr const char* kLockFileName = "runner.lock";

// Whether a file can be made in the folder (root ignores permission bits, so ask by doing).
bool CanCreateFiles(const fs::path& folder, std::string& reason)
{
  const fs::path probe = folder / (".write-probe-" + std::to_string(getpid()));
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
  {
    reason = std::strerror(errno);
    return false;
  }
  close(fd);
  unlink(probe.c_str());
  return true;
}
} // namespace

UserFolderLock::Result UserFolderLock::Acquire(const fs::path& folder)
{
  Result result;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error)
  {
    result.reason = error.message();
    return result;
  }
  if (!CanCreateFiles(folder, result.reason))
    return result;

  const fs::path path = folder / kLockFileName;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
  {
    result.reason = std::strerror(errno);
    return result;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0)
  {
    const int lock_error = errno;
    close(fd);
    result.outcome = lock_error == EWOULDBLOCK ? Outcome::InUse : Outcome::Unwritable;
    result.reason =
        lock_error == EWOULDBLOCK ? "another runner is using it" : std::strerror(lock_error);
    return result;
  }
  result.outcome = Outcome::Locked;
  result.lock.reset(new UserFolderLock(fd));
  return result;
}

UserFolderLock::~UserFolderLock()
{
  // Closing releases the lock; the file stays for the next runner.
  close(static_cast<int>(m_file));
}
} // namespace corvane
