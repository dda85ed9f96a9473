#include "Common/Network/NetworkAdapters.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace Common
{
bool ListIPv4Adapters(std::vector<IPv4Adapter>& adapters, std::string& error)
{
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0)
  {
    error = std::strerror(errno);
    return false;
  }
  // One entry per address: an interface's first IPv4 entry stands for it.
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next)
  {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
        (entry->ifa_flags & IFF_LOOPBACK) != 0)
    {
      continue;
    }
    const std::string name = entry->ifa_name;
    if (std::any_of(adapters.begin(), adapters.end(),
                    [&](const IPv4Adapter& adapter) { return adapter.name == name; }))
    {
      continue;
    }
    std::array<char, INET_ADDRSTRLEN> text{};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (inet_ntop(AF_INET, &address->sin_addr, text.data(), text.size()) != nullptr)
      adapters.push_back({name, text.data()});
  }
  freeifaddrs(list);
  return true;
}
} // namespace Common
