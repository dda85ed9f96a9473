#include "Common/Network/SFMLHelper.h"

#include <SFML/Network/Packet.hpp>

namespace Common
{
u64 PacketReadU64(sf::Packet& packet)
{
  sf::Uint64 value = 0;
  packet >> value;
  return value;
}
} // namespace Common

template <typename Wire, typename T>
static sf::Packet& ReadBigEndian(sf::Packet& packet, Common::BigEndianValue<T>& data)
{
  Wire value = 0;
  packet >> value;
  data = static_cast<T>(value);
  return packet;
}

sf::Packet& operator>>(sf::Packet& packet, Common::BigEndianValue<u16>& data)
{
  return ReadBigEndian<sf::Uint16>(packet, data);
}

sf::Packet& operator>>(sf::Packet& packet, Common::BigEndianValue<u32>& data)
{
  return ReadBigEndian<sf::Uint32>(packet, data);
}

sf::Packet& operator>>(sf::Packet& packet, Common::BigEndianValue<u64>& data)
{
  return ReadBigEndian<sf::Uint64>(packet, data);
}
