#pragma once

#include <optional>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/Network/Network.h"
#include "Common/Network/SocketHeaders.h"

// Ethernet, ARP, IPv4, TCP, UDP and DHCP wire structures for the emulated network devices.
// Multi-byte fields hold big-endian (network order) values, so a header is a byte image of
// the wire.
namespace Common
{
u16 ComputeNetworkChecksum(const void* data, u16 length, u32 initial_value = 0);

#pragma pack(push, 1)
struct EthernetHeader
{
  static constexpr u16 kSize = 14;
  static constexpr u16 kIPv4 = 0x0800;
  static constexpr u16 kARP = 0x0806;

  EthernetHeader() = default;
  explicit EthernetHeader(u16 ether_type);

  MACAddress destination{};
  MACAddress source{};
  u16 ether_type = 0;
};
static_assert(sizeof(EthernetHeader) == 14);

struct ARPHeader
{
  ARPHeader() = default;
  ARPHeader(u32 sender_ip, const MACAddress& sender_mac, u32 target_ip,
            const MACAddress& target_mac);

  u16 hardware_type = 0;
  u16 protocol_type = 0;
  u8 hardware_size = 0;
  u8 protocol_size = 0;
  u16 opcode = 0;
  MACAddress sender_address{};
  u32 sender_ip = 0;
  MACAddress target_address{};
  u32 target_ip = 0;
};
static_assert(sizeof(ARPHeader) == 28);

struct IPv4Header
{
  static constexpr u16 kSize = 20;

  IPv4Header() = default;
  IPv4Header(u16 payload_size, u8 protocol, const sockaddr_in& from, const sockaddr_in& to);
  u16 HeaderLength() const { return static_cast<u16>((version_ihl & 0x0F) * 4); }

  u8 version_ihl = 0;
  u8 dscp_ecn = 0;
  u16 total_len = 0;
  u16 id = 0;
  u16 flags_fragment_offset = 0;
  u8 ttl = 0;
  u8 protocol = 0;
  u16 header_checksum = 0;
  u32 source_addr = 0;
  u32 destination_addr = 0;
};
static_assert(sizeof(IPv4Header) == 20);

struct TCPHeader
{
  static constexpr u16 kSize = 20;
  static constexpr u8 kProtocol = 6;

  TCPHeader() = default;
  TCPHeader(const sockaddr_in& from, const sockaddr_in& to, u32 seq, const u8* data, u16 length);
  u16 HeaderLength() const;

  u16 source_port = 0;
  u16 destination_port = 0;
  u32 sequence_number = 0;
  u32 acknowledgement_number = 0;
  u16 properties = 0;
  u16 window_size = 0;
  u16 checksum = 0;
  u16 urgent_pointer = 0;
};
static_assert(sizeof(TCPHeader) == 20);

struct UDPHeader
{
  static constexpr u16 kSize = 8;
  static constexpr u8 kProtocol = 17;

  UDPHeader() = default;
  UDPHeader(const sockaddr_in& from, const sockaddr_in& to, u16 data_length);

  u16 source_port = 0;
  u16 destination_port = 0;
  u16 length = 0;
  u16 checksum = 0;
};
static_assert(sizeof(UDPHeader) == 8);

struct DHCPBody
{
  DHCPBody() = default;
  DHCPBody(u32 transaction, const MACAddress& client_address, u32 new_ip, u32 server_ip);

  u8 message_type = 0;
  u8 hardware_type = 0;
  u8 hardware_addr = 0;
  u8 hops = 0;
  u32 transaction_id = 0;
  u16 seconds = 0;
  u16 flags = 0;
  u32 client_ip = 0;
  u32 your_ip = 0;
  u32 server_ip = 0;
  u32 relay_ip = 0;
  u8 client_mac[16]{};
  u8 server_name[64]{};
  u8 boot_file[128]{};
  u8 magic_cookie[4] = {0x63, 0x82, 0x53, 0x63};
};
static_assert(sizeof(DHCPBody) == 240);

struct ARPPacket
{
  static constexpr u16 kSize = 42;

  ARPPacket() = default;
  ARPPacket(const MACAddress& destination, const MACAddress& source);
  std::vector<u8> Build() const;

  EthernetHeader eth_header;
  ARPHeader arp_header;
};
static_assert(sizeof(ARPPacket) == 42);
#pragma pack(pop)

struct TCPPacket
{
  TCPPacket() = default;
  TCPPacket(const MACAddress& destination, const MACAddress& source, const sockaddr_in& from,
            const sockaddr_in& to, u32 seq, u32 ack, u16 flags);
  std::vector<u8> Build() const;

  EthernetHeader eth_header;
  IPv4Header ip_header;
  TCPHeader tcp_header;
  std::vector<u8> ipv4_options;
  std::vector<u8> tcp_options;
  std::vector<u8> data;
};

struct UDPPacket
{
  UDPPacket() = default;
  UDPPacket(const MACAddress& destination, const MACAddress& source, const sockaddr_in& from,
            const sockaddr_in& to, const std::vector<u8>& payload);
  std::vector<u8> Build() const;

  EthernetHeader eth_header;
  IPv4Header ip_header;
  UDPHeader udp_header;
  std::vector<u8> ipv4_options;
  std::vector<u8> data;
};

struct DHCPPacket
{
  DHCPPacket();
  explicit DHCPPacket(const std::vector<u8>& received);
  void AddOption(u8 code, const std::vector<u8>& value);
  std::vector<u8> Build() const;

  DHCPBody body;
  std::vector<std::vector<u8>> options;
};

// Borrows a received frame and picks packets out of it; none when it is too short or
// inconsistent.
class PacketView
{
public:
  PacketView(const u8* data, std::size_t size) : m_data(data), m_size(size) {}

  std::optional<u16> GetEtherType() const;
  std::optional<ARPPacket> GetARPPacket() const;
  std::optional<u8> GetIPProto() const;
  std::optional<TCPPacket> GetTCPPacket() const;
  std::optional<UDPPacket> GetUDPPacket() const;

private:
  const u8* m_data;
  std::size_t m_size;
};
} // namespace Common
