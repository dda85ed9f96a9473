#pragma once

#include "Common/CommonTypes.h"
#include "Common/Swap.h"

namespace sf
{
class Packet;
}

namespace Common
{
u64 PacketReadU64(sf::Packet& packet);

} // namespace Common

// Fields kept in big-endian byte order in memory: the stored bytes equal the bytes on the wire.
sf::Packet& operator>>(sf::Packet& packet, Common::BigEndianValue<u16>& data);
sf::Packet& operator>>(sf::Packet& packet, Common::BigEndianValue<u32>& data);
sf::Packet& operator>>(sf::Packet& packet, Common::BigEndianValue<u64>& data);
