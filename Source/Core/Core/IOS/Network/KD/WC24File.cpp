/*
 * Reads and replaces whole files under one fixed user and group, and renames unusable ones out of
 * the way. ReadImage's result lets a caller tell a missing file, which may simply be created, from
 * one that is present but unreadable or short and should go through SetFileAside first.
 */
#include "Core/IOS/Network/KD/WC24File.h"

#include <algorithm>
#include <vector>

#include "Common/Logging/Log.h"

namespace IOS::HLE::NWC24
{
ImageRead ReadImage(FS::FileSystem& fs, const std::string& path, std::span<u8> image)
{
  const FS::Result<FS::FileHandle> file = fs.OpenFile(kWC24Uid, kWC24Gid, path, FS::Mode::Read);
  // Any error other than NotFound still counts as an existing file, so that a failed open is not
  // mistaken for a missing file.
  if (!file)
    return {.exists = file.Error() != FS::ResultCode::NotFound};
  ImageRead result{.exists = true};
  if (const FS::Result<FS::FileStatus> status = file->GetStatus())
    result.file_size = status->size;
  // The read goes through a scratch buffer because a short one may already have filled part of its
  // target.
  std::vector<u8> bytes(image.size());
  const FS::Result<u32> read = fs.ReadFile(file->Get(), bytes.data(), u32(bytes.size()));
  result.complete = read && *read == bytes.size();
  if (result.complete)
    std::copy(bytes.begin(), bytes.end(), image.begin());
  return result;
}

bool WriteImage(FS::FileSystem& fs, const std::string& path, std::span<const u8> image,
                std::string_view what)
{
  const std::optional<std::string> failure = FS::ReplaceFile(fs, kWC24Uid, kWC24Gid, path, image);
  if (failure)
    ERROR_LOG_FMT(IOS_WC24, "{} ({})", what, *failure);
  return !failure;
}

bool SetFileAside(FS::FileSystem& fs, const std::string& path)
{
  const std::string bad_path = path + ".bad";
  const FS::ResultCode moved = fs.Rename(kWC24Uid, kWC24Gid, path, bad_path);
  if (moved == FS::ResultCode::NotFound)
    return true;
  if (moved != FS::ResultCode::Success)
  {
    ERROR_LOG_FMT(IOS_WC24, "Failed to move the unusable file {} to {}: {}", path, bad_path,
                  FS::GetResultCodeName(moved));
    return false;
  }
  ERROR_LOG_FMT(IOS_WC24, "Moved the unusable file {} to {}", path, bad_path);
  return true;
}

void SetListAside(FS::FileSystem& fs, const std::string& path, std::string_view disabled_line,
                  std::string_view failed_line)
{
  ERROR_LOG_FMT(IOS_WC24, "{}", disabled_line);
  if (!SetFileAside(fs, path))
    ERROR_LOG_FMT(IOS_WC24, "{}", failed_line);
}
} // namespace IOS::HLE::NWC24
