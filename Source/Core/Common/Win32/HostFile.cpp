#include "Common/FileSystem/HostFile.h"

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <optional>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include "Common/CommonFuncs.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Text/StringUtil.h"

namespace File::Host
{
namespace
{
struct OpenFlags
{
  int flags;
  // The stream's mode, always binary: the program's files have no text form.
  std::wstring stream_mode;
};

std::optional<OpenFlags> ParseMode(const char* mode)
{
  const bool plus = std::strchr(mode, '+') != nullptr;
  int flags = _O_BINARY | _O_NOINHERIT;
  std::wstring stream_mode(1, static_cast<wchar_t>(mode[0]));
  switch (mode[0])
  {
  case 'r':
    flags |= plus ? _O_RDWR : _O_RDONLY;
    break;
  case 'w':
    flags |= (plus ? _O_RDWR : _O_WRONLY) | _O_CREAT | _O_TRUNC;
    break;
  case 'a':
    flags |= (plus ? _O_RDWR : _O_WRONLY) | _O_CREAT | _O_APPEND;
    break;
  default:
    return std::nullopt;
  }
  if (std::strchr(mode, 'x') != nullptr)
    flags |= _O_EXCL;
  if (plus)
    stream_mode += L'+';
  stream_mode += L'b';
  return OpenFlags{flags, stream_mode};
}
} // namespace

std::FILE* OpenStream(const std::string& path, const char* mode, IOFileSharing sharing)
{
  const std::optional<OpenFlags> parsed = ParseMode(mode);
  if (!parsed)
  {
    errno = EINVAL;
    return nullptr;
  }
  const bool read_only = (parsed->flags & (_O_WRONLY | _O_RDWR)) == 0;
  // The host checks sharing before it truncates, so a refused "w" leaves the file as it was.
  const int share = sharing == IOFileSharing::AllowReaders || read_only ? _SH_DENYWR : _SH_DENYRW;
  const int fd =
      _wsopen(Common::UTF8ToWString(path).c_str(), parsed->flags, share, _S_IREAD | _S_IWRITE);
  if (fd < 0)
    return nullptr;
  std::FILE* file = _wfdopen(fd, parsed->stream_mode.c_str());
  if (file == nullptr)
  {
    const int error = errno;
    _close(fd);
    errno = error;
  }
  return file;
}

bool SeekStream(std::FILE* file, s64 offset, int whence)
{
  return _fseeki64(file, offset, whence) == 0;
}

u64 TellStream(std::FILE* file)
{
  return static_cast<u64>(_ftelli64(file));
}

bool TruncateStream(std::FILE* file, u64 size)
{
  return _chsize_s(_fileno(file), static_cast<__int64>(size)) == 0;
}

bool SyncToDisk(const std::string& path, std::string* error)
{
  const HANDLE handle = CreateFileW(Common::UTF8ToWString(path).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return true;
  const bool synced = FlushFileBuffers(handle) != 0;
  if (!synced)
    *error = Common::GetLastErrorString();
  CloseHandle(handle);
  return synced;
}

bool IsLink(const std::filesystem::path& path)
{
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
} // namespace File::Host

namespace File
{
void CreateUserOnly(const std::string& path)
{
  const HANDLE handle =
      CreateFileW(Common::UTF8ToWString(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle != INVALID_HANDLE_VALUE)
    CloseHandle(handle);
}

void RestrictToUser(const std::string&) {}
} // namespace File
