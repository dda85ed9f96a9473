#pragma once

#include "Common/CommonTypes.h"

namespace AudioCommon
{
// A source's input rate is its dividend divided by the divisor its producer passes.
constexpr u32 kFixedSampleRateDividend = 108000000;
// The GBA sources count on the GBA's own clock.
constexpr u32 kGBASampleRateDividend = 16777216;
} // namespace AudioCommon
