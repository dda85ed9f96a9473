#include "Common/FileSystem/FilesystemWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <thread>

#include "Common/CommonFuncs.h"
#include "Common/Thread/Thread.h"

namespace Common
{
// Watches one folder and everything below it with inotify, on a thread of its own.
class FilesystemWatcher::FolderMonitor
{
public:
  FolderMonitor(FilesystemWatcher* owner, const std::string& root) : m_owner(owner)
  {
    m_inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_inotify < 0 || m_wake < 0)
    {
      Message("e: cannot start monitoring '" + root + "': " + LastStrerrorString());
      return;
    }
    AddTree(root);
    m_thread = std::thread([this] { Run(); });
  }

  ~FolderMonitor()
  {
    if (m_thread.joinable())
    {
      const u64 one = 1;
      [[maybe_unused]] const ssize_t written = write(m_wake, &one, sizeof(one));
      m_thread.join();
    }
    if (m_inotify >= 0)
      close(m_inotify);
    if (m_wake >= 0)
      close(m_wake);
  }

private:
  static constexpr u32 kMask = IN_CREATE | IN_CLOSE_WRITE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM |
                               IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR;

  void Message(std::string text)
  {
    Event event;
    event.path = std::move(text);
    event.kind = PathKind::Watcher;
    m_owner->HandleEvent(event);
  }

  void AddFolder(const std::string& path)
  {
    const int wd = inotify_add_watch(m_inotify, path.c_str(), kMask);
    if (wd < 0)
      Message("w: cannot watch '" + path + "': " + LastStrerrorString());
    else
      m_folders[wd] = path;
  }

  void AddTree(const std::string& root)
  {
    AddFolder(root);
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(
             root, std::filesystem::directory_options::skip_permission_denied, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    {
      if (it->is_directory(error) && !it->is_symlink(error))
        AddFolder(it->path().string());
    }
  }

  void Emit(Effect effect, bool is_folder, std::string path,
            std::unique_ptr<Event> associated = nullptr)
  {
    Event event;
    event.path = std::move(path);
    event.effect = effect;
    event.kind = is_folder ? PathKind::Folder : PathKind::File;
    event.associated = std::move(associated);
    m_owner->HandleEvent(event);
  }

  void Run()
  {
    Common::SetCurrentThreadName("Filesystem watcher");
    alignas(inotify_event) char buffer[16384];
    // A move out of a folder is paired with the move in that carries the same cookie.
    std::map<u32, std::pair<std::string, bool>> pending_moves;
    while (true)
    {
      pollfd fds[2] = {{m_inotify, POLLIN, 0}, {m_wake, POLLIN, 0}};
      if (poll(fds, 2, pending_moves.empty() ? -1 : 50) < 0 && errno != EINTR)
        return;
      if (fds[1].revents)
        return;
      const ssize_t got = read(m_inotify, buffer, sizeof(buffer));
      if (got <= 0)
      {
        // A move out whose partner never came left the watched tree.
        for (auto& [cookie, moved] : pending_moves)
          Emit(Effect::Destroy, moved.second, moved.first);
        pending_moves.clear();
        continue;
      }
      for (ssize_t offset = 0; offset < got;)
      {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + offset);
        offset += sizeof(inotify_event) + e->len;
        const auto folder = m_folders.find(e->wd);
        if (folder == m_folders.end())
          continue;
        if (e->mask & (IN_DELETE_SELF | IN_IGNORED))
        {
          m_folders.erase(folder);
          continue;
        }
        const std::string path = e->len ? folder->second + "/" + e->name : folder->second;
        const bool is_folder = e->mask & IN_ISDIR;
        if (e->mask & IN_CREATE)
        {
          if (is_folder)
            AddTree(path);
          Emit(Effect::Create, is_folder, path);
        }
        else if (e->mask & (IN_MODIFY | IN_CLOSE_WRITE))
        {
          Emit(Effect::Modify, is_folder, path);
        }
        else if (e->mask & IN_DELETE)
        {
          Emit(Effect::Destroy, is_folder, path);
        }
        else if (e->mask & IN_MOVED_FROM)
        {
          pending_moves[e->cookie] = {path, is_folder};
        }
        else if (e->mask & IN_MOVED_TO)
        {
          const auto from = pending_moves.find(e->cookie);
          if (from == pending_moves.end())
          {
            if (is_folder)
              AddTree(path);
            Emit(Effect::Create, is_folder, path);
            continue;
          }
          auto renamed_to = std::make_unique<Event>();
          renamed_to->path = path;
          renamed_to->effect = Effect::Rename;
          renamed_to->kind = is_folder ? PathKind::Folder : PathKind::File;
          Emit(Effect::Rename, is_folder, from->second.first, std::move(renamed_to));
          pending_moves.erase(from);
          if (is_folder)
            AddTree(path);
        }
      }
    }
  }

  FilesystemWatcher* m_owner;
  int m_inotify = -1;
  int m_wake = -1;
  std::map<int, std::string> m_folders;
  std::thread m_thread;
};

FilesystemWatcher::FilesystemWatcher() = default;

FilesystemWatcher::~FilesystemWatcher()
{
  StopWatching();
}

void FilesystemWatcher::StopWatching()
{
  m_watched.clear();
}

void FilesystemWatcher::Watch(const std::string& path)
{
  if (m_watched.contains(path))
    return;
  auto& slot = m_watched[path];
  slot = std::make_unique<FolderMonitor>(this, path);
}

} // namespace Common
