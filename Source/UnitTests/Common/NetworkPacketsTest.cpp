#include <arpa/inet.h>

#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/Network/NetworkPackets.h"
#include "TestSupport/PeerProcess.h"

namespace
{
// Parses frames given as hex with struct and checks every checksum with its own RFC 1071 sum.
constexpr const char* kChecker = R"PY(
import socket, struct, sys
def csum(b):
    if len(b) % 2: b += b'\0'
    s = sum(struct.unpack('>%dH' % (len(b) // 2), b))
    while s > 0xffff: s = (s >> 16) + (s & 0xffff)
    return ~s & 0xffff
for hexframe in sys.argv[1:]:
    f = bytes.fromhex(hexframe)
    dst, src, etype = f[:6], f[6:12], struct.unpack('>H', f[12:14])[0]
    ip = f[14:]; ihl = (ip[0] & 15) * 4
    tot, ttl, proto = struct.unpack('>H', ip[2:4])[0], ip[8], ip[9]
    saddr, daddr = socket.inet_ntoa(ip[12:16]), socket.inet_ntoa(ip[16:20])
    ipok = csum(ip[:ihl]) == 0
    seg = ip[ihl:tot]
    pseudo = ip[12:20] + struct.pack('>BBH', 0, proto, len(seg))
    sport, dport = struct.unpack('>HH', seg[:4])
    if proto == 6:
        off = (seg[12] >> 4) * 4; flags = seg[13]
        extra = 'tcp off=%d flags=%02x win=%04x seq=%d ack=%d' % (off, flags,
            struct.unpack('>H', seg[14:16])[0], *struct.unpack('>II', seg[4:12]))
        payload = seg[off:]
    else:
        extra = 'udp len=%d' % struct.unpack('>H', seg[4:6])[0]; payload = seg[8:]
    print('%04x %s>%s %s:%d>%s:%d ttl=%d ipsum=%s l4sum=%s %s %s' % (etype, src.hex(), dst.hex(),
        saddr, sport, daddr, dport, ttl, ipok, csum(pseudo + seg) == 0, extra, payload.hex()))
)PY";

sockaddr_in Address(const char* ip, u16 port)
{
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, ip, &address.sin_addr);
  return address;
}

std::string Hex(const std::vector<u8>& bytes)
{
  std::string text;
  for (u8 b : bytes)
    text += fmt::format("{:02x}", b);
  return text;
}

const Common::MACAddress kGuest{0x00, 0x09, 0xBF, 0x11, 0x22, 0x33};
const Common::MACAddress kRouter{0x00, 0x17, 0xAB, 0x44, 0x55, 0x66};
} // namespace

TEST(NetworkPacketsTest, BuiltFramesParseAndVerifyInPython)
{
  const sockaddr_in from = Address("192.168.1.2", 40000);
  const sockaddr_in to = Address("10.0.0.1", 80);
  Common::TCPPacket tcp(kRouter, kGuest, from, to, 1000, 2000, 0x0012);
  tcp.tcp_options = {0x02, 0x04, 0x05, 0xB4};
  tcp.data = {'G', 'E', 'T', ' ', '/'};
  Common::UDPPacket udp(kRouter, kGuest, Address("192.168.1.2", 68), Address("255.255.255.255", 67),
                        {1, 2, 3});
  Common::UDPPacket empty(kRouter, kGuest, from, to, {});

  TestPeer::ScratchDir dir;
  const std::string script = dir.File("check.py");
  {
    std::ofstream(script) << kChecker;
  }
  bool ok = false;
  const std::string out = TestPeer::Run(fmt::format("python3 {} {} {} {}", script, Hex(tcp.Build()),
                                                    Hex(udp.Build()), Hex(empty.Build())),
                                        &ok);
  ASSERT_TRUE(ok) << out;
  EXPECT_EQ(out, "0800 0009bf112233>0017ab445566 192.168.1.2:40000>10.0.0.1:80 ttl=64 ipsum=True "
                 "l4sum=True tcp off=24 flags=12 win=7c00 seq=1000 ack=2000 474554202f\n"
                 "0800 0009bf112233>0017ab445566 192.168.1.2:68>255.255.255.255:67 ttl=64 "
                 "ipsum=True l4sum=True udp len=11 010203\n"
                 "0800 0009bf112233>0017ab445566 192.168.1.2:40000>10.0.0.1:80 ttl=64 ipsum=True "
                 "l4sum=True udp len=8 \n");
}

TEST(NetworkPacketsTest, Checksums)
{
  const u8 odd[] = {0x01, 0x02, 0x03};
  EXPECT_EQ(Common::ComputeNetworkChecksum(odd, 3), u16(~(0x0102 + 0x0300)));

  const Common::IPv4Header ip(100, 17, Address("1.2.3.4", 1), Address("5.6.7.8", 2));
  EXPECT_EQ(Common::ComputeNetworkChecksum(&ip, 20), 0);

  // The capture logger's TCP header: its checksum covers pseudo-header, header and payload.
  const u8 payload[] = {9, 8, 7, 6, 5};
  const sockaddr_in a = Address("172.16.0.1", 1234), b = Address("172.16.0.9", 4321);
  const Common::TCPHeader header(a, b, 77, payload, sizeof(payload));
  std::vector<u8> segment(reinterpret_cast<const u8*>(&header),
                          reinterpret_cast<const u8*>(&header) + 20);
  segment.insert(segment.end(), payload, payload + sizeof(payload));
  const u32 pseudo = 0xAC10 + 0x0001 + 0xAC10 + 0x0009 + 6 + 25;
  EXPECT_EQ(Common::ComputeNetworkChecksum(segment.data(), u16(segment.size()), pseudo), 0);
  EXPECT_EQ(header.properties, htons(0x5000));
}

TEST(NetworkPacketsTest, ViewsOfReceivedFrames)
{
  const sockaddr_in from = Address("192.168.1.2", 40000);
  const sockaddr_in to = Address("10.0.0.1", 80);
  Common::TCPPacket tcp(kRouter, kGuest, from, to, 5, 6, 0x0018);
  tcp.data = {1, 2, 3, 4};
  std::vector<u8> frame = tcp.Build();
  frame.resize(frame.size() + 6, 0xEE); // Ethernet padding after the IPv4 total length

  const Common::PacketView view(frame.data(), frame.size());
  EXPECT_EQ(view.GetEtherType(), 0x0800);
  EXPECT_EQ(view.GetIPProto(), 6);
  const auto parsed = view.GetTCPPacket();
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->data, tcp.data);
  EXPECT_EQ(parsed->Build(), tcp.Build());

