#include "Core/IOS/Network/IP/HostRecords.h"

#include <algorithm>
#include <cstring>

#include "Common/Swap.h"
#include "Core/IOS/Network/IP/HostNetwork.h"

namespace IOS::HLE
{
namespace
{
// Host record offsets.
constexpr u32 kNameOffset = 16;
constexpr u32 kAddressesOffset = 272;
constexpr u32 kPointersOffset = 832;

void PutU32(std::span<u8> out, u32 offset, u32 value)
{
  const u32 big = Common::swap32(value);
  std::memcpy(out.data() + offset, &big, sizeof(big));
}

void PutU16(std::span<u8> out, u32 offset, u16 value)
{
  const u16 big = Common::swap16(value);
  std::memcpy(out.data() + offset, &big, sizeof(big));
}
} // namespace

HostRecordResult WriteHostRecord(std::span<u8> out, u32 guest_address, const HostLookup& lookup)
{
  if (out.size() != kHostRecordSize)
    return HostRecordResult::WrongBufferSize;
  if (lookup.canonical_name.size() > kMaxHostNameLength)
    return HostRecordResult::NameTooLong;

  const u32 count =
      std::min<u32>(static_cast<u32>(lookup.addresses.size()), kMaxHostRecordAddresses);
  PutU32(out, 0, guest_address + kNameOffset);
  // The alias list is the address list's terminating zero: an empty list.
  PutU32(out, 4, guest_address + kPointersOffset + 4 * count);
  PutU16(out, 8, 2);
  PutU16(out, 10, 4);
  PutU32(out, 12, guest_address + kPointersOffset);
  std::memcpy(out.data() + kNameOffset, lookup.canonical_name.c_str(),
              lookup.canonical_name.size() + 1);
  for (u32 i = 0; i < count; ++i)
  {
    // Network order already: the bytes go as they are.
    std::memcpy(out.data() + kAddressesOffset + 4 * i, &lookup.addresses[i], 4);
    PutU32(out, kPointersOffset + 4 * i, guest_address + kAddressesOffset + 4 * i);
  }
  PutU32(out, kPointersOffset + 4 * count, 0);
  return HostRecordResult::Written;
}

u32 WriteAddressInfoList(std::span<u8> out, u32 guest_address,
                         const std::vector<HostAddressInfo>& entries)
{
  // Entries stop where the socket addresses begin, and both stop at the buffer's end.
  const u64 entry_limit = std::min<u64>(out.size(), kAddressInfoAddressesOffset);
  u32 written = 0;
  u32 addresses = 0;
  for (const HostAddressInfo& entry : entries)
  {
    const u32 entry_offset = kAddressInfoEntrySize * written;
    const u32 address_offset = kAddressInfoAddressesOffset + kAddressInfoAddressSize * addresses;
    if (entry_offset + kAddressInfoEntrySize > entry_limit)
      break;
    if (entry.address_family && address_offset + 16 > out.size())
      break;

    PutU32(out, entry_offset + 0, static_cast<u32>(entry.flags));
    PutU32(out, entry_offset + 4, static_cast<u32>(entry.family));
    PutU32(out, entry_offset + 8, static_cast<u32>(entry.socket_type));
    PutU32(out, entry_offset + 12, static_cast<u32>(entry.protocol));
    PutU32(out, entry_offset + 16, entry.address_length);
    PutU32(out, entry_offset + 20, 0);
    PutU32(out, entry_offset + 24, 0);
    if (entry.address_family)
    {
      out[address_offset] = static_cast<u8>(entry.address_length);
      out[address_offset + 1] = static_cast<u8>(*entry.address_family);
      std::memcpy(out.data() + address_offset + 2, entry.address_data.data(),
                  entry.address_data.size());
      PutU32(out, entry_offset + 24, guest_address + address_offset);
      ++addresses;
    }
    // Linked to the next entry; the last one written is unlinked below.
    PutU32(out, entry_offset + 28, guest_address + entry_offset + kAddressInfoEntrySize);
    ++written;
  }
  if (written != 0)
    PutU32(out, kAddressInfoEntrySize * (written - 1) + 28, 0);
  return written;
}
} // namespace IOS::HLE
