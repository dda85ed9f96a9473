#include "Common/Network/Network.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "Common/Math/Random.h"
#include "Common/Network/SocketHeaders.h"
#include "Common/Text/StringUtil.h"

namespace Common
{
u32 IPv4Endpoint::GetAddress() const
{
  return ntohl(address);
}

u16 IPv4Endpoint::GetPort() const
{
  return ntohs(port);
}

bool IPv4EndpointRange::Contains(const IPv4Endpoint& endpoint) const
{
  const u32 a = endpoint.GetAddress();
  const u16 p = endpoint.GetPort();
  return first.GetAddress() <= a && a <= last.GetAddress() && first.GetPort() <= p &&
         p <= last.GetPort();
}

MACAddress GenerateMacAddress(MACConsumer type)
{
  MACAddress mac{};
  switch (type)
  {
  case MACConsumer::BBA:
    mac = {0x00, 0x09, 0xBF};
    break;
  case MACConsumer::IOS:
    mac = {0x00, 0x17, 0xAB};
    break;
  }
  Random::Generate(&mac[3], 3);
  return mac;
}

std::string MacAddressToString(const MACAddress& mac)
{
  return fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", mac[0], mac[1], mac[2], mac[3],
                     mac[4], mac[5]);
}

std::optional<MACAddress> StringToMacAddress(std::string_view text)
{
  if (text.empty())
    return std::nullopt;
  MACAddress mac{};
  size_t digits = 0;
  for (size_t i = 0; i < text.size() && digits < 12; ++i)
  {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? char(text[i] - 'A' + 'a') : text[i];
    u8 nibble;
    if (c >= '0' && c <= '9')
      nibble = u8(c - '0');
    else if (c >= 'a' && c <= 'f')
      nibble = u8(c - 'a' + 10);
    else
      continue;
    mac[digits / 2] |= digits % 2 == 0 ? u8(nibble << 4) : nibble;
    ++digits;
  }
  if (digits != 12)
    return std::nullopt;
  return mac;
}

std::string IPAddressToString(u32 address)
{
  u8 bytes[4];
  std::memcpy(bytes, &address, 4);
  return fmt::format("{}.{}.{}.{}", bytes[0], bytes[1], bytes[2], bytes[3]);
}

namespace
{
// One address byte: base 0 (decimal, 0x hex, leading-0 octal), leading blanks allowed, the whole
// piece consumed, at most 255. An empty piece reads as 0.
std::optional<u8> ParseByte(const std::string& piece)
{
  u8 value = 0;
  if (piece.find('-') != std::string::npos || !TryParse<u8>(piece, &value, 0))
    return std::nullopt;
  return value;
}

std::optional<u32> ParseDecimal(std::string_view text, size_t* pos, u32 limit)
{
  const size_t start = *pos;
  u64 value = 0;
  while (*pos < text.size() && text[*pos] >= '0' && text[*pos] <= '9')
  {
    value = value * 10 + u64(text[*pos] - '0');
    if (value > limit)
      return std::nullopt;
    ++*pos;
  }
  if (*pos == start)
    return std::nullopt;
  return static_cast<u32>(value);
}

std::vector<std::string> Split(std::string_view text, bool keep_trailing_empty)
{
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true)
  {
    const size_t dot = text.find('.', start);
    if (dot == std::string_view::npos)
    {
      if (keep_trailing_empty || start < text.size())
        pieces.emplace_back(text.substr(start));
      break;
    }
    pieces.emplace_back(text.substr(start, dot - start));
    start = dot + 1;
  }
  return pieces;
}

u32 ToNetwork(const std::array<u8, 4>& bytes)
{
  u32 address;
  std::memcpy(&address, bytes.data(), 4);
  return address;
}
} // namespace

std::optional<IPv4EndpointRange> StringToIPv4EndpointRange(std::string_view text)
{
  const size_t address_end = std::min(text.find_first_of("-/:"), text.size());
  const std::vector<std::string> pieces = Split(text.substr(0, address_end), true);
  if (pieces.size() != 4)
    return std::nullopt;
  std::array<u8, 4> first{};
  for (size_t i = 0; i < 4; ++i)
  {
    const auto byte = ParseByte(pieces[i]);
    if (!byte)
      return std::nullopt;
    first[i] = *byte;
  }
  std::array<u8, 4> last = first;

  size_t pos = address_end;
  if (pos < text.size() && text[pos] == '-')
  {
    const size_t end = std::min(text.find(':', pos + 1), text.size());
    const std::vector<std::string> tail = Split(text.substr(pos + 1, end - pos - 1), false);
    if (tail.empty() || tail.size() > 4)
      return std::nullopt;
    const size_t skip = 4 - tail.size();
    for (size_t i = 0; i < tail.size(); ++i)
    {
      const auto byte = ParseByte(tail[i]);
      if (!byte)
        return std::nullopt;
      last[skip + i] = *byte;
    }
    if (ntohl(ToNetwork(last)) < ntohl(ToNetwork(first)))
      return std::nullopt;
    pos = end;
  }
  else if (pos < text.size() && text[pos] == '/')
  {
    ++pos;
    const auto prefix = ParseDecimal(text, &pos, 32);
    if (!prefix)
      return std::nullopt;
    const u32 host_bits = *prefix == 0 ? 0xFFFFFFFF : (u32{1} << (32 - *prefix)) - 1;
    const u32 base = ntohl(ToNetwork(first));
    const u32 low = htonl(base & ~host_bits);
    const u32 high = htonl(base | host_bits);
    std::memcpy(first.data(), &low, 4);
    std::memcpy(last.data(), &high, 4);
  }

  u16 first_port = 0;
  u16 last_port = 65535;
  if (pos < text.size())
  {
    if (text[pos] != ':')
      return std::nullopt;
    ++pos;
    const auto port = ParseDecimal(text, &pos, 65535);
    if (!port)
      return std::nullopt;
    first_port = last_port = static_cast<u16>(*port);
    if (pos < text.size())
    {
      if (text[pos] != '-')
        return std::nullopt;
      ++pos;
      const auto end_port = ParseDecimal(text, &pos, 65535);
      if (!end_port || pos != text.size() || *end_port < first_port)
        return std::nullopt;
      last_port = static_cast<u16>(*end_port);
    }
  }
  return IPv4EndpointRange{{ToNetwork(first), htons(first_port)},
                           {ToNetwork(last), htons(last_port)}};
}
} // namespace Common
