#pragma once

#include <array>
#include <string>

#include "Common/CommonTypes.h"
#include "Common/Crypto/SHA1.h"
#include "Core/NetPlayProto.h"

namespace sf
{
class Packet;
}

namespace NetPlay
{
using PlayerId = u8;
// The player who owns each of the 4 GameCube ports or Wii Remote slots; 0 for none.
using PortMap = std::array<PlayerId, 4>;

// A player's verdict on the selected game, as the game lookup returns it.
enum class GameStatus : u8
{
  SameGame = 0,
  DifferentHash = 1,
  DifferentDiscNumber = 2,
  DifferentRevision = 3,
  DifferentRegion = 4,
  DifferentGame = 5,
  // A player who has not reported yet.
  Unknown = 6,
};
static_assert(static_cast<u8>(GameStatus::DifferentGame) ==
              static_cast<u8>(SyncIdentifierComparison::DifferentGame));

// A GameCube port's Game Boy Advance set-up.
struct GBAConfig
{
  bool enabled = false;
  bool has_rom = false;
  std::string title;
  Common::SHA1::Digest hash{};

  bool operator==(const GBAConfig&) const = default;
};
using GBAConfigs = std::array<GBAConfig, 4>;

void WriteSyncIdentifier(sf::Packet& packet, const SyncIdentifier& id);
void ReadSyncIdentifier(sf::Packet& packet, SyncIdentifier& id);
// The SD card's own identifier in the game digest.
SyncIdentifier SDCardSyncIdentifier();

void WriteGBAConfigs(sf::Packet& packet, const GBAConfigs& configs);
void ReadGBAConfigs(sf::Packet& packet, GBAConfigs& configs);

// Appends and reads raw bytes (no length); a failed read leaves the rest of `bytes` unchanged.
void WriteRawBytes(sf::Packet& packet, const u8* bytes, size_t size);
void ReadRawBytes(sf::Packet& packet, u8* bytes, size_t size);

void WriteU64(sf::Packet& packet, u64 value);
void ReadU64(sf::Packet& packet, u64& value);
} // namespace NetPlay
