#include "Common/CommonFuncs.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include "Common/Text/StringUtil.h"

namespace Common
{
namespace
{
constexpr std::size_t kErrorTextSize = 256;
constexpr std::size_t kModuleNameStart = 50;

std::string ErrorText(int error_code)
{
  char buffer[kErrorTextSize];
  // The GNU form returns the text, which may or may not be in the buffer.
  const char* text = strerror_r(error_code, buffer, sizeof(buffer));
  return text ? std::string(text) : std::string();
}
} // namespace

std::string GetLastErrorString()
{
  return ErrorText(errno);
}

std::string GetWin32ErrorString(int error_code)
{
  return ErrorText(error_code);
}

std::string LastStrerrorString()
{
  return ErrorText(errno);
}

std::optional<std::wstring> GetModuleName(void* module)
{
  if (module != nullptr)
  {
    link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr)
      return std::nullopt;
    // The program itself is listed without a name.
    if (map->l_name[0] == '\0')
      return GetModuleName(nullptr);
    return UTF8ToWString(map->l_name);
  }

  std::vector<char> buffer(kModuleNameStart);
  while (true)
  {
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0)
      return std::nullopt;
    if (static_cast<std::size_t>(length) < buffer.size())
      return UTF8ToWString(std::string_view(buffer.data(), static_cast<std::size_t>(length)));
    buffer.resize(buffer.size() * 2);
  }
}
} // namespace Common
