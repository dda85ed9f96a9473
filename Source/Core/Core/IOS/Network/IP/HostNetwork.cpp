#include "Core/IOS/Network/IP/HostNetwork.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace IOS::HLE
{
namespace
{
struct AddressListFree
{
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};
using AddressInfoList = std::unique_ptr<addrinfo, AddressListFree>;

struct SocketCloser
{
  int fd;
  ~SocketCloser() { close(fd); }
};

u32 ParseAddress(const char* text)
{
  in_addr address{};
  inet_pton(AF_INET, text, &address);
  return address.s_addr;
}

u32 PrefixToNetmask(u32 prefix_length)
{
  const u32 mask = prefix_length == 0 ? 0 : ~u32{0} << (32 - std::min(prefix_length, 32u));
  return htonl(mask);
}

// Reads one route message's attributes into a row; nothing for rows outside the main table.
std::optional<HostRoute> ParseRouteMessage(const nlmsghdr* header)
{
  const auto* message = static_cast<const rtmsg*>(NLMSG_DATA(header));
  if (message->rtm_family != AF_INET || message->rtm_type != RTN_UNICAST)
    return std::nullopt;
  HostRoute route{.netmask = PrefixToNetmask(message->rtm_dst_len)};
  u32 table = message->rtm_table;
  int length = static_cast<int>(RTM_PAYLOAD(header));
  for (const rtattr* attribute = RTM_RTA(message); RTA_OK(attribute, length);
       attribute = RTA_NEXT(attribute, length))
  {
    const auto read_u32 = [attribute]
    {
      u32 value = 0;
      if (RTA_PAYLOAD(attribute) >= sizeof(value))
        std::memcpy(&value, RTA_DATA(attribute), sizeof(value));
      return value;
    };
    switch (attribute->rta_type)
    {
    case RTA_DST:
      route.destination = read_u32();
      break;
    case RTA_GATEWAY:
      route.gateway = read_u32();
      break;
    case RTA_OIF:
      route.interface_index = read_u32();
      break;
    case RTA_TABLE:
      table = read_u32();
      break;
    default:
      break;
    }
  }
  if (table != RT_TABLE_MAIN)
    return std::nullopt;
  return route;
}

// A netlink dump of the kernel's IPv4 routes: a question about the host's own tables, sent to
// the kernel only.
std::optional<std::vector<HostRoute>> ReadRoutes()
{
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0)
    return std::nullopt;
  const SocketCloser closer{fd};

  struct
  {
    nlmsghdr header;
    rtmsg message;
  } query{};
  query.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  query.header.nlmsg_type = RTM_GETROUTE;
  query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  query.header.nlmsg_seq = 1;
  query.message.rtm_family = AF_INET;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd, &query, query.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof(kernel)) < 0)
    return std::nullopt;

  std::vector<HostRoute> routes;
  std::vector<char> buffer(1 << 16);
  while (true)
  {
    const ssize_t received = recv(fd, buffer.data(), buffer.size(), 0);
    if (received <= 0)
      return std::nullopt;
    auto length = static_cast<u32>(received);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, length);
         header = NLMSG_NEXT(header, length))
    {
      if (header->nlmsg_type == NLMSG_DONE)
        return routes;
      if (header->nlmsg_type == NLMSG_ERROR)
        return std::nullopt;
      if (header->nlmsg_type != RTM_NEWROUTE)
        continue;
      if (const std::optional<HostRoute> route = ParseRouteMessage(header))
        routes.push_back(*route);
    }
  }
}

u32 SocketAddressIPv4(const sockaddr* address)
{
  if (address == nullptr || address->sa_family != AF_INET)
    return 0;
  return reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr;
}

std::optional<std::vector<HostAddressRow>> ReadAddresses()
{
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0)
    return std::nullopt;
  const std::unique_ptr<ifaddrs, AddressListFree> owner(list);

  std::vector<HostAddressRow> rows;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next)
  {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
      continue;
    // An address label ("eth0:1") names its interface before the colon.
    std::string name = entry->ifa_name;
    name = name.substr(0, name.find(':'));
    const bool has_broadcast = (entry->ifa_flags & IFF_BROADCAST) != 0;
    rows.push_back({.interface_index = if_nametoindex(name.c_str()),
                    .address = SocketAddressIPv4(entry->ifa_addr),
                    .netmask = SocketAddressIPv4(entry->ifa_netmask),
                    .broadcast = has_broadcast ? SocketAddressIPv4(entry->ifa_broadaddr) : 0});
  }
  return rows;
}
} // namespace

