#include "Core/IOS/Network/IP/HostNetwork.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "Common/Network/SocketHeaders.h"

namespace IOS::HLE
{
namespace
{
struct AddressListFree
{
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddressInfoList = std::unique_ptr<addrinfo, AddressListFree>;

u32 ParseAddress(const char* text)
{
  in_addr address{};
  inet_pton(AF_INET, text, &address);
  return address.s_addr;
}
} // namespace

u32 SocketAddressIPv4(const sockaddr* address)
{
  if (address == nullptr || address->sa_family != AF_INET)
    return 0;
  return reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr;
}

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
                         .address_length = static_cast<u32>(entry->ai_addrlen),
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
