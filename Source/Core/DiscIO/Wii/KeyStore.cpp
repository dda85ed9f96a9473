#include "DiscIO/Wii/KeyStore.h"

#include <cstddef>
#include <mutex>
#include <sstream>
#include <string_view>

#include "Common/FileSystem/FileUtil.h"
#include "Common/Logging/Log.h"

namespace IOS::ES
{
namespace
{
constexpr size_t ROLE_COUNT = 2;

struct Store
{
  std::mutex mutex;
  bool loaded = false;
  std::string path;
  std::array<std::optional<AESKey>, ROLE_COUNT> keys;
};

Store& GetStore()
{
  static Store store;
  return store;
}

std::string_view Trim(std::string_view text)
{
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos)
    return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

int HexDigit(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

std::optional<AESKey> ParseKey(std::string_view hex)
{
  AESKey key;
  if (hex.size() != key.size() * 2)
    return std::nullopt;
  for (size_t i = 0; i < key.size(); ++i)
  {
    const int high = HexDigit(hex[2 * i]);
    const int low = HexDigit(hex[2 * i + 1]);
    if (high < 0 || low < 0)
      return std::nullopt;
    key[i] = static_cast<u8>(high << 4 | low);
  }
  return key;
}

std::optional<size_t> RoleFromName(std::string_view name)
{
  for (size_t i = 0; i < ROLE_COUNT; ++i)
  {
    if (name == GetCommonKeyRoleName(static_cast<CommonKeyRole>(i)))
      return i;
  }
  return std::nullopt;
}

// Called with the store locked. The keys' values appear in no message.
void LoadLocked(Store& store, const std::string& path)
{
  store.loaded = true;
  store.path = path;
  store.keys = {};

  std::string text;
  if (!File::ReadFileToString(path, text))
  {
    WARN_LOG_FMT(IOS_ES, "No key file at {}", path);
    return;
  }

  std::istringstream lines(text);
  std::string line;
  for (size_t number = 1; std::getline(lines, line); ++number)
  {
    const std::string_view content = Trim(line);
    if (content.empty() || content.front() == '#')
      continue;
    const size_t equals = content.find('=');
    const std::optional<size_t> role = equals == std::string_view::npos
                                           ? std::nullopt
                                           : RoleFromName(Trim(content.substr(0, equals)));
    const std::optional<AESKey> key =
        role ? ParseKey(Trim(content.substr(equals + 1))) : std::nullopt;
    if (!key)
    {
      ERROR_LOG_FMT(IOS_ES, "Key file {}: line {} is not a known role and 32 hex digits", path,
                    number);
      continue;
    }
    store.keys[*role] = key;
  }
}
} // namespace

const char* GetCommonKeyRoleName(CommonKeyRole role)
{
  switch (role)
  {
  case CommonKeyRole::Standard:
    return "common";
  case CommonKeyRole::Korean:
    return "korean";
  }
  return "unknown";
}

std::string GetDefaultKeyFilePath()
{
  return File::GetUserPath(File::D_USER_IDX) + "keys.txt";
}

void LoadCommonKeys(const std::string& path)
{
  Store& store = GetStore();
  std::lock_guard lock(store.mutex);
  LoadLocked(store, path);
}

std::optional<AESKey> GetCommonKey(CommonKeyRole role)
{
  const size_t index = static_cast<size_t>(role);
  if (index >= ROLE_COUNT)
    return std::nullopt;

  Store& store = GetStore();
  std::lock_guard lock(store.mutex);
  if (!store.loaded)
    LoadLocked(store, GetDefaultKeyFilePath());
  if (!store.keys[index])
  {
    ERROR_LOG_FMT(IOS_ES, "The common key \"{}\" is missing from {}", GetCommonKeyRoleName(role),
                  store.path);
  }
  return store.keys[index];
}
} // namespace IOS::ES
