// The built-in network's connection table: the guest's TCP connections terminated here and
// carried over host sockets, its UDP flows relayed, and UPnP clients brought in from outside.

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <SFML/Network/IpAddress.hpp>

#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Network/NetworkPackets.h"
#include "Common/Network/SocketHeaders.h"
#include "Common/Thread/Timer.h"
#include "Core/HW/EXI/BBA/BuiltIn.h"

namespace ExpansionInterface
{
namespace
{
enum TcpFlag : u16
{
  FIN = 0x01,
  SYN = 0x02,
  RST = 0x04,
  PSH = 0x08,
  ACK = 0x10,
};

// The SYN sent to the guest carries this number, and the first data byte carries the next.
constexpr u32 kInitialSequence = 0x01000000;
// With four transmit buffers, a connection has at most 4 * 440 = 1760 bytes unacknowledged by the
// guest.
constexpr std::size_t kTcpReadSize = 440;
constexpr std::size_t kUdpReadSize = 1500;
constexpr u64 kRetransmitMs = 1000;
constexpr u64 kSlowWindowIntervalMs = 100;
constexpr u16 kSlowWindow = 2000;
constexpr u64 kPeerCloseGraceMs = 3000;
constexpr u16 kDnsPort = 53;
constexpr u16 kSsdpPort = 1900;
constexpr u16 kSsdpReflectLength = 150;
constexpr u32 kSsdpGroup = 0xEFFFFFFA; // 239.255.255.250
// TCP options must fill whole 32-bit words, because the header states its length in words. These
// lists of 8 and 12 bytes do.
const std::vector<u8> kSynAckOptions{0x02, 0x04, 0x05, 0xB4, 0x01, 0x01, 0x01, 0x01};
const std::vector<u8> kUpnpSynOptions{0x02, 0x04, 0x05, 0xB4, 0x01, 0x03,
                                      0x03, 0x08, 0x01, 0x01, 0x04, 0x02};

u64 NowMs()
{
  return Common::Timer::NowMs();
}

// Both arguments must already be in network byte order; they are stored as they stand.
sockaddr_in Endpoint(u32 address, u16 port)
{
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_addr.s_addr = address;
  endpoint.sin_port = port;
  return endpoint;
}

// sf::IpAddress takes its integer in host order, while the connection table keeps network order.
sf::IpAddress SfAddress(u32 network_order)
{
  return sf::IpAddress(ntohl(network_order));
}

const char* LastError()
{
  return Common::GetLastNetworkErrorText();
}
} // namespace

// The port is in host order although the address is in network order. Port 1900 needs options set
// between creating and binding the socket, which sf::UdpSocket::bind does in one step.
bool BbaUdpSocket::BindPort(u16 port, u32 address)
{
  if (port == kSsdpPort)
    return BindSsdp(address);
  return bind(port, SfAddress(address)) == sf::Socket::Done;
}

bool BbaUdpSocket::BindSsdp(u32 address)
{
  // create() at the end takes the new handle only while the object holds none, so an earlier
  // socket is closed first.
  unbind();
  const Common::HostSocket fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd == Common::kInvalidHostSocket)
  {
    ERROR_LOG_FMT(SP1, "bind with SSDP port failed: {}", LastError());
    return false;
  }
  // Address reuse has to be set before the bind to have an effect on it. A failure of this option
  // or of the loopback one is logged, and the bind is still tried.
  const int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof(on)) != 0)
    ERROR_LOG_FMT(SP1, "setsockopt failed to reuse SSDP address: {}", LastError());
  const u8 loop = 1;
  if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, reinterpret_cast<const char*>(&loop),
                 sizeof(loop)) != 0)
    ERROR_LOG_FMT(SP1, "setsockopt failed to set SSDP loopback: {}", LastError());

  sockaddr_in any = Endpoint(htonl(INADDR_ANY), htons(kSsdpPort));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0)
  {
    WARN_LOG_FMT(SP1, "bind with SSDP port and INADDR_ANY failed: {}", LastError());
    sockaddr_in own = Endpoint(address, htons(kSsdpPort));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof(own)) != 0)
    {
      ERROR_LOG_FMT(SP1, "bind with SSDP port failed: {}", LastError());
      Common::CloseHostSocket(fd);
      return false;
    }
  }
  INFO_LOG_FMT(SP1, "SSDP bind successful");

  // From here a failure gives the socket up, since it would lack the outgoing interface or the
  // group membership. No object owns the handle yet, so the early returns close it themselves.
  in_addr interface_address{};
  interface_address.s_addr = address;
  if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&interface_address),
                 sizeof(interface_address)) != 0)
  {
    ERROR_LOG_FMT(SP1, "setsockopt failed to bind to the network interface: {}", LastError());
    Common::CloseHostSocket(fd);
    return false;
  }
  ip_mreq membership{};
  membership.imr_multiaddr.s_addr = htonl(kSsdpGroup);
  membership.imr_interface.s_addr = address;
  if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&membership),
                 sizeof(membership)) != 0)
  {
    ERROR_LOG_FMT(SP1, "setsockopt failed to subscribe to SSDP multicast group: {}", LastError());
    Common::CloseHostSocket(fd);
    return false;
  }
  INFO_LOG_FMT(SP1, "SSDP multicast membership successful");
  // The socket object takes the handle and sets its blocking mode on it.
  create(fd);
  return true;
}

