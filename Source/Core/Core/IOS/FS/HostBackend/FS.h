#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string>

#include "Common/FileSystem/IOFile.h"
#include "Core/IOS/FS/FileSystem.h"

namespace IOS::HLE::FS
{
// The NAND kept as files and folders under a host folder: "/a/b" is root + "/a/b", each name
// escaped as Common::EscapeFileName does. One lock serialises every operation, so the services'
// worker threads may share it.
class HostFileSystem final : public FileSystem
{
public:
  explicit HostFileSystem(std::string root_path);
  ~HostFileSystem() override;

  Result<Fd> OpenFileDescriptor(Uid uid, Gid gid, const std::string& path, Mode mode) override;
  ResultCode Close(Fd fd) override;
  Result<u32> ReadBytesFromFile(Fd fd, u8* ptr, u32 size) override;
  Result<u32> WriteBytesToFile(Fd fd, const u8* ptr, u32 size) override;
  Result<u32> SeekFile(Fd fd, u32 offset, SeekMode mode) override;
  Result<FileStatus> GetFileStatus(Fd fd) override;

  ResultCode CreateFile(Uid uid, Gid gid, const std::string& path, FileAttribute attribute,
                        Modes modes) override;
  ResultCode CreateDirectory(Uid uid, Gid gid, const std::string& path, FileAttribute attribute,
                             Modes modes) override;
  ResultCode Delete(Uid uid, Gid gid, const std::string& path) override;
  ResultCode Rename(Uid uid, Gid gid, const std::string& old_path,
                    const std::string& new_path) override;
  bool IsDirectory(const std::string& path) override;

  // The host path of a valid NAND path.
  std::string BuildHostPath(const std::string& path) const;

private:
  // A host file shared by the handles open on it: the host's locks make a second open of a
  // file being written fail, in this process as in another copy of the program.
  struct HostFile
  {
    std::string host_path;
    File::IOFile file;
    bool writable = false;
  };

  struct Handle
  {
    bool opened = false;
    // Who opened it: recorded, not checked against the file's owner.
    Uid uid = 0;
    Gid gid = 0;
    Mode mode = Mode::None;
    std::string path;
    std::shared_ptr<HostFile> host;
    u32 offset = 0;
  };

  Handle* GetHandle(Fd fd);
  // The open host file of the path, reopened for writing when a handle needs it; null when the
  // host refuses.
  std::shared_ptr<HostFile> OpenHostFile(const std::string& host_path, bool write);
  // After a delete or rename, the handles open on the path (or below it) keep their host files,
  // but a new open of the path opens what is there now.
  void ForgetHostFiles(const std::string& host_path);
  // Invalid for a path IsValidPath refuses, AccessDenied when there is no root to hold it.
  ResultCode CheckPath(const std::string& path) const;
  // A file or directory of a valid path whose parent is a directory and whose name is free.
  ResultCode CreateEntry(const std::string& path, bool directory);

  std::string m_root;
  std::mutex m_mutex;
  std::array<Handle, kMaxOpenFiles> m_handles;
};
} // namespace IOS::HLE::FS
