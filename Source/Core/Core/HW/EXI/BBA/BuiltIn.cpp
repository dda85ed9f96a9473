/*
 * Answers the guest's frames itself and feeds received frames back to it. SendFrame parses a
 * transmitted frame and either answers it through the frame queue or hands it to the connection
 * table. The read thread takes queued frames and socket data, finishes them in the adapter's
 * receive buffer and stores them. Both sides share the queue, the ARP table and the connections
 * under m_queue_lock. Activate sets the addresses and starts the thread, RecvStart opens the fixed
 * ports and lets it poll, RecvStop empties queue and connections, and Deactivate joins the thread.
 */
#include "Core/HW/EXI/BBA/BuiltIn.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include <SFML/Network/IpAddress.hpp>

#include "Common/Logging/Log.h"
#include "Common/Network/NetworkPackets.h"
#include "Common/Thread/Thread.h"

namespace ExpansionInterface
{
namespace
{
constexpr u16 kDhcpServerPort = 67;
constexpr u8 kIgmp = 2;
constexpr u32 kLeaseSeconds = 86400;
constexpr std::size_t kMinimumFrame = 64;
constexpr int kRingPagesHeldBack = 8;

// The value is already in network order, so copying its memory gives the bytes in wire order.
std::vector<u8> Bytes(u32 network_order)
{
  std::vector<u8> bytes(4);
  std::memcpy(bytes.data(), &network_order, 4);
  return bytes;
}
} // namespace

BuiltInNetworkInterface::BuiltInNetworkInterface(CEXIETHERNET* eth_ref, std::string dns_ip,
                                                 std::string local_ip)
    : NetworkInterface(eth_ref), m_dns_ip(std::move(dns_ip)), m_local_ip(std::move(local_ip))
{
}

BuiltInNetworkInterface::~BuiltInNetworkInterface()
{
  // Destroying a std::thread that is still joinable ends the program, so the read thread is joined
  // first.
  Deactivate();
}

bool BuiltInNetworkInterface::Activate()
{
  Common::MACAddress station{};
  for (std::size_t i = 0; i < station.size(); ++i)
    station[i] = m_eth_ref->ReadControllerByte(CEXIETHERNET::BBA_NAFR_PAR0 + static_cast<u32>(i));
  {
    std::lock_guard lock(m_queue_lock);
    if (m_active)
      return true;
    m_active = true;
    // Reserving here lets QueueFrame's assign reuse the storage for frames up to the receive
    // buffer's size.
    for (std::vector<u8>& slot : m_queue)
      slot.reserve(CEXIETHERNET::kRecvBufferSize);

    const sf::IpAddress own(m_local_ip);
    const sf::IpAddress local = sf::IpAddress::getLocalAddress();
    // The configured address wins, then the host's own. If neither is valid, host stays Any, which
    // is 0, and the listener below is not opened.
    sf::IpAddress host = sf::IpAddress::Any;
    if (own != sf::IpAddress::None)
      host = own;
    else if (local != sf::IpAddress::None)
      host = local;

    m_current_ip = htonl(host.toInteger());
    m_current_mac = station;
    m_arp_table[m_current_ip] = m_current_mac;
    m_router_ip = (m_current_ip & htonl(0xFFFFFF00)) | htonl(1);
    m_router_mac = Common::GenerateMacAddress(Common::MACConsumer::BBA);
    m_arp_table[m_router_ip] = m_router_mac;

    CloseAllConnections();
    // Without an address of its own the listener would take clients from every interface.
    m_upnp_listener.setBlocking(false);
    if (m_current_ip != 0)
      m_upnp_listener.listen(kUpnpPort, host);
    m_upnp_listener.setBlocking(false);
  }
  return RecvInit();
}

void BuiltInNetworkInterface::Deactivate()
{
  if (!m_active)
    return;
  m_read_enabled = false;
  m_read_shutdown = true;
  // Joined before m_queue_lock is taken: the thread takes that lock in FillReceiveBuffer, so
  // waiting for it with the lock held could deadlock.
  if (m_read_thread.joinable())
    m_read_thread.join();
  std::lock_guard lock(m_queue_lock);
  m_active = false;
  CloseAllConnections();
  m_arp_table.clear();
  m_upnp_listener.close();
}

bool BuiltInNetworkInterface::IsActivated()
{
  return m_active;
}

bool BuiltInNetworkInterface::RecvInit()
{
  // A second call finds the thread joinable and leaves it running. The flag is cleared before the
  // start, or the loop would end at once after an earlier Deactivate.
  if (!m_read_thread.joinable())
  {
    m_read_shutdown = false;
    m_read_thread = std::thread(&BuiltInNetworkInterface::ReadThreadHandler, this);
  }
  return true;
}

void BuiltInNetworkInterface::RecvStart()
{
  if (m_read_enabled)
    return;
  std::lock_guard lock(m_queue_lock);
  // Tested again because another caller may have opened the ports while this one waited for the
  // lock.
  if (m_read_enabled)
    return;
  for (const u16 port : kFixedUdpPorts)
    OpenFixedUdpPort(port);
  m_read_enabled = true;
}

void BuiltInNetworkInterface::RecvStop()
{
  std::lock_guard lock(m_queue_lock);
  m_read_enabled = false;
  CloseAllConnections();
  m_queue_read = 0;
  m_queue_write = 0;
}

bool BuiltInNetworkInterface::SendFrame(const u8* frame, u32 size)
{
  bool sent;
  {
    std::lock_guard lock(m_queue_lock);
    sent = HandleFrame(frame, size);
  }
  // Outside the queue lock: the adapter's registers are locked before the queue, never after.
  if (sent)
    m_eth_ref->TransmitDone();
  return sent;
}

bool BuiltInNetworkInterface::HandleFrame(const u8* frame, u32 size)
{
  const Common::PacketView view(frame, size);
  const std::optional<u16> ether_type = view.GetEtherType();
  if (!ether_type)
  {
    ERROR_LOG_FMT(SP1, "Unable to send frame with invalid ethernet header");
    return false;
  }

  switch (*ether_type)
  {
  case Common::EthernetHeader::kARP:
  {
    const std::optional<Common::ARPPacket> arp = view.GetARPPacket();
    if (!arp)
    {
      ERROR_LOG_FMT(SP1, "Unable to send frame with invalid ARP header");
      return false;
    }
    AnswerArp(arp->arp_header);
    return true;
  }

  case Common::EthernetHeader::kIPv4:
  {
    const std::optional<u8> protocol = view.GetIPProto();
    if (!protocol)
    {
      ERROR_LOG_FMT(SP1, "Unable to send frame with invalid IP header");
      return false;
    }
    switch (*protocol)
    {
    // The guest's group messages are handed back to it unchanged.
    case kIgmp:
      QueueFrame(std::vector<u8>(frame, frame + size));
      break;
    case Common::TCPHeader::kProtocol:
    {
      const std::optional<Common::TCPPacket> tcp = view.GetTCPPacket();
      if (!tcp)
      {
        ERROR_LOG_FMT(SP1, "Unable to send frame with invalid TCP header");
        return false;
      }
      ForwardTcpSegment(*tcp);
      break;
    }
    case Common::UDPHeader::kProtocol:
    {
      const std::optional<Common::UDPPacket> udp = view.GetUDPPacket();
      if (!udp)
      {
        ERROR_LOG_FMT(SP1, "Unable to send frame with invalid UDP header");
        return false;
      }
      if (ntohs(udp->udp_header.destination_port) == kDhcpServerPort)
        AnswerDhcp(*udp);
      else
        ForwardUdpDatagram(*udp);
      break;
    }
    default:
      ERROR_LOG_FMT(SP1, "Unsupported IP protocol {}", *protocol);
      break;
    }
    // An IP protocol that was merely logged still counts as sent, so SendFrame reports completion
    // to the adapter; an unknown EtherType does not.
    return true;
  }

  default:
    ERROR_LOG_FMT(SP1, "Unsupported EtherType {:#06x}", *ether_type);
    return false;
  }
}

void BuiltInNetworkInterface::AnswerArp(const Common::ARPHeader& request)
{
  // The guest is probing for its own address before using it, and an answer would mean the address
  // is taken. Other requests are answered whatever their target.
  if (request.sender_address == m_current_mac && request.sender_ip == 0 &&
      request.target_ip == m_current_ip)
  {
    return;
  }
  Common::ARPPacket reply(m_current_mac, m_router_mac);
  reply.arp_header = Common::ARPHeader(request.target_ip, MacForAddress(request.target_ip),
                                       m_current_ip, m_current_mac);
  QueueFrame(reply.Build());
}

void BuiltInNetworkInterface::AnswerDhcp(const Common::UDPPacket& request_packet)
{
  const Common::DHCPPacket request(request_packet.data);
  Common::DHCPPacket reply;
  reply.body =
      Common::DHCPBody(request.body.transaction_id, m_current_mac, m_current_ip, m_router_ip);

  constexpr u8 kOffer = 2;
  constexpr u8 kAcknowledge = 5;
  // An option is laid out as code, length, value, so [2] is the first option's value. A 1, or no
  // usable first option, gets an offer; another value gets an acknowledgement.
  const bool discover =
      request.options.empty() || request.options[0].size() < 3 || request.options[0][2] == 1;
  const std::vector<u8> router = Bytes(m_router_ip);
  const std::vector<u8> lease = Bytes(htonl(kLeaseSeconds));
  std::vector<u8> broadcast = router;
  broadcast[3] = 255;
  reply.AddOption(53, {discover ? kOffer : kAcknowledge});
  // The router's address serves as server identifier (54), DNS server (6) and gateway (3). Name
  // queries therefore come to ForwardUdpDatagram, which redirects them.
  reply.AddOption(54, router);
  reply.AddOption(51, lease);
  reply.AddOption(58, lease);
  reply.AddOption(59, lease);
  reply.AddOption(1, {255, 255, 255, 0});
  reply.AddOption(28, broadcast);
  reply.AddOption(6, router);
  reply.AddOption(15, {'l', 'a', 'n'});
  reply.AddOption(3, router);

  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = m_router_ip;
  from.sin_port = htons(kDhcpServerPort);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = m_current_ip;
  to.sin_port = request_packet.udp_header.source_port;
  QueueFrame(Common::UDPPacket(m_current_mac, m_router_mac, from, to, reply.Build()).Build());
}

// One slot stays empty so that equal indices can mean an empty queue. The 16 slots hold 15 frames:
// write 15 and read 0 is full, as (15 + 1) % 16 is 0.
bool BuiltInNetworkInterface::QueueFull() const
{
  return (m_queue_write + 1) % kQueueSize == m_queue_read;
}

void BuiltInNetworkInterface::QueueFrame(const std::vector<u8>& frame)
{
  // Even when the queue is full the write slot is the spare one, so this overwrites no unread
  // frame. The new frame is then dropped because the index does not advance.
  m_queue[m_queue_write].assign(frame.begin(), frame.end());
  if (QueueFull())
    WARN_LOG_FMT(SP1, "BBA queue overrun, data might be lost");
  else
    m_queue_write = static_cast<u8>((m_queue_write + 1) % kQueueSize);
}

Common::MACAddress BuiltInNetworkInterface::MacForAddress(u32 ip)
{
  const auto found = m_arp_table.find(ip);
  if (found != m_arp_table.end())
    return found->second;
  // Stored so that later frames and ARP answers for this IP keep naming the same MAC.
  const Common::MACAddress invented = Common::GenerateMacAddress(Common::MACConsumer::BBA);
  m_arp_table.emplace(ip, invented);
  return invented;
}

void BuiltInNetworkInterface::PlaceInReceiveBuffer(const std::vector<u8>& frame, u32* pending)
{
  if (frame.size() > CEXIETHERNET::kRecvBufferSize)
  {
    ERROR_LOG_FMT(SP1,
                  "Frame size is exceiding BBA capacity, frame stack might be corrupted: "
                  "dropping a frame of {} bytes",
                  frame.size());
    *pending = 0;
    return;
  }
  std::copy(frame.begin(), frame.end(), m_eth_ref->m_recv_buffer.begin());
  *pending = static_cast<u32>(frame.size());
}

// Takes m_queue_lock itself, so the caller must not hold it. The value passed in is discarded. A
// queued frame goes first, and socket data enters the buffer directly when no queued frame filled
// it.
u32 BuiltInNetworkInterface::FillReceiveBuffer(u32 pending)
{
  std::lock_guard lock(m_queue_lock);
  pending = 0;
  if (m_queue_read != m_queue_write)
  {
    PlaceInReceiveBuffer(m_queue[m_queue_read], &pending);
    m_queue_read = static_cast<u8>((m_queue_read + 1) % kQueueSize);
  }
  PollConnections(&pending);
  AcceptUpnpClient();
  return pending;
}

void BuiltInNetworkInterface::ReadThreadHandler()
{
  Common::SetCurrentThreadName("BBA built-in network");
  u32 pending = 0;
  while (!m_read_shutdown)
  {
    // The pause is taken when the last fill brought nothing, so a run of frames passes without
    // delay.
    if (pending == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!m_read_enabled)
      continue;

    const int write_page = m_eth_ref->ReadControllerByte(CEXIETHERNET::BBA_RWP);
    const int read_page = m_eth_ref->ReadControllerByte(CEXIETHERNET::BBA_RRP);
    // A write page below the read page has wrapped, so 16 is added: read 14 and write 2 give 18 -
    // 14 = 4 pages in use. At 8 or more, frames wait in the queue and the sockets.
    const int in_use =
        read_page <= write_page ? write_page - read_page : (write_page + 16) % 256 - read_page;
    if (in_use >= kRingPagesHeldBack)
      continue;

    pending = FillReceiveBuffer(pending);
    if (pending == 0)
      continue;

    // The frame is the read thread's alone until it is stored; the adapter's registers are
    // locked by StoreReceivedFrame, after the queue lock is released.
    u8* frame = m_eth_ref->m_recv_buffer.data();
    if (pending >= Common::EthernetHeader::kSize &&
        ((frame[12] << 8) | frame[13]) == Common::EthernetHeader::kIPv4)
    {
      // The running count replaces the identification, so a stored segment that is sent again also
      // gets a new one.
      ++m_ip_frame_id;
      constexpr u32 ip = Common::EthernetHeader::kSize;
      // The low nibble counts 32-bit words: 0x45 gives 5 * 4 = 20 bytes.
      const u32 header_length = (frame[ip] & 0x0F) * 4u;
      if (pending >= ip + Common::IPv4Header::kSize && pending >= ip + header_length)
      {
        frame[ip + 4] = static_cast<u8>(m_ip_frame_id >> 8);
        frame[ip + 5] = static_cast<u8>(m_ip_frame_id);
        // The checksum field must be zero while the sum is taken, and the sum must follow the new
        // identification.
        frame[ip + 10] = 0;
        frame[ip + 11] = 0;
        const u16 checksum = Common::ComputeNetworkChecksum(frame + ip, u16(header_length));
        frame[ip + 10] = static_cast<u8>(checksum >> 8);
        frame[ip + 11] = static_cast<u8>(checksum);
      }
    }
    // The buffer is reused, so without the fill a short frame would carry bytes left by an earlier
    // one.
    if (pending < kMinimumFrame)
    {
      std::fill(frame + pending, frame + kMinimumFrame, u8{0});
      pending = kMinimumFrame;
    }
    m_eth_ref->m_recv_buffer_length = pending;
    m_eth_ref->StoreReceivedFrame();
  }
}
} // namespace ExpansionInterface
