/*
 * Builds, serialises and judges the first packet that a client sends. The client fills a hello
 * with MakeLocalHello and writes it with WriteHello; the receiving side reads it with ReadHello
 * and hands it to CheckHello together with a snapshot of the server's state. WriteHello and
 * ReadHello must name the same fields in the same order, because nothing in the packet marks which
 * field is which.
 */
#include "Core/NetPlay/Hello.h"

#include <SFML/Network/Packet.hpp>

#include "Common/Version.h"

namespace NetPlay
{
namespace
{
size_t CodePointCount(std::string_view text)
{
  size_t count = 0;
  for (const char c : text)
  {
    // UTF-8 continuation bytes have the form 10xxxxxx; skipping them counts characters rather than
    // bytes, so the two bytes C3 A9 count as one.
    if ((static_cast<u8>(c) & 0xC0) != 0x80)
      ++count;
  }
  return count;
}
} // namespace

std::string NetPlayVersion()
{
  return Common::GetGitRevision() + "|corvane-netplay-6";
}

Hello MakeLocalHello(std::string name, std::string compatibility, u8 pads_wanted)
{
  return {NetPlayVersion(), Common::GetBuildDescription(), std::move(name),
          std::move(compatibility), pads_wanted};
}

void WriteHello(sf::Packet& packet, const Hello& hello)
{
  packet << hello.version << hello.build_description << hello.name << hello.compatibility
         << hello.pads_wanted;
}

bool ReadHello(sf::Packet& packet, Hello& hello)
{
  packet >> hello.version >> hello.build_description >> hello.name >> hello.compatibility >>
      hello.pads_wanted;
  return static_cast<bool>(packet);
}

ConnectResult CheckHello(const Hello& hello, const HelloCheckContext& context)
{
  if (hello.version != NetPlayVersion())
    return ConnectResult::VersionMismatch;
  if (context.game_running_or_pending)
    return ConnectResult::GameRunning;
  if (context.player_count >= kMaxPlayers)
    return ConnectResult::ServerFull;
  if (hello.compatibility != context.host_compatibility)
    return ConnectResult::CompatibilityMismatch;
  // One free slot is enough, even for a client that wants four pads.
  if (hello.pads_wanted == 0 || hello.pads_wanted > 4 || context.free_pad_slots == 0)
    return ConnectResult::NoFreePads;
  if (CodePointCount(hello.name) > kMaxNameLength)
    return ConnectResult::NameTooLong;
  return ConnectResult::Ok;
}
} // namespace NetPlay
