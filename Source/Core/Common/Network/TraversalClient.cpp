#include "Common/Network/TraversalClient.h"

#include <cstring>
#include <map>

#include "Common/Logging/Log.h"
#include "Common/Math/Random.h"
#include "Common/MsgHandler.h"
#include "Common/Network/SocketHeaders.h"

namespace Common
{
std::unique_ptr<TraversalClient> g_TraversalClient;
ENet::ENetHostPtr g_MainNetHost;

namespace
{
constexpr const char kPunchText[] = "Hello from Orvex Netplay...";
constexpr u32 kResendStepMs = 300;
constexpr int kMaxTries = 5;
constexpr u32 kKeepAliveMs = 500;
constexpr u32 kProbeWaitMs = 50;
constexpr u8 kMaxTtl = 32;

// The clients whose host intercept hook is installed, by host.
std::map<ENetHost*, TraversalClient*>& Clients()
{
  static std::map<ENetHost*, TraversalClient*> clients;
  return clients;
}

std::string s_server;
u16 s_port = 0;
u16 s_port_alt = 0;
u16 s_listen_port = 0;

TraversalPacket MakePacket(TraversalPacketType type)
{
  TraversalPacket packet;
  std::memset(&packet, 0, sizeof(packet));
  packet.type = type;
  return packet;
}

bool SendRaw(ENetSocket socket, const ENetAddress& to, const void* data, size_t size)
{
  ENetBuffer buffer = ENet::MakeBuffer(const_cast<void*>(data), size);
  return enet_socket_send(socket, &to, &buffer, 1) == int(size);
}

// Sends one datagram with the socket's TTL set to `ttl`, then restores the old TTL.
bool SendWithTtl(ENetSocket socket, const ENetAddress& to, const void* data, size_t size, u8 ttl)
{
  int old_ttl = 64;
  socklen_t length = sizeof(old_ttl);
  getsockopt(socket, IPPROTO_IP, IP_TTL, reinterpret_cast<char*>(&old_ttl), &length);
  const int new_ttl = ttl;
  setsockopt(socket, IPPROTO_IP, IP_TTL, reinterpret_cast<const char*>(&new_ttl), sizeof(new_ttl));
  const bool sent = SendRaw(socket, to, data, size);
  setsockopt(socket, IPPROTO_IP, IP_TTL, reinterpret_cast<const char*>(&old_ttl), sizeof(old_ttl));
  return sent;
}
} // namespace

TraversalClient::TraversalClient(ENetHost* host, const std::string& server, u16 port, u16 port_alt)
    : m_host(host), m_server(server), m_port(port), m_port_alt(port_alt)
{
  Clients()[host] = this;
  host->intercept = InterceptCallback;
  ReconnectToServer();
}

TraversalClient::~TraversalClient()
{
  CloseProbeSocket();
  if (const auto it = Clients().find(m_host); it != Clients().end() && it->second == this)
  {
    Clients().erase(it);
    m_host->intercept = ENet::InterceptCallback;
  }
}

void TraversalClient::ChangeState(State state)
{
  m_state = state;
  if (m_observer)
    m_observer->OnStateChanged();
}

void TraversalClient::ReconnectToServer()
{
  if (enet_address_set_host(&m_server_address, m_server.c_str()) != 0)
  {
    m_failure_reason = FailureReason::ServerNotFound;
    ChangeState(State::Failed);
    return;
  }
  m_server_address.port = m_port;
  m_state = State::Connecting;
  TraversalPacket hello = MakePacket(TraversalPacketType::ClientHello);
  hello.hello_from_client.proto_version = kTraversalProtoVersion;
  SendTraversalPacket(hello);
  if (m_observer)
    m_observer->OnStateChanged();
}

void TraversalClient::OnFailure(FailureReason reason)
{
  m_failure_reason = reason;
  ChangeState(State::Failed);
}

TraversalRequestId TraversalClient::SendTraversalPacket(const TraversalPacket& packet)
{
  OutgoingTraversalPacketInfo info{packet, 0, 0};
  Common::Random::Generate(&info.packet.request_id, sizeof(info.packet.request_id));
  m_outgoing_packets.push_back(info);
  SendPacket(&m_outgoing_packets.back());
  return info.packet.request_id;
}

void TraversalClient::SendPacket(OutgoingTraversalPacketInfo* info)
{
  ++info->tries;
  info->send_time = enet_time_get();
  const bool probe = info->packet.type == TraversalPacketType::TtlProbeRequest &&
                     m_probe_socket != ENET_SOCKET_NULL;
  if (!SendRaw(probe ? m_probe_socket : m_host->socket, m_server_address, &info->packet,
               sizeof(info->packet)))
  {
    OnFailure(FailureReason::SendFailed);
  }
}

void TraversalClient::HandleResends()
{
  const u32 now = enet_time_get();
  for (auto it = m_outgoing_packets.begin(); it != m_outgoing_packets.end(); ++it)
  {
    if (now - it->send_time < kResendStepMs * u32(it->tries))
      continue;
    if (it->tries >= kMaxTries)
    {
      m_outgoing_packets.clear();
      OnFailure(FailureReason::NoAnswer);
      break;
    }
    SendPacket(&*it);
  }
  HandlePing();
}

void TraversalClient::HandlePing()
{
  const u32 now = enet_time_get();
  if (m_state != State::Connected || now - m_ping_time < kKeepAliveMs)
    return;
  TraversalPacket ping = MakePacket(TraversalPacketType::KeepAlive);
  ping.keep_alive.host_id = m_host_id;
  SendTraversalPacket(ping);
  m_ping_time = now;
}

int ENET_CALLBACK TraversalClient::InterceptCallback(ENetHost* host, ENetEvent* event)
{
  const auto it = Clients().find(host);
  const bool handled =
      it != Clients().end() &&
      it->second->TestPacket(host->receivedData, host->receivedDataLength, &host->receivedAddress);
  if (handled || (host->receivedDataLength == 1 && host->receivedData[0] == 0))
  {
    ENet::MarkSkipEvent(event);
    return 1;
  }
  return 0;
}

bool TraversalClient::TestPacket(const u8* data, size_t size, const ENetAddress* from)
{
  if (from->host != m_server_address.host || from->port != m_server_address.port)
    return false;
  if (size < kTraversalPacketSize)
  {
    ERROR_LOG_FMT(NETPLAY, "Received too-short traversal packet.");
    return false;
  }
  TraversalPacket packet;
  std::memcpy(&packet, data, sizeof(packet));
  HandleServerPacket(packet);
  return true;
}

void TraversalClient::HandleServerPacket(const TraversalPacket& packet)
{
  u8 ok = 1;
  switch (packet.type)
  {
  case TraversalPacketType::Ack:
    if (!packet.ack.ok)
    {
      OnFailure(FailureReason::RequestRejected);
      break;
    }
    for (auto it = m_outgoing_packets.begin(); it != m_outgoing_packets.end(); ++it)
    {
      if (it->packet.request_id != packet.request_id)
        continue;
      if (packet.request_id == m_probe_request_id && m_probe_socket != ENET_SOCKET_NULL)
        EvaluateTtlProbe();
      // The probe may have sent new packets; look the entry up again before erasing.
      for (auto again = m_outgoing_packets.begin(); again != m_outgoing_packets.end(); ++again)
      {
        if (again->packet.request_id == packet.request_id)
        {
          m_outgoing_packets.erase(again);
          break;
        }
      }
      break;
    }
    break;
  case TraversalPacketType::ServerHello:
    if (m_state != State::Connecting)
      break;
    if (!packet.hello_from_server.ok)
    {
      OnFailure(FailureReason::HelloRefused);
      break;
    }
    m_host_id = packet.hello_from_server.your_host_id;
    m_external_address = packet.hello_from_server.your_address;
    StartTtlTest();
    ChangeState(State::Connected);
    break;
  case TraversalPacketType::PunchRequest:
  {
    const TraversalInetAddress& address = packet.please_send_packet.address;
    if (address.is_ipv6 || address.port == 0)
    {
      ok = 0;
      break;
    }
    ENetAddress to;
    to.host = address.address[0];
    to.port = ntohs(address.port);
    if (m_ttl_found)
      SendWithTtl(m_host->socket, to, kPunchText, sizeof(kPunchText) - 1, m_ttl);
    else
      SendRaw(m_host->socket, to, kPunchText, sizeof(kPunchText) - 1);
    break;
  }
  case TraversalPacketType::PeerReady:
  case TraversalPacketType::PeerFailed:
    if (!m_pending_connect || packet.connect_ready.request_id != m_connect_request_id)
      break;
    m_pending_connect = false;
    if (!m_observer)
      break;
    if (packet.type == TraversalPacketType::PeerReady)
    {
      const TraversalInetAddress& address = packet.connect_ready.address;
      ENetAddress peer{};
      if (!address.is_ipv6)
      {
        peer.host = address.address[0];
        peer.port = ntohs(address.port);
      }
      m_observer->OnPeerReady(peer);
    }
    else
    {
      m_observer->OnPeerFailed(static_cast<u8>(packet.connect_failed.reason));
    }
    break;
  default:
    WARN_LOG_FMT(NETPLAY, "Received unknown packet with type {}", static_cast<int>(packet.type));
    break;
  }
  if (packet.type == TraversalPacketType::Ack)
    return;
  TraversalPacket ack = MakePacket(TraversalPacketType::Ack);
  ack.request_id = packet.request_id;
  ack.ack.ok = ok;
  if (!SendRaw(m_host->socket, m_server_address, &ack, sizeof(ack)))
    OnFailure(FailureReason::SendFailed);
}

void TraversalClient::CloseProbeSocket()
{
  if (m_probe_socket != ENET_SOCKET_NULL)
    enet_socket_destroy(m_probe_socket);
  m_probe_socket = ENET_SOCKET_NULL;
}

void TraversalClient::StartTtlTest()
{
  CloseProbeSocket();
  m_probe_socket = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
  if (m_probe_socket == ENET_SOCKET_NULL)
    return;
  ENetAddress any{ENET_HOST_ANY, 0};
  if (enet_socket_bind(m_probe_socket, &any) != 0)
  {
    CloseProbeSocket();
    return;
  }
  enet_socket_set_option(m_probe_socket, ENET_SOCKOPT_NONBLOCK, 1);

  TraversalPacket ping = MakePacket(TraversalPacketType::KeepAlive);
  Common::Random::Generate(&ping.request_id, sizeof(ping.request_id));
  ping.keep_alive.host_id = m_host_id;
  ENetAddress alternate{m_server_address.host, m_port_alt};
  if (!SendWithTtl(m_probe_socket, alternate, &ping, sizeof(ping), m_ttl))
  {
    CloseProbeSocket();
    return;
  }
  TraversalPacket probe = MakePacket(TraversalPacketType::TtlProbeRequest);
  probe.ttl_probe_request.host_id = m_host_id;
  m_probe_request_id = SendTraversalPacket(probe);
}

void TraversalClient::EvaluateTtlProbe()
{
  const u32 start = enet_time_get();
  bool received = false;
  while (true)
  {
    const u32 elapsed = enet_time_get() - start;
    if (elapsed >= kProbeWaitMs)
      break;
    enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE | ENET_SOCKET_WAIT_INTERRUPT;
    if (enet_socket_wait(m_probe_socket, &condition, kProbeWaitMs - elapsed) != 0)
      break;
    if (condition & ENET_SOCKET_WAIT_INTERRUPT)
      continue;
    if (condition & ENET_SOCKET_WAIT_RECEIVE)
    {
      u8 data[kTraversalPacketSize];
      ENetBuffer buffer = ENet::MakeBuffer(data, sizeof(data));
      ENetAddress from;
      received = enet_socket_receive(m_probe_socket, &from, &buffer, 1) > 0;
    }
    break;
  }
  CloseProbeSocket();
  if (received)
  {
    m_ttl_found = true;
    if (m_observer)
      m_observer->OnTtlFound(m_ttl);
    return;
  }
  if (++m_ttl < kMaxTtl)
    StartTtlTest();
}

void TraversalClient::ConnectToClient(std::string_view host)
{
  if (host.size() > sizeof(TraversalHostId))
  {
    PanicAlertFmt("Host too long");
    return;
  }
  TraversalPacket packet = MakePacket(TraversalPacketType::ConnectRequest);
  std::memcpy(packet.connect_request.host_id.data(), host.data(), host.size());
  m_connect_request_id = SendTraversalPacket(packet);
  m_pending_connect = true;
}

bool EnsureTraversalClient(const std::string& server, u16 server_port, u16 server_port_alt,
                           u16 listen_port)
{
  if (g_MainNetHost && g_TraversalClient && server == s_server && server_port == s_port &&
      server_port_alt == s_port_alt && listen_port == s_listen_port)
  {
    return true;
  }
  s_server = server;
  s_port = server_port;
  s_port_alt = server_port_alt;
  s_listen_port = listen_port;

  ENetAddress address{ENET_HOST_ANY, listen_port};
  ENet::ENetHostPtr host{enet_host_create(&address, 50, 3, 0, 0)};
  if (!host)
  {
    g_TraversalClient.reset();
    g_MainNetHost.reset();
    return false;
  }
  if (host->mtu > 1392)
    host->mtu = 1392;
  g_TraversalClient.reset();
  g_MainNetHost = std::move(host);
  g_TraversalClient =
      std::make_unique<TraversalClient>(g_MainNetHost.get(), server, server_port, server_port_alt);
  return true;
}

void ReleaseTraversalClient()
{
  if (!g_TraversalClient)
    return;
  g_TraversalClient.reset();
  g_MainNetHost.reset();
}
} // namespace Common
