#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "Common/CommonTypes.h"

namespace WiimoteEmu
{
// The activation challenge's fixed numbers: a message read as a big-endian number, and a modulus
// and a multiplier written in decimal.
struct MotionPlusChallengeValues
{
  std::array<u8, 31> message;
  std::string_view modulus;
  std::string_view multiplier;
};

// The accessory fixes these values; this tree does not carry them, so the challenge's result
// registers stay zero until a set is supplied here.
inline const std::optional<MotionPlusChallengeValues> kMotionPlusChallengeValues;
} // namespace WiimoteEmu
