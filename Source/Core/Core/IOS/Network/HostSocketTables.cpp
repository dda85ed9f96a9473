#include "Core/IOS/Network/HostSocketTables.h"

#include <algorithm>
#include <cerrno>

#include "Common/Network/SocketHeaders.h"

namespace IOS::HLE
{
namespace
{
struct ErrorRow
{
  int host;
  s32 guest;
};

// Socket calls' error numbers (Winsock's on Windows). EAGAIN and EWOULDBLOCK are the same number
// on Linux; they are handled apart (is_rw). ENOMEM is the C library's on both hosts.
constexpr std::array<ErrorRow, 16> kErrors = {{
    {ENOMEM, SO_ENOMEM},
    {VELMORA_SOCKET_ERROR(ENOBUFS), SO_ENOMEM},
    {VELMORA_SOCKET_ERROR(EACCES), SO_EACCES},
    {VELMORA_SOCKET_ERROR(EINPROGRESS), SO_EINPROGRESS},
    {VELMORA_SOCKET_ERROR(EALREADY), SO_EALREADY},
    {VELMORA_SOCKET_ERROR(ENOTSOCK), SO_EBADF},
    // A number that is no descriptor at all: the console's "not a socket".
    {VELMORA_SOCKET_ERROR(EBADF), SO_EBADF},
    {VELMORA_SOCKET_ERROR(EMSGSIZE), SO_EFAILURE},
    {VELMORA_SOCKET_ERROR(EADDRINUSE), SO_EADDRINUSE},
    {VELMORA_SOCKET_ERROR(ENETUNREACH), SO_ENETUNREACH},
    {VELMORA_SOCKET_ERROR(ENETRESET), SO_ENETRESET},
    {VELMORA_SOCKET_ERROR(ECONNRESET), SO_ECONNRESET},
    {VELMORA_SOCKET_ERROR(EISCONN), SO_EISCONN},
    {VELMORA_SOCKET_ERROR(ENOTCONN), SO_ENOTCONN},
    {VELMORA_SOCKET_ERROR(ECONNREFUSED), SO_ECONNREFUSED},
    {VELMORA_SOCKET_ERROR(EHOSTUNREACH), SO_EHOSTUNREACH},
}};

constexpr std::array<std::pair<u32, int>, 2> kFamilies = {{{2, AF_INET}, {23, AF_INET6}}};

constexpr std::array<std::pair<u32, int>, 9> kOptions = {{
    {0x4, SO_REUSEADDR},
    {0x80, SO_LINGER},
    {0x100, SO_OOBINLINE},
    {0x1001, SO_SNDBUF},
    {0x1002, SO_RCVBUF},
    {0x1003, SO_SNDLOWAT},
    {0x1004, SO_RCVLOWAT},
    {0x1008, SO_TYPE},
    {0x1009, SO_ERROR},
}};

constexpr u32 kGuestSocketLevel = 0xFFFF;
} // namespace

const std::array<PollEventPair, 8> kPollEventPairs = {{
    {POLLRDNORM, 0x1},
    {POLLRDBAND, 0x2},
    {POLLPRI, 0x4},
    {POLLWRNORM, 0x8},
    {POLLWRBAND, 0x10},
    {POLLERR, 0x20},
    {POLLHUP, 0x40},
    {POLLNVAL, 0x80},
}};

const s16 kPollReturnedOnly = POLLERR | POLLHUP | POLLNVAL | POLLWRBAND | POLLPRI;
const s16 kPollRestoredMarker = POLLERR | POLLHUP;

s32 HostErrorToSocketResult(int host_error, bool is_rw)
{
  if (host_error == VELMORA_SOCKET_ERROR(EWOULDBLOCK) || host_error == EAGAIN)
    return is_rw ? SO_EWOULDBLOCK : SO_EINPROGRESS;
  const auto row = std::find_if(kErrors.begin(), kErrors.end(),
                                [&](const ErrorRow& r) { return r.host == host_error; });
  return row != kErrors.end() ? row->guest : SO_EFAILURE;
}

std::optional<int> GuestFamilyToHost(u32 guest_family)
{
  const auto it = std::find_if(kFamilies.begin(), kFamilies.end(),
                               [&](const auto& row) { return row.first == guest_family; });
  return it != kFamilies.end() ? std::optional<int>(it->second) : std::nullopt;
}

u8 HostFamilyToGuest(int host_family)
{
  const auto it = std::find_if(kFamilies.begin(), kFamilies.end(),
                               [&](const auto& row) { return row.second == host_family; });
  return static_cast<u8>(it != kFamilies.end() ? it->first : static_cast<u32>(host_family));
}

int GuestSocketLevelToHost(u32 guest_level)
{
  return guest_level == kGuestSocketLevel ? SOL_SOCKET : static_cast<int>(guest_level);
}

int GuestSocketOptionToHost(u32 guest_option)
{
  const auto it = std::find_if(kOptions.begin(), kOptions.end(),
                               [&](const auto& row) { return row.first == guest_option; });
  return it != kOptions.end() ? it->second : static_cast<int>(guest_option);
}

bool IsKnownGuestSocketOption(u32 guest_option)
{
  return std::any_of(kOptions.begin(), kOptions.end(),
                     [&](const auto& row) { return row.first == guest_option; });
}
} // namespace IOS::HLE
