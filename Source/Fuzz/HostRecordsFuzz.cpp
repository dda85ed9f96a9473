// The guest's records of name and address look-ups, written into buffers of every size: no
// byte past the buffer changes, and what is written is a list the guest can walk.
#include <algorithm>
#include <cstring>

#include "Common/Swap.h"
#include "Core/IOS/Network/IP/HostNetwork.h"
#include "Core/IOS/Network/IP/HostRecords.h"
#include "FuzzSupport.h"

namespace
{
constexpr u32 kGuestAddress = 0x80100000;
constexpr size_t kGuard = 64;
constexpr u8 kFill = 0xA5;

// Input: buffer size (2 bytes), name length, address count, entry count, then one byte per
// entry whose low bit says whether it has a socket address.
struct Shape
{
  u32 buffer_size;
  u32 name_length;
  u32 addresses;
  std::vector<bool> entry_has_address;
};

Shape ReadShape(const uint8_t* data, size_t size)
{
  const auto byte = [&](size_t i) -> u32 { return i < size ? data[i] : 0; };
  Shape shape{(byte(0) | byte(1) << 8) % 0x900, byte(2) * 2, byte(3), {}};
  for (u32 i = 0; i < byte(4) % 64; ++i)
    shape.entry_has_address.push_back((byte(5 + i) & 1) != 0);
  return shape;
}

u32 ReadWord(const Fuzz::Bytes& buffer, u32 offset)
{
  u32 value;
  std::memcpy(&value, buffer.data() + offset, 4);
  return Common::swap32(value);
}

void CheckGuard(const Fuzz::Bytes& buffer, u32 size)
{
  VELMORA_FUZZ_CHECK(
      std::all_of(buffer.begin() + size, buffer.end(), [](u8 byte) { return byte == kFill; }));
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  return {{0x60, 0x04, 10, 1, 1, 1},     {0x60, 0x04, 150, 80, 3, 1, 0, 1},
          {0x5F, 0x04, 10, 1, 1, 1},     {0xDB, 0x04, 10, 1, 3, 1, 1, 1},
          {0x00, 0x01, 10, 1, 35, 0, 0}, {0x00, 0x00, 0, 0, 0}};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const Shape shape = ReadShape(data, size);

  IOS::HLE::HostLookup lookup{std::string(shape.name_length, 'n'), {}};
  for (u32 i = 0; i < shape.addresses; ++i)
    lookup.addresses.push_back(i + 1);
  Fuzz::Bytes record(shape.buffer_size + kGuard, kFill);
  const IOS::HLE::HostRecordResult result = IOS::HLE::WriteHostRecord(
      std::span<u8>(record.data(), shape.buffer_size), kGuestAddress, lookup);
  CheckGuard(record, shape.buffer_size);
  const bool fits = shape.buffer_size == IOS::HLE::kHostRecordSize && shape.name_length <= 255;
  VELMORA_FUZZ_CHECK((result == IOS::HLE::HostRecordResult::Written) == fits);

  std::vector<IOS::HLE::HostAddressInfo> entries;
  for (const bool has_address : shape.entry_has_address)
  {
    IOS::HLE::HostAddressInfo entry;
    entry.family = 2;
    entry.socket_type = 1;
    entry.address_length = 16;
    if (has_address)
      entry.address_family = 2;
    entries.push_back(entry);
  }
  Fuzz::Bytes list(shape.buffer_size + kGuard, kFill);
  const u32 written = IOS::HLE::WriteAddressInfoList(std::span<u8>(list.data(), shape.buffer_size),
                                                     kGuestAddress, entries);
  CheckGuard(list, shape.buffer_size);
  VELMORA_FUZZ_CHECK(written <= entries.size());
  // Walk the list as the guest does: every pointer inside the buffer, the last one 0.
  for (u32 i = 0; i < written; ++i)
  {
    const u32 next = ReadWord(list, 32 * i + 28);
    VELMORA_FUZZ_CHECK(next == (i + 1 == written ? 0 : kGuestAddress + 32 * (i + 1)));
    const u32 address = ReadWord(list, 32 * i + 24);
    VELMORA_FUZZ_CHECK(address == 0 || (address >= kGuestAddress &&
                                        address + 16 <= kGuestAddress + shape.buffer_size));
  }
  return 0;
}
