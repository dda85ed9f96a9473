/*
 * Converts a Unix time to local calendar time, giving an empty result on failure.
 */
#include "Common/Thread/TimeUtil.h"

#include <cerrno>

#include "Common/CommonFuncs.h"
#include "Common/Logging/Log.h"

namespace Common
{
std::optional<std::tm> GetLocalTimeStruct(s64 time)
{
  // The C library refuses times before 1970 itself.
  std::tm result{};
  const std::time_t value = static_cast<std::time_t>(time);
  const errno_t error = time < 0 ? EINVAL : localtime_s(&result, &value);
  if (error != 0)
  {
    // Negative times never reach localtime_s, so errno is set here, before the message is built.
    errno = error;
    ERROR_LOG_FMT(COMMON, "Failed to convert time to local time: {}", LastStrerrorString());
    return std::nullopt;
  }
  return result;
}
} // namespace Common
