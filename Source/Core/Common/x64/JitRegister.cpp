/*
 * Writes a perf map, the text file in which Linux perf looks up names for generated code. Init
 * opens it, Register appends one line per call and Shutdown closes it; while no file is open,
 * Register does nothing.
 */
#include "Common/x64/JitRegister.h"

#include <cstdio>
#include <fmt/format.h>
#include <unistd.h>

#include "Common/FileSystem/IOFile.h"
#include "Common/Host/Environment.h"

namespace Common::JitRegister
{
static File::IOFile s_map_file;
static bool s_enabled = false;

bool IsRequestedBy(const Environment& environment)
{
  return environment.Has("PERF_BUILDID_DIR");
}

void Init(const std::string& perf_dir, bool requested)
{
  if (perf_dir.empty() && !requested)
    return;
  const std::string folder = perf_dir.empty() ? "/tmp" : perf_dir;
  const std::string path = fmt::format("{}/perf-{}.map", folder, getpid());
  if (!s_map_file.Open(path, "w"))
    return;
  // Unbuffered, so lines already written are still in the file if the process crashes.
  std::setvbuf(s_map_file.GetHandle(), nullptr, _IONBF, 0);
  s_enabled = true;
}

void Shutdown()
{
  s_map_file.Close();
  s_enabled = false;
}

bool IsEnabled()
{
  return s_enabled;
}

void Register(const void* start, u32 size, std::string_view symbol)
{
  if (!s_map_file)
    return;
  const std::string line = fmt::format("{} {:x} {}\n", fmt::ptr(start), size, symbol);
  s_map_file.WriteBytes(line.data(), line.size());
}
} // namespace Common::JitRegister
