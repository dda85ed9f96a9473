#pragma once

#include <string>
#include <vector>

namespace Common
{
// A network adapter with an IPv4 address: its name for people and its first address, dotted.
struct IPv4Adapter
{
  std::string name;
  std::string address;
};

// The adapters in the system's order, loopback adapters and those without an IPv4 address left
// out. False, with the system's error in `error`, when the system cannot list them.
bool ListIPv4Adapters(std::vector<IPv4Adapter>& adapters, std::string& error);
} // namespace Common
