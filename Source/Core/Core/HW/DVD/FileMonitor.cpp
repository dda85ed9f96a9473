/*
 * Logs the file behind a disc read when it differs from the last one logged. Log looks the offset
 * up in the partition's file system, and the extension then decides the level. The previous
 * partition and file offset are its only state.
 */
#include "Core/HW/DVD/FileMonitor.h"

#include <memory>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "Common/Logging/Log.h"
#include "Common/Logging/LogManager.h"
#include "DiscIO/Volume/Filesystem.h"

namespace FileMonitor
{
bool HasSoundExtension(const std::string& path)
{
  static const std::unordered_set<std::string> extensions = {
      ".adp", ".adx", ".afc", ".ast",  ".brstm", ".dsp", ".hps",
      ".ogg", ".sad", ".snd", ".song", ".ssm",   ".str"};

  // Only the last path component counts, so a folder named "x.adp" does not make its files audio.
  const size_t name_start = path.find_last_of('/');
  const std::string_view name = name_start == std::string::npos
                                    ? std::string_view(path)
                                    : std::string_view(path).substr(name_start + 1);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos)
    return false;
  std::string extension(name.substr(dot));
  for (char& c : extension)
  {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return extensions.contains(extension);
}

std::string FormatPadded(u32 value, int width)
{
  return fmt::format("{:>{}}", value, width);
}

void AccessLogger::Log(const DiscIO::Volume& volume, const DiscIO::Partition& partition, u64 offset)
{
  Common::Log::LogManager* log_manager = Common::Log::LogManager::GetInstance();
  // Checked first to spare the file lookup on each read when the log is off. Audio files go out at
  // info level, so a log set to warnings omits them.
  if (!log_manager ||
      !log_manager->IsEnabled(Common::Log::LogType::FILEMON, Common::Log::LogLevel::LWARNING))
  {
    return;
  }

  const DiscIO::FileSystem* file_system = volume.GetFileSystem(partition);
  if (!file_system)
    return;
  const std::unique_ptr<DiscIO::FileInfo> file = file_system->FindFileInfoByOffset(offset);
  if (!file)
    return;

  // Only the last logged file is remembered: reads in A, B and A again print three lines.
  if (partition.offset == m_previous_partition && file->GetOffset() == m_previous_file_offset)
    return;

  const std::string path = file->GetPath();
  const std::string line =
      fmt::format("{} kB {}", FormatPadded(static_cast<u32>(file->GetSize()) / 1000, 7), path);
  if (HasSoundExtension(path))
    INFO_LOG_FMT(FILEMON, "{}", line);
  else
    WARN_LOG_FMT(FILEMON, "{}", line);

  m_previous_partition = partition.offset;
  m_previous_file_offset = file->GetOffset();
}
} // namespace FileMonitor
