#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "Common/CommonTypes.h"

namespace Common
{
using MACAddress = std::array<u8, 6>;

enum class MACConsumer
{
  BBA = 0,
  IOS = 1,
};

// Address and port in network byte order.
struct IPv4Endpoint
{
  u32 address;
  u16 port;

  u32 GetAddress() const;
  u16 GetPort() const;
};

struct IPv4EndpointRange
{
  IPv4Endpoint first;
  IPv4Endpoint last;

  bool Contains(const IPv4Endpoint& endpoint) const;
};

struct SavedErrors
{
  int error_number;
  int socket_error;
};

MACAddress GenerateMacAddress(MACConsumer type);
std::string MacAddressToString(const MACAddress& mac);
std::optional<MACAddress> StringToMacAddress(std::string_view text);
std::string IPAddressToString(u32 address);
std::optional<IPv4EndpointRange> StringToIPv4EndpointRange(std::string_view text);

// The host's message for a socket error code; valid until the next call on this thread.
const char* GetNetworkErrorText(int error_code);
const char* GetLastNetworkErrorText();

// The C library's errno and the socket layer's last error (errno itself on Linux, WSAGetLastError
// on Windows).
SavedErrors SaveLastErrors();
void RestoreLastErrors(const SavedErrors& saved);

// Puts the last errors back when the scope ends, so that bookkeeping host calls do not change
// the error a caller's own host call left behind.
class ScopedLastErrors
{
public:
  ScopedLastErrors() : m_saved(SaveLastErrors()) {}
  ~ScopedLastErrors() { RestoreLastErrors(m_saved); }
  ScopedLastErrors(const ScopedLastErrors&) = delete;
  ScopedLastErrors& operator=(const ScopedLastErrors&) = delete;

private:
  SavedErrors m_saved;
};
} // namespace Common
