#pragma once

#include <span>

#include "Common/CommonTypes.h"

namespace Common
{
// HMAC-SHA1 (RFC 2104) of `msg` under `key` into the 20 bytes at `out`; false when any
// digest step fails (the output is then meaningless).
bool HMACSHA1(std::span<const u8> key, std::span<const u8> msg, u8* out);
} // namespace Common
