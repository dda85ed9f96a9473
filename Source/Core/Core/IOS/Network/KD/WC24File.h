#pragma once

// The NAND side of the WiiConnect24 files: each is a fixed-size image read whole and written
// whole by the service's own user and group.

#include <span>
#include <string>
#include <string_view>

#include "Common/CommonTypes.h"
#include "Core/IOS/FS/FileSystem.h"

namespace IOS::HLE::NWC24
{
constexpr FS::Uid kWC24Uid = 12;
constexpr FS::Gid kWC24Gid = 12;

struct ImageRead
{
  // False only when there is no file at the path.
  bool exists = false;
  // The file opened and filled the whole image.
  bool complete = false;
  // The file's size, when it could be opened.
  u32 file_size = 0;
};

// Reads the first image.size() bytes of the file into the image; a file that does not fill it
// leaves the image as it was.
ImageRead ReadImage(FS::FileSystem& fs, const std::string& path, std::span<u8> image);

// Replaces the file with the image, or leaves it as it was; logs the failure after `what`.
bool WriteImage(FS::FileSystem& fs, const std::string& path, std::span<const u8> image,
                std::string_view what);

// Moves a file that cannot be used to "<path>.bad" (replacing an older one) before defaults take
// its place, so that an account or a list read wrongly can still be recovered. True when no file
// is left at the path.
bool SetFileAside(FS::FileSystem& fs, const std::string& path);

// For a list the service disables: logs why, then sets its file aside, logging `failed_line`
// when that fails.
void SetListAside(FS::FileSystem& fs, const std::string& path, std::string_view disabled_line,
                  std::string_view failed_line);
} // namespace IOS::HLE::NWC24
