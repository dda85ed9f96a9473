#pragma once

// The DSU wire format: a 16-byte header (magic, version, length, CRC-32, sender id), a message
// type, then the message. All multi-byte fields are little-endian.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"

namespace ciface::DualShockUDPClient::Proto
{
constexpr u16 kProtocolVersion = 1001;
constexpr u32 kPortInfoType = 0x100001;
constexpr u32 kPadDataType = 0x100002;
constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kRequestSize = 28;
constexpr std::size_t kPortInfoResponseSize = 32;
constexpr std::size_t kPadDataResponseSize = 100;
// The largest message a server sends; longer datagrams are read cut to this size.
constexpr std::size_t kMaxDatagramSize = kPadDataResponseSize;
constexpr std::size_t kSlotCount = 4;
constexpr u8 kSlotConnected = 2;

using Request = std::array<u8, kRequestSize>;
using Datagram = std::array<u8, kMaxDatagramSize>;

// Asks for the state of slots 0-3.
Request MakePortInfoRequest(u32 client_id);
// Asks the server to stream the pad data of one slot.
Request MakePadDataRequest(u32 client_id, u8 slot);

// The CRC-32 of a message with its CRC field taken as zero.
u32 ComputeMessageCRC(std::span<const u8> message);

enum class Verdict
{
  Accepted,
  BadCRC,
  Rejected,
};

struct Validation
{
  Verdict verdict;
  u32 received_crc;
  u32 computed_crc;
};

// Checks a server message of `message.size()` bytes: its CRC first, then the magic "DSUS", a
// version of at most 1001, the type and a length field of at most `max_length`.
Validation ValidateServerMessage(std::span<const u8> message, u32 type, u16 max_length);

// A slot's description, common to both responses (offsets 20-31).
struct PortInfo
{
  u8 slot = 0;
  u8 state = 0;
  u8 model = 0;
  u8 connection_type = 0;
  std::array<u8, 6> mac{};
  u8 battery = 0;

  // The fields whose change recreates the devices; the battery is not one.
  bool SameController(const PortInfo& other) const;
};

PortInfo ReadPortInfo(std::span<const u8, kPortInfoResponseSize> message);

// Four slots as last answered, each reset to its own slot number.
using SlotTable = std::array<PortInfo, kSlotCount>;
SlotTable ResetSlots();

enum class SlotUpdate
{
  Unchanged,
  Changed,
  // A slot number of 4 or more: the response is refused.
  Refused,
};

SlotUpdate StorePortInfo(SlotTable& slots, const PortInfo& info);

struct Touch
{
  u8 active = 0;
  u8 id = 0;
  s16 x = 0;
  s16 y = 0;
};

struct PadData
{
  PortInfo info;
  u8 buttons = 0;      // 0x01 Share, 0x02 L3, 0x04 R3, 0x08 Options
  u8 ps = 0;           // bit 0x01
  u8 touch_button = 0; // bit 0x01
  // Left x, left y, right x, right y.
  std::array<u8, 4> sticks{128, 128, 128, 128};
  // Pad W, S, E, N, Square, Cross, Circle, Triangle, R1, L1, R2, L2, in message order.
  std::array<u8, 12> analog{};
  Touch touch{0, 0, 959, 470};
  // Accelerometer x, y, z in g; gyroscope pitch, yaw, roll in degrees per second.
  std::array<float, 3> accel{};
  std::array<float, 3> gyro{};
};

PadData ReadPadData(std::span<const u8, kPadDataResponseSize> message);

// The touch inputs follow the finger's movement from where it first touched, within the area.
class TouchTracker
{
public:
  static constexpr s32 kMinX = 0;
  static constexpr s32 kMinY = 0;
  static constexpr s32 kMaxX = 1919;
  static constexpr s32 kMaxY = 941;
  static constexpr s32 kRangeX = 1000;
  static constexpr s32 kRangeY = 500;

  void Update(const Touch& touch);
  const s32& X() const { return m_x; }
  const s32& Y() const { return m_y; }

private:
  Touch m_previous;
  bool m_previous_valid = false;
  s32 m_x = (kMinX + kMaxX) / 2;
  s32 m_y = (kMinY + kMaxY) / 2;
};

// The value of the "Battery" input, in percent.
double BatteryPercent(u8 battery);

struct ServerEntry
{
  std::string description;
  std::string address;
  u16 port;
};

// "desc:addr:port;" entries. An entry with fewer than three fields, or whose port is not a
// decimal number below 65535, is skipped.
std::vector<ServerEntry> ParseServerEntries(std::string_view text);
std::string FormatServerEntry(std::string_view description, std::string_view address, int port);
} // namespace ciface::DualShockUDPClient::Proto
