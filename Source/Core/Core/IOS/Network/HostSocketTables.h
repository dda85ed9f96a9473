#pragma once

// The guest's socket numbers and the host's: error numbers, poll bits, address families and
// socket options. The guest side of each table is fixed by the console; the host side is this
// host's.

#include <array>
#include <optional>
#include <utility>

#include "Common/CommonTypes.h"

namespace IOS::HLE
{
// IOS socket results: a negative value is an error.
enum SocketResult : s32
{
  SO_SUCCESS = 0,
  SO_EFAILURE = -1,
  SO_EACCES = -2,
  SO_EADDRINUSE = -3,
  SO_EAFNOSUPPORT = -5,
  SO_EWOULDBLOCK = -6,
  SO_EALREADY = -7,
  SO_EBADF = -8,
  SO_ECONNREFUSED = -14,
  SO_ECONNRESET = -15,
  SO_EHOSTUNREACH = -23,
  SO_EINPROGRESS = -26,
  SO_EINVAL = -28,
  SO_EISCONN = -30,
  SO_EMFILE = -33,
  SO_ENETRESET = -39,
  SO_ENETUNREACH = -40,
  SO_ENOMEM = -49,
  SO_ENOTCONN = -56,
  SO_EPROTONOSUPPORT = -68,
  SO_EPROTOTYPE = -69,
};

// The IOS result of a failed host call's error number. A would-block error is -6 for reads and
// writes and "in progress" for the other calls; an unknown error is -1.
s32 HostErrorToSocketResult(int host_error, bool is_rw);

// (host poll bit, guest poll bit): read-normal, read-band, priority, write-normal, write-band,
// error, hang-up, invalid.
using PollEventPair = std::pair<s16, u32>;
extern const std::array<PollEventPair, 8> kPollEventPairs;
// Host bits a poll may return but must not be asked for.
extern const s16 kPollReturnedOnly;
// What a savestate load marks every restored poll descriptor with: error and hang-up.
extern const s16 kPollRestoredMarker;

// Guest family 2 is IPv4 and 23 is IPv6; nothing for any other.
std::optional<int> GuestFamilyToHost(u32 guest_family);
u8 HostFamilyToGuest(int host_family);

// Socket option levels and names; the ones without a host counterpart are passed unchanged.
int GuestSocketLevelToHost(u32 guest_level);
int GuestSocketOptionToHost(u32 guest_option);
// Whether the guest option has a host counterpart in the table.
bool IsKnownGuestSocketOption(u32 guest_option);
} // namespace IOS::HLE