// Returns the entry in use for the port, else a free one, else null when the table is full;
// callers tell the first two apart with InUse. The port is in network order, and port 0 goes
// straight to a free entry.
ConnectionEntry* BuiltInNetworkInterface::FindEntryForPort(u16 port)
{
  if (port != 0)
  {
    for (ConnectionEntry& entry : m_connections)
    {
      if (entry.InUse() && entry.local_port == port)
        return &entry;
    }
  }
  return FirstFreeEntry();
}

ConnectionEntry* BuiltInNetworkInterface::FirstFreeEntry()
{
  for (ConnectionEntry& entry : m_connections)
  {
    if (!entry.InUse())
      return &entry;
  }
  return nullptr;
}

// Freed entries keep their ports, but their remote_ip is 0, so they cannot match a segment sent to
// a real address.
ConnectionEntry* BuiltInNetworkInterface::FindTcpEntry(u16 local_port, u16 remote_port,
                                                       u32 remote_ip)
{
  for (ConnectionEntry& entry : m_connections)
  {
    if (entry.local_port == local_port && entry.remote_port == remote_port &&
        entry.remote_ip == remote_ip)
    {
      return &entry;
    }
  }
  return nullptr;
}

// A remote_ip of 0 is what marks an entry free. The sockets are left open, so the caller closes
// them, and the other fields stay readable until the entry is taken again.
void BuiltInNetworkInterface::FreeEntry(ConnectionEntry& entry)
{
  entry.remote_ip = 0;
  entry.tcp_socket.state = BbaTcpSocket::ConnectState::Idle;
}

void BuiltInNetworkInterface::CloseAllConnections()
{
  for (ConnectionEntry& entry : m_connections)
  {
    if (!entry.InUse())
      continue;
    if (entry.kind == ConnectionEntry::kTcp)
      entry.tcp_socket.disconnect();
    else
      entry.udp_socket.unbind();
    FreeEntry(entry);
  }
}

// Uses the entry's current numbers without advancing them, so callers add what the segment
// consumes. The frame travels towards the guest: `from` is the remote side and `to` is the guest.
std::vector<u8> BuiltInNetworkInterface::BuildTcpFrame(const ConnectionEntry& entry, u16 flags,
                                                       const std::vector<u8>& options,
                                                       const std::vector<u8>& data) const
{
  Common::TCPPacket packet(entry.guest_mac, entry.remote_mac, entry.from, entry.to, entry.sequence,
                           entry.acknowledgement, flags);
  packet.tcp_options = options;
  packet.data = data;
  return packet.Build();
}

void BuiltInNetworkInterface::QueueTcp(ConnectionEntry& entry, u16 flags)
{
  // Stored segments are released when the connection ends, so that PollConnections does not resend
  // them after the closing segment.
  if (flags & (FIN | RST))
  {
    for (TransmitBuffer& buffer : entry.transmit)
      buffer.used = false;
  }
  QueueFrame(BuildTcpFrame(entry, flags));
}

