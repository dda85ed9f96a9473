#pragma once

#include <string>
#include <string_view>

#include "Common/CommonTypes.h"
#include "Core/NetPlay/ConnectResult.h"

namespace sf
{
class Packet;
}

namespace NetPlay
{
// The client's first packet, without a message id.
struct Hello
{
  std::string version;
  std::string build_description;
  std::string name;
  std::string compatibility;
  u8 pads_wanted = 0;
};

// The build's source revision and the protocol's name: builds that differ refuse each other.
std::string NetPlayVersion();
Hello MakeLocalHello(std::string name, std::string compatibility, u8 pads_wanted);

void WriteHello(sf::Packet& packet, const Hello& hello);
// False when the packet ended early; the fields read by then are kept.
bool ReadHello(sf::Packet& packet, Hello& hello);

// What the server knows when a hello arrives.
struct HelloCheckContext
{
  bool game_running_or_pending = false;
  size_t player_count = 0;
  std::string_view host_compatibility;
  u32 free_pad_slots = 0;
};

constexpr size_t kMaxPlayers = 255;
constexpr size_t kMaxNameLength = 30;

// The server's verdict: the first test that fails wins, in the order version, running, full,
// compatibility, pads, name.
ConnectResult CheckHello(const Hello& hello, const HelloCheckContext& context);
} // namespace NetPlay
