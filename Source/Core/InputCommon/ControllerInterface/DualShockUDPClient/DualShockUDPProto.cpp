/*
 * Builds the two requests sent to a DSU server, checks and decodes its replies, and turns decoded
 * values into slot state, a touch position, a battery percentage and server list entries. A reply
 * has to pass ValidateServerMessage before ReadPortInfo or ReadPadData gets it, because the
 * readers go by fixed offsets and look at neither magic nor type. Requests are filled first and
 * sealed with their CRC last. The slot table and touch tracker are the caller's, so nothing is
 * shared between calls here.
 */
#include "InputCommon/ControllerInterface/DualShockUDPClient/DualShockUDPProto.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "Common/Math/Hash.h"

namespace ciface::DualShockUDPClient::Proto
{
namespace
{
constexpr std::size_t kMagicOffset = 0;
constexpr std::size_t kVersionOffset = 4;
constexpr std::size_t kLengthOffset = 6;
constexpr std::size_t kCRCOffset = 8;
constexpr std::size_t kSenderOffset = 12;
constexpr std::size_t kTypeOffset = 16;
// 28 - 16 = 12: the 4-byte message type counts towards the length, the header does not.
constexpr u16 kRequestLength = kRequestSize - kHeaderSize;

// Shifting makes the result independent of host byte order and alignment: bytes E9 03 give 0x03E9
// = 1001. There is no bounds check, so offset + 1 must lie inside the span.
u16 Read16(std::span<const u8> bytes, std::size_t offset)
{
  return static_cast<u16>(bytes[offset] | (bytes[offset + 1] << 8));
}

u32 Read32(std::span<const u8> bytes, std::size_t offset)
{
  // Widened before shifting, since a u8 promotes to int and a top byte of 0x80 or more would reach
  // the sign bit.
  return static_cast<u32>(bytes[offset]) | (static_cast<u32>(bytes[offset + 1]) << 8) |
         (static_cast<u32>(bytes[offset + 2]) << 16) | (static_cast<u32>(bytes[offset + 3]) << 24);
}

float ReadFloat(std::span<const u8> bytes, std::size_t offset)
{
  return std::bit_cast<float>(Read32(bytes, offset));
}

void Write16(std::span<u8> bytes, std::size_t offset, u16 value)
{
  bytes[offset] = static_cast<u8>(value);
  bytes[offset + 1] = static_cast<u8>(value >> 8);
}

void Write32(std::span<u8> bytes, std::size_t offset, u32 value)
{
  for (std::size_t i = 0; i < 4; ++i)
    bytes[offset + i] = static_cast<u8>(value >> (8 * i));
}

// Leaves the CRC and everything from offset 20 on at zero for the caller to fill.
Request MakeRequest(u32 client_id, u32 type)
{
  Request request{};
  std::memcpy(request.data() + kMagicOffset, "DSUC", 4);
  Write16(request, kVersionOffset, kProtocolVersion);
  Write16(request, kLengthOffset, kRequestLength);
  Write32(request, kSenderOffset, client_id);
  Write32(request, kTypeOffset, type);
  return request;
}

// Has to be the last write to a request, as a byte changed afterwards no longer matches the CRC.
void SealRequest(Request& request)
{
  Write32(request, kCRCOffset, ComputeMessageCRC(request));
}
} // namespace

Request MakePortInfoRequest(u32 client_id)
{
  Request request = MakeRequest(client_id, kPortInfoType);
  // A 32-bit count at 20 and one slot number per byte at 24-27 fill the 28 bytes exactly.
  Write32(request, 20, kSlotCount);
  for (u8 slot = 0; slot < kSlotCount; ++slot)
    request[24 + slot] = slot;
  SealRequest(request);
  return request;
}

Request MakePadDataRequest(u32 client_id, u8 slot)
{
  Request request = MakeRequest(client_id, kPadDataType);
  // Select by slot; the MAC address after it stays zero.
  request[20] = 1;
  request[21] = slot;
  SealRequest(request);
  return request;
}

u32 ComputeMessageCRC(std::span<const u8> message)
{
  if (message.size() < kHeaderSize)
    return Common::ComputeCRC32(message.data(), message.size());
  // Zeros are hashed in place of bytes 8-11, so the result is the same before and after the CRC is
  // stored, and a received message need not be copied or altered.
  const std::array<u8, 4> zero{};
  u32 crc = Common::StartCRC32();
  crc = Common::UpdateCRC32(crc, message.data(), kCRCOffset);
  crc = Common::UpdateCRC32(crc, zero.data(), zero.size());
  const std::size_t rest = kCRCOffset + zero.size();
  return Common::UpdateCRC32(crc, message.data() + rest, message.size() - rest);
}

Validation ValidateServerMessage(std::span<const u8> message, u32 type, u16 max_length)
{
  // 20 bytes cover the fields read below; a shorter message is rejected with both CRCs given as 0.
  if (message.size() < kTypeOffset + 4)
    return {Verdict::Rejected, 0, 0};
  const u32 received = Read32(message, kCRCOffset);
  const u32 computed = ComputeMessageCRC(message);
  if (received != computed)
    return {Verdict::BadCRC, received, computed};
  const bool accepted = std::memcmp(message.data() + kMagicOffset, "DSUS", 4) == 0 &&
                        Read16(message, kVersionOffset) <= kProtocolVersion &&
                        Read32(message, kTypeOffset) == type &&
                        Read16(message, kLengthOffset) <= max_length;
  return {accepted ? Verdict::Accepted : Verdict::Rejected, received, computed};
}

bool PortInfo::SameController(const PortInfo& other) const
{
  return slot == other.slot && state == other.state && model == other.model &&
         connection_type == other.connection_type && mac == other.mac;
}

PortInfo ReadPortInfo(std::span<const u8, kPortInfoResponseSize> message)
{
  PortInfo info;
  info.slot = message[20];
  info.state = message[21];
  info.model = message[22];
  info.connection_type = message[23];
  std::copy_n(message.begin() + 24, info.mac.size(), info.mac.begin());
  info.battery = message[30];
  return info;
}

SlotTable ResetSlots()
{
  SlotTable slots{};
  // With its own number preset, slot 2 answering with all other fields zero counts as Unchanged.
  for (u8 slot = 0; slot < kSlotCount; ++slot)
    slots[slot].slot = slot;
  return slots;
}

SlotUpdate StorePortInfo(SlotTable& slots, const PortInfo& info)
{
  // The number comes from the message and is used as an index, so it is checked before the table
  // is touched.
  if (info.slot >= slots.size())
    return SlotUpdate::Refused;
  PortInfo& stored = slots[info.slot];
  // Must be compared before the overwrite, after which the two would be equal.
  const bool same = stored.SameController(info);
  // The battery is kept too, though only a change of controller counts.
  stored = info;
  return same ? SlotUpdate::Unchanged : SlotUpdate::Changed;
}

PadData ReadPadData(std::span<const u8, kPadDataResponseSize> message)
{
  PadData pad;
  pad.info = ReadPortInfo(message.first<kPortInfoResponseSize>());
  pad.buttons = message[36];
  pad.ps = message[38];
  pad.touch_button = message[39];
  std::copy_n(message.begin() + 40, pad.sticks.size(), pad.sticks.begin());
  std::copy_n(message.begin() + 44, pad.analog.size(), pad.analog.begin());
  pad.touch.active = message[56];
  pad.touch.id = message[57];
  // Read as unsigned, then taken as signed: 0xFFFF becomes -1.
  pad.touch.x = static_cast<s16>(Read16(message, 58));
  pad.touch.y = static_cast<s16>(Read16(message, 60));
  for (std::size_t i = 0; i < 3; ++i)
  {
    // Accelerometer floats start at 76, 80 and 84, gyroscope floats at 88, 92 and 96; the last
    // ends at byte 100, the message size.
    pad.accel[i] = ReadFloat(message, 76 + 4 * i);
    pad.gyro[i] = ReadFloat(message, 88 + 4 * i);
  }
  return pad;
}

void TouchTracker::Update(const Touch& touch)
{
  // Another id means another touch. Its first report only sets the reference point, otherwise the
  // position would jump by the distance between the two touches.
  if (touch.id != m_previous.id)
    m_previous_valid = false;
  if (m_previous_valid)
  {
    m_x = std::clamp(m_x + (touch.x - m_previous.x), -kRangeX, kRangeX);
    m_y = std::clamp(m_y + (touch.y - m_previous.y), -kRangeY, kRangeY);
  }
  m_previous = touch;
  m_previous_valid = true;
}

double BatteryPercent(u8 battery)
{
  // Charging and charged.
  if (battery == 0xEE || battery == 0xEF)
    return 100.0;
  // 5 is full, so 3 gives 60.0.
  return battery / 5.0 * 100.0;
}

std::vector<ServerEntry> ParseServerEntries(std::string_view text)
{
  std::vector<ServerEntry> entries;
  while (!text.empty())
  {
    const std::size_t end = text.find(';');
    const std::string_view piece = text.substr(0, end);
    // Advanced before the piece is examined, so each `continue` below still makes progress. The
    // last entry may lack its ';'.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);

    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;)
    {
      const std::size_t colon = piece.find(':', start);
      // Without a further colon the count is huge and substr cuts it at the end of the piece.
      // Empty fields are kept: "a::80" has three.
      fields.push_back(piece.substr(start, colon - start));
      if (colon == std::string_view::npos)
        break;
      start = colon + 1;
    }
    if (fields.size() < 3)
      continue;

    const std::string_view port_text = fields[2];
    unsigned int port = 0;
    const auto [ptr, error] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // The whole field must be digits, which refuses "80x" and an empty port. Parsing into a wider
    // type lets 70000 be seen as too large instead of wrapping to 4464.
    if (error != std::errc{} || ptr != port_text.data() + port_text.size() || port >= 65535)
      continue;
    entries.push_back({std::string(fields[0]), std::string(fields[1]), static_cast<u16>(port)});
  }
  return entries;
}

// ParseServerEntries reads this back as long as neither string contains ':' or ';'. The closing
// ';' lets entries be appended to one another.
std::string FormatServerEntry(std::string_view description, std::string_view address, int port)
{
  return fmt::format("{}:{}:{};", description, address, port);
}
} // namespace ciface::DualShockUDPClient::Proto
