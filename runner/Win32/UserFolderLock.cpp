#include "runner/UserFolderLock.h"

#include <string>
#include <system_error>

#include <windows.h>

namespace corvane
{
namespace fs = std::filesystem;

namespace
{
// The lock lives in the folder; the file itself holds nothing.
constexpr const wchar_t* kLockFileName = L"runner.lock";

std::string LastErrorText()
{
  return std::system_category().message(static_cast<int>(GetLastError()));
}

// Whether a file can be made in the folder (an administrator may pass permission checks that a
// look at the folder's attributes would not tell): made, then deleted as it is closed.
bool CanCreateFiles(const fs::path& folder, std::string& reason)
{
  const fs::path probe = folder / (L".write-probe-" + std::to_wstring(GetCurrentProcessId()));
  const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE)
  {
    reason = LastErrorText();
    return false;
  }
  CloseHandle(file);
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

  // Other runners open the file too, and fail on the lock rather than on the open.
  const fs::path path = folder / kLockFileName;
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
  {
    result.reason = LastErrorText();
    return result;
  }
  OVERLAPPED whole_file{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                  &whole_file))
  {
    const DWORD lock_error = GetLastError();
    CloseHandle(file);
    const bool in_use = lock_error == ERROR_LOCK_VIOLATION || lock_error == ERROR_IO_PENDING;
    result.outcome = in_use ? Outcome::InUse : Outcome::Unwritable;
    result.reason = in_use ? "another runner is using it"
                           : std::system_category().message(static_cast<int>(lock_error));
    return result;
  }
  result.outcome = Outcome::Locked;
  result.lock.reset(new UserFolderLock(reinterpret_cast<std::intptr_t>(file)));
  return result;
}

UserFolderLock::~UserFolderLock()
{
  // Closing releases the lock; the file stays for the next runner.
  CloseHandle(reinterpret_cast<HANDLE>(m_file));
}
} // namespace corvane
