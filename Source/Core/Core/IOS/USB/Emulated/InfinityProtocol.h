#pragma once

// The fixed values of the toy base's protocol: the identification bytes its 0x80 command
// answers with, and the mask and warm-up of its challenge generator. They belong to the device
// and are not part of this tree; without them the base answers 0x80 with zero identification
// bytes (and says so once in the log), and its challenge answers carry no bits.

#include <array>

#include "Common/CommonTypes.h"

namespace IOS::HLE::USB
{
struct InfinityProtocol
{
  std::array<u8, 20> identification{};
  // Relates the 64-bit values on the wire to 32-bit generator values; 32 bits set.
  u64 mask = 0;
  // Generator steps after seeding.
  u32 warm_up = 0;
  // False while the values above are not the device's.
  bool known = false;
};

inline constexpr InfinityProtocol kInfinityProtocol{};
} // namespace IOS::HLE::USB
