#include "Common/Thread/TimeUtil.h"

#include "Common/CommonFuncs.h"
#include "Common/Logging/Log.h"

namespace Common
{
std::optional<std::tm> GetLocalTimeStruct(s64 time)
{
  // glibc converts negative times before 1970; those count as unconvertible here, as they do
  // for the 64-bit conversion of other hosts.
  std::tm result{};
  const std::time_t value = static_cast<std::time_t>(time);
  errno = 0;
  if (time < 0 || localtime_r(&value, &result) == nullptr)
  {
    if (errno == 0)
      errno = EINVAL;
    ERROR_LOG_FMT(COMMON, "Failed to convert time to local time: {}", LastStrerrorString());
    return std::nullopt;
  }
  return result;
}
} // namespace Common
