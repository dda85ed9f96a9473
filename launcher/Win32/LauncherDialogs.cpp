// The launcher's dialogs on Windows: the system's open-file and folder dialogs, run on a thread
// of the dialog's own, and error boxes through MessageBoxW. `program` (zenity's path on Linux)
// is not used here.
#include "launcher/LauncherDialogs.h"

#include <utility>

#include <windows.h>

#include <commdlg.h>
#include <shlobj.h>

#include "Common/Text/StringUtil.h"

namespace corvane::launcher
{
namespace
{
// The filter list of the open dialog: pairs of display name and "*.iso;*.wbfs", each ending in
// a zero, and a zero after the last.
std::wstring BuildFilter(const std::vector<DialogFilter>& filters)
{
  std::wstring filter;
  for (const DialogFilter& entry : filters)
  {
    std::wstring pattern;
    size_t start = 0;
    // "iso;wbfs" becomes "*.iso;*.wbfs": the first piece ends at 3, the second at the length 8,
    // and start then becomes 9, which ends the loop. Empty pieces, as after a trailing semicolon,
    // are skipped.
    while (start <= entry.pattern.size())
    {
      const size_t end = std::min(entry.pattern.find(';', start), entry.pattern.size());
      if (end > start)
      {
        pattern += (pattern.empty() ? L"*." : L";*.") +
                   Common::UTF8ToWString(entry.pattern.substr(start, end - start));
      }
      start = end + 1;
    }
    filter += Common::UTF8ToWString(entry.name) + L'\0' + pattern + L'\0';
  }
  filter.push_back(L'\0');
  return filter;
}

// Posting does not wait for the dialog's thread to handle the message, and TRUE continues with
// that thread's next window.
BOOL CALLBACK CloseThreadWindow(HWND window, LPARAM)
{
  PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}
} // namespace

bool ShowErrorDialog(const std::string& title, const std::string& text, const std::string&)
{
  // The call blocks until the box is closed; zero, and so false, means that it could not be shown.
  return MessageBoxW(nullptr, Common::UTF8ToWString(text).c_str(),
                     Common::UTF8ToWString(title).c_str(), MB_OK | MB_ICONERROR) != 0;
}

// Destroying a joinable std::thread ends the program, and the worker uses this object, so it must
// finish first.
FileDialogs::~FileDialogs()
{
  Close();
}

void FileDialogs::Close()
{
  // The dialog's thread id stands where Linux keeps zenity's process id.
  if (const pid_t thread = m_pid.load(); thread > 0)
    EnumThreadWindows(static_cast<DWORD>(thread), CloseThreadWindow, 0);
  Wait();
}

// Must not run on the dialog's own thread, for instance from its callback, because a thread cannot
// join itself.
void FileDialogs::Wait()
{
  if (m_thread.joinable())
    m_thread.join();
}

void FileDialogs::OpenFile(const std::string& default_folder,
                           const std::vector<DialogFilter>& filters, DialogCallback callback)
{
  // Assigning over a joinable thread would end the program, so the caller blocks here until an
  // earlier dialog and its callback are done.
  Wait();
  m_thread = std::thread(
      [this, folder = Common::UTF8ToWString(default_folder), filter = BuildFilter(filters),
       callback = std::move(callback)]
      {
        m_pid = static_cast<pid_t>(GetCurrentThreadId());
        std::wstring file(32768, L'\0');
        OPENFILENAMEW dialog{};
        dialog.lStructSize = sizeof(dialog);
        dialog.lpstrFilter = filter.c_str();
        dialog.lpstrFile = file.data();
        dialog.nMaxFile = static_cast<DWORD>(file.size());
        dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
        dialog.lpstrTitle = L"Select a disc image";
        dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER;
        const BOOL chosen = GetOpenFileNameW(&dialog);
        // Cleared before the callback, so that a Close() from then on only joins.
        m_pid = -1;
        if (chosen)
        {
          // The list is a local of this thread, so the pointer is good only during the callback.
          const std::vector<std::string> files = {Common::WStringToUTF8(file.c_str())};
          callback(&files, "");
        }
        else if (CommDlgExtendedError() == 0)
        {
          // No extended error means the user cancelled, reported as an empty list; a failure
          // passes a null list and a text.
          const std::vector<std::string> none;
          callback(&none, "");
        }
        else
        {
          callback(nullptr, "the file dialog failed");
        }
      });
}

void FileDialogs::OpenFolder(DialogCallback callback)
{
  Wait();
  m_thread = std::thread(
      [this, callback = std::move(callback)]
      {
        m_pid = static_cast<pid_t>(GetCurrentThreadId());
        // The new dialog style needs COM set up as a single-threaded apartment on the thread that
        // shows it.
        const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        BROWSEINFOW browse{};
        browse.lpszTitle = L"Select the extracted game folder";
        browse.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
        PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&browse);
        m_pid = -1;
        std::wstring path(MAX_PATH * 4, L'\0');
        const bool chosen = item != nullptr && SHGetPathFromIDListW(item, path.data());
        if (item)
          CoTaskMemFree(item);
        // CoUninitialize may only balance a CoInitializeEx that succeeded.
        if (SUCCEEDED(com))
          CoUninitialize();
        if (chosen)
        {
          const std::vector<std::string> files = {Common::WStringToUTF8(path.c_str())};
          callback(&files, "");
        }
        else if (item == nullptr)
        {
          // item is already freed here and only compared with null: null means nothing was picked,
          // while an item without a path reaches the error below.
          const std::vector<std::string> none;
          callback(&none, "");
        }
        else
        {
          callback(nullptr, "the folder is not on a disk");
        }
      });
}
} // namespace corvane::launcher
