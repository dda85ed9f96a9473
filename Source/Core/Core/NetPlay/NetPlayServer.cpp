/*
 * Runs the host side of a netplay session: it admits players, hands out controller slots, relays
 * input and chat between them, and synchronizes settings, saves and codes before a start. One
 * server thread owns the ENet host, and each received packet goes from HandleEvent to the handler
 * of its message id. Code on other threads queues packets with SendAsync or SendAsyncToClients,
 * and the server thread drains that queue. A second thread cuts large save transfers into chunks
 * and waits for confirmations. Where both locks are held, m_crit_game is taken before
 * m_crit_players.
 */
#include "Core/NetPlay/NetPlayServer.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <vector>

#include <cstring>
#include <limits>

#include <fmt/ranges.h>

#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Formats/IniFile.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Thread/Thread.h"
#include "Core/ActionReplay.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigLoaders/GameConfigLoader.h"
#include "Core/ConfigLoaders/NetPlayConfigLoader.h"
#include "Core/ConfigManager.h"
#include "Core/GeckoCode.h"
#include "Core/HW/EXI/EXI_Device.h"
#include "Core/HW/GCMemcard/GCMemcardDirectory.h"
#include "Core/HW/Sram.h"
#include "Core/NetPlay/CompressedPayload.h"
#include "Core/NetPlay/Hello.h"
#include "Core/NetPlay/InputRecords.h"
#include "Core/NetPlay/MessageID.h"
#include "Core/NetPlay/NetPlayClient.h"
#include "Core/NetPlay/NetPlayUI.h"
#include "Core/NetPlay/SettingsPack.h"
#include "Core/NetPlay/SlotMapping.h"
#include "DiscIO/Enums.h"
#include "UICommon/GameFile.h"

namespace NetPlay
{
namespace
{
// The peer's user data: the admitted player's id, or none before admission.
PlayerId* PeerPlayerId(const ENetPeer* peer)
{
  return static_cast<PlayerId*>(peer->data);
}

// Peer data doubles as the admission mark. Once it is null, HandleEvent takes the peer's next
// packet for a hello, and its disconnect event finds no player to remove. Deleting a null id is
// harmless, so refused peers can pass through here too.
void FreePeerPlayerId(ENetPeer* peer)
{
  delete PeerPlayerId(peer);
  peer->data = nullptr;
}

// ENet stores the host part of an address in network byte order. Converting it makes the
// hexadecimal digits in the log follow the usual reading order on little-endian machines.
u32 HostOrder(const ENetAddress& address)
{
  return ntohl(address.host);
}

void WriteMap(sf::Packet& packet, const PortMap& map)
{
  for (const PlayerId pid : map)
    packet << pid;
}

// A client asks for at most this much; more drops it.
constexpr u32 kMaxRequestedPadBuffer = 20;
constexpr u8 kSaveSyncSuccess = static_cast<u8>(SyncSaveDataID::Success);
constexpr u8 kSaveSyncFailure = static_cast<u8>(SyncSaveDataID::Failure);
constexpr u8 kCodeSyncSuccess = static_cast<u8>(SyncCodesID::Success);
constexpr u8 kCodeSyncFailure = static_cast<u8>(SyncCodesID::Failure);

// A Wii disc or WAD, and an executable, which may run as a Wii program.
bool HasWiiSaves(DiscIO::Platform platform)
{
  return platform == DiscIO::Platform::WiiDisc || platform == DiscIO::Platform::WiiWAD ||
         platform == DiscIO::Platform::ExecutableFile;
}
} // namespace

// Each early return leaves m_is_connected false, and the destructor relies on that flag to decide
// whether there are threads to join and a host to give up. The host must exist before either
// thread starts: one services it, the other wakes it whenever it queues a packet.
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
    // In traversal mode the ENet host belongs to the traversal client, so this object borrows it.
    // Registering as the observer brings state changes to OnStateChanged, which sets up the index
    // entry once the state is Connected.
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
    // Room for ten peers; the two zeros leave incoming and outgoing bandwidth unlimited. The
    // result is null when the host cannot be created, for example because the port is taken, and
    // construction then stops at the null test below.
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
  m_chunked_data_thread = std::thread(&NetPlayServer::ChunkedDataThreadFunc, this);
  m_target_buffer_size = 5;
  // A traversal host registers once the traversal server has given it an id.
  if (m_traversal_client == nullptr)
    SetupIndex();
}

