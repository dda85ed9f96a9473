#pragma once

#include <ctime>
#include <optional>

#include "Common/CommonTypes.h"

namespace Common
{
// Broken-down local time for seconds since 1970-01-01 UTC; none (and an error line) when the
// C library cannot convert the value.
std::optional<std::tm> GetLocalTimeStruct(s64 time);
} // namespace Common
