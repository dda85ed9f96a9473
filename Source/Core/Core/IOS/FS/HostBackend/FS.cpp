/*
 * Serves NAND file requests from a folder on the host. Calls that name a path have CheckPath
 * approve it before BuildHostPath turns it into a host path; calls on an open file go through the
 * handle table, where the descriptor is the slot's index. Each handle keeps its own mode and
 * offset, while handles opened on one path share a single host stream, so a read or write first
 * seeks to its handle's offset. The mutex is not recursive: the methods that take it must not call
 * one another, and the helpers they call rely on it being held already.
 */
#include "Core/IOS/FS/HostBackend/FS.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "Common/CommonFuncs.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/NandPaths.h"
#include "Common/Logging/Log.h"

namespace IOS::HLE::FS
{
namespace
{
// True only if every bit of wanted is in granted: granted 3 allows wanted 1, but granted 1 does
// not allow wanted 3, since 1 & 3 is 1.
bool Allows(Mode granted, Mode wanted)
{
  return (static_cast<u8>(granted) & static_cast<u8>(wanted)) == static_cast<u8>(wanted);
}

// Needs a path that contains a slash. "/a/b" has its last slash at 2 and gives "/a"; "/a" has it
// at 0, where the substring would be empty, so "/" is returned instead.
std::string ParentOf(const std::string& path)
{
  const size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}
} // namespace

std::shared_ptr<FileSystem> MakeFileSystem(std::string root_path)
{
  return std::make_shared<HostFileSystem>(std::move(root_path));
}

HostFileSystem::HostFileSystem(std::string root_path) : m_root(std::move(root_path))
{
  // NAND paths bring their own leading slash, so the root must not end in one: "/x/wii//" becomes
  // "/x/wii". A root of "/" alone is reduced to nothing and counts as no root.
  while (!m_root.empty() && m_root.back() == '/')
    m_root.pop_back();
  // An empty root would put the NAND at the top of the host's file system.
  if (m_root.empty())
    ERROR_LOG_FMT(IOS_FS, "No Wii root was chosen; the NAND holds nothing");
  else if (!File::IsDirectory(m_root + "/") && !File::CreateFullPath(m_root + "/"))
    ERROR_LOG_FMT(IOS_FS, "Cannot create the NAND root {}", m_root);
}

ResultCode HostFileSystem::CheckPath(const std::string& path) const
{
  // Runs before any host path is built. With an empty root, BuildHostPath would turn "/a" into
  // "/a" on the host itself, outside any NAND folder.
  if (!IsValidPath(path))
    return ResultCode::Invalid;
  return m_root.empty() ? ResultCode::AccessDenied : ResultCode::Success;
}

HostFileSystem::~HostFileSystem() = default;

std::string HostFileSystem::BuildHostPath(const std::string& path) const
{
  return path == "/" ? m_root : m_root + Common::EscapePath(path);
}

HostFileSystem::Handle* HostFileSystem::GetHandle(Fd fd)
{
  // The bound is tested before the slot is read, so any number from the guest may be passed. The
  // pointer leads into m_handles and is for use under the lock, since a Close may empty the slot
  // and an open refill it.
  return fd < m_handles.size() && m_handles[fd].opened ? &m_handles[fd] : nullptr;
}

Result<Fd> HostFileSystem::OpenFileDescriptor(Uid uid, Gid gid, const std::string& path, Mode mode)
{
  std::lock_guard lock(m_mutex);
  if (const ResultCode check = CheckPath(path); check != ResultCode::Success)
    return check;
  if (mode == Mode::None)
    return ResultCode::Invalid;
  const std::string host_path = BuildHostPath(path);
  // Two tests, to tell the answers apart: nothing at the path is NotFound, while a directory there
  // is Invalid.
  if (!File::Exists(host_path))
    return ResultCode::NotFound;
  if (!File::IsFile(host_path))
    return ResultCode::Invalid;

  // The lowest free slot is taken, and before the host file is touched, so a full table leaves the
  // host files as they were.
  const auto free = std::find_if(m_handles.begin(), m_handles.end(),
                                 [](const Handle& handle) { return !handle.opened; });
  if (free == m_handles.end())
  {
    ERROR_LOG_FMT(IOS_FS, "Cannot open {}: all {} file handles are in use", path, kMaxOpenFiles);
    return ResultCode::NoFreeHandle;
  }
  std::shared_ptr<HostFile> host = OpenHostFile(host_path, Allows(mode, Mode::Write));
  if (!host)
  {
    ERROR_LOG_FMT(IOS_FS, "Cannot open {} on the host: {}", path, Common::LastStrerrorString());
    return ResultCode::AccessDenied;
  }
  *free = Handle{true, uid, gid, mode, path, std::move(host), 0};
  // With slots 0 and 1 open, the new handle lands in slot 2 and the descriptor is 2.
  return static_cast<Fd>(free - m_handles.begin());
}

std::shared_ptr<HostFileSystem::HostFile> HostFileSystem::OpenHostFile(const std::string& host_path,
                                                                       bool write)
{
  // At most one stream is matched by a path. Host files that ForgetHostFiles has cleared have an
  // empty path and never match, so a new open gets a stream of its own.
  const auto open = std::find_if(m_handles.begin(), m_handles.end(),
                                 [&](const Handle& handle)
                                 { return handle.opened && handle.host->host_path == host_path; });
  if (open == m_handles.end())
  {
    // "r+b" opens for reading and writing without truncating, and fails if the file does not
    // exist.
    auto host = std::make_shared<HostFile>(
        HostFile{host_path, File::IOFile(host_path, write ? "r+b" : "rb"), write});
    return host->file.IsOpen() ? host : nullptr;
  }
  std::shared_ptr<HostFile> host = open->host;
  // A writable stream also serves handles opened for reading: their own mode still bars them from
  // writing.
  if (!write || host->writable)
    return host;
  // The read-only open's lock would refuse the writable one: the file is reopened for all.
  host->file.Close();
  // The handles point to the HostFile, not to its stream, so all of them get the new one. They
  // lose no position, because offsets are kept in the handles.
  host->file = File::IOFile(host_path, "r+b");
  host->writable = host->file.IsOpen();
  if (!host->writable)
  {
    // Writing was refused, so the file is opened for reading again for the handles that already
    // share it; only the new open fails.
    host->file = File::IOFile(host_path, "rb");
    return nullptr;
  }
  return host;
}

void HostFileSystem::ForgetHostFiles(const std::string& host_path)
{
  for (Handle& handle : m_handles)
  {
    // A free slot has no host file, so it must be skipped before host is followed.
    if (!handle.opened)
      continue;
    const std::string& open_path = handle.host->host_path;
    // The added slash limits the match to what lies below the path: deleting "/a" affects "/a/b"
    // but not "/ab".
    if (open_path == host_path || open_path.starts_with(host_path + "/"))
      handle.host->host_path.clear();
  }
}

ResultCode HostFileSystem::Close(Fd fd)
{
  std::lock_guard lock(m_mutex);
  Handle* handle = GetHandle(fd);
  if (!handle)
    return ResultCode::Invalid;
  // The host file closes with its last handle.
  *handle = Handle{};
  return ResultCode::Success;
}

Result<u32> HostFileSystem::ReadBytesFromFile(Fd fd, u8* ptr, u32 size)
{
  std::lock_guard lock(m_mutex);
  Handle* handle = GetHandle(fd);
  if (!handle)
    return ResultCode::Invalid;
  if (!Allows(handle->mode, Mode::Read))
    return ResultCode::AccessDenied;
  // Seeking drops what the stream buffered, so writes made through other handles are seen.
  if (!handle->host->file.Seek(handle->offset, File::SeekFrom::Begin))
    return ResultCode::UnknownError;
  // An empty read may come with no buffer at all.
  const size_t count = size == 0 ? 0 : std::fread(ptr, 1, size, handle->host->file.GetHandle());
  // A short count alone is no error, as it also marks the end of the file: at offset 8 of a
  // 10-byte file, a read of 4 returns 2, and the next one returns 0.
  if (count < size && std::ferror(handle->host->file.GetHandle()))
  {
    ERROR_LOG_FMT(IOS_FS, "Read from {} failed: {}", handle->path, Common::LastStrerrorString());
    // The error flag stays set on a stream until cleared, and other handles may share this one;
    // left set, it would make their next short read look like a failure.
    handle->host->file.ClearError();
    return ResultCode::UnknownError;
  }
  handle->offset += static_cast<u32>(count);
  return static_cast<u32>(count);
}

Result<u32> HostFileSystem::WriteBytesToFile(Fd fd, const u8* ptr, u32 size)
{
  std::lock_guard lock(m_mutex);
  Handle* handle = GetHandle(fd);
  if (!handle)
    return ResultCode::Invalid;
  if (!Allows(handle->mode, Mode::Write))
    return ResultCode::AccessDenied;
  // The seek is also what C requires between reading and writing on one update stream, which
  // handles sharing the file may do in turn.
  if (!handle->host->file.Seek(handle->offset, File::SeekFrom::Begin))
    return ResultCode::UnknownError;
  const size_t count = size == 0 ? 0 : std::fwrite(ptr, 1, size, handle->host->file.GetHandle());
  // Flushed at once: another handle on the file reads what was written, and a full disk shows
  // in this write's count rather than at close.
  const bool flushed = std::fflush(handle->host->file.GetHandle()) == 0;
  if (count < size || !flushed)
  {
    ERROR_LOG_FMT(IOS_FS, "Write to {} stopped after {} of {} bytes: {}", handle->path, count, size,
                  Common::LastStrerrorString());
    handle->host->file.ClearError();
    // A partial write that reached the file is a success with a smaller count: if 1000 of 4096
    // bytes go through, 1000 is returned and the offset moves by 1000. If nothing was written or
    // the flush failed, the offset stays put.
    if (count == 0 || !flushed)
      return ResultCode::UnknownError;
  }
  handle->offset += static_cast<u32>(count);
  return static_cast<u32>(count);
}

Result<u32> HostFileSystem::SeekFile(Fd fd, u32 offset, SeekMode mode)
{
  std::lock_guard lock(m_mutex);
  Handle* handle = GetHandle(fd);
  if (!handle)
    return ResultCode::Invalid;
  // Asked anew at each seek, since a write through another handle may have made the file longer.
  const u64 size = handle->host->file.GetSize();
  u64 base = 0;
  switch (mode)
  {
  case SeekMode::Set:
    base = 0;
    break;
  case SeekMode::Current:
    base = handle->offset;
    break;
  case SeekMode::End:
    base = size;
    break;
  default:
    return ResultCode::Invalid;
  }
  // IOS refuses an offset past the end of the file.
  const u64 new_offset = base + offset;
  if (new_offset > size)
    return ResultCode::Invalid;
  // Only the handle's offset changes here; the shared stream is moved by the next read or write.
  handle->offset = static_cast<u32>(new_offset);
  return handle->offset;
}

Result<FileStatus> HostFileSystem::GetFileStatus(Fd fd)
{
  std::lock_guard lock(m_mutex);
  Handle* handle = GetHandle(fd);
  if (!handle)
    return ResultCode::Invalid;
  return FileStatus{handle->offset, static_cast<u32>(handle->host->file.GetSize())};
}

// Takes the lock itself, so CreateFile and CreateDirectory call it without holding it.
ResultCode HostFileSystem::CreateEntry(const std::string& path, bool directory)
{
  std::lock_guard lock(m_mutex);
  if (const ResultCode check = CheckPath(path); check != ResultCode::Success)
    return check;
  if (path == "/")
    return ResultCode::AlreadyExists;
  // Missing parents are not created: "/a/b" needs "/a" to be a directory already.
  if (!File::IsDirectory(BuildHostPath(ParentOf(path))))
    return ResultCode::NotFound;
  const std::string host_path = BuildHostPath(path);
  if (File::Exists(host_path))
    return ResultCode::AlreadyExists;
  const bool created = directory ? File::CreateDir(host_path) : File::CreateEmptyFile(host_path);
  return created ? ResultCode::Success : ResultCode::UnknownError;
}

// Owner, attribute and modes are accepted but not stored, here and in CreateDirectory.
ResultCode HostFileSystem::CreateFile(Uid, Gid, const std::string& path, FileAttribute, Modes)
{
  return CreateEntry(path, false);
}

ResultCode HostFileSystem::CreateDirectory(Uid, Gid, const std::string& path, FileAttribute, Modes)
{
  return CreateEntry(path, true);
}

ResultCode HostFileSystem::Delete(Uid, Gid, const std::string& path)
{
  std::lock_guard lock(m_mutex);
  if (const ResultCode check = CheckPath(path); check != ResultCode::Success)
    return check;
  if (path == "/")
    return ResultCode::AccessDenied;
  const std::string host_path = BuildHostPath(path);
  if (!File::Exists(host_path))
    return ResultCode::NotFound;
  // A directory goes with all it contains, and files still open do not prevent the attempt.
  const bool deleted = File::IsDirectory(host_path) ? File::DeleteDirRecursively(host_path)
                                                    : File::Delete(host_path);
  // Done even when the deletion failed, because a recursive one may have removed some of the files
  // before it stopped.
  ForgetHostFiles(host_path);
  return deleted ? ResultCode::Success : ResultCode::UnknownError;
}

ResultCode HostFileSystem::Rename(Uid, Gid, const std::string& old_path,
                                  const std::string& new_path)
{
  std::lock_guard lock(m_mutex);
  // Both paths are checked before either is used, so a bad new path leaves the old file alone.
  for (const std::string* path : {&old_path, &new_path})
  {
    if (const ResultCode check = CheckPath(*path); check != ResultCode::Success)
      return check;
  }
  const std::string old_host_path = BuildHostPath(old_path);
  const std::string new_host_path = BuildHostPath(new_path);
  // Only files can be renamed: a directory as the source gives NotFound, as does a missing parent
  // of the new path.
  if (!File::IsFile(old_host_path) || !File::IsDirectory(BuildHostPath(ParentOf(new_path))))
    return ResultCode::NotFound;
  // Only a directory in the way is refused; a file already at the new path is left for the rename
  // to replace.
  if (File::IsDirectory(new_host_path))
    return ResultCode::AlreadyExists;
  if (!File::RenameSync(old_host_path, new_host_path))
    return ResultCode::UnknownError;
  // Both names now mean something else. Handles from the old name hold a file that has moved, and
  // those from the new name hold the one replaced, so neither stream may serve a later open.
  ForgetHostFiles(old_host_path);
  ForgetHostFiles(new_host_path);
  return ResultCode::Success;
}

bool HostFileSystem::IsDirectory(const std::string& path)
{
  std::lock_guard lock(m_mutex);
  // A bad path or a missing root gives plain false, and the host is not asked.
  return CheckPath(path) == ResultCode::Success && File::IsDirectory(BuildHostPath(path));
}
} // namespace IOS::HLE::FS