void BuiltInNetworkInterface::ForwardTcpSegment(const Common::TCPPacket& packet)
{
  const Common::TCPHeader& tcp = packet.tcp_header;
  // The table is keyed from the guest's side: the guest's source port is the entry's local port.
  ConnectionEntry* entry =
      FindTcpEntry(tcp.source_port, tcp.destination_port, packet.ip_header.destination_addr);
  const u16 flags = ntohs(tcp.properties) & 0x0FFF;
  const u32 guest_sequence = ntohl(tcp.sequence_number);

  if (flags & (FIN | RST))
  {
    if (!entry)
      return;
    // The extra one stands for the FIN, which takes a sequence number after the data: 10 bytes and
    // a FIN add 11.
    entry->acknowledgement += static_cast<u32>(packet.data.size()) + 1;
    QueueTcp(*entry, FIN | RST | ACK);
    FreeEntry(*entry);
    // The last data still reaches the peer, because FreeEntry leaves the socket open until the
    // disconnect below.
    if (!packet.data.empty())
    {
      std::size_t sent = 0;
      entry->tcp_socket.send(packet.data.data(), packet.data.size(), sent);
    }
    entry->tcp_socket.disconnect();
    return;
  }

  if (flags == (SYN | ACK))
  {
    // The guest answers the SYN of an accepted UPnP client.
    if (!entry)
      return;
    // A SYN takes one sequence number. This counts the one AcceptUpnpClient queued, and the next
    // line counts the guest's own.
    entry->sequence += 1;
    entry->acknowledgement = guest_sequence + 1;
    entry->ready = true;
    // The accepted socket is connected: from now on the client's data is read for the guest.
    entry->tcp_socket.state = BbaTcpSocket::ConnectState::Connected;
    QueueTcp(*entry, ACK);
    return;
  }

  if (flags & SYN)
  {
    // A repeated SYN must not start a second connect. The guest's answer comes from
    // PollConnectState once the host connection stands.
    if (entry)
      return;
    entry = FirstFreeEntry();
    if (!entry)
      return;
    entry->created = NowMs();
    entry->local_port = tcp.source_port;
    entry->remote_port = tcp.destination_port;
    entry->acknowledgement = guest_sequence + 1;
    entry->sequence = kInitialSequence;
    entry->window = ntohs(tcp.window_size);
    entry->kind = ConnectionEntry::kTcp;
    for (TransmitBuffer& buffer : entry->transmit)
      buffer.used = false;
    entry->from = Endpoint(packet.ip_header.destination_addr, tcp.destination_port);
    entry->to = Endpoint(packet.ip_header.source_addr, tcp.source_port);
    entry->guest_mac = m_current_mac;
    entry->remote_mac = MacForAddress(packet.ip_header.destination_addr);
    // Non-blocking before the connect, so the call returns at once instead of holding m_queue_lock
    // through the handshake. The outcome is picked up later by PollConnectState, and `ready` stays
    // false until the guest has acknowledged the SYN|ACK.
    entry->tcp_socket.setBlocking(false);
    entry->ready = false;
    entry->last_data = 0;
    // Setting remote_ip is what makes the entry count as in use.
    entry->remote_ip = packet.ip_header.destination_addr;
    entry->tcp_socket.state = BbaTcpSocket::ConnectState::Connecting;
    entry->tcp_socket.connect(SfAddress(entry->remote_ip), ntohs(entry->remote_port),
                              sf::Time::Zero);
    return;
  }

  if (!entry)
    return;
  // The length comes from the IP header, so padding at the end of a short frame is not taken for
  // data: a total of 40 with two 20-byte headers gives 0.
  const int payload =
      int{ntohs(packet.ip_header.total_len)} - packet.ip_header.HeaderLength() - tcp.HeaderLength();
  if (payload > 0)
  {
    // A repeated segment starts below the expected number and is not sent on twice: sequence 900
    // against 1000 gives -100. The signed difference keeps this working when the numbers wrap past
    // 2^32.
    const s32 ahead = static_cast<s32>(guest_sequence - entry->acknowledgement);
    if (ahead >= 0 && packet.data.size() >= static_cast<std::size_t>(payload))
    {
      std::size_t sent = 0;
      if (entry->tcp_socket.send(packet.data.data(), payload, sent) != sf::Socket::Done)
      {
        WARN_LOG_FMT(SP1, "BBA socket took {} of the guest's {} bytes", sent, payload);
      }
      entry->acknowledgement += static_cast<u32>(payload);
    }
    // A repeat is acknowledged too, because the guest keeps resending until it sees an
    // acknowledgement.
    QueueTcp(*entry, ACK);
  }
  entry->window = ntohs(tcp.window_size);
  if (flags & ACK)
    AcknowledgeTransmitted(*entry, ntohl(tcp.acknowledgement_number));
}

