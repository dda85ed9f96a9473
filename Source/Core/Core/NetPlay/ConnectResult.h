#pragma once

#include <string_view>

#include "Common/CommonTypes.h"

namespace NetPlay
{
// The server's answer to the hello. It tests in the order 3, 2, 1, 5, 6, 4; the first that
// fails is the answer.
enum class ConnectResult : u8
{
  Ok = 0,
  ServerFull = 1,
  GameRunning = 2,
  VersionMismatch = 3,
  NameTooLong = 4,
  CompatibilityMismatch = 5,
  NoFreePads = 6,
};

// What the client shows for an answer byte: empty for Ok, one text for every value no server
// sends.
std::string_view ConnectResultText(u8 result);
} // namespace NetPlay
