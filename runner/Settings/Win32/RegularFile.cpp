#include "runner/Settings/RegularFile.h"

#include <algorithm>

#include <windows.h>

namespace corvane::frontend
{
namespace
{
HANDLE AsHandle(intptr_t file)
{
  return reinterpret_cast<HANDLE>(file);
}

const intptr_t kClosed = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
} // namespace

RegularFile::RegularFile(const std::filesystem::path& path) : m_file(kClosed)
{
  // The wide name reaches every file whatever the code page; the sharing lets other programs
  // keep the file open. A folder does not open without backup semantics.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return;
  LARGE_INTEGER size{};
  // Pipes and devices are no disk files.
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size) || size.QuadPart < 0)
  {
    CloseHandle(file);
    return;
  }
  m_file = reinterpret_cast<intptr_t>(file);
  m_size = static_cast<uint64_t>(size.QuadPart);
}

RegularFile::~RegularFile()
{
  if (IsOpen())
    CloseHandle(AsHandle(m_file));
}

bool RegularFile::IsOpen() const
{
  return m_file != kClosed;
}

std::optional<size_t> RegularFile::Read(std::span<uint8_t> bytes)
{
  size_t done = 0;
  while (done < bytes.size())
  {
    const DWORD wanted = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(AsHandle(m_file), bytes.data() + done, wanted, &got, nullptr))
      return std::nullopt;
    if (got == 0)
      break;
    done += got;
  }
  return done;
}
} // namespace corvane::frontend
