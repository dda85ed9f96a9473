/*
 * Opens a path read-only and keeps the descriptor only if it is a regular file; a failed open and
 * a refused type both leave m_file at -1, which IsOpen reports.
 */
#include "runner/Settings/RegularFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::frontend
{
RegularFile::RegularFile(const std::filesystem::path& path)
    : m_file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY))
{
  struct stat status;
  // Asks the open descriptor, not the path, so the file tested is the one that will be read.
  if (m_file >= 0 && (fstat(static_cast<int>(m_file), &status) != 0 || !S_ISREG(status.st_mode)))
  {
    close(static_cast<int>(m_file));
    m_file = -1;
  }
  else if (m_file >= 0)
  {
    m_size = static_cast<uint64_t>(status.st_size);
  }
}

RegularFile::~RegularFile()
{
  if (m_file >= 0)
    close(static_cast<int>(m_file));
}

bool RegularFile::IsOpen() const
{
  return m_file >= 0;
}

std::optional<size_t> RegularFile::Read(std::span<uint8_t> bytes)
{
  size_t done = 0;
  while (done < bytes.size())
  {
    const ssize_t got = read(static_cast<int>(m_file), bytes.data() + done, bytes.size() - done);
    // A signal interrupted the call before it read anything; done has not moved, so repeating it
    // loses nothing.
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return std::nullopt;
    if (got == 0)
      break;
    done += static_cast<size_t>(got);
  }
  return done;
}
} // namespace corvane::frontend
