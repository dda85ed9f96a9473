#include "runner/Automation/AutomationFiles.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane
{
namespace fs = std::filesystem;

namespace
{
// Closes the descriptor with the object.
class Descriptor
{
public:
  explicit Descriptor(int fd) : m_fd(fd) {}
  ~Descriptor()
  {
    if (m_fd >= 0)
      close(m_fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return m_fd; }

private:
  int m_fd;
};

// The runner's own folder `name` directly inside `parent`, opened without following a link.
// A link planted under that name is removed (never what it points to) and a real folder made
// in its place, so that nothing written there can land outside the automation folder.
Descriptor OpenOwnFolder(int parent, const char* name)
{
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  const int fd = openat(parent, name, kFlags);
  if (fd >= 0)
    return Descriptor(fd);
  struct stat status;
  if (fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) == 0)
  {
    if (!S_ISLNK(status.st_mode) || unlinkat(parent, name, 0) != 0)
      return Descriptor(-1);
  }
  else if (errno != ENOENT)
  {
    return Descriptor(-1);
  }
  mkdirat(parent, name, 0755);
  return Descriptor(openat(parent, name, kFlags));
}

Descriptor OpenFolder(const fs::path& folder)
{
  return Descriptor(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Moves from_name in from_folder over to_name in to_folder. A rename never follows a link in
// either last component: a link at the target is itself replaced.
bool MoveEntry(int from_folder, const char* from_name, int to_folder, const char* to_name)
{
  if (renameat(from_folder, from_name, to_folder, to_name) == 0)
    return true;
  // An empty folder of that name may be in the way; anything else stays put.
  if (errno != EISDIR || unlinkat(to_folder, to_name, AT_REMOVEDIR) != 0)
    return false;
  return renameat(from_folder, from_name, to_folder, to_name) == 0;
}
} // namespace

void MoveIntoOwnFolder(const fs::path& file, const fs::path& automation_directory,
                       std::string_view target_folder)
{
  const Descriptor folder = OpenFolder(automation_directory);
  if (folder.Get() < 0)
    return;
  const Descriptor target = OpenOwnFolder(folder.Get(), std::string(target_folder).c_str());
  const Descriptor source = OpenFolder(file.parent_path());
  if (target.Get() < 0 || source.Get() < 0)
    return;
  const std::string name = file.filename().string();
  MoveEntry(source.Get(), name.c_str(), target.Get(), name.c_str());
}

void ReplaceFileInFolder(const fs::path& folder_path, const char* temporary, const char* name,
                         std::string_view text)
{
  const Descriptor folder = OpenFolder(folder_path);
  if (folder.Get() < 0)
    return;
  unlinkat(folder.Get(), temporary, 0);
  const Descriptor file(
      openat(folder.Get(), temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (file.Get() < 0)
    return;
  for (size_t done = 0; done < text.size();)
  {
    const ssize_t wrote = write(file.Get(), text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR)
      continue;
    if (wrote <= 0)
    {
      unlinkat(folder.Get(), temporary, 0);
      return;
    }
    done += static_cast<size_t>(wrote);
  }
  MoveEntry(folder.Get(), temporary, folder.Get(), name);
}
} // namespace corvane
