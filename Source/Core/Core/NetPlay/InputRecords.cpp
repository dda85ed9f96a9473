/*
 * Turns pad and Wii Remote states into the bytes of input packets and back. Pad records carry no
 * length, so writer and reader must agree on which ports are Game Boy Advances or the stream falls
 * out of step; Wii Remote records carry their own size byte.
 */
#include "Core/NetPlay/InputRecords.h"

#include <algorithm>

#include <SFML/Network/Packet.hpp>

namespace NetPlay
{
namespace
{
constexpr u8 kPortCount = 4;

bool IsGBAPort(u8 port, const GBAConfigs& gba)
{
  // The range test comes first, so a port of 4 or more is not used as an index.
  return port < kPortCount && gba[port].enabled;
}
} // namespace

void WritePadRecord(sf::Packet& packet, const PadRecord& record, const GBAConfigs& gba)
{
  const GCPadStatus& pad = record.status;
  packet << record.port << pad.button;
  if (IsGBAPort(record.port, gba))
    return;
  packet << pad.analog_a << pad.analog_b << pad.stick_x << pad.stick_y << pad.substick_x
         << pad.substick_y << pad.trigger_left << pad.trigger_right << pad.is_connected;
}

bool ReadPadRecord(sf::Packet& packet, const GBAConfigs& gba, PadRecord& record)
{
  if (!packet || packet.endOfPacket())
    return false;
  // The caller reuses one record; without the reset a GBA port would keep the sticks and triggers
  // of the record before it.
  record = PadRecord{};
  GCPadStatus& pad = record.status;
  packet >> record.port >> pad.button;
  if (record.port < kPortCount && !IsGBAPort(record.port, gba))
  {
    packet >> pad.analog_a >> pad.analog_b >> pad.stick_x >> pad.stick_y >> pad.substick_x >>
        pad.substick_y >> pad.trigger_left >> pad.trigger_right >> pad.is_connected;
  }
  return true;
}

std::vector<PadRecord> ReadPadRecords(sf::Packet& packet, const GBAConfigs& gba)
{
  std::vector<PadRecord> records;
  PadRecord record;
  while (ReadPadRecord(packet, gba, record))
  {
    if (record.port < kPortCount)
      records.push_back(record);
  }
  return records;
}

void WriteWiimoteRecord(sf::Packet& packet, const WiimoteRecord& record)
{
  const u8 size = std::min(record.input.size, WiimoteInput::kMaxSize);
  packet << record.slot << size;
  packet.append(record.input.data.data(), size);
}

std::vector<WiimoteRecord> ParseWiimoteData(std::span<const u8> bytes)
{
  std::vector<WiimoteRecord> records;
  while (bytes.size() >= 2)
  {
    const u8 slot = bytes[0];
    const u8 size = bytes[1];
    // The loop condition guarantees two bytes, so the subtraction cannot wrap. With 10 bytes left,
    // a size of 8 fits and a size of 9 ends the parse.
    if (size > WiimoteInput::kMaxSize || size > bytes.size() - 2)
      break;
    WiimoteRecord record{slot, {size, {}}};
    std::copy_n(bytes.begin() + 2, size, record.input.data.begin());
    records.push_back(record);
    bytes = bytes.subspan(size + 2);
  }
  return records;
}
} // namespace NetPlay
