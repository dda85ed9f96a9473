/*
 * Reads the mail check key from its file, or makes and stores one when no file exists, under one
 * lock throughout; a failure on either path gives nothing.
 */
#include "Core/IOS/Network/KD/Mail/MailCheckKey.h"

#include <cstring>
#include <mutex>

#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/Logging/Log.h"
#include "Common/Math/Random.h"

namespace IOS::HLE::NWC24::Mail
{
std::string MailCheckKeyPath()
{
  return File::GetUserPath(File::D_CONFIG_IDX) + "WC24MailCheck.key";
}

std::optional<std::array<u8, 20>> GetMailCheckKey()
{
  // Both workers check mail: the first to find no key makes the one the other reads.
  static std::mutex s_key_lock;
  std::lock_guard lock(s_key_lock);
  const std::string path = MailCheckKeyPath();
  std::array<u8, 20> key{};
  if (File::Exists(path))
  {
    std::string bytes;
    if (!File::ReadFileToString(path, bytes) || bytes.size() != key.size())
    {
      ERROR_LOG_FMT(IOS_WC24, "NET_KD_REQ: The mail check key {} is not {} bytes long.", path,
                    key.size());
      return std::nullopt;
    }
    std::memcpy(key.data(), bytes.data(), key.size());
    return key;
  }
  Common::Random::Generate(key.data(), key.size());
  File::CreateFullPath(path);
  File::CreateUserOnly(path);
  // "r+b" needs an existing file and creates none, so the key can only go into the file made just
  // above.
  File::IOFile file(path, "r+b");
  // Close is checked as well, since buffered bytes may fail only when they are flushed.
  if (!file.WriteBytes(key.data(), key.size()) || !file.Close())
  {
    ERROR_LOG_FMT(IOS_WC24, "NET_KD_REQ: Could not write the mail check key {}.", path);
    // A partly written file left here would fail the size check on each later call.
    File::Delete(path, true);
    return std::nullopt;
  }
  NOTICE_LOG_FMT(IOS_WC24, "NET_KD_REQ: Made the mail check key {}: the mail service needs a copy.",
                 path);
  return key;
}
} // namespace IOS::HLE::NWC24::Mail
