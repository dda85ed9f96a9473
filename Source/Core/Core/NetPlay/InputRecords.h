#pragma once

#include <array>
#include <span>
#include <vector>

#include "Common/CommonTypes.h"
#include "Core/NetPlay/WireTypes.h"
#include "Core/NetPlayEntryPoints.h"
#include "InputCommon/GCPadStatus.h"

namespace sf
{
class Packet;
}

namespace NetPlay
{
// One pad state of `PadData` and `HostPadData`.
struct PadRecord
{
  u8 port = 0;
  GCPadStatus status;
};

// A port set up as a Game Boy Advance sends only its buttons.
void WritePadRecord(sf::Packet& packet, const PadRecord& record, const GBAConfigs& gba);
// Reads one record; false at the end of the packet or when the read failed. A port of 4 or more
// has only its port and buttons read.
bool ReadPadRecord(sf::Packet& packet, const GBAConfigs& gba, PadRecord& record);
// Reads records to the end of the packet. A record for a port of 4 or more has only its port
// and buttons read and is dropped, so the rest of the packet is read out of step, as every
// peer reads it.
std::vector<PadRecord> ReadPadRecords(sf::Packet& packet, const GBAConfigs& gba);

struct WiimoteRecord
{
  u8 slot = 0;
  WiimoteInput input;

  bool operator==(const WiimoteRecord&) const = default;
};

void WriteWiimoteRecord(sf::Packet& packet, const WiimoteRecord& record);
// Parses the bytes after the id of `WiimoteData`; the first record that announces more than
// 30 bytes, or more than remain, ends the packet.
std::vector<WiimoteRecord> ParseWiimoteData(std::span<const u8> bytes);
} // namespace NetPlay
