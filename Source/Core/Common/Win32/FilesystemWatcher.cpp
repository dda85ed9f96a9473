#include "Common/FileSystem/FilesystemWatcher.h"

#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include <windows.h>

#include "Common/CommonFuncs.h"
#include "Common/Text/StringUtil.h"
#include "Common/Thread/Thread.h"

namespace Common
{
// Watches one folder and everything below it with one overlapped directory-change read, on a
// thread of its own.
class FilesystemWatcher::FolderMonitor
{
public:
  FolderMonitor(FilesystemWatcher* owner, const std::string& root) : m_owner(owner), m_root(root)
  {
    m_folder =
        CreateFileW(UTF8ToWString(root).c_str(), FILE_LIST_DIRECTORY,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    m_changed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (m_folder == INVALID_HANDLE_VALUE || m_changed == nullptr || m_stop == nullptr)
    {
      Message("e: cannot start monitoring '" + root + "': " + GetLastErrorString());
      return;
    }
    m_thread = std::thread([this] { Run(); });
  }

  ~FolderMonitor()
  {
    if (m_thread.joinable())
    {
      SetEvent(m_stop);
      m_thread.join();
    }
    if (m_folder != INVALID_HANDLE_VALUE)
      CloseHandle(m_folder);
    if (m_changed != nullptr)
      CloseHandle(m_changed);
    if (m_stop != nullptr)
      CloseHandle(m_stop);
  }

private:
  static constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                   FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE |
                                   FILE_NOTIFY_CHANGE_CREATION;

  void Message(std::string text)
  {
    Event event;
    event.path = std::move(text);
    event.kind = PathKind::Watcher;
    m_owner->HandleEvent(event);
  }

  static bool IsFolder(const std::string& path)
  {
    const DWORD attributes = GetFileAttributesW(UTF8ToWString(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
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

  void Handle(const FILE_NOTIFY_INFORMATION& change, std::string* renamed_from)
  {
    const std::wstring_view name(change.FileName, change.FileNameLength / sizeof(wchar_t));
    const std::string path = m_root + "/" + WStringToUTF8(name);
    switch (change.Action)
    {
    case FILE_ACTION_ADDED:
      Emit(Effect::Create, IsFolder(path), path);
      break;
    case FILE_ACTION_MODIFIED:
      Emit(Effect::Modify, IsFolder(path), path);
      break;
    case FILE_ACTION_REMOVED:
      // What was removed cannot be asked any more.
      Emit(Effect::Destroy, false, path);
      break;
    case FILE_ACTION_RENAMED_OLD_NAME:
      *renamed_from = path;
      break;
    case FILE_ACTION_RENAMED_NEW_NAME:
    {
      const bool is_folder = IsFolder(path);
      if (renamed_from->empty())
      {
        Emit(Effect::Create, is_folder, path);
        break;
      }
      auto renamed_to = std::make_unique<Event>();
      renamed_to->path = path;
      renamed_to->effect = Effect::Rename;
      renamed_to->kind = is_folder ? PathKind::Folder : PathKind::File;
      Emit(Effect::Rename, is_folder, *renamed_from, std::move(renamed_to));
      renamed_from->clear();
      break;
    }
    default:
      break;
    }
  }

  void Run()
  {
    Common::SetCurrentThreadName("Filesystem watcher");
    alignas(DWORD) std::byte buffer[16384];
    std::string renamed_from;
    while (true)
    {
      OVERLAPPED overlapped{};
      overlapped.hEvent = m_changed;
      ResetEvent(m_changed);
      if (!ReadDirectoryChangesW(m_folder, buffer, sizeof(buffer), TRUE, kFilter, nullptr,
                                 &overlapped, nullptr))
      {
        Message("e: cannot read the changes of '" + m_root + "': " + GetLastErrorString());
        return;
      }
      const HANDLE events[2] = {m_changed, m_stop};
      const DWORD woken = WaitForMultipleObjects(2, events, FALSE, INFINITE);
      if (woken != WAIT_OBJECT_0)
      {
        CancelIoEx(m_folder, &overlapped);
        DWORD ignored = 0;
        GetOverlappedResult(m_folder, &overlapped, &ignored, TRUE);
        return;
      }
      DWORD got = 0;
      if (!GetOverlappedResult(m_folder, &overlapped, &got, FALSE))
      {
        Message("e: cannot read the changes of '" + m_root + "': " + GetLastErrorString());
        return;
      }
      if (got == 0)
      {
        // The system's buffer overflowed: the changes in between are lost.
        Message("w: changes of '" + m_root + "' were lost");
        continue;
      }
      for (DWORD offset = 0; offset < got;)
      {
        const auto* change = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer + offset);
        Handle(*change, &renamed_from);
        if (change->NextEntryOffset == 0)
          break;
        offset += change->NextEntryOffset;
      }
    }
  }

  FilesystemWatcher* m_owner;
  std::string m_root;
  HANDLE m_folder = INVALID_HANDLE_VALUE;
  HANDLE m_changed = nullptr;
  HANDLE m_stop = nullptr;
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