  std::vector<u8> short_total = tcp.Build();
  short_total[16] = 0;
  short_total[17] = 30; // smaller than its headers
  EXPECT_FALSE(Common::PacketView(short_total.data(), short_total.size()).GetTCPPacket());
  EXPECT_FALSE(Common::PacketView(frame.data(), 53).GetTCPPacket());
  EXPECT_FALSE(Common::PacketView(frame.data(), 13).GetEtherType());

  Common::UDPPacket udp(kRouter, kGuest, from, to, {});
  std::vector<u8> udp_frame = udp.Build();
  const auto empty = Common::PacketView(udp_frame.data(), udp_frame.size()).GetUDPPacket();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->data.empty());
  udp_frame[38] = 0;
  udp_frame[39] = 7;
  EXPECT_FALSE(Common::PacketView(udp_frame.data(), udp_frame.size()).GetUDPPacket());

  const Common::ARPHeader arp(inet_addr("1.1.1.1"), kGuest, inet_addr("2.2.2.2"), kRouter);
  Common::ARPPacket arp_packet(kRouter, kGuest);
  arp_packet.arp_header = arp;
  const std::vector<u8> arp_frame = arp_packet.Build();
  ASSERT_EQ(arp_frame.size(), 42u);
  EXPECT_EQ(arp_frame[12], 0x08);
  EXPECT_EQ(arp_frame[13], 0x06);
  EXPECT_EQ(arp_frame[21], 2); // reply
  EXPECT_FALSE(Common::PacketView(arp_frame.data(), 41).GetARPPacket());
}

TEST(NetworkPacketsTest, DhcpOptions)
{
  const Common::DHCPPacket fresh;
  const std::vector<u8> built = fresh.Build();
  ASSERT_EQ(built.size(), 244u);
  EXPECT_EQ(std::vector<u8>(built.end() - 8, built.end()),
            (std::vector<u8>{0x63, 0x82, 0x53, 0x63, 0xFF, 0, 0, 0}));

  Common::DHCPPacket offer;
  offer.body =
      Common::DHCPBody(0x12345678, kGuest, inet_addr("192.168.1.2"), inet_addr("192.168.1.1"));
  offer.AddOption(53, {2});
  offer.AddOption(1, {255, 255, 255, 0});
  offer.AddOption(12, std::vector<u8>(256, 'x')); // too long: ignored
  std::vector<u8> received = offer.Build();
  const Common::DHCPPacket parsed(received);
  ASSERT_EQ(parsed.options.size(), 2u);
  EXPECT_EQ(parsed.options[1], (std::vector<u8>{1, 4, 255, 255, 255, 0}));
  EXPECT_EQ(parsed.body.transaction_id, 0x12345678u);

  // An option running past the end is dropped with what follows; padding gives no options.
  std::vector<u8> cut(received.begin(), received.begin() + 240 + 3 + 3);
  EXPECT_EQ(Common::DHCPPacket(cut).options.size(), 1u);
  std::vector<u8> padding(received.begin(), received.begin() + 240);
  padding.resize(260, 0);
  EXPECT_TRUE(Common::DHCPPacket(padding).options.empty());
  EXPECT_TRUE(Common::DHCPPacket(std::vector<u8>(239, 1)).options.empty());
}
