// DSU server datagrams: any bytes, checked and read as the client reads a port-information and
// a pad-data response, and as a server list. A refused slot never touches the table, accepted
// headers hold what was checked, the touch position stays in its area, and a server list
// written back reads the same.
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "InputCommon/ControllerInterface/DualShockUDPClient/DualShockUDPProto.h"

namespace Proto = ciface::DualShockUDPClient::Proto;

namespace
{
// Seeds are well-formed server messages with a valid checksum, plus one server list in text form.
// The target copies the input into a fixed-size datagram and validates it at both response
// lengths. It then runs the port, pad and touch readers whatever the verdict was, so these face
// unvalidated fields. Last, the raw input is parsed as text and taken through a write and a second
// parse.
Fuzz::Bytes ServerMessage(u32 type, std::size_t size, u8 slot)
{
  Fuzz::Bytes message(size, 0);
  std::memcpy(message.data(), "DSUS", 4);
  message[4] = Proto::kProtocolVersion & 0xFF;
  message[5] = Proto::kProtocolVersion >> 8;
  // Only the low length byte is written, so the size after the header must fit in 8 bits.
  message[6] = static_cast<u8>(size - Proto::kHeaderSize);
  Fuzz::PutLE32(message, 16, type);
  message[20] = slot;
  message[21] = Proto::kSlotConnected;
  for (std::size_t i = 24; i < 31; ++i)
    message[i] = static_cast<u8>(i);
  // Offsets up to 79 are written here, so only the longer message may enter.
  if (size == Proto::kPadDataResponseSize)
  {
    message[36] = 0x0F;
    message[57] = 1;
    message[58] = 0xF4; // touch x 500
    message[59] = 0x01;
    Fuzz::PutLE32(message, 76, 0x3F800000); // 1.0 g
  }
  // Comes last, since any byte changed afterwards would leave the stored checksum stale.
  Fuzz::PutLE32(message, 8, Proto::ComputeMessageCRC(message));
  return message;
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  std::vector<Bytes> seeds;
  for (u8 slot : {0, 3, 4})
  {
    seeds.push_back(ServerMessage(Proto::kPortInfoType, Proto::kPortInfoResponseSize, slot));
    seeds.push_back(ServerMessage(Proto::kPadDataType, Proto::kPadDataResponseSize, slot));
  }
  // The second port is one that the target requires to be dropped, and the third is not a number.
  const std::string list = "DS4:127.0.0.1:26760;b:host:65535;c:h:x;";
  seeds.emplace_back(list.begin(), list.end());
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  Proto::Datagram datagram{};
  // Short input is padded with zeros and long input is cut, so the fixed offsets read below are
  // always inside the array.
  std::memcpy(datagram.data(), data, std::min(size, datagram.size()));

  for (const std::size_t length : {Proto::kPortInfoResponseSize, Proto::kPadDataResponseSize})
  {
    const std::span<const u8> message(datagram.data(), length);
    const u32 type =
        length == Proto::kPortInfoResponseSize ? Proto::kPortInfoType : Proto::kPadDataType;
    const auto max_length = static_cast<u16>(length - Proto::kHeaderSize);
    const Proto::Validation check = Proto::ValidateServerMessage(message, type, max_length);
    // The top byte is cast first: a u8 promotes to int, and 0x80 shifted by 24 would not fit one.
    const u32 stored = datagram[8] | (datagram[9] << 8) | (datagram[10] << 16) |
                       (static_cast<u32>(datagram[11]) << 24);
    // Holds in both directions, so a wrong checksum must be reported as BadCRC even when other
    // header fields are wrong too.
    VELMORA_FUZZ_CHECK((check.verdict == Proto::Verdict::BadCRC) ==
                       (stored != Proto::ComputeMessageCRC(message)));
    if (check.verdict == Proto::Verdict::Accepted)
    {
      VELMORA_FUZZ_CHECK(std::memcmp(datagram.data(), "DSUS", 4) == 0);
      VELMORA_FUZZ_CHECK((datagram[4] | (datagram[5] << 8)) <= Proto::kProtocolVersion);
      VELMORA_FUZZ_CHECK((datagram[6] | (datagram[7] << 8)) <= max_length);
    }
  }

  Proto::SlotTable slots = Proto::ResetSlots();
  const Proto::PortInfo info =
      Proto::ReadPortInfo(std::span<const u8>(datagram).first<Proto::kPortInfoResponseSize>());
  const Proto::SlotUpdate update = Proto::StorePortInfo(slots, info);
  VELMORA_FUZZ_CHECK((update == Proto::SlotUpdate::Refused) == (info.slot >= Proto::kSlotCount));
  // Each entry must keep its own index, whether the update was stored or refused.
  for (u8 slot = 0; slot < Proto::kSlotCount; ++slot)
    VELMORA_FUZZ_CHECK(slots[slot].slot == slot);
  // Storing the same information twice must report no change the second time.
  if (update != Proto::SlotUpdate::Refused)
    VELMORA_FUZZ_CHECK(Proto::StorePortInfo(slots, info) == Proto::SlotUpdate::Unchanged);

  const Proto::PadData pad = Proto::ReadPadData(datagram);
  Proto::TouchTracker touch;
  touch.Update(pad.touch);
  Proto::Touch moved = pad.touch;
  // The other touch fields stay as they were, so only the position differs between the two
  // updates. The signed cast allows negative positions and large jumps: 0xFFFF becomes -1.
  moved.x = static_cast<s16>(datagram[62] | (datagram[63] << 8));
  moved.y = static_cast<s16>(datagram[64] | (datagram[65] << 8));
  touch.Update(moved);
  VELMORA_FUZZ_CHECK(std::abs(touch.X()) <= Proto::TouchTracker::kRangeX);
  VELMORA_FUZZ_CHECK(std::abs(touch.Y()) <= Proto::TouchTracker::kRangeY);
  const double battery = Proto::BatteryPercent(pad.info.battery);
  VELMORA_FUZZ_CHECK(battery >= 0 && battery <= 5100);

  // Uses the whole input, not the cut and padded datagram.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<Proto::ServerEntry> entries = Proto::ParseServerEntries(text);
  std::string written;
  for (const Proto::ServerEntry& entry : entries)
    written += Proto::FormatServerEntry(entry.description, entry.address, entry.port);
  const std::vector<Proto::ServerEntry> again = Proto::ParseServerEntries(written);
  // Whatever the first parse kept must survive being written. The sizes are compared before the
  // loop, which indexes both lists by the first one's count.
  VELMORA_FUZZ_CHECK(again.size() == entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
  {
    VELMORA_FUZZ_CHECK(entries[i].port < 65535);
    VELMORA_FUZZ_CHECK(again[i].description == entries[i].description &&
                       again[i].address == entries[i].address && again[i].port == entries[i].port);
  }
  return 0;
}
