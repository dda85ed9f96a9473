#pragma once

#include <vector>

#include "Common/CommonTypes.h"

namespace sf
{
class Packet;
}

// A packet's bytes, and a packet to read from given bytes, for the netplay suites.
std::vector<u8> PacketBytes(const sf::Packet& packet);
sf::Packet PacketOf(const std::vector<u8>& bytes);
