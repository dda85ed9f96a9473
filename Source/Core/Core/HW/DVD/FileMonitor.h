#pragma once

// Names the disc file each DVD read falls in, in the FileMon log, once per change of file.

#include <string>

#include "Common/CommonTypes.h"
#include "DiscIO/Volume/Volume.h"

namespace FileMonitor
{
// Whether the path's extension is one of the streamed-audio kinds (case-insensitive).
bool HasSoundExtension(const std::string& path);

// The decimal value right-aligned in a field of the given width.
std::string FormatPadded(u32 value, int width);

// One per DVD thread; used only on that thread.
class AccessLogger
{
public:
  void Log(const DiscIO::Volume& volume, const DiscIO::Partition& partition, u64 offset);

private:
  // A value no partition has, so that the first logged read always prints.
  u64 m_previous_partition = static_cast<u64>(-1);
  u64 m_previous_file_offset = 0;
};
} // namespace FileMonitor
