#include "runner/Automation/AutomationFiles.h"

#include <algorithm>
#include <string>

#include <windows.h>

namespace corvane
{
namespace fs = std::filesystem;

namespace
{
constexpr DWORD kNoAttributes = INVALID_FILE_ATTRIBUTES;

bool IsLink(DWORD attributes)
{
  return attributes != kNoAttributes && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The runner's own folder name inside parent: a link there (a symbolic link or a junction) is
// removed itself, never its target, and a real folder made in its place.
bool MakeOwnFolder(const fs::path& folder)
{
  DWORD attributes = GetFileAttributesW(folder.c_str());
  if (IsLink(attributes))
  {
    // A link to a folder goes with RemoveDirectory, one to a file with DeleteFile; neither
    // touches what it points to.
    const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                             ? RemoveDirectoryW(folder.c_str())
                             : DeleteFileW(folder.c_str());
    if (!removed)
      return false;
    attributes = kNoAttributes;
  }
  if (attributes == kNoAttributes)
  {
    if (!CreateDirectoryW(folder.c_str(), nullptr))
      return false;
    attributes = GetFileAttributesW(folder.c_str());
  }
  return attributes != kNoAttributes && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         !IsLink(attributes);
}

// Moves from over to; a link at to is itself replaced. An empty folder of that name may be in
// the way; anything else stays put.
bool MoveEntry(const fs::path& from, const fs::path& to)
{
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
    return true;
  const DWORD attributes = GetFileAttributesW(to.c_str());
  if (attributes == kNoAttributes || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      IsLink(attributes) || !RemoveDirectoryW(to.c_str()))
  {
    return false;
  }
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING);
}
} // namespace

void MoveIntoOwnFolder(const fs::path& file, const fs::path& automation_directory,
                       std::string_view target_folder)
{
  const DWORD attributes = GetFileAttributesW(automation_directory.c_str());
  if (attributes == kNoAttributes || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return;
  const fs::path target = automation_directory / fs::path(std::string(target_folder));
  if (!MakeOwnFolder(target))
    return;
  MoveEntry(file, target / file.filename());
}

void ReplaceFileInFolder(const fs::path& folder, const char* temporary, const char* name,
                         std::string_view text)
{
  const fs::path temporary_path = folder / temporary;
  // Whatever lies under the temporary name goes first (a link itself, not its target), and
  // the new file is made only where nothing is.
  DeleteFileW(temporary_path.c_str());
  const HANDLE file = CreateFileW(temporary_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return;
  bool written = true;
  for (size_t done = 0; written && done < text.size();)
  {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1u << 30));
    DWORD wrote = 0;
    written = WriteFile(file, text.data() + done, chunk, &wrote, nullptr) && wrote != 0;
    done += wrote;
  }
  CloseHandle(file);
  if (!written)
  {
    DeleteFileW(temporary_path.c_str());
    return;
  }
  MoveEntry(temporary_path, folder / name);
}
} // namespace corvane
