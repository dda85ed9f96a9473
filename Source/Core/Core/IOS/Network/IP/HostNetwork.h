#pragma once

// What the IP/Top device asks of the host's network: the interface and routing tables and the
// name look-ups. Tests hand the device a subclass with tables of their own, since they cannot
// change the machine's routes or resolver.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"

struct sockaddr;

namespace IOS::HLE
{
// Addresses in network byte order.
struct HostRoute
{
  u32 interface_index = 0;
  u32 destination = 0;
  u32 netmask = 0;
  u32 gateway = 0;

  bool operator==(const HostRoute&) const = default;
};

// One IPv4 address of an interface; addresses in network byte order.
struct HostAddressRow
{
  u32 interface_index = 0;
  u32 address = 0;
  u32 netmask = 0;
  u32 broadcast = 0;
};

struct HostInterfaceInfo
{
  u32 address = 0;
  u32 netmask = 0;
  u32 broadcast = 0;
  std::vector<HostRoute> routes;
};

// Either table is missing when the host cannot give it.
struct HostNetworkTables
{
  std::optional<std::vector<HostRoute>> routes;
  std::optional<std::vector<HostAddressRow>> addresses;
};

struct HostLookup
{
  std::string canonical_name;
  // Network byte order.
  std::vector<u32> addresses;
};

// One entry of a resolver's answer, in host numbers.
struct HostAddressInfo
{
  s32 flags = 0;
  s32 family = 0;
  s32 socket_type = 0;
  s32 protocol = 0;
  u32 address_length = 0;
  // The host socket address's family and its 14 bytes of data (port and address onward).
  std::optional<u16> address_family;
  std::array<u8, 14> address_data{};
};

struct HostAddressHints
{
  s32 flags = 0;
  s32 family = 0;
  s32 socket_type = 0;
  s32 protocol = 0;
};

// The IPv4 address of a host socket address, in network byte order; 0 for none or another
// family.
u32 SocketAddressIPv4(const sockaddr* address);

// The interface the console reports when the host has no usable one.
HostInterfaceInfo FallbackHostInterface();
// The interface of the first default route, with the whole routing table.
HostInterfaceInfo ChooseHostInterface(const HostNetworkTables& tables);
// The interface index of the most specific route to address (network order); nothing sent.
std::optional<u32> BestRouteInterface(const std::vector<HostRoute>& routes, u32 address);

class HostNetwork
{
public:
  virtual ~HostNetwork() = default;

  // The main IPv4 routing table (rows in the kernel's order) and the IPv4 address table.
  virtual HostNetworkTables ReadTables() const;
  // The first IPv4 name server, in network byte order.
  virtual std::optional<u32> ReadNameServer() const;
  // An IPv4 host look-up of name.
  virtual std::optional<HostLookup> LookupHost(const std::string& name) const;
  // The resolver's list; nothing when it fails.
  virtual std::optional<std::vector<HostAddressInfo>>
  GetAddressInfo(const std::optional<std::string>& node, const std::optional<std::string>& service,
                 const std::optional<HostAddressHints>& hints) const;
};
} // namespace IOS::HLE
