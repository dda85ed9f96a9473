#include "Core/NetPlay/NetPlayServer.h"

#include <algorithm>
#include <vector>

#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Common/Thread.h"
#include "Core/Config/MainSettings.h"
#include "Core/NetPlay/Hello.h"
#include "Core/NetPlay/MessageID.h"
#include "Core/NetPlay/NetPlayClient.h"
#include "Core/NetPlay/NetPlayUI.h"

namespace NetPlay
{
namespace
{
// The peer's user data: the admitted player's id, or none before admission.
PlayerId* PeerPlayerId(const ENetPeer* peer)
{
  return static_cast<PlayerId*>(peer->data);
}

void FreePeerPlayerId(ENetPeer* peer)
{
  delete PeerPlayerId(peer);
  peer->data = nullptr;
}

u32 HostOrder(const ENetAddress& address)
{
  return ntohl(address.host);
}

void WriteMap(sf::Packet& packet, const PortMap& map)
{
  for (const PlayerId pid : map)
    packet << pid;
}
} // namespace

NetPlayServer::NetPlayServer(u16 port, NetPlayUI* ui, const TraversalSettings& traversal)
    : m_ui(ui), m_compatibility(GetCompatibilityText())
{
  if (enet_initialize() != 0)
  {
    m_ui->OnConnectionError("Could not initialize networking.");
    return;
  }
  m_enet_initialized = true;

  if (traversal.use_traversal)
  {
    if (!Common::EnsureTraversalClient(traversal.server, traversal.port, traversal.port_alt, port))
    {
      return;
    }
    m_traversal_client = Common::g_TraversalClient.get();
    m_traversal_client->m_observer = this;
    m_server = Common::g_MainNetHost.get();
    if (m_traversal_client->HasFailed())
      m_traversal_client->ReconnectToServer();
  }
  else
  {
    // Every interface: remote players must reach the host.
    ENetAddress address{};
    address.host = ENET_HOST_ANY;
    address.port = port;
    m_server = enet_host_create(&address, 10, kChannelCount, 0, 0);
    if (m_server != nullptr)
    {
      m_server->mtu = std::min(m_server->mtu, kMaxMTU);
      m_server->intercept = Common::ENet::InterceptCallback;
    }
  }

  if (m_server == nullptr)
    return;
  m_is_connected = true;
  m_do_loop = true;
  m_thread = std::thread(&NetPlayServer::ThreadFunc, this);
  m_target_buffer_size = 5;
}

NetPlayServer::~NetPlayServer()
{
  if (m_is_connected)
  {
    m_do_loop = false;
    Common::ENet::WakeupThread(m_server);
    m_thread.join();
    if (m_traversal_client != nullptr)
    {
      // The shared host is the traversal client's; releasing the client destroys it.
      m_traversal_client->m_observer = nullptr;
      Common::ReleaseTraversalClient();
    }
    else
    {
      enet_host_destroy(m_server);
    }
  }
  if (m_enet_initialized)
    enet_deinitialize();
}

u16 NetPlayServer::GetPort() const
{
  if (m_server == nullptr)
    return 0;
  // A host made for port 0 got its port from the system: the socket knows which.
  ENetAddress bound{};
  if (enet_socket_get_address(m_server->socket, &bound) == 0)
    return bound.port;
  return m_server->address.port;
}

void NetPlayServer::ThreadFunc()
{
  Common::SetCurrentThreadName("NetPlayServer");
  INFO_LOG_FMT(NETPLAY, "NetPlayServer starting.");
  while (m_do_loop)
  {
    if (m_ping_timer.ElapsedMs() > 1000 || m_update_pings)
      SendPingCycle();

    if (m_traversal_client != nullptr)
      m_traversal_client->HandleResends();

    ENetEvent event{};
    const int result = enet_host_service(m_server, &event, 1000);
    DrainSendQueue();
    if (result > 0)
      HandleEvent(event);
    else if (result < 0)
      ERROR_LOG_FMT(NETPLAY, "enet_host_service error: {}", result);
  }

  INFO_LOG_FMT(NETPLAY, "NetPlayServer shutting down.");
  std::lock_guard lock(m_crit_players);
  for (auto& [pid, player] : m_players)
  {
    FreePeerPlayerId(player.socket);
    enet_peer_disconnect(player.socket, 0);
  }
  m_players.clear();
}

void NetPlayServer::SendPingCycle()
{
  m_ping_key = static_cast<u32>(Common::Timer::NowMs());
  m_ping_timer.Start();
  sf::Packet packet = MessagePacket(MessageID::Ping);
  packet << m_ping_key;
  SendToClients(packet);
  m_update_pings = false;
}

void NetPlayServer::DrainSendQueue()
{
  while (!m_async_queue.Empty())
  {
    QueuedSend& entry = m_async_queue.Front();
    {
      std::lock_guard lock(m_crit_players);
      if (entry.target_mode == SendTarget::Only)
      {
        const auto it = m_players.find(entry.target_pid);
        if (it != m_players.end())
          Common::ENet::SendPacket(it->second.socket, entry.packet, entry.channel_id);
      }
      else
      {
        SendToClients(entry.packet, entry.target_pid, entry.channel_id);
      }
    }
    m_async_queue.Pop();
  }
}

void NetPlayServer::HandleEvent(const ENetEvent& event)
{
  const ENetAddress address = event.peer != nullptr ? event.peer->address : ENetAddress{};
  if (Common::ENet::IsSkipEvent(event))
    return;
  switch (event.type)
  {
  case ENET_EVENT_TYPE_CONNECT:
    INFO_LOG_FMT(NETPLAY, "Peer connected from: {:x}:{}", HostOrder(address), address.port);
    break;
  case ENET_EVENT_TYPE_RECEIVE:
  {
    sf::Packet packet;
    packet.append(event.packet->data, event.packet->dataLength);
    if (PeerPlayerId(event.peer) == nullptr)
    {
      INFO_LOG_FMT(NETPLAY, "Initializing peer {:x}:{}", HostOrder(address), address.port);
      ConnectResult result;
      {
        std::lock_guard lock(m_crit_game);
        result = OnConnect(event.peer, packet);
      }
      if (result != ConnectResult::Ok)
      {
        INFO_LOG_FMT(NETPLAY, "Error {} initializing peer {:x}:{}", static_cast<u8>(result),
                     HostOrder(address), address.port);
        sf::Packet answer;
        answer << static_cast<u8>(result);
        Common::ENet::SendPacket(event.peer, answer, kControlChannel);
        FreePeerPlayerId(event.peer);
        enet_peer_disconnect_later(event.peer, 0);
      }
    }
    else
    {
      const PlayerId pid = *PeerPlayerId(event.peer);
      std::lock_guard game_lock(m_crit_game);
      const auto it = m_players.find(pid);
      if (it != m_players.end() && OnData(packet, it->second) != 0)
      {
        INFO_LOG_FMT(NETPLAY, "Invalid packet from client {}, disconnecting.", pid);
        OnDisconnect(it->second);
        FreePeerPlayerId(event.peer);
      }
    }
    enet_packet_destroy(event.packet);
    break;
  }
  case ENET_EVENT_TYPE_DISCONNECT:
  {
    INFO_LOG_FMT(NETPLAY, "enet_host_service: disconnect event");
    std::lock_guard game_lock(m_crit_game);
    const PlayerId* pid = PeerPlayerId(event.peer);
    if (pid == nullptr)
    {
      ERROR_LOG_FMT(NETPLAY, "enet_host_service: no peer data");
      break;
    }
    const auto it = m_players.find(*pid);
    if (it != m_players.end())
    {
      INFO_LOG_FMT(NETPLAY, "Disconnecting client {}.", *pid);
      OnDisconnect(it->second);
    }
    else
    {
      ERROR_LOG_FMT(NETPLAY, "Invalid player {} to disconnect.", *pid);
    }
    FreePeerPlayerId(event.peer);
    break;
  }
  default:
    ERROR_LOG_FMT(NETPLAY, "enet_host_service: unknown event type: {}",
                  static_cast<int>(event.type));
    break;
  }
}

ConnectResult NetPlayServer::OnConnect(ENetPeer* peer, sf::Packet& hello_packet)
{
  Hello hello;
  ReadHello(hello_packet, hello);

  std::lock_guard players_lock(m_crit_players);
  const u32 free_slots =
      static_cast<u32>(std::count(m_wiimote_map.begin(), m_wiimote_map.end(), PlayerId{0}));
  const ConnectResult result = CheckHello(
      hello, {m_is_running || m_start_pending, m_players.size(), m_compatibility, free_slots});
  if (result != ConnectResult::Ok)
    return result;

  // The smallest id from 1 upward that nobody holds.
  PlayerId pid = 1;
  while (m_players.contains(pid))
    ++pid;
  peer->data = new PlayerId(pid);
  const u8 granted = static_cast<u8>(std::min<u32>(hello.pads_wanted, free_slots));

  ApplyPeerTimeouts(peer);
  m_update_pings = true;
  GrantSlots(pid, granted);

  sf::Packet join = MessagePacket(MessageID::PlayerJoin);
  join << pid << hello.name << hello.build_description;
  SendToClients(join);

  sf::Packet answer;
  answer << static_cast<u8>(ConnectResult::Ok) << pid;
  Common::ENet::SendPacket(peer, answer, kControlChannel);
  if (m_game_selected)
  {
    sf::Packet change = MessagePacket(MessageID::ChangeGame);
    WriteSyncIdentifier(change, m_selected_game);
    change << m_selected_game_name;
    Common::ENet::SendPacket(peer, change, kControlChannel);
  }
  if (!m_host_input_authority)
  {
    sf::Packet buffer = MessagePacket(MessageID::PadBuffer);
    buffer << m_target_buffer_size;
    Common::ENet::SendPacket(peer, buffer, kControlChannel);
  }
  sf::Packet authority = MessagePacket(MessageID::HostInputAuthority);
  authority << m_host_input_authority;
  Common::ENet::SendPacket(peer, authority, kControlChannel);

  for (const auto& [present_pid, present] : m_players)
  {
    sf::Packet present_join = MessagePacket(MessageID::PlayerJoin);
    present_join << present_pid << present.name << present.revision;
    Common::ENet::SendPacket(peer, present_join, kControlChannel);
    sf::Packet status = MessagePacket(MessageID::GameStatus);
    status << present_pid << static_cast<u8>(present.game_status);
    Common::ENet::SendPacket(peer, status, kControlChannel);
    sf::Packet ready = MessagePacket(present.ready ? MessageID::Ready : MessageID::NotReady);
    ready << present_pid;
    Common::ENet::SendPacket(peer, ready, kControlChannel);
    sf::Packet count = MessagePacket(MessageID::PlayerPadCount);
    count << present_pid << present.controller_count;
    Common::ENet::SendPacket(peer, count, kControlChannel);
  }

  sf::Packet not_ready = MessagePacket(MessageID::NotReady);
  not_ready << pid;
  sf::Packet pad_count = MessagePacket(MessageID::PlayerPadCount);
  pad_count << pid << granted;
  Common::ENet::SendPacket(peer, not_ready, kControlChannel);
  Common::ENet::SendPacket(peer, pad_count, kControlChannel);
  SendToClients(not_ready);
  SendToClients(pad_count);

  ConnectedPlayer player;
  player.pid = pid;
  player.name = std::move(hello.name);
  player.revision = std::move(hello.build_description);
  player.socket = peer;
  player.controller_count = granted;
  if (Config::Get(Config::MAIN_NETPLAY_ENABLE_QOS))
    player.qos_session = Common::QoSSession(peer);
  m_players.emplace(pid, std::move(player));

  UpdatePadMapping();
  UpdateGBAConfig();
  UpdateWiimoteMapping();
  return ConnectResult::Ok;
}

// A GameCube game reads its pads from the port map, which nothing else fills: each port
// follows the Wii Remote slot of its number, so slot n's owner owns port n.
void NetPlayServer::GrantSlots(PlayerId pid, u8 count)
{
  for (PlayerId& owner : m_wiimote_map)
  {
    if (count == 0)
      break;
    if (owner == 0)
    {
      owner = pid;
      --count;
    }
  }
  m_pad_map = m_wiimote_map;
}

void NetPlayServer::OnDisconnect(ConnectedPlayer& player)
{
  const PlayerId pid = player.pid;
  const bool was_running = m_is_running;
  const auto owns = [pid](const PortMap& map)
  { return std::find(map.begin(), map.end(), pid) != map.end(); };
  if (m_is_running && pid != 1 && (owns(m_pad_map) || owns(m_wiimote_map)))
  {
    std::lock_guard lock(m_crit_game);
    m_is_running = false;
    SendToClients(MessagePacket(MessageID::DisableGame));
  }
  if (m_start_pending)
  {
    m_ui->OnGameStartAborted();
    m_start_pending = false;
  }

  enet_peer_disconnect(player.socket, 0);

  std::lock_guard lock(m_crit_players);
  m_players.erase(pid);
  sf::Packet leave = MessagePacket(MessageID::PlayerLeave);
  leave << pid;
  SendToClients(leave);

  for (size_t port = 0; port < m_pad_map.size(); ++port)
  {
    if (m_pad_map[port] != pid)
      continue;
    m_pad_map[port] = 0;
    m_gba_config[port].enabled = false;
    UpdatePadMapping();
    UpdateGBAConfig();
  }
  for (PlayerId& owner : m_wiimote_map)
  {
    if (owner != pid)
      continue;
    owner = 0;
    UpdateWiimoteMapping();
  }

  if (was_running)
  {
    for (auto& [other_pid, other] : m_players)
    {
      other.ready = false;
      SendPlayerState(other, 0);
    }
  }
}

// Game messages are handled elsewhere; the core accepts every packet of an admitted player.
u32 NetPlayServer::OnData(sf::Packet&, ConnectedPlayer&)
{
  return 0;
}

void NetPlayServer::SendToClients(const sf::Packet& packet, PlayerId except_pid, u8 channel_id)
{
  std::lock_guard lock(m_crit_players);
  std::vector<ENetPeer*> peers;
  for (const auto& [pid, player] : m_players)
  {
    if (pid != 0 && pid != except_pid && player.socket != nullptr)
      peers.push_back(player.socket);
  }
  if (!peers.empty())
    Common::ENet::SendPacketToPeers(peers, packet, channel_id);
}

void NetPlayServer::SendAsync(sf::Packet&& packet, PlayerId pid, u8 channel_id)
{
  {
    std::lock_guard lock(m_crit_send_queue);
    m_async_queue.Push(QueuedSend{std::move(packet), pid, SendTarget::Only, channel_id});
  }
  Common::ENet::WakeupThread(m_server);
}

void NetPlayServer::SendAsyncToClients(sf::Packet&& packet, PlayerId except_pid, u8 channel_id)
{
  {
    std::lock_guard lock(m_crit_send_queue);
    m_async_queue.Push(
        QueuedSend{std::move(packet), except_pid, SendTarget::AllExcept, channel_id});
  }
  Common::ENet::WakeupThread(m_server);
}

void NetPlayServer::SendPlayerState(const ConnectedPlayer& player, PlayerId target_pid)
{
  sf::Packet count = MessagePacket(MessageID::PlayerPadCount);
  count << player.pid << player.controller_count;
  sf::Packet ready = MessagePacket(player.ready ? MessageID::Ready : MessageID::NotReady);
  ready << player.pid;

  std::lock_guard lock(m_crit_players);
  if (target_pid == 0)
  {
    SendToClients(count);
    SendToClients(ready);
    return;
  }
  const auto it = m_players.find(target_pid);
  if (it == m_players.end())
    return;
  Common::ENet::SendPacket(it->second.socket, count, kControlChannel);
  Common::ENet::SendPacket(it->second.socket, ready, kControlChannel);
}

void NetPlayServer::UpdatePadMapping()
{
  sf::Packet packet = MessagePacket(MessageID::PadMapping);
  WriteMap(packet, m_pad_map);
  SendToClients(packet);
}

void NetPlayServer::UpdateWiimoteMapping()
{
  sf::Packet packet = MessagePacket(MessageID::WiimoteMapping);
  WriteMap(packet, m_wiimote_map);
  SendToClients(packet);
}

void NetPlayServer::UpdateGBAConfig()
{
  sf::Packet packet = MessagePacket(MessageID::GBAConfig);
  WriteGBAConfigs(packet, m_gba_config);
  SendToClients(packet);
}

bool NetPlayServer::PlayerHasControllerMapped(PlayerId pid) const
{
  std::lock_guard lock(m_crit_players);
  const auto owns = [pid](const PortMap& map)
  { return std::find(map.begin(), map.end(), pid) != map.end(); };
  return owns(m_pad_map) || owns(m_wiimote_map);
}

PortMap NetPlayServer::GetPadMapping() const
{
  std::lock_guard lock(m_crit_players);
  return m_pad_map;
}

PortMap NetPlayServer::GetWiimoteMapping() const
{
  std::lock_guard lock(m_crit_players);
  return m_wiimote_map;
}

void NetPlayServer::OnStateChanged()
{
  if (m_ui == nullptr || m_traversal_client == nullptr)
    return;
  const Common::TraversalClient::State state = m_traversal_client->GetState();
  if (state == Common::TraversalClient::State::Failed)
    m_ui->OnTraversalError(m_traversal_client->GetFailureReason());
  m_ui->OnTraversalStateChanged(state);
}

void NetPlayServer::OnTtlFound(u8 ttl)
{
  if (m_ui != nullptr)
    m_ui->OnTraversalTtlDetermined(ttl);
}
} // namespace NetPlay
