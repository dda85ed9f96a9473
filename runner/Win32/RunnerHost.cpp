/*
 * Asks Windows why a file cannot be opened and which CPUs share the largest L3 cache, and sets the
 * process's affinity and environment. The cache search yields one 64-bit mask word per processor
 * group, the form the pinning function takes, though pinning reads word 0 alone.
 */
#include "runner/RunnerHost.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <io.h>
#include <windows.h>

namespace corvane::runner
{
namespace fs = std::filesystem;

// An empty string means no obstacle was found; the probe opens the file but neither creates nor
// changes it.
std::string FileFailureReason(const fs::path& path, bool write)
{
  if (write)
  {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // A missing folder, or one marked read-only.
    if (_waccess(folder.c_str(), 2) != 0)
      return std::strerror(errno);
  }
  std::error_code error;
  if (fs::is_directory(path, error))
    return std::strerror(EISDIR);
  const HANDLE file = CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE)
  {
    CloseHandle(file);
    return {};
  }
  const DWORD open_error = GetLastError();
  // A file that does not exist yet is no failure for a write, since the folder was checked above.
  if (write && (open_error == ERROR_FILE_NOT_FOUND || open_error == ERROR_PATH_NOT_FOUND))
    return {};
  return std::system_category().message(static_cast<int>(open_error));
}

std::optional<LargestL3Cache> FindLargestL3Cache()
{
  DWORD length = 0;
  // Without a buffer the call fails but reports the bytes needed.
  GetLogicalProcessorInformationEx(RelationCache, nullptr, &length);
  if (length == 0)
    return std::nullopt;
  std::string buffer(length, '\0');
  auto* first = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data());
  if (!GetLogicalProcessorInformationEx(RelationCache, first, &length))
    return std::nullopt;
  std::optional<LargestL3Cache> best;
  // Entries vary in size, so Relationship and Size must fit before either is read.
  for (DWORD offset = 0; offset + sizeof(LOGICAL_PROCESSOR_RELATIONSHIP) + sizeof(DWORD) <= length;)
  {
    const auto* entry =
        reinterpret_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data() + offset);
    // A zero Size would never advance the loop.
    if (entry->Size == 0 || offset + entry->Size > length)
      break;
    const CACHE_RELATIONSHIP& cache = entry->Cache;
    // On equal sizes the first entry stays.
    if (entry->Relationship == RelationCache && cache.Level == 3 && cache.CacheSize != 0 &&
        cache.GroupMask.Mask != 0 && (!best || cache.CacheSize > best->size))
    {
      LargestL3Cache found;
      found.size = cache.CacheSize;
      // A cache in group 1 gives {0, mask}, which PinProcessToCpus refuses.
      found.mask.resize(cache.GroupMask.Group + 1u);
      found.mask[cache.GroupMask.Group] = cache.GroupMask.Mask;
      best = std::move(found);
    }
    offset += entry->Size;
  }
  return best;
}

bool PinProcessToCpus(const std::vector<uint64_t>& mask)
{
  // A process's affinity covers its processor group, the first 64 CPUs.
  if (mask.empty() || mask[0] == 0)
    return false;
  return SetProcessAffinityMask(GetCurrentProcess(), static_cast<DWORD_PTR>(mask[0])) != 0;
}

void SetEnvironmentValue(const char* name, const char* value, bool overwrite)
{
  if (!overwrite && std::getenv(name) != nullptr)
    return;
  // The C library's table and the process's block both: SDL reads the latter.
  _putenv_s(name, value);
}
} // namespace corvane::runner