HostInterfaceInfo FallbackHostInterface()
{
  static const HostInterfaceInfo fallback = {
      .address = ParseAddress("10.0.1.30"),
      .netmask = ParseAddress("255.255.255.0"),
      .broadcast = ParseAddress("10.0.1.255"),
      .routes = {{.interface_index = 0,
                  .destination = 0,
                  .netmask = 0,
                  .gateway = ParseAddress("10.0.1.1")}},
  };
  return fallback;
}

HostInterfaceInfo ChooseHostInterface(const HostNetworkTables& tables)
{
  if (!tables.routes || !tables.addresses)
    return FallbackHostInterface();
  const auto route = std::find_if(tables.routes->begin(), tables.routes->end(),
                                  [](const HostRoute& row) { return row.destination == 0; });
  if (route == tables.routes->end() || route->interface_index == 0)
    return FallbackHostInterface();
  const auto row = std::find_if(tables.addresses->begin(), tables.addresses->end(),
                                [&](const HostAddressRow& address)
                                { return address.interface_index == route->interface_index; });
  if (row == tables.addresses->end())
    return FallbackHostInterface();
  return {row->address, row->netmask, row->broadcast, *tables.routes};
}

std::optional<u32> BestRouteInterface(const std::vector<HostRoute>& routes, u32 address)
{
  const HostRoute* best = nullptr;
  for (const HostRoute& route : routes)
  {
    if ((address & route.netmask) != (route.destination & route.netmask))
      continue;
    if (best == nullptr || std::popcount(route.netmask) > std::popcount(best->netmask))
      best = &route;
  }
  if (best == nullptr)
    return std::nullopt;
  return best->interface_index;
}

HostNetworkTables HostNetwork::ReadTables() const
{
  return {ReadRoutes(), ReadAddresses()};
}

std::optional<u32> HostNetwork::ReadNameServer() const
{
  std::ifstream file("/etc/resolv.conf");
  std::string line;
  while (std::getline(file, line))
  {
    std::istringstream words(line);
    std::string keyword, server;
    in_addr address{};
    if (words >> keyword >> server && keyword == "nameserver" &&
        inet_pton(AF_INET, server.c_str(), &address) == 1)
      return address.s_addr;
  }
  return std::nullopt;
}

std::optional<HostLookup> HostNetwork::LookupHost(const std::string& name) const
{
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0)
    return std::nullopt;
  const AddressInfoList owner(list);

  HostLookup lookup;
  lookup.canonical_name = list->ai_canonname != nullptr ? list->ai_canonname : name;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next)
  {
    const u32 address = SocketAddressIPv4(entry->ai_addr);
    if (entry->ai_addr != nullptr && std::find(lookup.addresses.begin(), lookup.addresses.end(),
                                               address) == lookup.addresses.end())
      lookup.addresses.push_back(address);
  }
  return lookup;
}

std::optional<std::vector<HostAddressInfo>>
HostNetwork::GetAddressInfo(const std::optional<std::string>& node,
                            const std::optional<std::string>& service,
                            const std::optional<HostAddressHints>& hints) const
{
  addrinfo host_hints{};
  if (hints)
  {
    host_hints.ai_flags = hints->flags;
    host_hints.ai_family = hints->family;
    host_hints.ai_socktype = hints->socket_type;
    host_hints.ai_protocol = hints->protocol;
  }
  addrinfo* list = nullptr;
  if (getaddrinfo(node ? node->c_str() : nullptr, service ? service->c_str() : nullptr,
                  hints ? &host_hints : nullptr, &list) != 0)
    return std::nullopt;
  const AddressInfoList owner(list);

  std::vector<HostAddressInfo> entries;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next)
  {
    HostAddressInfo info{.flags = entry->ai_flags,
                         .family = entry->ai_family,
                         .socket_type = entry->ai_socktype,
                         .protocol = entry->ai_protocol,
                         .address_length = entry->ai_addrlen,
                         .address_family = std::nullopt};
    if (entry->ai_addr != nullptr)
    {
      info.address_family = entry->ai_addr->sa_family;
      std::memcpy(info.address_data.data(), entry->ai_addr->sa_data, info.address_data.size());
    }
    entries.push_back(info);
  }
  return entries;
}
} // namespace IOS::HLE
