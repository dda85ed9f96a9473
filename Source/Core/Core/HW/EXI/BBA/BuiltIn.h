#pragma once

// The broadband adapter's built-in network: the interface plays the guest's router, answers ARP
// and DHCP itself, relays DNS and carries the guest's TCP and UDP flows over host sockets.

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <SFML/Network/TcpListener.hpp>
#include <SFML/Network/TcpSocket.hpp>
#include <SFML/Network/UdpSocket.hpp>

#include "Common/CommonTypes.h"
#include "Common/Network/Network.h"
#include "Common/Network/SocketHeaders.h"
#include "Core/HW/EXI/EXI_DeviceEthernet.h"

namespace Common
{
struct ARPHeader;
struct TCPPacket;
struct UDPPacket;
} // namespace Common

namespace ExpansionInterface
{
// A TCP socket of the connection table, with the progress of its non-blocking connect.
class BbaTcpSocket : public sf::TcpSocket
{
public:
  enum class ConnectState
  {
    Idle,
    Connecting,
    Connected,
    Failed,
  };

  using sf::TcpSocket::getHandle;

  ConnectState state = ConnectState::Idle;
};

// A UDP socket of the connection table; port 1900 is bound to share the port and to hear the
// SSDP multicast group.
class BbaUdpSocket : public sf::UdpSocket
{
public:
  using sf::UdpSocket::getHandle;

  // `address` in network byte order.
  bool BindPort(u16 port, u32 address);

private:
  bool BindSsdp(u32 address);
};

// One transmitted segment the guest has not acknowledged yet.
struct TransmitBuffer
{
  bool used = false;
  u64 sent_at = 0;
  u32 sequence = 0;
  std::vector<u8> frame;
};

// One TCP connection or UDP flow of the guest. Addresses and ports in network byte order.
struct ConnectionEntry
{
  static constexpr u16 kTcp = 6;
  static constexpr u16 kUdp = 17;

  bool InUse() const { return remote_ip != 0; }

  u32 remote_ip = 0;
  u16 local_port = 0;
  u16 remote_port = 0;
  u16 kind = 0;
  u32 sequence = 0;
  u32 acknowledgement = 0;
  u16 window = 0;
  u64 created = 0;
  std::array<TransmitBuffer, 4> transmit{};
  bool ready = false;
  sockaddr_in from{};
  sockaddr_in to{};
  Common::MACAddress guest_mac{};
  Common::MACAddress remote_mac{};
  BbaUdpSocket udp_socket;
  BbaTcpSocket tcp_socket;
  u64 last_data = 0;
};

class BuiltInNetworkInterface final : public CEXIETHERNET::NetworkInterface
{
public:
  static constexpr std::size_t kQueueSize = 16;
  static constexpr std::size_t kConnections = 10;
  static constexpr u16 kUpnpPort = 1900;
  static constexpr std::array<u16, 2> kFixedUdpPorts{26502, 26512};

  BuiltInNetworkInterface(CEXIETHERNET* eth_ref, std::string dns_ip, std::string local_ip);
  ~BuiltInNetworkInterface() override;

  bool Activate() override;
  void Deactivate() override;
  bool IsActivated() override;
  bool SendFrame(const u8* frame, u32 size) override;
  bool RecvInit() override;
  void RecvStart() override;
  void RecvStop() override;

private:
  // Everything below runs with m_queue_lock held.
  bool HandleFrame(const u8* frame, u32 size);
  void AnswerArp(const Common::ARPHeader& request);
  void AnswerDhcp(const Common::UDPPacket& request);
  void QueueFrame(const std::vector<u8>& frame);
  bool QueueFull() const;
  Common::MACAddress MacForAddress(u32 ip);
  void ReadThreadHandler();
  // Takes the next queued frame, polls the sockets and accepts a UPnP client; the length of the
  // frame left in the adapter's receive buffer, 0 when none.
  u32 FillReceiveBuffer(u32 pending);
  void PlaceInReceiveBuffer(const std::vector<u8>& frame, u32* pending);

  // The connection table.
  ConnectionEntry* FindEntryForPort(u16 port);
  ConnectionEntry* FindTcpEntry(u16 local_port, u16 remote_port, u32 remote_ip);
  ConnectionEntry* FirstFreeEntry();
  void FreeEntry(ConnectionEntry& entry);
  void CloseAllConnections();
  std::vector<u8> BuildTcpFrame(const ConnectionEntry& entry, u16 flags,
                                const std::vector<u8>& options = {},
                                const std::vector<u8>& data = {}) const;
  void QueueTcp(ConnectionEntry& entry, u16 flags);
  void ForwardTcpSegment(const Common::TCPPacket& packet);
  void AcknowledgeTransmitted(ConnectionEntry& entry, u32 acknowledged);
  BbaTcpSocket::ConnectState PollConnectState(ConnectionEntry& entry);
  std::optional<std::vector<u8>> ReadFrameFromSocket(ConnectionEntry& entry);
  std::optional<std::vector<u8>> ReadTcpFrame(ConnectionEntry& entry);
  void PollConnections(u32* pending);
  void ForwardUdpDatagram(const Common::UDPPacket& packet);
  void OpenFixedUdpPort(u16 port);
  void AcceptUpnpClient();

  const std::string m_dns_ip;
  const std::string m_local_ip;
  bool m_active = false;
  u16 m_ip_frame_id = 0;
  u8 m_queue_read = 0;
  u8 m_queue_write = 0;
  std::array<std::vector<u8>, kQueueSize> m_queue;
  std::mutex m_queue_lock;
  u32 m_current_ip = 0;
  Common::MACAddress m_current_mac{};
  u32 m_router_ip = 0;
  Common::MACAddress m_router_mac{};
  std::map<u32, Common::MACAddress> m_arp_table;
  sf::TcpListener m_upnp_listener;
  std::array<ConnectionEntry, kConnections> m_connections;
  std::thread m_read_thread;
  std::atomic<bool> m_read_enabled{false};
  std::atomic<bool> m_read_shutdown{false};
};
} // namespace ExpansionInterface
