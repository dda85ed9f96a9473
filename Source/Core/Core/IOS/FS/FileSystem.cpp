/*
 * Holds the parts of the file system that do not depend on where files are stored: result names
 * and codes, the path check, the owning file handle, and helpers built on the virtual operations.
 * OpenFile wraps a raw descriptor in a FileHandle, which keeps a pointer to the file system, so
 * the system must outlive its handles. ReplaceFile chains the helpers: make directories, write a
 * temporary file, rename it over the target.
 */
#include "Core/IOS/FS/FileSystem.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "Common/Logging/Log.h"

namespace IOS::HLE::FS
{
namespace
{
struct ResultName
{
  ResultCode code;
  std::string_view name;
};

constexpr std::array kResultNames{
    ResultName{ResultCode::Success, "success"},
    ResultName{ResultCode::Invalid, "invalid argument or path"},
    ResultName{ResultCode::AccessDenied, "access denied"},
    ResultName{ResultCode::AlreadyExists, "already exists"},
    ResultName{ResultCode::NotFound, "not found"},
    ResultName{ResultCode::NoFreeHandle, "no free file handle"},
    ResultName{ResultCode::TooManyPathComponents, "too many path components"},
    ResultName{ResultCode::InUse, "in use"},
    ResultName{ResultCode::UnknownError, "host error"},
};
} // namespace

std::string_view GetResultCodeName(ResultCode code)
{
  // Searched by code rather than indexed, because the values have gaps, such as 2 to 5.
  const auto it = std::find_if(kResultNames.begin(), kResultNames.end(),
                               [code](const ResultName& entry) { return entry.code == code; });
  return it != kResultNames.end() ? it->name : "unknown result";
}

s32 ConvertResult(ResultCode code)
{
  // The cast to signed comes before the subtraction, which would otherwise be done unsigned.
  // NoFreeHandle, 9, becomes -109.
  return code == ResultCode::Success ? 0 : -100 - static_cast<s32>(code);
}

bool IsValidPath(std::string_view path)
{
  if (path.empty() || path.size() > kMaxPathLength || path.front() != '/')
    return false;
  if (path.find('\0') != std::string_view::npos || path.find('\\') != std::string_view::npos)
    return false;
  if (path == "/")
    return true;
  // Every component between the separators must be a name of its own.
  size_t start = 1;
  // The bound includes size() so that a trailing slash is caught: for "/a/" the second round
  // starts at 3, finds an empty component and rejects the path.
  while (start <= path.size())
  {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view component = path.substr(start, end - start);
    if (component.empty() || component == "." || component == "..")
      return false;
    start = end + 1;
  }
  return true;
}

// Emptying the source leaves one owner, so the descriptor is closed once.
FileHandle::FileHandle(FileHandle&& other) noexcept
    : m_fs(other.m_fs), m_fd(std::exchange(other.m_fd, std::nullopt))
{
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept
{
  if (this != &other)
  {
    // Releases the file held so far, which would otherwise stay open. The self-assignment test
    // keeps this from closing the very file being assigned.
    Close();
    m_fs = other.m_fs;
    m_fd = std::exchange(other.m_fd, std::nullopt);
  }
  return *this;
}

FileHandle::~FileHandle()
{
  Close();
}

void FileHandle::Close()
{
  // A failure is only logged, as the destructor has no way to return it. An empty or moved-from
  // handle skips the call.
  if (m_fd && m_fs->Close(*m_fd) != ResultCode::Success)
    ERROR_LOG_FMT(IOS_FS, "Failed to close file descriptor {}", *m_fd);
  m_fd.reset();
}

Result<u32> FileHandle::Seek(u32 offset, SeekMode mode) const
{
  return m_fs->SeekFile(*m_fd, offset, mode);
}

Result<FileStatus> FileHandle::GetStatus() const
{
  return m_fs->GetFileStatus(*m_fd);
}

Result<FileHandle> FileSystem::OpenFile(Uid uid, Gid gid, const std::string& path, Mode mode)
{
  const Result<Fd> fd = OpenFileDescriptor(uid, gid, path, mode);
  if (!fd)
    return fd.Error();
  return FileHandle{*this, *fd};
}

Result<FileHandle> FileSystem::CreateAndOpenFile(Uid uid, Gid gid, const std::string& path,
                                                 Modes modes)
{
  Result<FileHandle> file = OpenFile(uid, gid, path, Mode::ReadWrite);
  // Only NotFound leads to creation; another error, such as AccessDenied, goes back unchanged.
  if (file || file.Error() != ResultCode::NotFound)
    return file;
  const ResultCode created = CreateFile(uid, gid, path, 0, modes);
  if (created != ResultCode::Success)
    return created;
  return OpenFile(uid, gid, path, Mode::ReadWrite);
}

ResultCode FileSystem::CreateFullPath(Uid uid, Gid gid, const std::string& path,
                                      FileAttribute attribute, Modes modes)
{
  if (!IsValidPath(path))
    return ResultCode::Invalid;
  // Starting at 1 skips the root's slash. "/a/b/c" checks "/a" and then "/a/b"; "c" is left to the
  // caller. Directories made before a failure stay.
  for (size_t end = path.find('/', 1); end != std::string::npos; end = path.find('/', end + 1))
  {
    const std::string directory = path.substr(0, end);
    if (IsDirectory(directory))
      continue;
    const ResultCode result = CreateDirectory(uid, gid, directory, attribute, modes);
    if (result != ResultCode::Success)
      return result;
  }
  return ResultCode::Success;
}

std::optional<std::string> ReplaceFile(FileSystem& fs, Uid uid, Gid gid, const std::string& path,
                                       std::span<const u8> bytes, Modes modes, ResultCode* code)
{
  // The suffix adds four characters, so the target may have at most 59 for this path to stay
  // within kMaxPathLength.
  const std::string new_path = path + ".new";
  const auto fail = [&](ResultCode result, std::string why)
  {
    fs.Delete(uid, gid, new_path);
    if (code)
      *code = result;
    return std::optional<std::string>(std::move(why));
  };
  const auto fail_with = [&](ResultCode result)
  { return fail(result, std::string(GetResultCodeName(result))); };
  if (code)
    *code = ResultCode::Success;
  const ResultCode made = fs.CreateFullPath(uid, gid, path, 0, modes);
  if (made != ResultCode::Success)
    return fail_with(made);
  // Clears a leftover from an interrupted run, since CreateAndOpenFile would open it with its old
  // contents. NotFound is the usual answer.
  const ResultCode cleared = fs.Delete(uid, gid, new_path);
  if (cleared != ResultCode::Success && cleared != ResultCode::NotFound)
    return fail_with(cleared);
  {
    // The handle ends with this block, so the file is closed before the rename.
    const Result<FileHandle> file = fs.CreateAndOpenFile(uid, gid, new_path, modes);
    if (!file)
      return fail_with(file.Error());
    const Result<u32> written = fs.WriteFile(file->Get(), bytes.data(), u32(bytes.size()));
    if (!written)
      return fail_with(written.Error());
    // A short write still counts as a success in the result, so the count has to be compared.
    if (*written != bytes.size())
    {
      return fail(ResultCode::UnknownError,
                  fmt::format("only {} of {} bytes written", *written, bytes.size()));
    }
  }
  // Until this step the file at the target path has not been touched.
  const ResultCode renamed = fs.Rename(uid, gid, new_path, path);
  if (renamed != ResultCode::Success)
    return fail_with(renamed);
  return std::nullopt;
}
} // namespace IOS::HLE::FS
