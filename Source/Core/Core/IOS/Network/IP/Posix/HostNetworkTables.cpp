// The host's network tables on Linux: the kernel's routes through netlink, the addresses
// through getifaddrs, the name server from the resolver's configuration.
#include "Core/IOS/Network/IP/HostNetwork.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace IOS::HLE
{
namespace
{
struct SocketCloser
{
  int fd;
  ~SocketCloser() { close(fd); }
};

struct InterfaceListFree
{
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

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

std::optional<std::vector<HostAddressRow>> ReadAddresses()
{
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0)
    return std::nullopt;
  const std::unique_ptr<ifaddrs, InterfaceListFree> owner(list);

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
} // namespace IOS::HLE
