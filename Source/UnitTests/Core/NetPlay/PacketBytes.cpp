/*
 * Copies bytes between SFML packets and vectors, so a test can compare, cut or alter a packet's
 * contents.
 */
#include "Core/NetPlay/PacketBytes.h"

#include <SFML/Network/Packet.hpp>

std::vector<u8> PacketBytes(const sf::Packet& packet)
{
  const u8* data = static_cast<const u8*>(packet.getData());
  return std::vector<u8>(data, data + packet.getDataSize());
}

sf::Packet PacketOf(const std::vector<u8>& bytes)
{
  sf::Packet packet;
  packet.append(bytes.data(), bytes.size());
  return packet;
}
