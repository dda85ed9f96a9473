/*
 * Serialises the compound values of netplay messages through matching write and read functions.
 * Each reader must extract fields in exactly the order its writer appended them, because nothing
 * in the packet says which field comes next.
 */
#include "Core/NetPlay/WireTypes.h"

#include <SFML/Network/Packet.hpp>

namespace NetPlay
{
void WriteRawBytes(sf::Packet& packet, const u8* bytes, size_t size)
{
  packet.append(bytes, size);
}

void ReadRawBytes(sf::Packet& packet, u8* bytes, size_t size)
{
  // Extracting one byte at a time keeps the packet's own bounds check on every read.
  for (size_t i = 0; i < size; ++i)
    packet >> bytes[i];
}

// sf::Uint64 and u64 are different types of the same width; the packet knows only the first.
void WriteU64(sf::Packet& packet, u64 value)
{
  packet << static_cast<sf::Uint64>(value);
}

void ReadU64(sf::Packet& packet, u64& value)
{
  // Starting from the current value leaves `value` unchanged when the extraction fails.
  sf::Uint64 wire = value;
  packet >> wire;
  value = wire;
}

void WriteSyncIdentifier(sf::Packet& packet, const SyncIdentifier& id)
{
  WriteU64(packet, id.dol_elf_size);
  packet << id.game_id << id.revision << id.disc_number << id.is_datel;
  WriteRawBytes(packet, id.sync_hash.data(), id.sync_hash.size());
}

void ReadSyncIdentifier(sf::Packet& packet, SyncIdentifier& id)
{
  ReadU64(packet, id.dol_elf_size);
  packet >> id.game_id >> id.revision >> id.disc_number >> id.is_datel;
  ReadRawBytes(packet, id.sync_hash.data(), id.sync_hash.size());
}

SyncIdentifier SDCardSyncIdentifier()
{
  // The remaining fields keep their defaults, so every call returns an equal identifier.
  SyncIdentifier id;
  id.game_id = "sd";
  return id;
}

void WriteGBAConfigs(sf::Packet& packet, const GBAConfigs& configs)
{
  // All four entries are sent, disabled ones included, so no count or port number is needed.
  for (const GBAConfig& config : configs)
  {
    packet << config.enabled << config.has_rom << config.title;
    WriteRawBytes(packet, config.hash.data(), config.hash.size());
  }
}

void ReadGBAConfigs(sf::Packet& packet, GBAConfigs& configs)
{
  for (GBAConfig& config : configs)
  {
    packet >> config.enabled >> config.has_rom >> config.title;
    ReadRawBytes(packet, config.hash.data(), config.hash.size());
  }
}
} // namespace NetPlay
