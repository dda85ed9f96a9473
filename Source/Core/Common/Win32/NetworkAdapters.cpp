#include "Common/Network/NetworkAdapters.h"

#include <array>
#include <vector>

// Winsock's declarations come before the IP helper's.
#include "Common/Network/SocketHeaders.h"

#include <iphlpapi.h>

#include "Common/Text/StringUtil.h"

namespace Common
{
bool ListIPv4Adapters(std::vector<IPv4Adapter>& adapters, std::string& error)
{
  ULONG size = 0;
  ULONG result = GetAdaptersAddresses(AF_INET, 0, nullptr, nullptr, &size);
  std::vector<u8> buffer;
  // The list can grow between the two calls.
  while (result == ERROR_BUFFER_OVERFLOW)
  {
    buffer.resize(size);
    result = GetAdaptersAddresses(AF_INET, 0, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (result == ERROR_NO_DATA)
    return true;
  if (result != NO_ERROR)
  {
    error = std::to_string(result);
    return false;
  }
  for (const auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
       adapter != nullptr; adapter = adapter->Next)
  {
    if (adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK || adapter->FirstUnicastAddress == nullptr)
      continue;
    const auto* address =
        reinterpret_cast<const sockaddr_in*>(adapter->FirstUnicastAddress->Address.lpSockaddr);
    std::array<char, INET_ADDRSTRLEN> text{};
    if (inet_ntop(AF_INET, &address->sin_addr, text.data(), text.size()) != nullptr)
      adapters.push_back({WStringToUTF8(adapter->FriendlyName), text.data()});
  }
  return true;
}
} // namespace Common
