#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace Common
{
// Reacts to changes below watched folders through four path hooks. Each watched folder has a
// monitoring thread (inotify on Linux, directory-change reads on Windows); the hooks run on those
// threads.
class FilesystemWatcher
{
public:
  enum class Effect
  {
    Rename,
    Modify,
    Create,
    Destroy,
    Owner,
    Other,
  };
  enum class PathKind
  {
    Folder,
    File,
    HardLink,
    SymLink,
    Watcher,
    Other,
  };
  // One change as the monitor reports it; a rename carries its new path as the associated event.
  // Events of kind Watcher are the monitor's own messages, with the text in `path`.
  struct Event
  {
    std::string path;
    Effect effect = Effect::Other;
    PathKind kind = PathKind::Other;
    std::unique_ptr<Event> associated;
  };

  FilesystemWatcher();
  virtual ~FilesystemWatcher();

  FilesystemWatcher(const FilesystemWatcher&) = delete;
  FilesystemWatcher& operator=(const FilesystemWatcher&) = delete;

  void Watch(const std::string& path);
  void HandleEvent(const Event& event);

protected:
  // Derived classes must call this first in their destructor, so no hook runs on a half-destroyed
  // object.
  void StopWatching();

  virtual void OnPathAdded(std::string_view path);
  virtual void OnPathModified(std::string_view path);
  virtual void OnPathRenamed(std::string_view old_path, std::string_view new_path);
  virtual void OnPathDeleted(std::string_view path);

private:
  class FolderMonitor;
  std::map<std::string, std::unique_ptr<FolderMonitor>> m_watched;
};
} // namespace Common
