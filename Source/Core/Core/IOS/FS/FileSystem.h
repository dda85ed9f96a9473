#pragma once

// The emulated NAND file system as IOS gives it to its services: files and directories under
// absolute NAND paths ("/shared2/sys/SYSCONF"), opened by a user and group id into descriptors.
//
// Paths come from guest data (title ids, names read from lists), so every operation checks its
// path first (IsValidPath) and answers ResultCode::Invalid before it touches the host.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "Common/Assert.h"
#include "Common/CommonTypes.h"

class SysConfStorage;

namespace IOS::HLE::FS
{
// IOS's file-system results, in IOS's order (the guest sees -100 - value for a failure).
enum class ResultCode : u32
{
  Success = 0,
  Invalid = 1,
  AccessDenied = 2,
  AlreadyExists = 5,
  NotFound = 6,
  NoFreeHandle = 9,
  TooManyPathComponents = 10,
  InUse = 11,
  UnknownError = 17,
};

// The name of a result, for logs.
std::string_view GetResultCodeName(ResultCode code);
// The value the guest sees: 0, or IOS's negative file-system error (Invalid -101, NotFound -106).
s32 ConvertResult(ResultCode code);

enum class Mode : u8
{
  None = 0,
  Read = 1,
  Write = 2,
  ReadWrite = 3,
};

// The owner's, the group's and everyone else's access to a created file or directory.
struct Modes
{
  Mode owner = Mode::ReadWrite;
  Mode group = Mode::ReadWrite;
  Mode other = Mode::ReadWrite;
};

enum class SeekMode : u32
{
  Set = 0,
  Current = 1,
  End = 2,
};

using Uid = u32;
using Gid = u16;
using Fd = u32;
using FileAttribute = u8;

// The longest NAND path, its terminating NUL not counted (IOS's buffers hold 64 bytes).
constexpr size_t kMaxPathLength = 63;
// How many files may be open at once; one more open answers ResultCode::NoFreeHandle.
constexpr size_t kMaxOpenFiles = 16;

// An absolute path of '/'-separated, non-empty components, none of them "." or "..", without
// NUL or backslash and at most kMaxPathLength long. "/" itself names the root.
bool IsValidPath(std::string_view path);

// A value, or the result code of a failure (never Success).
template <typename T> class Result
{
public:
  Result(T value) : m_value(std::move(value)) {}
  Result(ResultCode code) : m_value(code) { ASSERT(code != ResultCode::Success); }

  bool Succeeded() const { return std::holds_alternative<T>(m_value); }
  explicit operator bool() const { return Succeeded(); }
  ResultCode Error() const
  {
    return Succeeded() ? ResultCode::Success : std::get<ResultCode>(m_value);
  }
  T& operator*() { return std::get<T>(m_value); }
  const T& operator*() const { return std::get<T>(m_value); }
  T* operator->() { return &std::get<T>(m_value); }
  const T* operator->() const { return &std::get<T>(m_value); }

private:
  std::variant<ResultCode, T> m_value;
};

struct FileStatus
{
  u32 offset;
  u32 size;
};

class FileSystem;

// An open file; closed when the handle is destroyed.
class FileHandle final
{
public:
  FileHandle(FileSystem& fs, Fd fd) : m_fs(&fs), m_fd(fd) {}
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  Fd Get() const { return *m_fd; }
  // The new offset.
  Result<u32> Seek(u32 offset, SeekMode mode) const;
  Result<FileStatus> GetStatus() const;

private:
  void Close();

  FileSystem* m_fs;
  std::optional<Fd> m_fd;
};

class FileSystem
{
public:
  virtual ~FileSystem() = default;

  Result<FileHandle> OpenFile(Uid uid, Gid gid, const std::string& path, Mode mode);
  // Opens the file read-write, creating it first when it cannot be opened.
  Result<FileHandle> CreateAndOpenFile(Uid uid, Gid gid, const std::string& path, Modes modes);
  // Creates every missing directory above the path's last component.
  ResultCode CreateFullPath(Uid uid, Gid gid, const std::string& path, FileAttribute attribute,
                            Modes modes);

  // The count transferred; a read at the end of the file transfers less than asked, or none.
  template <typename T> Result<u32> ReadFile(Fd fd, T* ptr, u32 count)
  {
    const Result<u32> bytes = ReadBytesFromFile(fd, reinterpret_cast<u8*>(ptr), sizeof(T) * count);
    return bytes ? Result<u32>(*bytes / sizeof(T)) : bytes;
  }
  // The count written, which callers compare with the count they asked for.
  template <typename T> Result<u32> WriteFile(Fd fd, const T* ptr, u32 count)
  {
    const Result<u32> bytes =
        WriteBytesToFile(fd, reinterpret_cast<const u8*>(ptr), sizeof(T) * count);
    return bytes ? Result<u32>(*bytes / sizeof(T)) : bytes;
  }

  virtual Result<Fd> OpenFileDescriptor(Uid uid, Gid gid, const std::string& path, Mode mode) = 0;
  virtual ResultCode Close(Fd fd) = 0;
  virtual Result<u32> ReadBytesFromFile(Fd fd, u8* ptr, u32 size) = 0;
  virtual Result<u32> WriteBytesToFile(Fd fd, const u8* ptr, u32 size) = 0;
  virtual Result<u32> SeekFile(Fd fd, u32 offset, SeekMode mode) = 0;
  virtual Result<FileStatus> GetFileStatus(Fd fd) = 0;

  virtual ResultCode CreateFile(Uid uid, Gid gid, const std::string& path, FileAttribute attribute,
                                Modes modes) = 0;
  virtual ResultCode CreateDirectory(Uid uid, Gid gid, const std::string& path,
                                     FileAttribute attribute, Modes modes) = 0;
  // Deletes a file, or a directory with all it holds.
  virtual ResultCode Delete(Uid uid, Gid gid, const std::string& path) = 0;
  // Moves a file to a new path in an existing directory, replacing the file there.
  virtual ResultCode Rename(Uid uid, Gid gid, const std::string& old_path,
                            const std::string& new_path) = 0;
  // True for an existing directory.
  virtual bool IsDirectory(const std::string& path) = 0;
};

// Replaces the file at the path with these bytes, or leaves it as it was: the bytes go to a new
// file beside it ("<path>.new"), which is renamed over the path once written whole. Creates the
// missing directories above the path. The reason of a failure, none on success; code, when
// given, receives the failed step's result (UnknownError for a short write).
std::optional<std::string> ReplaceFile(FileSystem& fs, Uid uid, Gid gid, const std::string& path,
                                       std::span<const u8> bytes, Modes modes = {},
                                       ResultCode* code = nullptr);

// The file system kept in a host folder, the Wii root of a run.
std::shared_ptr<FileSystem> MakeFileSystem(std::string root_path);

// SYSCONF files kept in the file system; SysConf's constructor from a file system calls it.
std::unique_ptr<SysConfStorage> MakeSysConfStorage(std::shared_ptr<FileSystem> fs);
} // namespace IOS::HLE::FS