// Releases stored segments the guest has fully received and trims one received in part. For 440
// bytes stored at sequence 1000, 1440 releases the buffer, while 1100 cuts 100 bytes and leaves
// 340 at sequence 1100. An acknowledgement of 1000 changes nothing.
void BuiltInNetworkInterface::AcknowledgeTransmitted(ConnectionEntry& entry, u32 acknowledged)
{
  for (TransmitBuffer& buffer : entry.transmit)
  {
    if (!buffer.used || buffer.sequence >= acknowledged)
      continue;
    std::optional<Common::TCPPacket> sent =
        Common::PacketView(buffer.frame.data(), buffer.frame.size()).GetTCPPacket();
    if (!sent)
      continue;
    if (buffer.sequence + sent->data.size() <= acknowledged)
    {
      buffer.used = false;
      // Slot 0 holds the SYN|ACK while the connection is not ready, so its release completes the
      // handshake and lets ReadTcpFrame read the socket.
      if (!entry.ready && !entry.transmit[0].used)
        entry.ready = true;
      continue;
    }
    const u16 cut = static_cast<u16>(acknowledged - buffer.sequence);
    if (cut == 0)
      continue;
    sent->data.erase(sent->data.begin(),
                     sent->data.begin() + std::min<std::size_t>(cut, sent->data.size()));
    // The stored number and the one in the rebuilt header must move together, so that a resend
    // starts at the first byte the guest lacks.
    buffer.sequence += cut;
    sent->tcp_header.sequence_number = htonl(buffer.sequence);
    buffer.frame = sent->Build();
  }
}