// The order matters. The loop flag falls first so that the woken threads see it, and all three
// events are set because the chunk thread may be waiting on any of them. That thread is joined
// before the server thread because its sends still wake the host, and the host goes last, when no
// thread uses it.
NetPlayServer::~NetPlayServer()
{
  if (m_is_connected)
  {
    m_do_loop = false;
    m_chunked_data_event.Set();
    m_chunked_complete_event.Set();
    m_chunked_pace_event.Set();
    m_chunked_data_thread.join();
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

// Returns 0 when no host was created. If the socket cannot be asked for its address, the port
// stored in the host is the fallback.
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

// The loop of the thread that services the host. Each round adjusts the automatic buffer, pings
// when due, waits for one event, sends what other threads queued and then handles the event. On
// exit it frees the player ids attached to the peers, since ENet does not own that memory.
void NetPlayServer::ThreadFunc()
{
  Common::SetCurrentThreadName("NetPlayServer");
  INFO_LOG_FMT(NETPLAY, "NetPlayServer starting.");
  while (m_do_loop)
  {
    UpdateAutoPadBuffer();
    // Pings go out about once a second. OnConnect raises m_update_pings so that a new player gets
    // a measured ping in the next round instead of waiting for the timer.
    if (m_ping_timer.ElapsedMs() > 1000 || m_update_pings)
      SendPingCycle();

    if (m_traversal_client != nullptr)
      m_traversal_client->HandleResends();

    ENetEvent event{};
    // This waits up to a second for an event. The queueing functions call WakeupThread after each
    // push, so a queued packet does not have to sit out the whole wait before the drain below.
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

// The key identifies this round of pings. OnPong compares it with the key that comes back, because
// the timer is restarted here and would give a wrong time for an answer to an earlier round.
void NetPlayServer::SendPingCycle()
{
  m_ping_key = static_cast<u32>(Common::Timer::NowMs());
  m_ping_timer.Start();
  sf::Packet packet = MessagePacket(MessageID::Ping);
  packet << m_ping_key;
  SendToClients(packet);
  m_update_pings = false;
  UpdateIndex();
}

// The meaning of target_pid depends on the mode: in Only mode it is the receiver, otherwise it is
// the player left out, with 0 leaving out nobody. A receiver that left after the packet was queued
// is no longer in m_players, and its packet is dropped. The entry is popped after the send because
// it is used by reference until then.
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

// Handlers run with m_crit_game held, and several functions reached from them lock it again, so
// the mutex has to be recursive. Players are added to and erased from m_players on this thread
// alone, so code here can look players up without m_crit_players, while other threads need that
// lock.
void NetPlayServer::HandleEvent(const ENetEvent& event)
{
  // The peer is tested for null because this line runs before the skip events are filtered out.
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
    // Wii Remote input takes a short path: the message id is peeked from the first byte and the
    // received ENet packet itself is passed on, without a copy into an sf::Packet. Only admitted
    // peers get here; from anyone else the same byte is read as part of a hello.
    if (PeerPlayerId(event.peer) != nullptr && event.packet->dataLength > 0 &&
        event.packet->data[0] == static_cast<u8>(MessageID::WiimoteData))
    {
      const PlayerId pid = *PeerPlayerId(event.peer);
      std::lock_guard game_lock(m_crit_game);
      const auto it = m_players.find(pid);
      if (it != m_players.end() && ForwardWiimoteData(event.packet, it->second) != 0)
      {
        INFO_LOG_FMT(NETPLAY, "Invalid packet from client {}, disconnecting.", pid);
        // OnDisconnect erases the player, so the iterator and the reference to the player are dead
        // after this call. The peer outlives it, which is why the id is freed through event.peer.
        OnDisconnect(it->second);
        FreePeerPlayerId(event.peer);
      }
      // The sends hold the packet now; ENet frees it once the last one is done.
      if (event.packet->referenceCount == 0)
        enet_packet_destroy(event.packet);
      break;
    }
    sf::Packet packet;
    packet.append(event.packet->data, event.packet->dataLength);
    // A peer without an id has not been admitted, so whatever it sends first is treated as its
    // hello. OnConnect attaches the id when it accepts, and from then on packets go to OnData.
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
        // The delayed form of disconnect lets ENet deliver the queued refusal first. An immediate
        // disconnect would discard it, and the player would not learn why it was turned away.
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
    // Peers that were refused or kicked had their id freed at that moment, so their later
    // disconnect event ends here with nothing left to clean up.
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

// Admits a peer or returns the reason for refusing it; a refusal changes no session state. The
// newcomer first gets its acceptance and id, then the selected game, the buffer and authority
// settings and the state of each present player. The mappings go out last, to everyone.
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
  // Id 0 stands for nobody in the maps and in the send functions, so numbering starts at 1, and
  // the first player to join gets 1. With 1, 2 and 4 taken, the newcomer becomes 3: ids of players
  // who left are used again.
  while (m_players.contains(pid))
    ++pid;
  peer->data = new PlayerId(pid);
  // Grants no more slots than are free: a player asking for four pads when two slots are left gets
  // two. free_slots was counted before GrantSlots changes the map, so the two must stay in this
  // order.
  const u8 granted = static_cast<u8>(std::min<u32>(hello.pads_wanted, free_slots));

  ApplyPeerTimeouts(peer);
  m_update_pings = true;
  GrantSlots(pid, granted);

  // The newcomer is not in m_players yet, so this announcement reaches the others only. Its own
  // first message stays the acceptance below.
  sf::Packet join = MessagePacket(MessageID::PlayerJoin);
  join << pid << hello.name << hello.build_description;
  SendToClients(join);

  sf::Packet answer;
  answer << static_cast<u8>(ConnectResult::Ok) << pid;
  Common::ENet::SendPacket(peer, answer, kControlChannel);
  // ChangeGame is broadcast when the host picks a game, which a later joiner has missed; it is
  // repeated here for that player.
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
  // The player is inserted only after the messages meant for the others have gone out, and before
  // the mapping updates below, so that those broadcasts include the newcomer.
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
  // Fills free slots from the lowest upward and stops when the count is used up. For example, the
  // map 1, 0, 2, 0 with player 3 and a count of 2 becomes 1, 3, 2, 3. If fewer slots are free than
  // asked for, the rest of the count is dropped, so callers limit it beforehand.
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

// Removes a player and undoes what depended on it: a running game in which it held a port is
// disabled, a pending start is aborted, and its slots are freed. The id is copied first because
// the reference dies when the player is erased. Callers free the peer's id themselves.
void NetPlayServer::OnDisconnect(ConnectedPlayer& player)
{
  const PlayerId pid = player.pid;
  // Remembered here because the flag may be cleared just below, and the end of the function still
  // needs to know whether a game was running in order to withdraw the ready marks.
  const bool was_running = m_is_running;
  const auto owns = [pid](const PortMap& map)
  { return std::find(map.begin(), map.end(), pid) != map.end(); };
  if (m_is_running && pid != 1 && (owns(m_pad_map) || owns(m_wiimote_map)))
  {
    std::lock_guard lock(m_crit_game);
    m_is_running = false;
    SendToClients(MessagePacket(MessageID::DisableGame));
  }
  // A pending start waits for acknowledgements that the leaving player may still owe. Aborting
  // also wakes the chunk thread, which could otherwise wait for that player's confirmation of a
  // transfer.
  if (m_start_pending)
  {
    AbortChunkedData();
    m_ui->OnGameStartAborted();
    m_start_pending = false;
  }

  enet_peer_disconnect(player.socket, 0);

  std::lock_guard lock(m_crit_players);
  // Erased before the broadcast, so PlayerLeave goes to the remaining players only. The player
  // reference must not be used from here on.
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

// Pairs each message id with its handler. WiimoteData is absent because HandleEvent takes it
// before OnData is reached. An id that is missing here gets its sender kicked, so a new client
// message needs an entry.
const NetPlayServer::Handler NetPlayServer::s_handlers[] = {
    {MessageID::ChatMessage, &NetPlayServer::OnChatMessage},
    {MessageID::ChunkedDataProgress, &NetPlayServer::OnChunkedDataProgress},
    {MessageID::ChunkedDataComplete, &NetPlayServer::OnChunkedDataComplete},
    {MessageID::PadData, &NetPlayServer::OnPadData},
    {MessageID::HostPadData, &NetPlayServer::OnHostPadData},
    {MessageID::PadBufferRequest, &NetPlayServer::OnPadBufferRequest},
    {MessageID::ControllerCount, &NetPlayServer::OnControllerCount},
    {MessageID::GolfRequest, &NetPlayServer::OnGolfRequest},
    {MessageID::GolfAcquire, &NetPlayServer::OnGolfAcquire},
    {MessageID::GolfRelease, &NetPlayServer::OnGolfRelease},
    {MessageID::GolfPrepare, &NetPlayServer::OnGolfPrepare},
    {MessageID::StartGame, &NetPlayServer::OnStartGame},
    {MessageID::StopGame, &NetPlayServer::OnStopGame},
    {MessageID::GameStatus, &NetPlayServer::OnGameStatus},
    {MessageID::ClientCapabilities, &NetPlayServer::OnClientCapabilities},
    {MessageID::PowerButton, &NetPlayServer::OnPowerButton},
    {MessageID::TimeBase, &NetPlayServer::OnTimeBase},
    {MessageID::GameDigestProgress, &NetPlayServer::OnGameDigestProgress},
    {MessageID::GameDigestResult, &NetPlayServer::OnGameDigestResult},
    {MessageID::GameDigestError, &NetPlayServer::OnGameDigestError},
    {MessageID::Ready, &NetPlayServer::OnReady},
    {MessageID::NotReady, &NetPlayServer::OnNotReady},
    {MessageID::Pong, &NetPlayServer::OnPong},
    {MessageID::SyncSaveData, &NetPlayServer::OnSyncSaveData},
    {MessageID::SyncCodes, &NetPlayServer::OnSyncCodes},
};

// The result decides the sender's fate: 0 keeps the player, anything else makes HandleEvent
// disconnect it. Handlers therefore return 0 for messages that are merely late or not applicable,
// and 1 for malformed ones. An empty packet leaves the id at 0.
u32 NetPlayServer::OnData(sf::Packet& packet, ConnectedPlayer& player)
{
  u8 raw_id = 0;
  packet >> raw_id;
  INFO_LOG_FMT(NETPLAY, "Got client message: {:x} from client {}", raw_id, player.pid);
  const auto id = static_cast<MessageID>(raw_id);
  for (const Handler& handler : s_handlers)
  {
    if (handler.id == id)
      return (this->*handler.handle)(packet, player);
  }
  PanicAlertFmt("Unknown message with id:{0} received from player:{1} Kicking player!", raw_id,
                player.pid);
  return 1;
}

void NetPlayServer::SendTo(PlayerId pid, const sf::Packet& packet, u8 channel_id)
{
  std::lock_guard lock(m_crit_players);
  const auto it = m_players.find(pid);
  if (it != m_players.end() && it->second.socket != nullptr)
    Common::ENet::SendPacket(it->second.socket, packet, channel_id);
}

bool NetPlayServer::HoldsController(PlayerId pid) const
{
  return Owns(m_pad_map, pid) || Owns(m_wiimote_map, pid);
}

u32 NetPlayServer::OnChatMessage(sf::Packet& packet, ConnectedPlayer& player)
{
  std::string text;
  packet >> text;
  sf::Packet out = MessagePacket(MessageID::ChatMessage);
  out << player.pid << text;
  SendToClients(out, player.pid);
  return 0;
}

// The transfer id is read only to get past it to the byte count; progress is shown per player, not
// per transfer.
u32 NetPlayServer::OnChunkedDataProgress(sf::Packet& packet, ConnectedPlayer& player)
{
  u32 transfer_id = 0;
  u64 bytes = 0;
  packet >> transfer_id;
  ReadU64(packet, bytes);
  m_ui->SetChunkedProgress(player.pid, bytes);
  return 0;
}

// Counts one confirmation and wakes the chunk thread, which compares the count with the number of
// receivers. The entry exists only while SendChunkedData works on the transfer, so a confirmation
// that comes after an abort finds none and is ignored.
u32 NetPlayServer::OnChunkedDataComplete(sf::Packet& packet, ConnectedPlayer&)
{
  u32 transfer_id = 0;
  packet >> transfer_id;
  std::lock_guard lock(m_chunked_completion_lock);
  const auto it = m_chunked_completion.find(transfer_id);
  if (it != m_chunked_completion.end())
  {
    ++it->second;
    m_chunked_complete_event.Set();
  }
  return 0;
}

// Copies pad records from one packet to another and checks each port on the way. What a record
// contains depends on the GBA configuration, so reading and writing must use the same one. A
// single bad port fails the whole packet; the caller then discards the partly filled output and
// kicks the sender.
bool NetPlayServer::RelayPadRecords(sf::Packet& packet, const ConnectedPlayer& player,
                                    bool check_owner, sf::Packet& out) const
{
  PadRecord record;
  while (ReadPadRecord(packet, m_gba_config, record))
  {
    if (record.port >= m_pad_map.size() || (check_owner && m_pad_map[record.port] != player.pid))
      return false;
    WritePadRecord(out, record, m_gba_config);
  }
  return true;
}

// Routes a player's own input. Without host input authority it goes straight to the other players
// as PadData. With it, the input goes to the current golfer alone as HostPadData, and the golfer's
// answer comes back through OnHostPadData. While the golfer is 0, in the middle of a switch, the
// input is dropped.
u32 NetPlayServer::OnPadData(sf::Packet& packet, ConnectedPlayer& player)
{
  // A player that has not started this game yet sends the last game's input.
  if (player.current_game != m_current_game)
    return 0;
  const bool host_input_authority = m_host_input_authority;
  sf::Packet out =
      MessagePacket(host_input_authority ? MessageID::HostPadData : MessageID::PadData);
  if (!RelayPadRecords(packet, player, true, out))
    return 1;
  if (!host_input_authority)
  {
    SendToClients(out, player.pid, kInputChannel);
    return 0;
  }
  // Even the golfer's own states go back to it: it feeds every port.
  const PlayerId golfer = m_current_golfer;
  if (golfer != 0)
    SendTo(golfer, out, kInputChannel);
  return 0;
}

// Ports are not checked against their owners here, because the golfer sends the input of every
// port and not just its own. The range of each port is still checked.
u32 NetPlayServer::OnHostPadData(sf::Packet& packet, ConnectedPlayer& player)
{
  const PlayerId golfer = m_current_golfer;
  if (golfer != 0 && player.pid != golfer)
    return 1;
  sf::Packet out = MessagePacket(MessageID::PadData);
  if (!RelayPadRecords(packet, player, false, out))
    return 1;
  SendToClients(out, player.pid, kInputChannel);
  return 0;
}

// After the id byte the packet holds entries of a slot byte, a size byte and that many bytes of
// data. All entries are checked before anything is sent, because the packet is passed on whole:
// one wrong entry means that nobody receives it and the sender is kicked.
u32 NetPlayServer::ForwardWiimoteData(ENetPacket* packet, const ConnectedPlayer& player)
{
  if (player.current_game != m_current_game)
    return 0;
  std::span<const u8> bytes(packet->data + 1, packet->dataLength - 1);
  while (!bytes.empty())
  {
    if (bytes.size() < 2)
      return 1;
    const u8 slot = bytes[0];
    const u8 size = bytes[1];
    // The subtraction cannot wrap, as at least two bytes are left at this point. An entry of size
    // 3 takes 5 bytes, so the span then moves on by 5.
    if (slot >= m_wiimote_map.size() || m_wiimote_map[slot] != player.pid ||
        size > WiimoteInput::kMaxSize || size > bytes.size() - 2)
    {
      return 1;
    }
    bytes = bytes.subspan(size + 2);
  }
  std::lock_guard lock(m_crit_players);
  for (const auto& [pid, other] : m_players)
  {
    if (pid != 0 && pid != player.pid && other.socket != nullptr)
      enet_peer_send(other.socket, kInputChannel, packet);
  }
  return 0;
}

u32 NetPlayServer::OnPadBufferRequest(sf::Packet& packet, ConnectedPlayer&)
{
  u32 size = 0;
  packet >> size;
  if (!packet || size < 1 || size > kMaxRequestedPadBuffer)
    return 1;
  GrantPadBufferRequest(size);
  return 0;
}

// Changes how many slots a player holds. It is ignored while a game runs or a start is pending,
// when the mapping has to stay fixed. The player loses its ready mark and has to set it again with
// the new mapping.
u32 NetPlayServer::OnControllerCount(sf::Packet& packet, ConnectedPlayer& player)
{
  u8 wanted = 0;
  packet >> wanted;
  if (m_is_running || m_start_pending)
    return 0;
  {
    std::lock_guard lock(m_crit_players);
    // The player's own slots are released before the free ones are counted, so they are available
    // to it again. With four slots, a player holding two who asks for four while someone else
    // holds one is granted three.
    for (PlayerId& owner : m_wiimote_map)
    {
      if (owner == player.pid)
        owner = 0;
    }
    const auto free_slots =
        static_cast<u8>(std::count(m_wiimote_map.begin(), m_wiimote_map.end(), PlayerId{0}));
    const u8 granted = std::min<u8>({wanted, free_slots, 4});
    GrantSlots(player.pid, granted);
    player.controller_count = granted;
    player.ready = false;
  }
  UpdatePadMapping();
  UpdateWiimoteMapping();
  SendPlayerState(player, 0);
  return 0;
}

// First step of handing over the golfer role. Host input authority and golf mode must be on, both
// players must hold a controller, and the target must not be the golfer already. A nonzero
// m_pending_golfer means that a switch is under way, and further requests are ignored until
// OnGolfAcquire ends it.
u32 NetPlayServer::OnGolfRequest(sf::Packet& packet, ConnectedPlayer& player)
{
  PlayerId target = 0;
  packet >> target;
  if (!m_players.contains(target) || !HoldsController(player.pid) || !m_host_input_authority ||
      !m_settings.golf_mode || m_pending_golfer != 0 || target == m_current_golfer ||
      !HoldsController(target))
  {
    return 0;
  }
  m_pending_golfer = target;
  SendTo(target, MessagePacket(MessageID::GolfPrepare));
  return 0;
}

// Last step of the switch: the pending player becomes the golfer, and clearing the pending id
// allows the next request. Without a pending switch the message does nothing.
u32 NetPlayServer::OnGolfAcquire(sf::Packet&, ConnectedPlayer&)
{
  if (m_pending_golfer != 0)
  {
    m_current_golfer = m_pending_golfer;
    m_pending_golfer = 0;
  }
  return 0;
}

// Announces the pending player as the next golfer. The role itself changes hands in OnGolfAcquire.
u32 NetPlayServer::OnGolfRelease(sf::Packet&, ConnectedPlayer&)
{
  if (m_pending_golfer != 0)
  {
    sf::Packet out = MessagePacket(MessageID::GolfSwitch);
    out << m_pending_golfer;
    SendToClients(out);
  }
  return 0;
}

// Sets the golfer to 0 and tells everyone, which opens the gap between two golfers. OnPadData
// relays nothing under host input authority until OnGolfAcquire fills the role again.
u32 NetPlayServer::OnGolfPrepare(sf::Packet&, ConnectedPlayer&)
{
  if (m_pending_golfer != 0)
  {
    m_current_golfer = 0;
    sf::Packet out = MessagePacket(MessageID::GolfSwitch);
    out << PlayerId{0};
    SendToClients(out);
  }
  return 0;
}

// Stores the game number the player reports. Its input is ignored until this equals
// m_current_game, which keeps leftovers of the previous game out of the new one.
u32 NetPlayServer::OnStartGame(sf::Packet& packet, ConnectedPlayer& player)
{
  packet >> player.current_game;
  return 0;
}

u32 NetPlayServer::OnStopGame(sf::Packet&, ConnectedPlayer&)
{
  // A repeated stop finds the flag already cleared and does nothing, so several players can report
  // the end of the same game.
  if (!m_is_running)
    return 0;
  m_is_running = false;
  std::lock_guard lock(m_crit_players);
  SendToClients(MessagePacket(MessageID::StopGame));
  for (auto& [pid, other] : m_players)
  {
    other.ready = false;
    SendPlayerState(other, 0);
  }
  return 0;
}

u32 NetPlayServer::OnGameStatus(sf::Packet& packet, ConnectedPlayer& player)
{
  std::lock_guard lock(m_crit_players);
  u8 status = 0;
  packet >> status;
  player.game_status = static_cast<GameStatus>(status);
  // A nonzero status takes the ready mark away, and the state is broadcast again so that the other
  // players see it. Status 0 leaves the mark as it was.
  if (status != 0)
    player.ready = false;
  sf::Packet out = MessagePacket(MessageID::GameStatus);
  out << player.pid << status;
  SendToClients(out);
  if (status != 0)
    SendPlayerState(player, 0);
  return 0;
}

u32 NetPlayServer::OnClientCapabilities(sf::Packet& packet, ConnectedPlayer& player)
{
  std::lock_guard lock(m_crit_players);
  packet >> player.has_ipl_dump >> player.has_hardware_fma;
  return 0;
}

u32 NetPlayServer::OnPowerButton(sf::Packet&, ConnectedPlayer& player)
{
  SendToClients(MessagePacket(MessageID::PowerButton), player.pid);
  return 0;
}

// Hands the time base reached at a frame to the desync detector, along with the number of players.
// When the detector returns a result, all players are told the frame and the blamed player.
u32 NetPlayServer::OnTimeBase(sf::Packet& packet, ConnectedPlayer& player)
{
  u64 time_base = 0;
  u32 frame = 0;
  ReadU64(packet, time_base);
  packet >> frame;
  if (const auto desync = m_desync_detector.Report(player.pid, frame, time_base, m_players.size()))
  {
    sf::Packet out = MessagePacket(MessageID::DesyncDetected);
    out << u32{desync->blamed} << desync->frame;
    SendToClients(out);
  }
  return 0;
}

u32 NetPlayServer::OnGameDigestProgress(sf::Packet& packet, ConnectedPlayer& player)
{
  u32 progress = 0;
  packet >> progress;
  sf::Packet out = MessagePacket(MessageID::GameDigestProgress);
  out << player.pid << progress;
  SendToClients(out);
  return 0;
}

u32 NetPlayServer::RelayDigestText(MessageID id, sf::Packet& packet, const ConnectedPlayer& player)
{
  std::string text;
  packet >> text;
  sf::Packet out = MessagePacket(id);
  out << player.pid << text;
  SendToClients(out);
  return 0;
}

u32 NetPlayServer::OnGameDigestResult(sf::Packet& packet, ConnectedPlayer& player)
{
  return RelayDigestText(MessageID::GameDigestResult, packet, player);
}

u32 NetPlayServer::OnGameDigestError(sf::Packet& packet, ConnectedPlayer& player)
{
  return RelayDigestText(MessageID::GameDigestError, packet, player);
}

u32 NetPlayServer::OnReady(sf::Packet&, ConnectedPlayer& player)
{
  if (m_is_running || m_start_pending)
    return 0;
  std::lock_guard lock(m_crit_players);
  // The wish to be ready is granted only to a player that holds a controller and has the same
  // game. The resulting state is broadcast either way, so a refused player is shown as not ready.
  player.ready = HoldsController(player.pid) && player.game_status == GameStatus::SameGame;
  SendPlayerState(player, 0);
  return 0;
}

u32 NetPlayServer::OnNotReady(sf::Packet&, ConnectedPlayer& player)
{
  if (m_is_running || m_start_pending)
    return 0;
  std::lock_guard lock(m_crit_players);
  player.ready = false;
  SendPlayerState(player, 0);
  return 0;
}

u32 NetPlayServer::OnPong(sf::Packet& packet, ConnectedPlayer& player)
{
  const u32 elapsed = static_cast<u32>(m_ping_timer.ElapsedMs());
  u32 key = 0;
  packet >> key;
  // A late answer to an earlier ping has an old key, and the time since the newest ping would be
  // too short for it. The last known ping is kept then, and is still broadcast.
  if (key == m_ping_key)
    player.ping = elapsed;
  sf::Packet out = MessagePacket(MessageID::PlayerPingData);
  out << player.pid << player.ping;
  SendToClients(out);
  return 0;
}

// The two acknowledgements of the start's synchronisation differ only in these.
struct NetPlayServer::SyncAcknowledgement
{
  const char* log_name;
  u8 success;
  u8 failure;
  const char* all_synchronized_chat;
  const char* failed_chat;
  const char* unknown_alert;
  // Pointers to members, so that one handler can update the counter and the flag of either
  // synchronisation through this->*.
  std::atomic<u32> NetPlayServer::*count;
  std::atomic<bool> NetPlayServer::*synchronized;
};

const NetPlayServer::SyncAcknowledgement NetPlayServer::s_save_acknowledgement = {
    "SyncSaveData",
    kSaveSyncSuccess,
    kSaveSyncFailure,
    "All players' saves synchronized.",
    "{0} failed to synchronize.",
    "Unknown SYNC_SAVE_DATA message with id:{0} received from player:{1} Kicking player!",
    &NetPlayServer::m_save_acknowledgements,
    &NetPlayServer::m_saves_synchronized,
};

const NetPlayServer::SyncAcknowledgement NetPlayServer::s_code_acknowledgement = {
    "SyncCodes",
    kCodeSyncSuccess,
    kCodeSyncFailure,
    "All players' codes synchronized.",
    "{0} failed to synchronize codes.",
    "Unknown SYNC_GECKO_CODES message with id:{0} received from player:{1} Kicking player!",
    &NetPlayServer::m_code_acknowledgements,
    &NetPlayServer::m_codes_synchronized,
};

u32 NetPlayServer::OnSyncSaveData(sf::Packet& packet, ConnectedPlayer& player)
{
  return OnSyncAcknowledgement(s_save_acknowledgement, packet, player);
}

u32 NetPlayServer::OnSyncCodes(sf::Packet& packet, ConnectedPlayer& player)
{
  return OnSyncAcknowledgement(s_code_acknowledgement, packet, player);
}

// Counts the players that finished one synchronisation and starts the game when both are complete.
// One failure cancels the start for everyone. Success reports that arrive after a cancelled start
// are ignored because m_start_pending is false by then.
u32 NetPlayServer::OnSyncAcknowledgement(const SyncAcknowledgement& kind, sf::Packet& packet,
                                         ConnectedPlayer& player)
{
  u8 sub_id = 0;
  packet >> sub_id;
  INFO_LOG_FMT(NETPLAY, "Got client {} message: {:x} from client {}", kind.log_name, sub_id,
               player.pid);
  if (sub_id == kind.success)
  {
    if (!m_start_pending)
    {
      INFO_LOG_FMT(NETPLAY, "{}: Start not pending.", kind.log_name);
      return 0;
    }
    // One acknowledgement fewer than there are players is enough: with three players the second
    // one completes the synchronisation.
    const size_t others = m_players.size() - 1;
    std::atomic<u32>& count = this->*kind.count;
    const u32 reported = ++count;
    if (reported >= others)
    {
      INFO_LOG_FMT(NETPLAY, "{}: All players synchronized. ({} >= {})", kind.log_name, reported,
                   others);
      m_ui->AppendChat(kind.all_synchronized_chat);
      this->*kind.synchronized = true;
      CheckSyncAndStartGame();
    }
    else
    {
      INFO_LOG_FMT(NETPLAY, "{}: Not all players synchronized. ({} < {})", kind.log_name, reported,
                   others);
    }
    return 0;
  }
  if (sub_id == kind.failure)
  {
    // The text comes from the table at run time, so fmt::runtime is needed to get past the
    // compile-time check of format strings. The placeholders in the table must match the arguments
    // given here.
    m_ui->AppendChat(fmt::format(fmt::runtime(kind.failed_chat), player.name));
    m_ui->OnGameStartAborted();
    AbortChunkedData();
    m_start_pending = false;
    return 0;
  }
  PanicAlertFmt("{}", fmt::format(fmt::runtime(kind.unknown_alert), sub_id, player.pid));
  return 1;
}

// The size is stored even under host input authority, when it is not sent. SetHostInputAuthority
// passes the stored value on when it turns the authority off.
void NetPlayServer::AdjustPadBufferSize(u32 size)
{
  std::lock_guard lock(m_crit_game);
  m_target_buffer_size = size;
  if (m_host_input_authority)
    return;
  sf::Packet packet = MessagePacket(MessageID::PadBuffer);
  packet << size;
  SendAsyncToClients(std::move(packet));
}

void NetPlayServer::SetAutoPadBuffer(bool on)
{
  std::lock_guard lock(m_crit_game);
  m_auto_buffer.Switch(on, m_target_buffer_size, Common::Timer::NowNs());
}

// Turning the authority off sends the buffer size again, because changes made in the meantime were
// only stored. The call locks m_crit_game a second time on this thread.
void NetPlayServer::SetHostInputAuthority(bool on)
{
  std::lock_guard lock(m_crit_game);
  m_host_input_authority = on;
  sf::Packet packet = MessagePacket(MessageID::HostInputAuthority);
  packet << on;
  SendAsyncToClients(std::move(packet));
  if (!on)
    AdjustPadBufferSize(m_target_buffer_size);
}

// Feeds one latency per player, made from its last ping and ENet's round-trip variance, to the
// automatic buffer. The size changes only in rounds where the step returns a new target. It runs
// once per round of the server loop.
void NetPlayServer::UpdateAutoPadBuffer()
{
  std::lock_guard lock(m_crit_game);
  if (!m_auto_buffer.IsOn())
    return;
  std::vector<u32> latencies;
  {
    std::lock_guard players_lock(m_crit_players);
    for (const auto& [pid, player] : m_players)
    {
      const u32 variance = player.socket != nullptr ? player.socket->roundTripTimeVariance : 0;
      latencies.push_back(PlayerLatency(player.ping, variance));
    }
  }
  if (const auto target =
          m_auto_buffer.Step(Common::Timer::NowNs(), latencies, m_target_buffer_size))
    AdjustPadBufferSize(*target);
}

void NetPlayServer::GrantPadBufferRequest(u32 size)
{
  std::lock_guard lock(m_crit_game);
  if (const auto target = m_auto_buffer.Request(size, Common::Timer::NowNs(), m_target_buffer_size))
    AdjustPadBufferSize(*target);
}

void NetPlayServer::StartGameForTests(const NetSettings& settings)
{
  std::lock_guard lock(m_crit_game);
  m_settings = settings;
  SendStartGame();
}

// Starts the game for all players; callers hold m_crit_game. The start time in milliseconds, cut
// to 32 bits, serves as the game's number. It has to differ from the previous one, since input is
// accepted or ignored by comparing it. Player 1 begins as the golfer, and an unfinished switch is
// forgotten.
void NetPlayServer::SendStartGame()
{
  m_desync_detector.Reset();
  m_current_game = static_cast<u32>(Common::Timer::NowMs());
  m_current_golfer = 1;
  m_pending_golfer = 0;
  sf::Packet packet = MessagePacket(MessageID::StartGame);
  WriteSettingsPack(packet, m_current_game, m_settings);
  SendAsyncToClients(std::move(packet));
  m_is_running = true;
}

bool NetPlayServer::ChangeGame(const SyncIdentifier& sync_identifier, const std::string& game_name)
{
  std::lock_guard lock(m_crit_game);
  INFO_LOG_FMT(NETPLAY, "Changing game to {} ({:02x}).", game_name,
               fmt::join(sync_identifier.sync_hash, ""));
  m_selected_game = sync_identifier;
  m_selected_game_name = game_name;
  m_game_selected = true;
  sf::Packet packet = MessagePacket(MessageID::ChangeGame);
  WriteSyncIdentifier(packet, m_selected_game);
  packet << m_selected_game_name;
  SendAsyncToClients(std::move(packet));
  return true;
}

// At least two slots must be taken, whether by one player or by several. Every player must also be
// ready, hold a controller and have the same game, so someone connected without a slot holds up
// the start.
bool NetPlayServer::IsReadyToStart() const
{
  std::lock_guard lock(m_crit_players);
  const auto owned_slots = std::count_if(m_wiimote_map.begin(), m_wiimote_map.end(),
                                         [](PlayerId owner) { return owner != 0; });
  if (owned_slots < 2 || m_players.empty())
    return false;
  return std::all_of(m_players.begin(), m_players.end(),
                     [](const auto& entry)
                     {
                       const ConnectedPlayer& player = entry.second;
                       return player.ready && player.controller_count > 0 &&
                              player.game_status == GameStatus::SameGame;
                     });
}

NetSettings NetPlayServer::GetNetSettings() const
{
  std::lock_guard lock(m_crit_game);
  return m_settings;
}

void NetPlayServer::RefuseStart(const char* alert)
{
  PanicAlertFmt("{}", alert);
  m_start_pending = false;
}

// Starts the game at once or begins the synchronisations that have to come first. True can
// therefore mean that the start is still pending; the last acknowledgement then starts the game
// from the server thread. With one player there is nobody to wait for, and the game starts
// directly.
bool NetPlayServer::RequestStartGame()
{
  INFO_LOG_FMT(NETPLAY, "Start Game requested.");
  if (!IsReadyToStart() || !SetupNetSettings())
    return false;

  bool start_now = true;
  // The lambda limits the lock to this one read. The calls further down take the locks themselves.
  const bool several_players = [this]
  {
    std::lock_guard lock(m_crit_players);
    return m_players.size() > 1;
  }();
  // Both before either synchronisation begins: the players' reports of the first may arrive on
  // the server thread before the second has begun, and must not start the game then. Only the
  // synchronisations of this start are waited for, whatever an earlier one left.
  m_saves_synchronized = !(m_settings.sync_saves && several_players);
  // A synchronisation that is not needed counts as done from the beginning. With saves on, codes
  // off and two players, this is true, and the last save acknowledgement alone starts the game.
  m_codes_synchronized = !(m_settings.sync_codes && several_players);
  if (m_settings.sync_saves)
  {
    // The saves are collected even when there is nobody to send them to, so a host that plays
    // alone is refused as well if the collection fails.
    const std::optional<SaveSyncInfo> sync_info = CollectSaveSyncInfo();
    if (!sync_info)
    {
      RefuseStart("Error collecting save data!");
      return false;
    }
    if (several_players)
    {
      start_now = false;
      m_start_pending = true;
      if (!SyncSaveData(*sync_info))
      {
        RefuseStart("Error synchronizing save data!");
        return false;
      }
    }
  }
  if (m_settings.sync_codes && several_players)
  {
    start_now = false;
    m_start_pending = true;
    if (!SyncCodes())
    {
      RefuseStart("Error synchronizing cheat codes!");
      return false;
    }
  }
  if (start_now)
    return StartGame();
  INFO_LOG_FMT(NETPLAY, "Waiting for data sync with clients.");
  return true;
}

// Builds the settings that all players will run with and stores them for the start pack. It fails
// when the selected game is not in the host's list.
bool NetPlayServer::SetupNetSettings()
{
  SyncIdentifier selected;
  {
    std::lock_guard lock(m_crit_game);
    selected = m_selected_game;
  }
  if (m_ui->FindGameFile(selected, nullptr) == nullptr)
  {
    ERROR_LOG_FMT(NETPLAY, "Game {:02x} not found in game list.",
                  fmt::join(selected.sync_hash, ""));
    PanicAlertFmt("Selected game doesn't exist in game list!");
    return false;
  }
  INFO_LOG_FMT(NETPLAY, "Loading game settings for {:02x}.", fmt::join(selected.sync_hash, ""));

  bool every_player_has_ipl = true;
  bool every_player_has_fma = true;
  {
    std::lock_guard lock(m_crit_players);
    for (const auto& [pid, player] : m_players)
    {
      every_player_has_ipl &= player.has_ipl_dump;
      every_player_has_fma &= player.has_hardware_fma;
    }
  }

  // The two game layers are added just for the reading below, so that the settings of this game
  // override the general ones, and are removed again afterwards. The host's configuration stays as
  // it was.
  Config::AddLayer(ConfigLoaders::MakeDefaultGameConfigLoader(selected.game_id, selected.revision));
  Config::AddLayer(ConfigLoaders::MakeLocalGameConfigLoader(selected.game_id, selected.revision));
  NetSettings settings = ConfigLoaders::ReadNetSettingsFromConfig();
  Config::RemoveLayer(Config::LayerType::LocalGame);
  Config::RemoveLayer(Config::LayerType::DefaultGame);

  // A feature is used only if every player has it, because all of them must emulate the same way.
  // One player without an IPL dump makes everybody skip the IPL. Fused multiply-add rounds
  // differently from a separate multiply and add, so one machine without it turns it off for all.
  settings.skip_ipl = settings.skip_ipl || !every_player_has_ipl;
  settings.load_ipl_dump = settings.load_ipl_dump && every_player_has_ipl;
  settings.use_fma = every_player_has_fma;

  std::lock_guard lock(m_crit_game);
  m_settings = std::move(settings);
  return true;
}

// Counts the saves to send and finds the game they belong to. The clients are told this number
// first, so the conditions here must match those in SyncSaveData, which sends one packet per
// counted save. An empty result makes the caller refuse the start.
std::optional<SaveSyncInfo> NetPlayServer::CollectSaveSyncInfo()
{
  INFO_LOG_FMT(NETPLAY, "Collecting saves.");
  SaveSyncInfo sync_info;
  for (int slot = 0; slot < 2; ++slot)
  {
    const char* slot_name = slot == 0 ? "Slot A" : "Slot B";
    if (m_settings.exi_device[slot] ==
        static_cast<int>(ExpansionInterface::EXIDeviceKind::MemoryCard))
    {
      INFO_LOG_FMT(NETPLAY, "Adding memory card (raw) in slot {}.", slot_name);
      ++sync_info.save_count;
    }
    else if (Config::Get(Config::GetInfoForEXIDevice(slot)) ==
             static_cast<int>(ExpansionInterface::EXIDeviceKind::MemoryCardFolder))
    {
      INFO_LOG_FMT(NETPLAY, "Adding memory card (folder) in slot {}.", slot_name);
      ++sync_info.save_count;
    }
  }

  SyncIdentifier selected;
  {
    std::lock_guard lock(m_crit_game);
    selected = m_selected_game;
  }
  sync_info.game = m_ui->FindGameFile(selected, nullptr);
  if (sync_info.game == nullptr)
  {
    PanicAlertFmt("Selected game doesn't exist in game list!");
    return std::nullopt;
  }

  if (m_settings.sync_saves && HasWiiSaves(sync_info.game->GetPlatform()))
  {
    // The NAND's installed titles and save storages are not reachable from here yet.
    ERROR_LOG_FMT(NETPLAY,
                  "Cannot collect the Wii saves of {}: Wii save synchronisation is not "
                  "available.",
                  sync_info.game->GetGameID());
    return std::nullopt;
  }

  {
    std::lock_guard lock(m_crit_players);
    for (size_t port = 0; port < m_gba_config.size(); ++port)
    {
      if (m_gba_config[port].enabled && m_gba_config[port].has_rom)
      {
        INFO_LOG_FMT(NETPLAY, "Adding GBA save in slot {}.", port);
        ++sync_info.save_count;
      }
    }
  }
  return sync_info;
}

// Queues one packet per save for the chunk thread and returns without waiting; the
// acknowledgements arrive in OnSyncSaveData. A false result means that a file could not be packed.
// Player 1 is left out of the transfers but does get the notification.
bool NetPlayServer::SyncSaveData(const SaveSyncInfo& sync_info)
{
  INFO_LOG_FMT(NETPLAY, "Sending {} savegame chunks to clients.", sync_info.save_count);
  m_saves_synchronized = false;
  // Reset before the notification is queued, so that no acknowledgement of this start can be
  // counted and then wiped out.
  m_save_acknowledgements = 0;
  {
    sf::Packet notify = MessagePacket(MessageID::SyncSaveData, SyncSaveDataID::Notify);
    notify << sync_info.save_count;
    // The notification uses the same channel as the chunks that follow. ENet keeps reliable
    // packets in order within a channel, so the clients learn the count before the first save
    // arrives.
    SendAsyncToClients(std::move(notify), 0, kChunkedDataChannel);
  }
  if (sync_info.save_count == 0)
    return true;

  const DiscIO::Region region = sync_info.game->GetRegion();
  const DiscIO::Region gc_region = Config::ToGameCubeRegion(region);
  const std::string region_name = Config::GetDirectoryForRegion(gc_region);

  for (int slot = 0; slot < 2; ++slot)
  {
    const char letter = slot == 0 ? 'A' : 'B';
    const bool is_slot_a = slot == 0;
    if (m_settings.exi_device[slot] ==
        static_cast<int>(ExpansionInterface::EXIDeviceKind::MemoryCard))
    {
      const int size_setting = m_settings.memcard_size_override;
      // Settings 0 to 4 give 4, 8, 16, 32 and 64 megabits. Anything else gives 128, including
      // negative values, which the cast turns into very large numbers: -1 becomes 4294967295.
      const u16 size_mbits =
          static_cast<u32>(size_setting) <= 4 ? static_cast<u16>(4 << size_setting) : u16{128};
      const std::string path = Config::GetMemcardPath(slot, region, size_mbits);
      sf::Packet packet = MessagePacket(MessageID::SyncSaveData, SyncSaveDataID::RawMemcard);
      packet << is_slot_a << region_name << static_cast<u32>(size_setting);
      if (File::Exists(path))
      {
        INFO_LOG_FMT(NETPLAY, "Sending data of raw memcard {} in slot {}.", path, letter);
        if (!CompressFileIntoPacket(path, packet))
          return false;
      }
      else
      {
        INFO_LOG_FMT(NETPLAY, "Sending empty marker for raw memcard {} in slot {}.", path, letter);
        // A missing card is still sent, as a length of zero, so that the number of packets agrees
        // with the announced count.
        WriteU64(packet, 0);
      }
      SendChunkedToClients(std::move(packet), 1,
                           fmt::format("Memory Card {} Synchronization", letter));
    }
    else if (Config::Get(Config::GetInfoForEXIDevice(slot)) ==
             static_cast<int>(ExpansionInterface::EXIDeviceKind::MemoryCardFolder))
    {
      const std::string folder = Config::GetGCIFolderPath(slot, gc_region);
      sf::Packet packet = MessagePacket(MessageID::SyncSaveData, SyncSaveDataID::GCIFolder);
      packet << is_slot_a;
      if (File::IsDirectory(folder))
      {
        const std::vector<std::string> files =
            GCMemcardDirectory::ListGameSaveFiles(folder + "/", sync_info.game->GetGameID());
        INFO_LOG_FMT(NETPLAY, "Sending data of GCI memcard {} in slot {} ({} files).", folder,
                     letter, files.size());
        // The count travels as a byte; a card holds at most 127 saves.
        packet << static_cast<u8>(files.size());
        for (const std::string& file : files)
        {
          const size_t slash = file.rfind('/');
          // Only the part after the last slash is sent: x/y/save.gci travels as save.gci. The
          // host's folders mean nothing on another machine.
          const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
          INFO_LOG_FMT(NETPLAY, "Sending GCI {}.", name);
          packet << name;
          if (!CompressFileIntoPacket(file, packet))
            return false;
        }
      }
      else
      {
        INFO_LOG_FMT(NETPLAY, "Sending empty marker for GCI memcard {} in slot {}.", folder,
                     letter);
        packet << u8{0};
      }
      SendChunkedToClients(std::move(packet), 1,
                           fmt::format("GCI Folder {} Synchronization", letter));
    }
  }

  std::lock_guard lock(m_crit_players);
  for (size_t port = 0; port < m_gba_config.size(); ++port)
  {
    if (!m_gba_config[port].enabled || !m_gba_config[port].has_rom)
      continue;
    sf::Packet packet = MessagePacket(MessageID::SyncSaveData, SyncSaveDataID::GBASave);
    packet << static_cast<u8>(port);
    // The host has no save of its own to offer for a GBA.
    INFO_LOG_FMT(NETPLAY, "Sending empty marker for GBA save at {} for slot {}.", "", port);
    WriteU64(packet, 0);
    SendChunkedToClients(std::move(packet), 1,
                         fmt::format("GBA{} Save File Synchronization", port + 1));
  }
  return true;
}

namespace
{
// The two kinds of cheat codes as the code synchronisation sends them.
template <typename Code> struct CodeKind;

// Gives the shared code below one view of a line as two words, along with the message ids of its
// kind. Another kind of code needs just another specialization.
template <> struct CodeKind<Gecko::GeckoCode>
{
  static constexpr const char* name = "Gecko";
  static constexpr SyncCodesID count_id = SyncCodesID::GeckoCount;
  static constexpr SyncCodesID lines_id = SyncCodesID::GeckoLines;
  static std::pair<u32, u32> Words(const Gecko::CodeLine& line)
  {
    return {line.address, line.data};
  }
};

template <> struct CodeKind<ActionReplay::CheatCode>
{
  static constexpr const char* name = "AR";
  static constexpr SyncCodesID count_id = SyncCodesID::ARCount;
  static constexpr SyncCodesID lines_id = SyncCodesID::ARLines;
  static std::pair<u32, u32> Words(const ActionReplay::CodeLine& line)
  {
    return {line.address_word, line.data};
  }
};

// The lines of every code of the list; logs each as it counts it.
template <typename Code> size_t IndexCodeLines(const std::vector<Code>& codes)
{
  // Counts lines, not codes: two codes of three and five lines give 8. This is the number the
  // clients are told.
  size_t lines = 0;
  for (const Code& code : codes)
  {
    INFO_LOG_FMT(NETPLAY, "Indexing {}", code.name);
    for (const auto& line : code.lines)
    {
      const auto [first, second] = CodeKind<Code>::Words(line);
      INFO_LOG_FMT(NETPLAY, "{:08x} {:08x}", first, second);
    }
    lines += code.lines.size();
  }
  return lines;
}

// Builds the pair of packets for one kind of code: first the number of lines, then all lines one
// after another, two words each. The borders between codes and their names are not sent.
template <typename Code>
std::pair<sf::Packet, sf::Packet> CodePackets(const std::vector<Code>& codes, size_t line_count)
{
  using Kind = CodeKind<Code>;
  // The cast relies on the caller having checked the limit. 65535 lines still fit, while 65536
  // would become 0.
  const u16 count = static_cast<u16>(line_count);
  INFO_LOG_FMT(NETPLAY, "Sending {} {} codelines", count, Kind::name);
  sf::Packet count_packet = MessagePacket(MessageID::SyncCodes, Kind::count_id);
  count_packet << count;
  sf::Packet lines_packet = MessagePacket(MessageID::SyncCodes, Kind::lines_id);
  for (const Code& code : codes)
  {
    INFO_LOG_FMT(NETPLAY, "Sending {}", code.name);
    for (const auto& line : code.lines)
    {
      const auto [first, second] = Kind::Words(line);
      INFO_LOG_FMT(NETPLAY, "{:08x} {:08x}", first, second);
      lines_packet << first << second;
    }
  }
  return {std::move(count_packet), std::move(lines_packet)};
}
} // namespace

// Loads the host's codes for the selected game and queues them for the clients. The limit is
// checked before anything is queued, so a list that is too long fails without the clients having
// been notified. The acknowledgements arrive in OnSyncCodes.
bool NetPlayServer::SyncCodes()
{
  INFO_LOG_FMT(NETPLAY, "Sending codes to clients.");
  m_codes_synchronized = false;
  SyncIdentifier selected;
  {
    std::lock_guard lock(m_crit_game);
    selected = m_selected_game;
  }
  const std::shared_ptr<const UICommon::GameFile> game = m_ui->FindGameFile(selected, nullptr);
  if (game == nullptr)
  {
    PanicAlertFmt("Selected game doesn't exist in game list!");
    return false;
  }
  const std::string game_id = game->GetGameID();
  const u16 revision = game->GetRevision();
  const Common::IniFile global_ini = SConfig::LoadDefaultGameIni(game_id, revision);
  const Common::IniFile local_ini = SConfig::LoadLocalGameIni(game_id, revision);

  const std::vector<Gecko::GeckoCode> gecko_codes =
      Gecko::SetActiveCodesAndList(Gecko::LoadCodes(global_ini, local_ini));
  const size_t gecko_lines = IndexCodeLines(gecko_codes);
  const std::vector<ActionReplay::CheatCode> ar_codes =
      ActionReplay::SetActiveCodesAndList(ActionReplay::LoadCodes(global_ini, local_ini));
  const size_t ar_lines = IndexCodeLines(ar_codes);
  // The counts travel as u16: a longer list would reach the clients cut short, and they would
  // report success while running other codes than the host.
  constexpr size_t kMaxLines = std::numeric_limits<u16>::max();
  if (gecko_lines > kMaxLines || ar_lines > kMaxLines)
  {
    ERROR_LOG_FMT(NETPLAY,
                  "Cannot send {} Gecko and {} AR codelines: at most {} lines of each kind "
                  "can be synchronized.",
                  gecko_lines, ar_lines, kMaxLines);
    return false;
  }

  // The counter must be zero before the notification goes out, since answers to it are counted on
  // the server thread while this function may still be running.
  m_code_acknowledgements = 0;
  SendAsyncToClients(MessagePacket(MessageID::SyncCodes, SyncCodesID::Notify));
  auto [gecko_count, gecko_packet] = CodePackets(gecko_codes, gecko_lines);
  SendAsyncToClients(std::move(gecko_count));
  SendAsyncToClients(std::move(gecko_packet));
  auto [ar_count, ar_packet] = CodePackets(ar_codes, ar_lines);
  SendAsyncToClients(std::move(ar_count));
  SendAsyncToClients(std::move(ar_packet));
  return true;
}

// Called whenever one of the two synchronisations completes. If the saves finish first, the codes
// flag is still false and nothing happens; the completion of the codes then starts the game.
void NetPlayServer::CheckSyncAndStartGame()
{
  if (m_saves_synchronized && m_codes_synchronized)
  {
    INFO_LOG_FMT(NETPLAY, "Synchronized, starting game.");
    StartGame();
  }
  else
  {
    INFO_LOG_FMT(NETPLAY, "Not synchronized.");
  }
}

// Completes the settings with the host's clock, save region and SRAM and sends the start. It runs
// on the requesting thread when nothing had to be synchronized, and otherwise on the server
// thread. m_crit_game is held throughout, so neither the selected game nor the settings can change
// under it.
bool NetPlayServer::StartGame()
{
  INFO_LOG_FMT(NETPLAY, "Starting game.");
  std::lock_guard lock(m_crit_game);
  // The game list can lose the game between the pack and the start: a pack for a game the
  // host cannot boot would strand every player.
  const std::shared_ptr<const UICommon::GameFile> game =
      m_ui->FindGameFile(m_selected_game, nullptr);
  if (game == nullptr)
  {
    RefuseStart("Selected game doesn't exist in game list!");
    return false;
  }

  // Queued ahead of the start packet, so the clients know the buffer size before they begin.
  if (!m_host_input_authority)
    AdjustPadBufferSize(m_target_buffer_size);
  // The clock value travels with the settings, so that all players start from the host's time and
  // not each from their own.
  m_settings.initial_rtc = Config::Get(Config::MAIN_ENABLE_CUSTOM_RTC)
                               ? Config::Get(Config::MAIN_CUSTOM_RTC_VALUE)
                               : static_cast<u64>(Common::GetLocalEpochSeconds());
  m_settings.save_data_region =
      Config::GetDirectoryForRegion(Config::ToGameCubeRegion(game->GetRegion()));

  const std::string sram_path = File::GetUserPath(File::F_GCSRAM_IDX);
  SConfig::GetInstance().m_sram_path = sram_path;
  Sram sram;
  SRAM::LoadFromFile(sram, sram_path);
  // Every player boots with the host's SRAM contents. The bytes are copied as they lie in memory,
  // so the array in the settings must be at least as large as the structure.
  std::memcpy(m_settings.sram.data(), &sram, sizeof(sram));

  SendStartGame();
  // Cleared after SendStartGame has set m_is_running, so there is no moment between a pending
  // start and the running game at which both flags are false. Handlers test the two together to
  // refuse changes.
  m_start_pending = false;
  return true;
}

// Hands a packet to the chunk thread and returns at once. The lock keeps several callers from
// pushing at the same time; the event wakes the thread if it is idle.
void NetPlayServer::SendChunkedToClients(sf::Packet&& packet, PlayerId except_pid,
                                         const std::string& title)
{
  {
    std::lock_guard lock(m_chunked_data_queue_lock);
    m_chunked_data_queue.Push(ChunkedDataQueueEntry{std::move(packet), except_pid, title});
  }
  m_chunked_data_event.Set();
}

// Only raises the flag and wakes the chunk thread at each place where it may be waiting: for work,
// for confirmations or for the pace limit. That thread itself stops the transfer, empties the
// queue and clears the flag.
void NetPlayServer::AbortChunkedData()
{
  m_abort_chunked_data = true;
  m_chunked_data_event.Set();
  m_chunked_complete_event.Set();
  m_chunked_pace_event.Set();
}

// Sends the queued transfers one after another. After an abort the inner loop ends, and the next
// round discards what is left in the queue before it clears the flag, so the remaining packets of
// a cancelled start are not sent.
void NetPlayServer::ChunkedDataThreadFunc()
{
  Common::SetCurrentThreadName("NetPlay Chunked");
  INFO_LOG_FMT(NETPLAY, "Starting Chunked Data Thread.");
  while (m_do_loop)
  {
    m_chunked_data_event.Wait();
    if (m_abort_chunked_data)
    {
      while (!m_chunked_data_queue.Empty())
        m_chunked_data_queue.Pop();
      m_abort_chunked_data = false;
    }
    while (!m_chunked_data_queue.Empty() && m_do_loop && !m_abort_chunked_data)
    {
      // The entry is used by reference for the whole transfer, so it may be popped only
      // afterwards.
      SendChunkedData(m_chunked_data_queue.Front());
      m_chunked_data_queue.Pop();
    }
  }
  INFO_LOG_FMT(NETPLAY, "Stopping Chunked Data Thread.");
}

std::vector<PlayerId> NetPlayServer::ChunkedDataReceivers(PlayerId except_pid) const
{
  std::lock_guard lock(m_crit_players);
  std::vector<PlayerId> receivers;
  for (const auto& [pid, player] : m_players)
  {
    if (pid != except_pid)
      receivers.push_back(pid);
  }
  return receivers;
}

// Waits until the deadline but gives up early on an abort or at shutdown. The loop is needed
// because the event may still be set from an earlier abort; the remaining time is then worked out
// again and the wait goes on.
void NetPlayServer::WaitForChunkedPace(std::chrono::steady_clock::time_point deadline)
{
  while (m_do_loop && !m_abort_chunked_data)
  {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      return;
    m_chunked_pace_event.WaitFor(deadline - now);
  }
}

// Sends one packet as a start message, payload chunks and an end message, then waits until each
// receiver has confirmed it. The messages go through the send queue, as the ENet host belongs to
// the server thread. An abort sends an abort message in place of the rest and skips the wait; a
// shutdown leaves at once.
void NetPlayServer::SendChunkedData(ChunkedDataQueueEntry& entry)
{
  const u32 id = m_next_chunked_data_id++;
  {
    std::lock_guard lock(m_chunked_completion_lock);
    // The entry must exist before the start message goes out, because OnChunkedDataComplete
    // ignores ids it does not find.
    m_chunked_completion[id] = 0;
  }
  // The receivers are fixed at this point, and the wait below compares with their number. If one
  // of them leaves during a pending start, OnDisconnect aborts the transfer, which ends the wait.
  const std::vector<PlayerId> receivers = ChunkedDataReceivers(entry.except_pid);
  INFO_LOG_FMT(NETPLAY, "Informing players {} of data chunk {} start.", fmt::join(receivers, ", "),
               id);

  const u64 total = entry.packet.getDataSize();
  sf::Packet start = MessagePacket(MessageID::ChunkedDataStart);
  start << id << entry.title;
  WriteU64(start, total);
  SendAsyncToClients(std::move(start), entry.except_pid, kChunkedDataChannel);
  if (entry.except_pid == 1)
  {
    std::vector<int> players(receivers.begin(), receivers.end());
    m_ui->ShowChunkedProgress(entry.title, total, players);
  }

  const bool limited = Config::Get(Config::MAIN_NETPLAY_ENABLE_CHUNKED_UPLOAD_LIMIT);
  // The lower bound of 1 keeps the division below from dividing by zero. A limit of 3000 kilobits
  // gives 384000 bytes per second, at which a chunk of 38400 bytes would be given a tenth of a
  // second.
  const u64 limit_kbits = std::max<u32>(Config::Get(Config::MAIN_NETPLAY_CHUNKED_UPLOAD_LIMIT), 1);
  // A kilobit is 1024 bits: the limit in bytes per second is kilobits x 128.
  const auto chunk_time = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(static_cast<double>(kChunkedDataSize) / (limit_kbits * 128)));

  const u8* data = static_cast<const u8*>(entry.packet.getData());
  u64 offset = 0;
  do
  {
    if (!m_do_loop)
      return;
    if (m_abort_chunked_data)
    {
      INFO_LOG_FMT(NETPLAY, "Informing players of data chunk {} abort.", id);
      sf::Packet abort = MessagePacket(MessageID::ChunkedDataAbort);
      abort << id;
      SendAsyncToClients(std::move(abort), entry.except_pid, kChunkedDataChannel);
      break;
    }
    const auto chunk_start = std::chrono::steady_clock::now();
    // The last chunk is the remainder: two and a half chunk sizes go out as two full chunks and
    // one half. The offset is below the total whenever the loop repeats, so the subtraction does
    // not wrap.
    const u64 size = std::min<u64>(total - offset, kChunkedDataSize);
    INFO_LOG_FMT(NETPLAY, "Sending data chunk of {} ({} bytes at {}/{}).", entry.title, size,
                 offset, total);
    sf::Packet payload = MessagePacket(MessageID::ChunkedDataPayload);
    payload << id;
    WriteRawBytes(payload, data + offset, size);
    SendAsyncToClients(std::move(payload), entry.except_pid, kChunkedDataChannel);
    // The deadline counts from the start of the chunk, so the time spent building and queueing it
    // is part of its share and does not slow the transfer further.
    if (limited)
      WaitForChunkedPace(chunk_start + chunk_time);
    offset += kChunkedDataSize;
  } while (offset < total);

  if (!m_abort_chunked_data)
  {
    INFO_LOG_FMT(NETPLAY, "Informing players of data chunk {} end.", id);
    sf::Packet end = MessagePacket(MessageID::ChunkedDataEnd);
    end << id;
    SendAsyncToClients(std::move(end), entry.except_pid, kChunkedDataChannel);
  }

  // Compares the confirmations so far with the number of receivers. With no receivers this is true
  // at once, and the wait is skipped.
  const auto confirmed = [&]
  {
    std::lock_guard lock(m_chunked_completion_lock);
    return m_chunked_completion[id] >= receivers.size();
  };
  // The event only says that something changed: one more confirmation, an abort or a shutdown. All
  // conditions are therefore tested again after each wake.
  while (!confirmed() && m_do_loop && !m_abort_chunked_data)
    m_chunked_complete_event.Wait();

  {
    std::lock_guard lock(m_chunked_completion_lock);
    m_chunked_completion.erase(id);
  }
  m_ui->HideChunkedProgress();
}

// Sends directly on the ENet host, so it belongs on the server thread; other threads use
// SendAsyncToClients. An except_pid of 0 leaves out nobody, as no player has that id. The packet
// goes to all collected peers in one call.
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

// Queues a packet for one player from any thread. The lock covers the push alone and is released
// before the server thread is woken to drain the queue.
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

// Sends a player's slot count and ready mark as two messages, to everyone when target_pid is 0 and
// otherwise to that one player. If the target has already left, nothing is sent.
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

// Returns a copy made under the lock, so the caller can read it while the server thread changes
// the map.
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

// Called as the observer of the traversal client. The index entry is set up on reaching Connected
// and not in the constructor, since the id that players connect with is not known before. On a
// failure the interface gets the reason first and then the state change.
void NetPlayServer::OnStateChanged()
{
  if (m_traversal_client == nullptr)
    return;
  const Common::TraversalClient::State state = m_traversal_client->GetState();
  if (state == Common::TraversalClient::State::Connected)
    SetupIndex();
  if (m_ui == nullptr)
    return;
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
