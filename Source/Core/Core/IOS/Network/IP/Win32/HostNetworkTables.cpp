// The host's network tables on Windows: the IP helper's IPv4 forwarding and address tables, and
// the first name server of its network parameters.
#include "Core/IOS/Network/IP/HostNetwork.h"

#include <vector>

// Winsock's declarations come before the IP helper's.
#include "Common/Network/SocketHeaders.h"

#include <iphlpapi.h>

namespace IOS::HLE
{
namespace
{
// Calls an IP helper function that fills a buffer of the size it asks for, growing the buffer
// while the table grows between calls; the buffer, or nothing when the call fails.
template <typename Fill> std::optional<std::vector<u8>> ReadHelperTable(Fill fill)
{
  ULONG size = 0;
  std::vector<u8> buffer;
  DWORD result = fill(nullptr, &size);
  while (result == ERROR_INSUFFICIENT_BUFFER || result == ERROR_BUFFER_OVERFLOW)
  {
    buffer.resize(size);
    result = fill(buffer.data(), &size);
  }
  if (result != NO_ERROR || buffer.empty())
    return std::nullopt;
  return buffer;
}

std::optional<std::vector<HostRoute>> ReadRoutes()
{
  const std::optional<std::vector<u8>> buffer = ReadHelperTable(
      [](u8* data, ULONG* size)
      { return GetIpForwardTable(reinterpret_cast<MIB_IPFORWARDTABLE*>(data), size, FALSE); });
  if (!buffer)
    return std::nullopt;
  const auto* table = reinterpret_cast<const MIB_IPFORWARDTABLE*>(buffer->data());
  std::vector<HostRoute> routes;
  for (DWORD i = 0; i < table->dwNumEntries; ++i)
  {
    const MIB_IPFORWARDROW& row = table->table[i];
    // Addresses come in network byte order, as the console wants them.
    routes.push_back({.interface_index = row.dwForwardIfIndex,
                      .destination = row.dwForwardDest,
                      .netmask = row.dwForwardMask,
                      .gateway = row.dwForwardNextHop});
  }
  return routes;
}

std::optional<std::vector<HostAddressRow>> ReadAddresses()
{
  const std::optional<std::vector<u8>> buffer = ReadHelperTable(
      [](u8* data, ULONG* size)
      { return GetIpAddrTable(reinterpret_cast<MIB_IPADDRTABLE*>(data), size, FALSE); });
  if (!buffer)
    return std::nullopt;
  const auto* table = reinterpret_cast<const MIB_IPADDRTABLE*>(buffer->data());
  std::vector<HostAddressRow> rows;
  for (DWORD i = 0; i < table->dwNumEntries; ++i)
  {
    const MIB_IPADDRROW& row = table->table[i];
    // The table gives only the broadcast address's lowest bit: the subnet's directed broadcast
    // is the address with every host bit set.
    rows.push_back({.interface_index = row.dwIndex,
                    .address = row.dwAddr,
                    .netmask = row.dwMask,
                    .broadcast = row.dwAddr | ~row.dwMask});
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
  const std::optional<std::vector<u8>> buffer =
      ReadHelperTable([](u8* data, ULONG* size)
                      { return GetNetworkParams(reinterpret_cast<FIXED_INFO*>(data), size); });
  if (!buffer)
    return std::nullopt;
  const auto* info = reinterpret_cast<const FIXED_INFO*>(buffer->data());
  for (const IP_ADDR_STRING* server = &info->DnsServerList; server != nullptr;
       server = server->Next)
  {
    in_addr address{};
    if (inet_pton(AF_INET, server->IpAddress.String, &address) == 1)
      return address.s_addr;
  }
  return std::nullopt;
}
} // namespace IOS::HLE
