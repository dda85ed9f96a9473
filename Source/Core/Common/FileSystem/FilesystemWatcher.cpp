/*
 * Turns the monitor's events into calls of the four path hooks, whose versions here do nothing
 * until a derived class overrides them. The monitor's own messages only reach the log. For other
 * events the effect picks the hook, and paths are handed over with forward slashes.
 */
#include "Common/FileSystem/FilesystemWatcher.h"

#include <algorithm>

#include "Common/Logging/Log.h"

namespace Common
{
static std::string ToHookPath(const std::string& path)
{
  std::string result = path;
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

void FilesystemWatcher::HandleEvent(const Event& event)
{
  if (event.kind == PathKind::Watcher)
  {
    // The first letter of the message sets the log level; a text starting with neither letter is
    // dropped.
    if (event.path.starts_with('e'))
      ERROR_LOG_FMT(COMMON, "Filesystem watcher: '{}'", event.path);
    else if (event.path.starts_with('w'))
      WARN_LOG_FMT(COMMON, "Filesystem watcher: '{}'", event.path);
    return;
  }
  const std::string path = ToHookPath(event.path);
  switch (event.effect)
  {
  case Effect::Create:
    OnPathAdded(path);
    break;
  case Effect::Modify:
    OnPathModified(path);
    break;
  case Effect::Destroy:
    OnPathDeleted(path);
    break;
  case Effect::Rename:
    // Without the associated event there is no new path to pass, so no hook runs.
    if (!event.associated)
    {
      WARN_LOG_FMT(COMMON, "Rename on path '{}' seen without association!", path);
      break;
    }
    OnPathRenamed(path, ToHookPath(event.associated->path));
    break;
  case Effect::Owner:
  case Effect::Other:
    break;
  }
}

void FilesystemWatcher::OnPathAdded(std::string_view) {}
void FilesystemWatcher::OnPathModified(std::string_view) {}
void FilesystemWatcher::OnPathRenamed(std::string_view, std::string_view) {}
void FilesystemWatcher::OnPathDeleted(std::string_view) {}
} // namespace Common
