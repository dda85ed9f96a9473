#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"

namespace sf
{
class Packet;
}

namespace NetPlay
{
// Save data inside netplay packets: a buffer, a host file or a host folder appended to the packet
// in LZO1X-1 pieces of 64 KiB, and read back. The payload continues whatever the caller already
// wrote. Every failure raises an alert and returns false (or nothing); the packet is then to be
// abandoned.
bool CompressBufferIntoPacket(std::span<const u8> bytes, sf::Packet& packet);
bool CompressFileIntoPacket(const std::string& path, sf::Packet& packet);
// A path that is not a folder gives a payload that reads back as nothing.
bool CompressFolderIntoPacket(const std::string& path, sf::Packet& packet);

std::optional<std::vector<u8>> DecompressPacketIntoBuffer(sf::Packet& packet);
// An empty payload creates no file. The file appears only once complete: a payload that fails
// half-way leaves whatever was at `path` before.
bool DecompressPacketIntoFile(sf::Packet& packet, const std::string& path);
bool DecompressPacketIntoFolder(sf::Packet& packet, const std::string& path);
} // namespace NetPlay
