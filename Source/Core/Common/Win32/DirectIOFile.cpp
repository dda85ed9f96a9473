#include "Common/FileSystem/DirectIOFile.h"

#include <algorithm>
#include <string>
#include <type_traits>

#include <windows.h>

#include "Common/Assert.h"
#include "Common/CommonFuncs.h"
#include "Common/Logging/Log.h"
#include "Common/Text/StringUtil.h"

namespace File
{
namespace
{
// The largest request of one transfer call.
constexpr std::size_t kMaxTransfer = 0xFFFFFFFF;

HANDLE ToHandle(std::intptr_t handle)
{
  return reinterpret_cast<HANDLE>(handle);
}

// Each call names its own offset in an OVERLAPPED record, so threads sharing the handle never
// race on a file pointer.
template <typename Buffer, typename Call>
bool OverlappedTransfer(u64 offset, Buffer* buffer, std::size_t size, Call call)
{
  auto* bytes =
      reinterpret_cast<std::conditional_t<std::is_const_v<Buffer>, const u8, u8>*>(buffer);
  while (true)
  {
    OVERLAPPED overlapped{};
    overlapped.Offset = static_cast<DWORD>(offset);
    overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD moved = 0;
    const bool ok =
        call(bytes, static_cast<DWORD>(std::min(size, kMaxTransfer)), &overlapped, &moved);
    if (ok && moved == size)
      return true;
    if (!ok || moved == 0)
    {
      ERROR_LOG_FMT(COMMON, "OverlappedTransfer: {}",
                    ok ? std::string("end of file") : Common::GetLastErrorString());
      return false;
    }
    size -= moved;
    bytes += moved;
    offset += moved;
  }
}
} // namespace

bool DirectIOFile::OpenHost(const std::string& path, DirectAccess access, DirectOpenMode open_mode)
{
  DWORD desired = 0;
  switch (access)
  {
  case DirectAccess::ReadOnly:
    desired = GENERIC_READ;
    break;
  case DirectAccess::WriteOnly:
    desired = GENERIC_WRITE;
    break;
  default:
    desired = GENERIC_READ | GENERIC_WRITE;
    break;
  }
  DWORD disposition = OPEN_ALWAYS;
  switch (open_mode)
  {
  case DirectOpenMode::CreateOrTruncate:
    disposition = CREATE_ALWAYS;
    break;
  case DirectOpenMode::CreateNew:
    disposition = CREATE_NEW;
    break;
  case DirectOpenMode::OpenExisting:
    disposition = OPEN_EXISTING;
    break;
  default:
    break;
  }

  // Others may read, write and rename the file meanwhile, as on Linux.
  const HANDLE handle = CreateFileW(Common::UTF8ToWString(path).c_str(), desired,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
  {
    WARN_LOG_FMT(COMMON, "CreateFile: {}", Common::GetLastErrorString());
    return false;
  }
  m_handle = reinterpret_cast<NativeHandle>(handle);
  return true;
}

bool DirectIOFile::CloseHost(NativeHandle handle)
{
  return CloseHandle(ToHandle(handle)) != 0;
}

u64 DirectIOFile::GetSize() const
{
  LARGE_INTEGER size{};
  if (!IsOpen() || !GetFileSizeEx(ToHandle(m_handle), &size))
    return 0;
  return static_cast<u64>(size.QuadPart);
}

bool DirectIOFile::OffsetRead(u64 offset, void* buffer, std::size_t size) const
{
  const HANDLE handle = ToHandle(m_handle);
  return OverlappedTransfer(offset, buffer, size,
                            [handle](u8* data, DWORD count, OVERLAPPED* at, DWORD* moved)
                            { return ReadFile(handle, data, count, moved, at) != 0; });
}

bool DirectIOFile::OffsetWrite(u64 offset, const void* buffer, std::size_t size) const
{
  const HANDLE handle = ToHandle(m_handle);
  return OverlappedTransfer(offset, buffer, size,
                            [handle](const u8* data, DWORD count, OVERLAPPED* at, DWORD* moved)
                            { return WriteFile(handle, data, count, moved, at) != 0; });
}

DirectIOFile DirectIOFile::Duplicate() const
{
  DirectIOFile result;
  if (!IsOpen())
    return result;

  HANDLE copy = nullptr;
  const HANDLE process = GetCurrentProcess();
  if (!DuplicateHandle(process, ToHandle(m_handle), process, &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
  {
    ERROR_LOG_FMT(COMMON, "DuplicateHandle: {}", Common::GetLastErrorString());
    ASSERT(result.IsOpen());
    return result;
  }
  result.m_handle = reinterpret_cast<NativeHandle>(copy);
  result.m_current_offset = m_current_offset;
  return result;
}
} // namespace File
