/*
 * Turns the server's answer byte into the text the client shows, using the byte as a table index.
 */
#include "Core/NetPlay/ConnectResult.h"

#include <array>

namespace NetPlay
{
namespace
{
// Each position is a ConnectResult value, so the order must follow the enum.
constexpr std::array<std::string_view, 7> kTexts = {
    "",
    "The server is full.",
    "The game is currently running.",
    "The server and client's NetPlay versions are incompatible.",
    "Nickname is too long.",
    "The game, runtime, or native module does not match the host.",
    "All four controller slots are occupied.",
};
constexpr std::string_view kUnknownText = "The server sent an unknown error message.";
} // namespace

std::string_view ConnectResultText(u8 result)
{
  // Guards the index: 7 and above lie past the table.
  if (result >= kTexts.size())
    return kUnknownText;
  return kTexts[result];
}
} // namespace NetPlay