BbaTcpSocket::ConnectState BuiltInNetworkInterface::PollConnectState(ConnectionEntry& entry)
{
  using State = BbaTcpSocket::ConnectState;
  BbaTcpSocket& socket = entry.tcp_socket;
  if (socket.state != State::Connecting)
    return socket.state;

  // A timeout of 0 keeps the read thread from waiting with m_queue_lock held. If the poll fails or
  // finds nothing, the state stays Connecting and the next pass asks again.
  pollfd query{socket.getHandle(), POLLOUT, 0};
  const int ready = Common::PollHostSockets(&query, 1, 0);
  if (ready < 0)
  {
    ERROR_LOG_FMT(SP1, "Failed to get BBA socket connection state: {}", LastError());
    return socket.state;
  }
  if (ready == 0)
    return socket.state;

  // A ready socket means the connect has ended, not that it succeeded. SO_ERROR gives the outcome,
  // and getpeername confirms that there is a peer.
  int error = 0;
  socklen_t error_length = sizeof(error);
  sockaddr_in peer{};
  socklen_t peer_length = sizeof(peer);
  if (getsockopt(socket.getHandle(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                 &error_length) != 0)
  {
    ERROR_LOG_FMT(SP1, "Failed to get BBA socket error state: {}", LastError());
    socket.state = State::Failed;
  }
  else if (error != 0)
  {
    ERROR_LOG_FMT(SP1, "BBA connect failed (err={}): {}", error,
                  Common::GetNetworkErrorText(error));
    socket.state = State::Failed;
  }
  else if (getpeername(socket.getHandle(), reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0)
  {
    ERROR_LOG_FMT(SP1, "BBA connect failed to get peername: {}", LastError());
    socket.state = State::Failed;
  }
  else
  {
    socket.state = State::Connected;
    INFO_LOG_FMT(SP1, "BBA connect succeeded");
    // Built before the sequence moves on, so it carries 0x01000000 and leaves 0x01000001 for the
    // first data byte. It goes into slot 0, where AcknowledgeTransmitted expects it, and
    // PollConnections does the sending, including resends while it is unacknowledged.
    std::vector<u8> syn_ack = BuildTcpFrame(entry, SYN | ACK, kSynAckOptions);
    entry.sequence += 1;
    TransmitBuffer& first = entry.transmit[0];
    first.frame = std::move(syn_ack);
    first.sequence = entry.sequence - 1;
    // Due for sending by the retransmission rule about 100 ms from now.
    first.sent_at = NowMs() - (kRetransmitMs - 100);
    first.used = true;
  }
  return socket.state;
}

std::optional<std::vector<u8>> BuiltInNetworkInterface::ReadTcpFrame(ConnectionEntry& entry)
{
  using State = BbaTcpSocket::ConnectState;
  switch (PollConnectState(entry))
  {
  // Idle here is an accepted UPnP client whose SYN the guest has not answered yet.
  case State::Idle:
  case State::Connecting:
    return std::nullopt;
  case State::Failed:
    // The reset tells the guest that its connect failed, so it need not wait for a timeout.
    QueueTcp(entry, RST | ACK);
    FreeEntry(entry);
    entry.tcp_socket.disconnect();
    return std::nullopt;
  case State::Connected:
    break;
  }

  const auto free_buffer = std::find_if(entry.transmit.begin(), entry.transmit.end(),
                                        [](const TransmitBuffer& buffer) { return !buffer.used; });
  const u64 now = NowMs();
  // Nothing is read without a free buffer, before the handshake is done, or too soon for a small
  // window: with a window of 1500 and data sent 40 ms ago the read waits, and at 101 ms it goes
  // ahead. Unread data stays in the host socket, whose own flow control slows the peer.
  if (free_buffer == entry.transmit.end() || !entry.ready ||
      (now - entry.last_data <= kSlowWindowIntervalMs && entry.window <= kSlowWindow))
  {
    return std::nullopt;
  }

  std::vector<u8> data(kTcpReadSize);
  std::size_t received = 0;
  const sf::Socket::Status status = entry.tcp_socket.receive(data.data(), data.size(), received);
  if (received > 0)
  {
    data.resize(received);
    std::vector<u8> frame = BuildTcpFrame(entry, PSH | ACK, {}, data);
    // A copy is kept for resending under the number the frame carries, which is why the sequence
    // advances afterwards.
    free_buffer->frame = frame;
    free_buffer->sequence = entry.sequence;
    free_buffer->sent_at = now;
    free_buffer->used = true;
    entry.sequence += static_cast<u32>(received);
    entry.last_data = now;
    return frame;
  }
  // A closed or failed socket ends the guest's connection once the entry is more than 3 seconds
  // old. Until then the entry stays, and later passes try the socket again.
  if (now - entry.created > kPeerCloseGraceMs &&
      (status == sf::Socket::Disconnected || status == sf::Socket::Error))
  {
    std::vector<u8> frame = BuildTcpFrame(entry, FIN | RST | ACK);
    FreeEntry(entry);
    entry.tcp_socket.disconnect();
    return frame;
  }
  return std::nullopt;
}

std::optional<std::vector<u8>> BuiltInNetworkInterface::ReadFrameFromSocket(ConnectionEntry& entry)
{
  if (entry.kind == ConnectionEntry::kTcp)
    return ReadTcpFrame(entry);
  if (entry.kind != ConnectionEntry::kUdp)
    return std::nullopt;

  std::vector<u8> data(kUdpReadSize);
  std::size_t received = 0;
  sf::IpAddress sender;
  unsigned short port = 0;
  if (entry.udp_socket.receive(data.data(), data.size(), received, sender, port) !=
      sf::Socket::Done)
  {
    return std::nullopt;
  }
  data.resize(received);
  const u32 sender_ip = htonl(sender.toInteger());
  // One entry serves a guest port whatever the destination, so the sender is taken from the
  // datagram itself and the guest sees who really wrote.
  entry.from = Endpoint(sender_ip, htons(port));
  entry.remote_mac = MacForAddress(sender_ip);
  return Common::UDPPacket(entry.guest_mac, entry.remote_mac, entry.from, entry.to, data).Build();
}

void BuiltInNetworkInterface::PollConnections(u32* pending)
{
  for (ConnectionEntry& entry : m_connections)
  {
    if (!entry.InUse())
      continue;
    if (entry.kind == ConnectionEntry::kTcp)
    {
      const u64 now = NowMs();
      for (TransmitBuffer& buffer : entry.transmit)
      {
        // Tested before sent_at is renewed, so a segment that finds no room stays due and is tried
        // again in a later pass.
        if (QueueFull())
          break;
        if (buffer.used && now - buffer.sent_at > kRetransmitMs)
        {
          buffer.sent_at = now;
          QueueFrame(buffer.frame);
        }
      }
    }

    // The receive buffer has room for one frame: the first one read goes there and later ones go
    // to the queue.
    if (*pending == 0)
    {
      if (const std::optional<std::vector<u8>> frame = ReadFrameFromSocket(entry))
        PlaceInReceiveBuffer(*frame, pending);
      continue;
    }
    // Stops before reading, because a datagram taken from its socket with no slot left would be
    // lost in QueueFrame.
    if (QueueFull())
    {
      WARN_LOG_FMT(SP1, "BBA queue might overrun, can't poll more data");
      return;
    }
    if (const std::optional<std::vector<u8>> frame = ReadFrameFromSocket(entry))
      QueueFrame(*frame);
  }
}

void BuiltInNetworkInterface::ForwardUdpDatagram(const Common::UDPPacket& packet)
{
  const Common::UDPHeader& udp = packet.udp_header;
  // The router stands in for a zero destination, since an entry whose remote_ip is 0 would count
  // as free.
  const u32 destination =
      packet.ip_header.destination_addr != 0 ? packet.ip_header.destination_addr : m_router_ip;
  // Flows are found by the guest's port alone, so datagrams to several destinations share one
  // socket.
  ConnectionEntry* entry = FindEntryForPort(udp.source_port);
  if (!entry)
    return;

  if (!entry->InUse())
  {
    entry->remote_ip = destination;
    entry->local_port = udp.source_port;
    entry->remote_port = udp.destination_port;
    entry->kind = ConnectionEntry::kUdp;
    entry->guest_mac = m_current_mac;
    entry->remote_mac = m_router_mac;
    entry->from = Endpoint(destination, udp.destination_port);
    entry->to = Endpoint(packet.ip_header.source_addr, udp.source_port);
    entry->udp_socket.setBlocking(false);
    const u16 port = ntohs(udp.source_port);
    if (!entry->udp_socket.BindPort(port, m_current_ip))
    {
      PanicAlertFmtT(
          MASTER,
          "Port {0} is already in use. This might stop the game's LAN mode from working properly.",
          port);
      // Another port still lets the guest send and get replies to that port, but traffic addressed
      // to the port it asked for does not arrive here.
      if (entry->udp_socket.bind(sf::Socket::AnyPort, SfAddress(m_current_ip)) != sf::Socket::Done)
      {
        ERROR_LOG_FMT(SP1, "Couldn't open UDP socket");
        FreeEntry(*entry);
        return;
      }
      // The fallback socket has not joined the SSDP group. A datagram to port 1900 whose UDP
      // length exceeds 150, header included, is therefore handed back to the guest with source and
      // destination addresses exchanged.
      if (ntohs(udp.destination_port) == kSsdpPort && ntohs(udp.length) > kSsdpReflectLength)
      {
        Common::UDPPacket reflected = packet;
        std::swap(reflected.eth_header.source, reflected.eth_header.destination);
        reflected.ip_header.destination_addr = packet.ip_header.source_addr;
        reflected.ip_header.source_addr = destination;
        QueueFrame(reflected.Build());
      }
    }
  }

  // AnswerDhcp names the router as DNS server, so queries sent to port 53 go to the configured
  // server instead, whatever address they carry.
  const u32 target = ntohs(udp.destination_port) == kDnsPort
                         ? htonl(sf::IpAddress(m_dns_ip).toInteger())
                         : packet.ip_header.destination_addr;
  entry->udp_socket.send(packet.data.data(), packet.data.size(), SfAddress(target),
                         ntohs(udp.destination_port));
}

void BuiltInNetworkInterface::OpenFixedUdpPort(u16 port)
{
  // The constant is in host order and the table in network order, hence htons. An entry already in
  // use for the port is left alone.
  ConnectionEntry* entry = FindEntryForPort(htons(port));
  if (!entry || entry->InUse())
    return;
  // No peer is known yet; the router's address serves to mark the entry as in use.
  // ReadFrameFromSocket replaces the zero sender in `from` when a datagram arrives.
  entry->remote_ip = m_router_ip;
  entry->local_port = htons(port);
  entry->remote_port = htons(port);
  entry->kind = ConnectionEntry::kUdp;
  entry->guest_mac = m_current_mac;
  entry->remote_mac = m_router_mac;
  entry->from = Endpoint(0, htons(port));
  entry->to = Endpoint(m_current_ip, htons(port));
  entry->udp_socket.setBlocking(false);
  if (!entry->udp_socket.BindPort(port, m_current_ip))
  {
    ERROR_LOG_FMT(SP1, "Couldn't open UDP socket");
    PanicAlertFmtT(
        MASTER,
        "Couldn't open port {0}. This might stop the game's LAN mode from working properly.", port);
  }
}

void BuiltInNetworkInterface::AcceptUpnpClient()
{
  ConnectionEntry* entry = FirstFreeEntry();
  // The listener does not block, so this returns at once when nobody is waiting. With a full table
  // accept is not called, and a client stays in the host's backlog.
  if (!entry || m_upnp_listener.accept(entry->tcp_socket) != sf::Socket::Done)
    return;

  sockaddr_in from{};
  sockaddr_in to{};
  socklen_t from_length = sizeof(from);
  socklen_t to_length = sizeof(to);
  const Common::HostSocket handle = entry->tcp_socket.getHandle();
  // The entry is still free at this point, so the early returns only have to disconnect the
  // socket.
  if (getpeername(handle, reinterpret_cast<sockaddr*>(&from), &from_length) != 0 ||
      getsockname(handle, reinterpret_cast<sockaddr*>(&to), &to_length) != 0)
  {
    ERROR_LOG_FMT(SP1, "Failed to accept new UPnP client: {}", LastError());
    entry->tcp_socket.disconnect();
    return;
  }
  // The guest shares this address with the host, so programs on the host that connect from it are
  // turned away as well.
  if (from.sin_addr.s_addr == m_current_ip)
  {
    WARN_LOG_FMT(SP1, "Ignoring UPnP request to itself");
    entry->tcp_socket.disconnect();
    return;
  }

  entry->created = NowMs();
  entry->remote_ip = from.sin_addr.s_addr;
  // Seen from the guest, the listener's port is its own local port. FindTcpEntry can then match
  // the guest's SYN|ACK to this entry.
  entry->local_port = to.sin_port;
  entry->remote_port = from.sin_port;
  entry->sequence = kInitialSequence;
  entry->acknowledgement = 0;
  // Used until a later segment from the guest reports its window. It lies above the slow-window
  // limit of 2000, so reads are not held back meanwhile.
  entry->window = 8192;
  entry->kind = ConnectionEntry::kTcp;
  for (TransmitBuffer& buffer : entry->transmit)
    buffer.used = false;
  entry->from = from;
  entry->to = to;
  entry->guest_mac = m_current_mac;
  entry->remote_mac = MacForAddress(from.sin_addr.s_addr);
  entry->tcp_socket.setBlocking(false);
  // Idle keeps ReadTcpFrame off the socket, although it is connected, until the guest's SYN|ACK
  // sets the state to Connected.
  entry->tcp_socket.state = BbaTcpSocket::ConnectState::Idle;
  entry->ready = false;
  entry->last_data = 0;
  // The host has already completed the handshake with the client; this SYN starts the matching one
  // with the guest.
  QueueFrame(BuildTcpFrame(*entry, SYN, kUpnpSynOptions));
}
} // namespace ExpansionInterface
