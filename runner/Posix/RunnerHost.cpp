/*
 * Answers the runner's start-up questions through POSIX calls and Linux sysfs. FileFailureReason
 * probes a path to find an error text. FindLargestL3Cache reads the cache folders of the CPUs into
 * a size and a CPU mask, and PinProcessToCpus takes such a mask. Unreadable sysfs text counts as
 * size 0 or an empty mask, and a cache with either is skipped.
 */
#include "runner/RunnerHost.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <sched.h>
#include <unistd.h>

namespace corvane::runner
{
namespace fs = std::filesystem;

std::string FileFailureReason(const fs::path& path, bool write)
{
  if (write)
  {
    // A new file moved into place needs write and search rights on the folder, not just on the
    // file; a bare name is looked for in the current folder.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
      return std::strerror(errno);
  }
  std::error_code error;
  // Opening a folder read-only succeeds, so it is ruled out before the open.
  if (fs::is_directory(path, error))
    return std::strerror(EISDIR);
  const int fd = ::open(path.c_str(), (write ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
  if (fd >= 0)
  {
    ::close(fd);
    return {};
  }
  // A missing file is no obstacle to writing, because the folder was found writable above.
  return write && errno == ENOENT ? std::string() : std::strerror(errno);
}

namespace
{
std::optional<std::string> ReadLine(const fs::path& path)
{
  std::ifstream file(path);
  std::string line;
  if (!file || !std::getline(file, line))
    return std::nullopt;
  return line;
}

// sysfs cache sizes read "32768K" (or "M").
uint64_t ParseCacheSize(std::string_view text)
{
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc())
    return 0;
  const std::string_view unit(end, static_cast<size_t>(text.data() + text.size() - end));
  // "32768K" leaves the unit "K" and gives 32768 << 10 = 33554432 bytes.
  if (unit.starts_with('K'))
    return value << 10;
  if (unit.starts_with('M'))
    return value << 20;
  return value;
}

// "0-7,16-23" to a CPU mask.
std::vector<uint64_t> ParseCpuList(std::string_view text)
{
  std::vector<uint64_t> mask;
  while (!text.empty())
  {
    const size_t comma = text.find(',');
    const std::string_view range = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    unsigned first = 0;
    unsigned last = 0;
    const auto [end, error] = std::from_chars(range.data(), range.data() + range.size(), first);
    if (error != std::errc())
      return {};
    last = first;
    if (end != range.data() + range.size())
    {
      if (*end != '-' ||
          std::from_chars(end + 1, range.data() + range.size(), last).ec != std::errc())
        return {};
    }
    // The CPU_SETSIZE limit bounds both the loop and the mask. For "0-7,16-23" word 0 ends as
    // 0xff00ff.
    for (unsigned cpu = first; cpu <= last && cpu < CPU_SETSIZE; ++cpu)
    {
      if (mask.size() <= cpu / 64)
        mask.resize(cpu / 64 + 1);
      mask[cpu / 64] |= uint64_t{1} << (cpu % 64);
    }
  }
  return mask;
}
} // namespace

std::optional<LargestL3Cache> FindLargestL3Cache()
{
  std::optional<LargestL3Cache> best;
  std::error_code error;
  for (unsigned cpu = 0; cpu < CPU_SETSIZE; ++cpu)
  {
    const fs::path cache =
        fs::path("/sys/devices/system/cpu") / fmt::format("cpu{}", cpu) / "cache";
    if (!fs::is_directory(cache, error))
      break;
    for (unsigned index = 0;; ++index)
    {
      const fs::path entry = cache / fmt::format("index{}", index);
      if (!fs::is_directory(entry, error))
        break;
      if (ReadLine(entry / "level").value_or("") != "3")
        continue;
      const uint64_t size = ParseCacheSize(ReadLine(entry / "size").value_or(""));
      std::vector<uint64_t> mask = ParseCpuList(ReadLine(entry / "shared_cpu_list").value_or(""));
      // The strict comparison keeps the first of equally large caches, which also drops the
      // repeats listed under each CPU that shares one.
      if (size != 0 && !mask.empty() && (!best || size > best->size))
        best = LargestL3Cache{size, std::move(mask)};
    }
  }
  return best;
}

bool PinProcessToCpus(const std::vector<uint64_t>& mask)
{
  cpu_set_t set;
  CPU_ZERO(&set);
  for (size_t word = 0; word < mask.size(); ++word)
  {
    for (unsigned bit = 0; bit < 64; ++bit)
    {
      if (mask[word] & (uint64_t{1} << bit))
        CPU_SET(word * 64 + bit, &set);
    }
  }
  // Pid 0 is the calling thread; threads it starts later inherit its mask, so this has to run
  // before others are created.
  return sched_setaffinity(0, sizeof(set), &set) == 0;
}

void SetEnvironmentValue(const char* name, const char* value, bool overwrite)
{
  setenv(name, value, overwrite ? 1 : 0);
}
} // namespace corvane::runner
