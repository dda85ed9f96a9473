#pragma once

// The guest's layouts of the host look-ups' answers: the host record of a name look-up and the
// result list of an address look-up. They write into the bytes of the guest's buffer and never
// past its end; pointers inside a record are guest addresses counted from guest_address.

#include <span>
#include <vector>

#include "Common/CommonTypes.h"

namespace IOS::HLE
{
struct HostAddressInfo;
struct HostLookup;

// The size of a host record, which the guest's buffer must have exactly.
constexpr u32 kHostRecordSize = 0x460;
constexpr u32 kMaxHostRecordAddresses = 71;
constexpr u32 kMaxHostNameLength = 255;
// An address list entry, and where the socket addresses start behind the entries.
constexpr u32 kAddressInfoEntrySize = 32;
constexpr u32 kAddressInfoAddressesOffset = 0x460;
constexpr u32 kAddressInfoAddressSize = 28;

enum class HostRecordResult
{
  Written,
  WrongBufferSize,
  NameTooLong,
};

HostRecordResult WriteHostRecord(std::span<u8> out, u32 guest_address, const HostLookup& lookup);

// Writes the entries that fit whole (each with its socket address), the last written one ending
// the list; the number written.
u32 WriteAddressInfoList(std::span<u8> out, u32 guest_address,
                         const std::vector<HostAddressInfo>& entries);
} // namespace IOS::HLE
