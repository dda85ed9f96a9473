#include "Common/Network/NetworkPackets.h"

#include <cstring>

#include "Common/Network/SocketHeaders.h"

namespace Common
{
namespace
{
template <typename T> void Append(std::vector<u8>* out, const T& value)
{
  const u8* bytes = reinterpret_cast<const u8*>(&value);
  out->insert(out->end(), bytes, bytes + sizeof(T));
}

void Append(std::vector<u8>* out, const std::vector<u8>& bytes)
{
  out->insert(out->end(), bytes.begin(), bytes.end());
}

template <typename T> T ReadAt(const u8* data, std::size_t offset)
{
  T value;
  std::memcpy(&value, data + offset, sizeof(T));
  return value;
}

template <typename T> void WriteAt(std::vector<u8>* out, std::size_t offset, T value)
{
  std::memcpy(out->data() + offset, &value, sizeof(T));
}

u32 PseudoHeaderSum(u32 source_network, u32 destination_network, u8 protocol, u32 length)
{
  const u32 source = ntohl(source_network);
  const u32 destination = ntohl(destination_network);
  return (source >> 16) + (source & 0xFFFF) + (destination >> 16) + (destination & 0xFFFF) +
         protocol + length;
}

// Sets the IPv4 total length and header checksum of the packet at `ip_offset`.
void FinishIPv4(std::vector<u8>* out, std::size_t ip_offset, u16 header_length, u16 total_length)
{
  WriteAt<u16>(out, ip_offset + 2, htons(total_length));
  WriteAt<u16>(out, ip_offset + 10, 0);
  WriteAt<u16>(out, ip_offset + 10,
               htons(ComputeNetworkChecksum(out->data() + ip_offset, header_length)));
}
} // namespace

u16 ComputeNetworkChecksum(const void* data, u16 length, u32 initial_value)
{
  const u8* bytes = static_cast<const u8*>(data);
  u64 sum = initial_value;
  for (u16 i = 0; i < length; ++i)
    sum += i % 2 == 0 ? u32{bytes[i]} << 8 : bytes[i];
  while (sum > 0xFFFF)
    sum = (sum >> 16) + (sum & 0xFFFF);
  return static_cast<u16>(~sum);
}

EthernetHeader::EthernetHeader(u16 type) : ether_type(htons(type)) {}

ARPHeader::ARPHeader(u32 from_ip, const MACAddress& from_mac, u32 to_ip, const MACAddress& to_mac)
    : hardware_type(htons(1)), protocol_type(htons(EthernetHeader::kIPv4)), hardware_size(6),
      protocol_size(4), opcode(htons(2)), sender_address(from_mac), sender_ip(from_ip),
      target_address(to_mac), target_ip(to_ip)
{
}

IPv4Header::IPv4Header(u16 payload_size, u8 ip_protocol, const sockaddr_in& from,
                       const sockaddr_in& to)
    : version_ihl(0x45), total_len(htons(u16(payload_size + kSize))),
      flags_fragment_offset(htons(0x4000)), ttl(64), protocol(ip_protocol),
      source_addr(from.sin_addr.s_addr), destination_addr(to.sin_addr.s_addr)
{
  header_checksum = htons(ComputeNetworkChecksum(this, kSize));
}

TCPHeader::TCPHeader(const sockaddr_in& from, const sockaddr_in& to, u32 seq, const u8* payload,
                     u16 length)
    : source_port(from.sin_port), destination_port(to.sin_port), sequence_number(htonl(seq)),
      properties(htons(0x5000)), window_size(0xFFFF)
{
  // Header and payload summed apart, their complements added with the carries folded: the same
  // value as one checksum over the whole segment.
  const u32 initial =
      PseudoHeaderSum(from.sin_addr.s_addr, to.sin_addr.s_addr, kProtocol, u32{kSize} + length);
  u32 sum = u16(~ComputeNetworkChecksum(this, kSize, initial));
  sum += u16(~ComputeNetworkChecksum(payload, length));
  while (sum > 0xFFFF)
    sum = (sum >> 16) + (sum & 0xFFFF);
  checksum = htons(u16(~sum));
}

u16 TCPHeader::HeaderLength() const
{
  return static_cast<u16>((ntohs(properties) >> 12) * 4);
}

UDPHeader::UDPHeader(const sockaddr_in& from, const sockaddr_in& to, u16 data_length)
    : source_port(from.sin_port), destination_port(to.sin_port),
      length(htons(u16(data_length + kSize)))
{
}

DHCPBody::DHCPBody(u32 transaction, const MACAddress& client_address, u32 new_ip, u32 server)
    : message_type(2), hardware_type(1), hardware_addr(6), transaction_id(transaction),
      your_ip(new_ip), server_ip(server)
{
  std::memcpy(client_mac, client_address.data(), client_address.size());
}

ARPPacket::ARPPacket(const MACAddress& destination, const MACAddress& source)
    : eth_header(EthernetHeader::kARP)
{
  eth_header.destination = destination;
  eth_header.source = source;
}

std::vector<u8> ARPPacket::Build() const
{
  std::vector<u8> out;
  out.reserve(kSize);
  Append(&out, eth_header);
  Append(&out, arp_header);
  return out;
}

TCPPacket::TCPPacket(const MACAddress& destination, const MACAddress& source,
                     const sockaddr_in& from, const sockaddr_in& to, u32 seq, u32 ack, u16 flags)
    : eth_header(EthernetHeader::kIPv4), ip_header(TCPHeader::kSize, TCPHeader::kProtocol, from, to)
{
  eth_header.destination = destination;
  eth_header.source = source;
  tcp_header.source_port = from.sin_port;
  tcp_header.destination_port = to.sin_port;
  tcp_header.sequence_number = htonl(seq);
  tcp_header.acknowledgement_number = htonl(ack);
  tcp_header.properties = htons(flags);
  // The bytes 7C 00 on the wire.
  tcp_header.window_size = htons(0x7C00);
}

std::vector<u8> TCPPacket::Build() const
{
  std::vector<u8> out;
  out.reserve(54 + ipv4_options.size() + tcp_options.size() + data.size());
  Append(&out, eth_header);
  const std::size_t ip_offset = out.size();
  Append(&out, ip_header);
  Append(&out, ipv4_options);
  const std::size_t tcp_offset = out.size();
  Append(&out, tcp_header);
  Append(&out, tcp_options);
  Append(&out, data);

  const u16 ip_length = u16(IPv4Header::kSize + ipv4_options.size());
  const u16 segment = u16(TCPHeader::kSize + tcp_options.size() + data.size());
  const u16 properties = ntohs(tcp_header.properties);
  const u16 offset_words = ((TCPHeader::kSize + tcp_options.size()) / 4) & 0xF;
  WriteAt<u16>(&out, tcp_offset + 12, htons(u16((properties & 0x0FFF) | offset_words << 12)));
  FinishIPv4(&out, ip_offset, ip_length, u16(ip_length + segment));
  WriteAt<u16>(&out, tcp_offset + 16, 0);
  const u32 initial = PseudoHeaderSum(ip_header.source_addr, ip_header.destination_addr,
                                      TCPHeader::kProtocol, segment);
  WriteAt<u16>(&out, tcp_offset + 16,
               htons(ComputeNetworkChecksum(out.data() + tcp_offset, segment, initial)));
  return out;
}

UDPPacket::UDPPacket(const MACAddress& destination, const MACAddress& source,
                     const sockaddr_in& from, const sockaddr_in& to, const std::vector<u8>& payload)
    : eth_header(EthernetHeader::kIPv4),
      ip_header(u16(payload.size() + UDPHeader::kSize), UDPHeader::kProtocol, from, to),
      udp_header(from, to, u16(payload.size())), data(payload)
{
  eth_header.destination = destination;
  eth_header.source = source;
}

std::vector<u8> UDPPacket::Build() const
{
  std::vector<u8> out;
  out.reserve(42 + ipv4_options.size() + data.size());
  Append(&out, eth_header);
  const std::size_t ip_offset = out.size();
  Append(&out, ip_header);
  Append(&out, ipv4_options);
  const std::size_t udp_offset = out.size();
  Append(&out, udp_header);
  Append(&out, data);

  const u16 ip_length = u16(IPv4Header::kSize + ipv4_options.size());
  const u16 segment = u16(UDPHeader::kSize + data.size());
  WriteAt<u16>(&out, udp_offset + 4, htons(segment));
  FinishIPv4(&out, ip_offset, ip_length, u16(ip_length + segment));
  WriteAt<u16>(&out, udp_offset + 6, 0);
  const u32 initial = PseudoHeaderSum(ip_header.source_addr, ip_header.destination_addr,
                                      UDPHeader::kProtocol, segment);
  WriteAt<u16>(&out, udp_offset + 6,
               htons(ComputeNetworkChecksum(out.data() + udp_offset, segment, initial)));
  return out;
}

DHCPPacket::DHCPPacket() = default;

DHCPPacket::DHCPPacket(const std::vector<u8>& received)
{
  if (received.size() < sizeof(DHCPBody))
    return;
  std::memcpy(&body, received.data(), sizeof(DHCPBody));
  std::size_t offset = sizeof(DHCPBody);
  while (offset < received.size() - 1)
  {
    const u8 code = received[offset];
    if (code == 0x00)
    {
      ++offset;
      continue;
    }
    if (code == 0xFF)
      break;
    const std::size_t option_size = std::size_t{received[offset + 1]} + 2;
    if (offset + option_size > received.size())
      break;
    options.emplace_back(received.begin() + offset, received.begin() + offset + option_size);
    offset += option_size;
  }
}

void DHCPPacket::AddOption(u8 code, const std::vector<u8>& value)
{
  if (value.size() >= 256)
    return;
  std::vector<u8> option{code, static_cast<u8>(value.size())};
  Append(&option, value);
  options.push_back(std::move(option));
}

std::vector<u8> DHCPPacket::Build() const
{
  std::vector<u8> out;
  out.reserve(sizeof(DHCPBody));
  Append(&out, body);
  for (const std::vector<u8>& option : options)
    Append(&out, option);
  Append(&out, std::vector<u8>{0xFF, 0, 0, 0});
  return out;
}

std::optional<u16> PacketView::GetEtherType() const
{
  if (m_size < EthernetHeader::kSize)
    return std::nullopt;
  return ntohs(ReadAt<u16>(m_data, 12));
}

std::optional<ARPPacket> PacketView::GetARPPacket() const
{
  if (m_size < ARPPacket::kSize)
    return std::nullopt;
  return ReadAt<ARPPacket>(m_data, 0);
}

std::optional<u8> PacketView::GetIPProto() const
{
  if (m_size < EthernetHeader::kSize + IPv4Header::kSize)
    return std::nullopt;
  return m_data[23];
}

namespace
{
// The part TCP and UDP frames share: the Ethernet and IPv4 headers, the IPv4 options and the
// transport header behind them. Gives the transport header's offset, or none when the frame is
// too short for it or the IPv4 header length is impossible.
template <typename Packet, typename Transport>
std::optional<std::size_t> ReadIPv4Frame(const u8* data, std::size_t size, Packet* packet,
                                         Transport* transport)
{
  constexpr std::size_t kIP = EthernetHeader::kSize;
  if (size < kIP + IPv4Header::kSize + sizeof(Transport))
    return std::nullopt;
  packet->eth_header = ReadAt<EthernetHeader>(data, 0);
  packet->ip_header = ReadAt<IPv4Header>(data, kIP);
  const std::size_t ip_len = packet->ip_header.HeaderLength();
  if (ip_len < IPv4Header::kSize || size < kIP + ip_len + sizeof(Transport))
    return std::nullopt;
  packet->ipv4_options.assign(data + kIP + IPv4Header::kSize, data + kIP + ip_len);
  *transport = ReadAt<Transport>(data, kIP + ip_len);
  return kIP + ip_len;
}
} // namespace

std::optional<TCPPacket> PacketView::GetTCPPacket() const
{
  TCPPacket packet;
  const auto tcp_offset = ReadIPv4Frame(m_data, m_size, &packet, &packet.tcp_header);
  if (!tcp_offset)
    return std::nullopt;
  const std::size_t end = std::size_t{ntohs(packet.ip_header.total_len)} + EthernetHeader::kSize;
  const std::size_t tcp_len = packet.tcp_header.HeaderLength();
  if (m_size < end || end < *tcp_offset + tcp_len || tcp_len < TCPHeader::kSize)
    return std::nullopt;
  const u8* tcp = m_data + *tcp_offset;
  packet.tcp_options.assign(tcp + TCPHeader::kSize, tcp + tcp_len);
  packet.data.assign(tcp + tcp_len, m_data + end);
  return packet;
}

std::optional<UDPPacket> PacketView::GetUDPPacket() const
{
  UDPPacket packet;
  const auto udp_offset = ReadIPv4Frame(m_data, m_size, &packet, &packet.udp_header);
  if (!udp_offset)
    return std::nullopt;
  const std::size_t udp_len = ntohs(packet.udp_header.length);
  if (m_size < *udp_offset + udp_len || udp_len < UDPHeader::kSize)
    return std::nullopt;
  const u8* payload = m_data + *udp_offset + UDPHeader::kSize;
  packet.data.assign(payload, payload + udp_len - UDPHeader::kSize);
  return packet;
}
} // namespace Common
