/*
 * Runs one player's end of a netplay session. The constructor connects directly or through
 * traversal and exchanges hellos; a network thread then sends queued packets and dispatches
 * received ones through s_handlers. The handlers update players, mappings, settings, synced saves
 * and codes, and push remote input into queues. The polling thread enters through GetNetPads and
 * ExchangeWiimoteInputs, which queue local input for sending and block until the wanted queue has
 * an entry. Blocked polls sleep on m_wake_events and recheck m_is_running, so code that ends a
 * game must clear that flag before waking them.
 */
#include "Core/NetPlay/NetPlayClient.h"

// On Windows ENet's header brings in <windows.h>, whose CreateDirectory names CreateDirectoryA:
// the NAND file system's function of that name, declared below, is the one this file calls.
#undef CreateDirectory

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/NandPaths.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Network/ENet.h"
#include "Common/Network/QoSSession.h"
#include "Common/Thread/Thread.h"
#include "Common/Thread/Timer.h"
#include "Common/Version.h"
#include "Core/ActionReplay.h"
#include "Core/Boot/Boot.h"
#include "Core/Config/GraphicsSettings.h"
#include "Core/Config/MainSettings.h"
#include "Core/GeckoCode.h"
#include "Core/HW/EXI/EXI_DeviceIPL.h"
#include "Core/HW/GBAPad.h"
#include "Core/HW/GCPad.h"
#include "Core/HW/SI/SI.h"
#include "Core/HW/SI/SI_Device.h"
#include "Core/HW/SystemTimers.h"
#include "Core/HW/WiiSave.h"
#include "Core/IOS/FS/FileSystem.h"
#include "Core/IOS/FS/HostBackend/FS.h"
#include "Core/Movie.h"
#include "Core/NetPlay/CompressedPayload.h"
#include "Core/NetPlay/ConnectResult.h"
#include "Core/NetPlay/Hello.h"
#include "Core/NetPlay/NetPlayUI.h"
#include "Core/NetPlay/SettingsPack.h"
#include "Core/NetPlay/SlotMapping.h"
#include "Core/System.h"
#include "InputCommon/GCAdapter.h"
#include "VideoCommon/Presentation/OnScreenDisplay.h"

namespace NetPlay
{
namespace
{
// Guards s_compatibility_text. The getter copies the text out under the lock, so no caller keeps a
// reference into it.
std::mutex s_compatibility_lock;
std::string s_compatibility_text;

constexpr u32 kConnectWaitMs = 5000;
constexpr u32 kServiceTimeoutMs = 250;
constexpr size_t kMaxHostCodeLength = 8;

// Limits the bytes held by all open chunked transfers together, not by each one.
std::atomic<u64> s_chunked_receive_limit{NetPlayClient::kDefaultChunkedReceiveLimit};

void ReadMap(sf::Packet& packet, PortMap& map)
{
  for (PlayerId& pid : map)
    packet >> pid;
}

// Puts four player IDs into one word, port 0 in the lowest byte, so that a whole map can be stored
// or loaded as a single value. The map {1, 2, 0, 0} becomes 0x00000201.
u32 PackMap(const PortMap& map)
{
  return u32{map[0]} | u32{map[1]} << 8 | u32{map[2]} << 16 | u32{map[3]} << 24;
}

PortMap UnpackMap(u32 packed)
{
  // Each cast keeps only the lowest byte of the shifted word: 0x00000201 gives 1 for port 0, and
  // shifted by 8 it gives 2 for port 1.
  return {static_cast<PlayerId>(packed), static_cast<PlayerId>(packed >> 8),
          static_cast<PlayerId>(packed >> 16), static_cast<PlayerId>(packed >> 24)};
}

// Frames between two time base reports: SendTimeBase sends on frames 0, 60, 120 and so on.
constexpr u32 kTimeBaseInterval = 60;
// A Wii Remote wait longer than this asks the host for one more frame of buffer.
constexpr u64 kLongWiimoteWaitNs = 3999999;
// Tested with a strict greater-than, so two requests are at least 2,000,000,000 ns, or two
// seconds, apart.
constexpr u64 kPadBufferRequestIntervalNs = 1999999999;
constexpr u32 kLargestRequestedBuffer = 20;
// Tells SendHostPadStates to handle all mapped ports at once; it lies outside the real ports 0 to
// 3.
constexpr u8 kAllPorts = 255;

// Set before a game starts, read by the polling thread.
LocalSources s_local_sources;

// Each counter is atomic by itself, so no lock is needed to read them. A snapshot taken during an
// update can still mix old and new values, for example a new total with the old number of waits.
struct WaitStatsCounters
{
  std::atomic<u64> total_wait_ns{0};
  std::atomic<u64> longest_wait_ns{0};
  std::atomic<u64> waits{0};
  std::atomic<u32> pad_buffer_size{0};
  std::atomic<bool> active{false};
};
WaitStatsCounters s_wait_stats;

void AddWait(u64 wait_ns)
{
  s_wait_stats.total_wait_ns += wait_ns;
  u64 longest = s_wait_stats.longest_wait_ns;
  // Raises the stored maximum without a lock. A failed exchange reloads longest, so the loop also
  // ends when another thread has stored a larger value: if 5 was read, this wait is 7 and 9 has
  // been stored meanwhile, the 9 stays.
  while (wait_ns > longest && !s_wait_stats.longest_wait_ns.compare_exchange_weak(longest, wait_ns))
  {
  }
  ++s_wait_stats.waits;
}
} // namespace

NetplayWaitStats GetNetplayWaitStats()
{
  return {s_wait_stats.total_wait_ns, s_wait_stats.longest_wait_ns, s_wait_stats.waits,
          s_wait_stats.pad_buffer_size, s_wait_stats.active};
}

void SetWaitStatsBuffer(u32 size)
{
  s_wait_stats.pad_buffer_size = size;
}

void SetLocalSourcesForTests(LocalSources sources)
{
  s_local_sources = std::move(sources);
}

std::string GetCompatibilityText()
{
  std::lock_guard lock(s_compatibility_lock);
  return s_compatibility_text;
}

void SetCompatibilityText(std::string text)
{
  std::lock_guard lock(s_compatibility_lock);
  s_compatibility_text = std::move(text);
}

// Connects before it returns, so it can block for seconds: once for the connection and once for
// the answer to the hello. The network thread starts only after the server accepted the hello;
// until then this thread alone services the host. An early return leaves a partly set up object,
// and the destructor releases whatever had been acquired by then.
NetPlayClient::NetPlayClient(Core::System& system, const std::string& address, u16 port,
                             NetPlayUI* ui, std::string name, const TraversalSettings& traversal,
                             u8 pads_wanted)
    : m_system(system), m_ui(ui), m_player_name(std::move(name)),
      m_pads_wanted(std::clamp<u8>(pads_wanted, 1, 4))
{
  if (enet_initialize() != 0)
  {
    m_ui->OnConnectionError("Could not initialize networking.");
    return;
  }
  m_enet_initialized = true;

  if (!traversal.use_traversal)
  {
    m_client = enet_host_create(nullptr, 1, kChannelCount, 0, 0);
    if (m_client == nullptr)
    {
      m_ui->OnConnectionError("Could not create client.");
      return;
    }
    m_client->mtu = std::min(m_client->mtu, kMaxMTU);

    ENetAddress server_address{};
    if (enet_address_set_host(&server_address, address.c_str()) != 0)
    {
      m_ui->OnConnectionError("Could not resolve the host address.");
      return;
    }
    server_address.port = port;
    m_server = enet_host_connect(m_client, &server_address, kChannelCount, 0);
    if (m_server == nullptr)
    {
      m_ui->OnConnectionError("Could not create peer.");
      return;
    }
    ApplyPeerTimeouts(m_server);

    ENetEvent event{};
    if (enet_host_service(m_client, &event, kConnectWaitMs) > 0 &&
        event.type == ENET_EVENT_TYPE_CONNECT)
    {
      if (Connect(m_player_name, m_pads_wanted))
      {
        // Installed before the thread starts, because from then on m_client is serviced by
        // ThreadFunc, which QueuePacket interrupts through WakeupThread.
        m_client->intercept = Common::ENet::InterceptCallback;
        m_thread = std::thread(&NetPlayClient::ThreadFunc, this);
      }
    }
    else
    {
      m_ui->OnConnectionError("Could not communicate with host.");
    }
    return;
  }

  if (address.size() > kMaxHostCodeLength)
  {
    m_ui->OnConnectionError(
        "The host code is too long.\nPlease recheck that you have the correct code.");
    return;
  }
  if (!Common::EnsureTraversalClient(traversal.server, traversal.port, 0, 0))
    return;
  m_client = Common::g_MainNetHost.get();
  m_traversal_client = Common::g_TraversalClient.get();
  if (m_traversal_client->HasFailed())
    m_traversal_client->ReconnectToServer();
  m_traversal_client->m_observer = this;
  m_host_spec = address;
  // The states used here: 0 waits for the traversal server, 1 has asked it for the host, 2 has
  // started the ENet connection, 4 is accepted by the server and 5 is ended or failed.
  m_connection_state = 0;
  // Called by hand because the shared traversal client may be connected already, in which case no
  // change of state would come to trigger ConnectToClient. The observer, the host code and the
  // state must all be set before it.
  OnStateChanged();
  m_connecting = true;

  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectWaitMs);
  // Waits in slices of 4 ms so that HandleResends keeps running and OnPeerFailed can end the wait
  // early by clearing m_connecting. The connect event can only come once OnPeerReady has started
  // the ENet connection.
  while (m_connecting && std::chrono::steady_clock::now() < deadline)
  {
    m_traversal_client->HandleResends();
    ENetEvent event{};
    if (enet_host_service(m_client, &event, 4) > 0 && !Common::ENet::IsSkipEvent(event) &&
        event.type == ENET_EVENT_TYPE_CONNECT)
    {
      m_server = event.peer;
      ApplyPeerTimeouts(m_server);
      if (Connect(m_player_name, m_pads_wanted))
      {
        m_connection_state = 4;
        m_thread = std::thread(&NetPlayClient::ThreadFunc, this);
      }
      return;
    }
  }
  m_ui->OnConnectionError("Could not communicate with host.");
}

// The order matters. Polls are woken and the game is unregistered first, then the network thread
// is joined, and only then are the peer and the host touched, since ThreadFunc uses both until it
// returns.
NetPlayClient::~NetPlayClient()
{
  if (m_is_running)
    StopGame();
  // A stop asked for but never confirmed leaves the game registered.
  WakeWaiters();
  ClearRunningGame(this);
  StopGameDigest();
  if (m_thread.joinable())
  {
    // Cleared before the wake-up, so that the woken thread sees it and leaves its loop instead of
    // waiting out another service timeout.
    m_do_loop = false;
    Common::ENet::WakeupThread(m_client);
    m_thread.join();
    m_chunked_data_receive_queue.clear();
    m_ui->HideChunkedProgress();
  }
  // ThreadFunc disconnects on its way out, so this serves a client whose thread did not start, for
  // example after a direct connection timed out in the constructor.
  if (m_server != nullptr)
    Disconnect();
  if (m_traversal_client != nullptr)
  {
    // The shared host belongs to the traversal client; releasing it destroys both.
    m_traversal_client->m_observer = nullptr;
    Common::ReleaseTraversalClient();
  }
  else if (m_client != nullptr)
  {
    enet_host_destroy(m_client);
  }
  if (m_enet_initialized)
    enet_deinitialize();
}

// Sends the hello and waits for the answer: a result byte, followed on success by the player ID
// that the server assigned. It runs before the network thread exists, so it services the host
// itself and sends without the queue.
bool NetPlayClient::Connect(const std::string& name, u8 pads_wanted)
{
  INFO_LOG_FMT(NETPLAY, "Connecting to server.");
  sf::Packet hello_packet;
  WriteHello(hello_packet, MakeLocalHello(name, GetCompatibilityText(), pads_wanted));
  SendNow(hello_packet);
  enet_host_flush(m_client);

  ENetEvent event{};
  int result;
  // A skip event is not an answer and would otherwise be taken for a failure. Each turn waits the
  // full time again.
  do
  {
    result = enet_host_service(m_client, &event, kConnectWaitMs);
  } while (result > 0 && Common::ENet::IsSkipEvent(event));
  if (result <= 0 || event.type != ENET_EVENT_TYPE_RECEIVE)
  {
    Disconnect();
    return false;
  }

  sf::Packet answer;
  answer.append(event.packet->data, event.packet->dataLength);
  enet_packet_destroy(event.packet);
  // Starts at 0xFF so that an answer without any byte still gives a defined code to compare and
  // report.
  u8 code = 0xFF;
  answer >> code;
  m_last_hello_result = code;
  if (code != static_cast<u8>(ConnectResult::Ok))
  {
    m_ui->OnConnectionError(std::string(ConnectResultText(code)));
    Disconnect();
    return false;
  }

  PlayerId pid = 0;
  answer >> pid;
  {
    std::lock_guard lock(m_crit_players);
    Player& local = m_players[pid];
    local = Player{pid, name, Common::GetBuildDescription()};
    // Points into m_players, so it has to be cleared when that entry is erased, as OnPlayerLeave
    // does. m_local_pid repeats the ID so that the input code can read it without taking
    // m_crit_players.
    m_local_player = &local;
    m_local_pid = pid;
  }
  m_ui->Refresh();
  m_is_connected = true;
  return true;
}

// Asks the server for an orderly disconnect and waits for the confirmation. The state is set to 5
// even without a peer, which keeps later traversal callbacks from starting or failing the
// connection again.
void NetPlayClient::Disconnect()
{
  m_connecting = false;
  m_connection_state = 5;
  if (m_server == nullptr)
    return;
  enet_peer_disconnect(m_server, 0);
  ENetEvent event{};
  // The three seconds start anew with each event. Data that still arrives is thrown away, but its
  // packets must be destroyed here because ENet has handed them over.
  while (enet_host_service(m_client, &event, 3000) > 0)
  {
    if (Common::ENet::IsSkipEvent(event))
      continue;
    if (event.type == ENET_EVENT_TYPE_RECEIVE)
    {
      enet_packet_destroy(event.packet);
      continue;
    }
    if (event.type == ENET_EVENT_TYPE_DISCONNECT)
    {
      m_server = nullptr;
      return;
    }
  }
  // No confirmation came: the peer is dropped on this side without waiting for the server any
  // longer.
  enet_peer_reset(m_server);
  m_server = nullptr;
}

// While it runs, this thread alone services the host and sends to the peer, because an ENet host
// must not be used from several threads at once. Others leave their packets in m_async_queue. The
// loop ends when the destructor clears m_do_loop.
void NetPlayClient::ThreadFunc()
{
  Common::SetCurrentThreadName("NetPlayClient");
  INFO_LOG_FMT(NETPLAY, "NetPlayClient starting.");

  std::optional<Common::QoSSession> qos_session;
  if (Config::Get(Config::MAIN_NETPLAY_ENABLE_QOS))
  {
    qos_session.emplace(m_server);
    m_ui->AppendChat(qos_session->Successful()
                         ? "Quality of Service (QoS) was successfully enabled."
                         : "Quality of Service (QoS) couldn't be enabled.");
  }

  while (m_do_loop)
  {
    if (m_traversal_client != nullptr)
      m_traversal_client->HandleResends();
    ENetEvent event{};
    const int result = enet_host_service(m_client, &event, kServiceTimeoutMs);
    // QueuePacket wakes the service call above, so a queued packet does not wait out the 250 ms.
    // The entry is a reference into the queue and must be sent before it is popped; without a
    // server, packets are popped unsent so that the queue still empties.
    while (!m_async_queue.Empty())
    {
      const QueuedPacket& entry = m_async_queue.Front();
      if (m_server != nullptr)
        Common::ENet::SendPacket(m_server, entry.packet, entry.channel_id);
      m_async_queue.Pop();
    }
    if (result > 0)
      HandleEvent(event);
    else if (result < 0)
      ERROR_LOG_FMT(NETPLAY, "enet_host_service error: {}", result);
  }

  INFO_LOG_FMT(NETPLAY, "NetPlayClient shutting down.");
  // The QoS session was made from m_server, so it is released before Disconnect gives that peer
  // up.
  qos_session.reset();
  Disconnect();
}

void NetPlayClient::HandleEvent(const ENetEvent& event)
{
  if (Common::ENet::IsSkipEvent(event))
    return;
  switch (event.type)
  {
  case ENET_EVENT_TYPE_CONNECT:
    INFO_LOG_FMT(NETPLAY, "enet_host_service: connect event");
    break;
  case ENET_EVENT_TYPE_DISCONNECT:
    INFO_LOG_FMT(NETPLAY, "enet_host_service: disconnect event");
    // ENet has forgotten the peer; a later disconnect must not touch it.
    m_server = nullptr;
    m_ui->OnConnectionLost();
    // Without the server no further input can arrive, and a poll waiting for it would not wake by
    // itself.
    if (m_is_running)
      StopGame();
    break;
  case ENET_EVENT_TYPE_RECEIVE:
  {
    sf::Packet packet;
    packet.append(event.packet->data, event.packet->dataLength);
    // The sf::Packet holds its own copy of the bytes, so ENet's packet can be freed before the
    // handler runs.
    enet_packet_destroy(event.packet);
    OnData(packet);
    break;
  }
  default:
    ERROR_LOG_FMT(NETPLAY, "enet_host_service: unknown event type: {}",
                  static_cast<int>(event.type));
    break;
  }
}

// Ids without a row here are answered by the parts of netplay that own them.
const NetPlayClient::Handler NetPlayClient::s_handlers[] = {
    {MessageID::PlayerJoin, &NetPlayClient::OnPlayerJoin},
    {MessageID::PlayerLeave, &NetPlayClient::OnPlayerLeave},
    {MessageID::ChatMessage, &NetPlayClient::OnChatMessage},
    {MessageID::ChunkedDataStart, &NetPlayClient::OnChunkedDataStart},
    {MessageID::ChunkedDataEnd, &NetPlayClient::OnChunkedDataEnd},
    {MessageID::ChunkedDataPayload, &NetPlayClient::OnChunkedDataPayload},
    {MessageID::ChunkedDataAbort, &NetPlayClient::OnChunkedDataAbort},
    {MessageID::PadData, &NetPlayClient::OnPadData},
    {MessageID::PadMapping, &NetPlayClient::OnPadMapping},
    {MessageID::PadBuffer, &NetPlayClient::OnPadBuffer},
    {MessageID::HostPadData, &NetPlayClient::OnHostPadData},
    {MessageID::GBAConfig, &NetPlayClient::OnGBAConfig},
    {MessageID::WiimoteData, &NetPlayClient::OnWiimoteData},
    {MessageID::WiimoteMapping, &NetPlayClient::OnWiimoteMapping},
    {MessageID::PlayerPadCount, &NetPlayClient::OnPlayerPadCount},
    {MessageID::GolfSwitch, &NetPlayClient::OnGolfSwitch},
    {MessageID::GolfPrepare, &NetPlayClient::OnGolfPrepare},
    {MessageID::StartGame, &NetPlayClient::OnStartGame},
    {MessageID::ChangeGame, &NetPlayClient::OnChangeGame},
    {MessageID::StopGame, &NetPlayClient::OnStopGame},
    {MessageID::DisableGame, &NetPlayClient::OnStopGame},
    {MessageID::GameStatus, &NetPlayClient::OnGameStatus},
    {MessageID::HostInputAuthority, &NetPlayClient::OnHostInputAuthority},
    {MessageID::PowerButton, &NetPlayClient::OnPowerButton},
    {MessageID::DesyncDetected, &NetPlayClient::OnDesyncDetected},
    {MessageID::ComputeGameDigest, &NetPlayClient::OnComputeGameDigest},
    {MessageID::GameDigestProgress, &NetPlayClient::OnGameDigestProgress},
    {MessageID::GameDigestResult, &NetPlayClient::OnGameDigestResult},
    {MessageID::GameDigestAbort, &NetPlayClient::OnGameDigestAbort},
    {MessageID::GameDigestError, &NetPlayClient::OnGameDigestResult},
    {MessageID::Ready, &NetPlayClient::OnReady},
    {MessageID::NotReady, &NetPlayClient::OnReady},
    {MessageID::Ping, &NetPlayClient::OnPing},
    {MessageID::PlayerPingData, &NetPlayClient::OnPlayerPingData},
    {MessageID::SyncSaveData, &NetPlayClient::OnSyncSaveData},
    {MessageID::SyncCodes, &NetPlayClient::OnSyncCodes},
};

// Reads the ID byte and calls the first matching row, leaving the packet positioned at the
// payload. OnChunkedDataEnd calls it too, so a message too large for one packet reaches the same
// handler as a small one. An empty packet leaves the ID at 0, which has no row and raises the
// alert.
void NetPlayClient::OnData(sf::Packet& packet)
{
  u8 raw_id = 0;
  packet >> raw_id;
  const auto id = static_cast<MessageID>(raw_id);
  for (const Handler& handler : s_handlers)
  {
    if (handler.id == id)
    {
      (this->*handler.handle)(id, packet);
      return;
    }
  }
  PanicAlertFmt("Unknown message received with id : {0}", raw_id);
}

// Creates a default entry for an ID that is not in the map, so the reference is valid for any ID.
// Callers hold m_crit_players for as long as they use it.
Player& NetPlayClient::PlayerRecord(PlayerId pid)
{
  return m_players[pid];
}

void NetPlayClient::OnPlayerJoin(MessageID, sf::Packet& packet)
{
  Player player;
  packet >> player.pid >> player.name >> player.revision;
  INFO_LOG_FMT(NETPLAY, "Player {} ({}) using {} joined", player.name, player.pid, player.revision);
  // Copied because the player is moved into the map, and the name is still needed after the lock
  // is released.
  const std::string name = player.name;
  {
    std::lock_guard lock(m_crit_players);
    m_players[player.pid] = std::move(player);
  }
  m_ui->OnPlayerJoined(name);
  m_ui->Refresh();
}

void NetPlayClient::OnPlayerLeave(MessageID, sf::Packet& packet)
{
  PlayerId pid = 0;
  packet >> pid;
  {
    std::lock_guard lock(m_crit_players);
    const auto it = m_players.find(pid);
    if (it == m_players.end())
      return;
    INFO_LOG_FMT(NETPLAY, "Player {} ({}) left", it->second.name, pid);
    m_ui->OnPlayerLeft(it->second.name);
    // The pointer must be cleared before the erase destroys the entry; GetLocalPlayerId then
    // returns 0.
    if (m_local_player == &it->second)
      m_local_player = nullptr;
    m_players.erase(it);
  }
  m_ui->Refresh();
}

void NetPlayClient::OnChatMessage(MessageID, sf::Packet& packet)
{
  PlayerId pid = 0;
  std::string text;
  packet >> pid >> text;
  std::lock_guard lock(m_crit_players);
  const Player& author = PlayerRecord(pid);
  INFO_LOG_FMT(NETPLAY, "Player {} ({}) wrote: {}", author.name, pid, text);
  m_ui->AppendChat(fmt::format("{}[{}]: {}", author.name, pid, text));
}

// Publishes under the same lock as the read, so the packed copies that the input code uses do not
// fall behind the map.
void NetPlayClient::ReceiveMap(sf::Packet& packet, PortMap& map)
{
  {
    std::lock_guard lock(m_crit_game);
    ReadMap(packet, map);
    PublishInputMaps();
  }
  m_ui->Refresh();
}

void NetPlayClient::OnPadMapping(MessageID, sf::Packet& packet)
{
  {
    std::lock_guard lock(m_crit_game);
    ReadMap(packet, m_pad_map);
    PublishInputMaps();
  }
  // Reads the published maps, so it has to follow PublishInputMaps: a new pad map can change which
  // device belongs in an emulated port.
  ApplyPortDevices();
  m_ui->Refresh();
}

// Only the target changes here; the queues follow at the next polls. When the target rises from 3
// to 5, a local queue holding 3 entries gets three copies of the next sample instead of one. When
// it falls, samples are skipped until the queue has drained to the new target.
void NetPlayClient::OnPadBuffer(MessageID, sf::Packet& packet)
{
  u32 size = 0;
  packet >> size;
  m_target_buffer_size = size;
  SetWaitStatsBuffer(size);
  m_ui->OnPadBufferChanged(size);
}

void NetPlayClient::OnGBAConfig(MessageID, sf::Packet& packet)
{
  {
    std::lock_guard lock(m_crit_game);
    // Read into a copy so that the old values remain for comparison. The interface is asked for a
    // ROM path only where the presence, title or hash changed; a change of the enabled flag alone
    // keeps the path.
    GBAConfigs configs = m_gba_config;
    ReadGBAConfigs(packet, configs);
    for (int port = 0; port < 4; ++port)
    {
      const GBAConfig& old_config = m_gba_config[port];
      const GBAConfig& new_config = configs[port];
      if (old_config.has_rom != new_config.has_rom || old_config.title != new_config.title ||
          old_config.hash != new_config.hash)
      {
        m_ui->OnGBAConfigChanged(port, new_config);
        m_gba_rom_paths[port] = new_config.has_rom
                                    ? m_ui->FindGBARomPath(new_config.hash, new_config.title, port)
                                    : std::string();
      }
    }
    m_gba_config = configs;
    PublishInputMaps();
  }
  ApplyPortDevices();
  // Sent again because a GBA ROM that cannot be found here turns the status into DifferentGame.
  SendGameStatus();
  m_ui->Refresh();
}

void NetPlayClient::OnWiimoteMapping(MessageID, sf::Packet& packet)
{
  ReceiveMap(packet, m_wiimote_map);
}

void NetPlayClient::OnPlayerPadCount(MessageID, sf::Packet& packet)
{
  PlayerId pid = 0;
  u8 count = 0;
  packet >> pid >> count;
  {
    std::lock_guard lock(m_crit_players);
    const auto it = m_players.find(pid);
    if (it != m_players.end())
      it->second.pad_count = count;
  }
  m_ui->Refresh();
}

// Stores the settings and tells the interface, but does not start the game: that happens when
// StartGame is called. Rejected settings leave the input queues as they were.
void NetPlayClient::OnStartGame(MessageID, sf::Packet& packet)
{
  bool accepted;
  {
    std::lock_guard lock(m_crit_game);
    INFO_LOG_FMT(NETPLAY, "Start of game {}", m_selected_game.game_id);
    accepted = ReadSettingsPack(packet, m_current_game, m_net_settings);
    // Set after the pack has been read, so that reading cannot overwrite it. The host's own client
    // has player ID 1.
    m_net_settings.is_hosting = GetLocalPlayerId() == 1;
    // Here rather than in StartGame: the other players' input for this game may arrive before
    // the user interface starts it, and must not be thrown away then.
    if (accepted)
      ClearInputQueues();
  }
  if (accepted)
    m_ui->OnGameStarted();
  else
    m_ui->OnConnectionError(std::string(kIncompatibleSettingsText));
}

// Answers with two packets: the status of the new game on this machine, then the capabilities,
// with the IPL file's presence before the FMA setting.
void NetPlayClient::OnChangeGame(MessageID, sf::Packet& packet)
{
  std::string name;
  {
    std::lock_guard lock(m_crit_game);
    ReadSyncIdentifier(packet, m_selected_game);
    packet >> name;
  }
  INFO_LOG_FMT(NETPLAY, "Game changed to {}", name);
  m_ui->OnGameChanged(m_selected_game, name);
  SendGameStatus();
  sf::Packet capabilities = MessagePacket(MessageID::ClientCapabilities);
  capabilities << ExpansionInterface::CEXIIPL::IPLFileExists()
               << Config::Get(Config::SESSION_USE_FMA);
  SendNow(capabilities);
}

// Reports whether this machine can play the selected game. An enabled GBA port whose ROM was not
// found overrides even a perfect match of the main game. It sends without the queue, so it belongs
// on the network thread.
void NetPlayClient::SendGameStatus()
{
  GameStatus status = GameStatus::DifferentGame;
  SyncIdentifier selected;
  {
    std::lock_guard lock(m_crit_game);
    // Copied so that the search for the file, which may take long, runs without the lock.
    selected = m_selected_game;
  }
  m_ui->FindGameFile(selected, &status);
  {
    std::lock_guard lock(m_crit_game);
    for (int port = 0; port < 4; ++port)
    {
      if (m_gba_config[port].enabled && m_gba_config[port].has_rom && m_gba_rom_paths[port].empty())
      {
        status = GameStatus::DifferentGame;
      }
    }
  }
  sf::Packet packet = MessagePacket(MessageID::GameStatus);
  packet << static_cast<u8>(status);
  SendNow(packet);
}

// Also handles DisableGame, which has the same effect on the client.
void NetPlayClient::OnStopGame(MessageID, sf::Packet&)
{
  INFO_LOG_FMT(NETPLAY, "Game stopped");
  StopGame();
  m_ui->OnGameStopped();
}

void NetPlayClient::OnGameStatus(MessageID, sf::Packet& packet)
{
  PlayerId pid = 0;
  u8 status = 0;
  packet >> pid >> status;
  {
    std::lock_guard lock(m_crit_players);
    PlayerRecord(pid).game_status = static_cast<GameStatus>(status);
  }
  m_ui->Refresh();
}

void NetPlayClient::OnHostInputAuthority(MessageID, sf::Packet& packet)
{
  bool enabled = false;
  packet >> enabled;
  m_host_input_authority = enabled;
  m_ui->OnHostInputAuthorityChanged(enabled);
}

void NetPlayClient::OnPowerButton(MessageID, sf::Packet&)
{
  // Cleared before the wake-up, so a blocked poll gives up instead of sleeping again. Unlike
  // StopGame, this leaves the game registered and does not call EndGame.
  m_is_running = false;
  WakeWaiters();
  m_ui->OnPowerButton();
}

void NetPlayClient::OnDesyncDetected(MessageID, sf::Packet& packet)
{
  u32 pid = 0;
  u32 frame = 0;
  packet >> pid >> frame;
  std::string name = "??";
  {
    std::lock_guard lock(m_crit_players);
    const auto it = m_players.find(static_cast<PlayerId>(pid));
    // The ID arrives with 32 bits but players have 8-bit IDs. Without the range test the cast
    // would turn 257 into 1 and blame the wrong player.
    if (pid <= 0xFF && it != m_players.end())
      name = it->second.name;
  }
  INFO_LOG_FMT(NETPLAY, "Player {} ({}) desynced!", name, pid);
  m_ui->OnDesync(frame, name);
}

// Serves both Ready and NotReady; the message ID is the only difference between them, so it
// decides the value.
void NetPlayClient::OnReady(MessageID id, sf::Packet& packet)
{
  PlayerId pid = 0;
  packet >> pid;
  {
    std::lock_guard lock(m_crit_players);
    const auto it = m_players.find(pid);
    if (it != m_players.end())
      it->second.ready = id == MessageID::Ready;
  }
  m_ui->Refresh();
}

void NetPlayClient::OnPing(MessageID, sf::Packet& packet)
{
  u32 key = 0;
  packet >> key;
  sf::Packet pong = MessagePacket(MessageID::Pong);
  // The key goes back unchanged and without the queue, so the server can match the answer to its
  // ping and the delay stays small.
  pong << key;
  SendNow(pong);
}

void NetPlayClient::OnPlayerPingData(MessageID, sf::Packet& packet)
{
  PlayerId pid = 0;
  u32 ping = 0;
  packet >> pid >> ping;
  {
    std::lock_guard lock(m_crit_players);
    PlayerRecord(pid).ping = ping;
    if (Config::Get(Config::GFX_SHOW_NET_PLAY_PING))
    {
      // PlayerRecord has just made sure that the map has an entry, so max_element returns a real
      // player. The message shows the highest ping in the session, not the one that just arrived.
      const auto slowest = std::max_element(m_players.begin(), m_players.end(),
                                            [](const auto& a, const auto& b)
                                            { return a.second.ping < b.second.ping; });
      OSD::AddTypedMessage(OSD::MessageType::NetPlayPing,
                           fmt::format("Ping: {}", slowest->second.ping), 2000, OSD::Color::CYAN);
    }
  }
  m_ui->Refresh();
}

void NetPlayClient::SetChunkedReceiveLimitForTests(u64 bytes)
{
  // Zero restores the default.
  s_chunked_receive_limit = bytes != 0 ? bytes : kDefaultChunkedReceiveLimit;
}

// Progress reports carry a byte count after the transfer ID; completion reports leave it out.
void NetPlayClient::SendChunkedDataReport(MessageID id, u32 transfer_id, std::optional<u64> bytes)
{
  sf::Packet packet = MessagePacket(id);
  packet << transfer_id;
  if (bytes)
    WriteU64(packet, *bytes);
  SendNow(packet, kChunkedDataChannel);
}

// Returns the end iterator for an ID that cannot be read or is not open, and callers then ignore
// the message. This is the normal course for a transfer dropped over the size limit, whose
// remaining payloads still arrive.
NetPlayClient::ChunkedTransfers::iterator NetPlayClient::FindChunkedTransfer(sf::Packet& packet,
                                                                             u32& id)
{
  packet >> id;
  const auto it = m_chunked_data_receive_queue.find(id);
  if (!packet || it == m_chunked_data_receive_queue.end())
  {
    INFO_LOG_FMT(NETPLAY, "Invalid data chunk ID {}.", id);
    return m_chunked_data_receive_queue.end();
  }
  return it;
}

// Moves a transfer out of the map and takes its bytes off the shared total. Removing an entry in
// any other way while the client runs would leave m_chunked_data_received_bytes too high and make
// later transfers hit the limit early.
sf::Packet NetPlayClient::TakeChunkedTransfer(ChunkedTransfers::iterator it)
{
  sf::Packet assembled = std::move(it->second);
  m_chunked_data_received_bytes -= assembled.getDataSize();
  m_chunked_data_receive_queue.erase(it);
  return assembled;
}

void NetPlayClient::OnChunkedDataStart(MessageID, sf::Packet& packet)
{
  u32 id = 0;
  std::string title;
  u64 size = 0;
  packet >> id >> title;
  ReadU64(packet, size);
  INFO_LOG_FMT(NETPLAY, "Starting data chunk {}.", id);
  // A transfer already open under this ID keeps its bytes, so the shared total stays correct.
  m_chunked_data_receive_queue.try_emplace(id);
  m_ui->ShowChunkedProgress(title, size, {GetLocalPlayerId()});
}

void NetPlayClient::OnChunkedDataPayload(MessageID, sf::Packet& packet)
{
  u32 id = 0;
  const auto it = FindChunkedTransfer(packet, id);
  if (it == m_chunked_data_receive_queue.end())
    return;
  // The chunk is every byte after the message id and the transfer id.
  constexpr size_t kHeaderSize = sizeof(u8) + sizeof(u32);
  // FindChunkedTransfer has read the ID successfully, so at least five bytes are present and the
  // subtraction cannot wrap. A packet of 1005 bytes carries a chunk of 1000.
  const size_t chunk_size = packet.getDataSize() - kHeaderSize;
  if (m_chunked_data_received_bytes + chunk_size > s_chunked_receive_limit)
  {
    // A host that never ends its transfers must not take all memory.
    ERROR_LOG_FMT(NETPLAY,
                  "Dropping data chunk {}: the open transfers would hold more than {} "
                  "bytes.",
                  id, s_chunked_receive_limit);
    TakeChunkedTransfer(it);
    m_ui->HideChunkedProgress();
    return;
  }
  sf::Packet& assembled = it->second;
  assembled.append(static_cast<const u8*>(packet.getData()) + kHeaderSize, chunk_size);
  m_chunked_data_received_bytes += chunk_size;
  const u64 received = assembled.getDataSize();
  INFO_LOG_FMT(NETPLAY, "Received {} bytes of data chunk {}.", received, id);
  m_ui->SetChunkedProgress(GetLocalPlayerId(), received);
  // Reports the transfer's running total, not the size of this chunk.
  SendChunkedDataReport(MessageID::ChunkedDataProgress, id, received);
}

// Treats the assembled bytes as one ordinary message. Completion is reported after the handler has
// returned, and also when the content was dropped as a nested transfer.
void NetPlayClient::OnChunkedDataEnd(MessageID, sf::Packet& packet)
{
  u32 id = 0;
  const auto it = FindChunkedTransfer(packet, id);
  if (it == m_chunked_data_receive_queue.end())
    return;
  INFO_LOG_FMT(NETPLAY, "Ending data chunk {}.", id);
  // Out of the map before it is handled: the handler may change the map.
  sf::Packet assembled = TakeChunkedTransfer(it);

  const u8 first_byte =
      assembled.getDataSize() > 0 ? *static_cast<const u8*>(assembled.getData()) : 0;
  // The transfer messages occupy the IDs 64 to 69. An empty transfer counts as 0 here and is left
  // to OnData, which reports it as unknown.
  if (first_byte >= static_cast<u8>(MessageID::ChunkedDataStart) &&
      first_byte <= static_cast<u8>(MessageID::ChunkedDataAbort))
  {
    // Transfers never nest; one inside another would run these handlers on themselves.
    ERROR_LOG_FMT(NETPLAY, "Data chunk {} carries transfer message {}; dropped.", id, first_byte);
  }
  else
  {
    OnData(assembled);
  }
  m_ui->HideChunkedProgress();
  SendChunkedDataReport(MessageID::ChunkedDataComplete, id, std::nullopt);
}

void NetPlayClient::OnChunkedDataAbort(MessageID, sf::Packet& packet)
{
  u32 id = 0;
  const auto it = FindChunkedTransfer(packet, id);
  if (it == m_chunked_data_receive_queue.end())
    return;
  INFO_LOG_FMT(NETPLAY, "Aborting data chunk {}.", id);
  TakeChunkedTransfer(it);
  m_ui->HideChunkedProgress();
}

std::vector<Player> NetPlayClient::GetPlayers() const
{
  std::lock_guard lock(m_crit_players);
  std::vector<Player> players;
  for (const auto& [pid, player] : m_players)
    players.push_back(player);
  return players;
}

// The pointers lead into m_players and outlast the lock. One becomes invalid when OnPlayerLeave
// erases its entry, so a caller that keeps the result should use the copies from GetPlayers.
std::vector<const Player*> NetPlayClient::GetPlayerRecords() const
{
  std::lock_guard lock(m_crit_players);
  std::vector<const Player*> records;
  for (const auto& [pid, player] : m_players)
    records.push_back(&player);
  return records;
}

// Empty when nobody holds the golfer's role or the golfer has left.
std::string NetPlayClient::GetCurrentGolferName() const
{
  std::lock_guard lock(m_crit_players);
  const auto it = m_players.find(m_current_golfer);
  return it != m_players.end() ? it->second.name : std::string();
}

// Returns 0 when there is no local player: before the hello is accepted and after the server has
// removed the local entry.
PlayerId NetPlayClient::GetLocalPlayerId() const
{
  std::lock_guard lock(m_crit_players);
  return m_local_player != nullptr ? m_local_player->pid : 0;
}

u8 NetPlayClient::GetLocalPadCount() const
{
  std::lock_guard lock(m_crit_players);
  return m_local_player != nullptr ? m_local_player->pad_count : 0;
}

bool NetPlayClient::IsLocalPlayer(PlayerId pid) const
{
  // The test for 0 is needed because GetLocalPlayerId returns 0 when there is no local player, and
  // ID 0 would then match.
  return pid != 0 && pid == GetLocalPlayerId();
}

bool NetPlayClient::PlayerHasControllerMapped(PlayerId pid) const
{
  std::lock_guard lock(m_crit_game);
  return Owns(m_pad_map, pid) || Owns(m_wiimote_map, pid);
}

bool NetPlayClient::LocalPlayerHasControllerMapped() const
{
  return PlayerHasControllerMapped(GetLocalPlayerId());
}

PortMap NetPlayClient::GetPadMapping() const
{
  std::lock_guard lock(m_crit_game);
  return m_pad_map;
}

PortMap NetPlayClient::GetWiimoteMapping() const
{
  std::lock_guard lock(m_crit_game);
  return m_wiimote_map;
}

void NetPlayClient::SendChatMessage(const std::string& message)
{
  sf::Packet packet = MessagePacket(MessageID::ChatMessage);
  packet << message;
  QueuePacket(std::move(packet));
}

void NetPlayClient::SendReadyState(bool ready)
{
  QueuePacket(MessagePacket(ready ? MessageID::Ready : MessageID::NotReady));
}

void NetPlayClient::SendControllerCount(u8 count)
{
  sf::Packet packet = MessagePacket(MessageID::ControllerCount);
  packet << std::min<u8>(count, 4);
  QueuePacket(std::move(packet));
}

void NetPlayClient::RequestGolfControl()
{
  RequestGolfControlFor(GetLocalPlayerId());
}

// Does nothing unless both host input authority and golf mode are on, because only then does one
// player at a time set the pace.
void NetPlayClient::RequestGolfControlFor(PlayerId pid)
{
  {
    std::lock_guard lock(m_crit_game);
    if (!m_host_input_authority || !m_net_settings.golf_mode)
      return;
  }
  sf::Packet packet = MessagePacket(MessageID::GolfRequest);
  packet << pid;
  QueuePacket(std::move(packet));
}

// Takes up the settings that OnStartGame stored, resets the state of the previous game, registers
// this client as the running game and hands the boot data to the interface. The launch comes last
// because the game may start polling at once. Returns false when a game is already running.
bool NetPlayClient::StartGame(const std::string& path)
{
  std::lock_guard lock(m_crit_game);
  sf::Packet start = MessagePacket(MessageID::StartGame);
  start << m_current_game;
  QueuePacket(std::move(start));

  if (m_is_running)
  {
    PanicAlertFmt("Game is already running!");
    return false;
  }
  // The host, player 1, holds the golfer's role until a GolfSwitch names another player.
  m_current_golfer = 1;
  m_is_running = true;
  // Clears wake-ups left from the last stop. Input that has arrived already is not lost by this,
  // because polls look at their queue before they sleep.
  for (Common::Event& event : m_wake_events)
    event.Reset();
  m_initial_rtc = m_net_settings.initial_rtc;
  ResetWaitStats(true);
  ApplyPortDevices();
  {
    // Resets what the polling side reads under the client lock. Clearing m_emulation_speed makes
    // UpdateSpeed write its first value even if it equals the last one of the previous game.
    std::lock_guard client_lock(ClientLock());
    m_timebase_frame = 0;
    m_buffer_last_not_over = std::chrono::steady_clock::now();
    m_emulation_speed.reset();
  }
  SetRunningGame(this);

  if (m_ui->IsRecordingMovie())
    BeginMovieRecording();

  // Sets the sources for the session whatever the user's own settings are: 1 for a slot with a
  // player, 0 for a free one.
  for (int slot = 0; slot < 4; ++slot)
    Config::SetCurrent(Config::GetInfoForWiimoteSource(slot), m_wiimote_map[slot] != 0 ? 1 : 0);

  auto session = std::make_unique<BootSessionData>();
  INFO_LOG_FMT(
      NETPLAY, "Setting Wii sync data: has FS {}, sync_titles = {:016x}, redirect folder = {}",
      m_wii_sync_fs != nullptr, fmt::join(m_wii_sync_titles, ", "), m_wii_sync_redirect_folder);
  // Moves the synced saves out of the client, so another game needs a new transfer from the host.
  // The callback deletes the temporary folders that ReceiveWiiSaves filled; it captures nothing,
  // so it does not depend on the client still existing.
  session->StoreWiiSyncData(
      std::move(m_wii_sync_fs), std::move(m_wii_sync_titles), std::move(m_wii_sync_redirect_folder),
      []
      {
        for (const char* folder : {"WiiNetPlayTemp/", "RedirectNetPlayTemp/"})
        {
          const std::string path = File::GetUserPath(File::D_USER_IDX) + folder;
          if (File::Exists(path))
            File::DeleteDirRecursively(path);
        }
      });
  // The session gets its own copy, so settings received later do not change the game that is
  // running.
  session->StoreNetplaySettings(std::make_unique<NetSettings>(m_net_settings));
  m_ui->LaunchGame(path, std::move(session));
  return true;
}

// Called with m_crit_game held, since it reads the maps directly. The test for an unmapped port
// comes before the GBA test, so a GBA port without a player is recorded as having no controller.
void NetPlayClient::BeginMovieRecording()
{
  Movie::ControllerTypeArray controllers{};
  Movie::WiimoteEnabledArray wiimotes{};
  for (int port = 0; port < 4; ++port)
  {
    if (m_pad_map[port] == 0)
      controllers[port] = Movie::ControllerType::None;
    else if (m_gba_config[port].enabled)
      controllers[port] = Movie::ControllerType::GBA;
    else
      controllers[port] = Movie::ControllerType::Pad;
    wiimotes[port] = m_wiimote_map[port] != 0;
  }
  Movie::MovieManager& movie = m_system.GetMovie();
  if (movie.IsReadOnly())
    movie.SetReadOnly(false);
  movie.BeginRecordingInput(controllers, wiimotes);
}

void NetPlayClient::SetWiiSyncData(std::unique_ptr<IOS::HLE::FS::FileSystem> fs,
                                   std::vector<u64> titles, std::string redirect_folder)
{
  // Keeps the file system, titles and redirect folder together until StartGame moves them into the
  // boot session.
  std::lock_guard lock(m_crit_game);
  m_wii_sync_fs = std::move(fs);
  m_wii_sync_titles = std::move(titles);
  m_wii_sync_redirect_folder = std::move(redirect_folder);
}

// A player with a mapped controller only asks the server, and StopGame follows when the server's
// message arrives. A spectator supplies no input to the others, so it stops at once. In both cases
// the flag and the wake-up free this client's own polls first.
void NetPlayClient::RequestStopGame()
{
  if (!m_is_running)
    return;
  m_is_running = false;
  WakeWaiters();
  if (LocalPlayerHasControllerMapped())
    QueuePacket(MessagePacket(MessageID::StopGame));
  else
    StopGame();
}

bool NetPlayClient::StopGame()
{
  m_is_running = false;
  // Before the client lock, which a waiting poll holds until it wakes.
  WakeWaiters();
  ClearRunningGame(this);
  ResetWaitStats(false);
  m_ui->EndGame();
  return true;
}

// Sets all events, since the caller cannot know which one a poll is sleeping on. A woken poll
// rechecks its condition, so callers that end a game must clear m_is_running first or it goes back
// to sleep.
void NetPlayClient::WakeWaiters()
{
  for (Common::Event& event : m_wake_events)
    event.Set();
}

// For the thread that services the host: the constructor's before the network thread starts, and
// ThreadFunc's afterwards. Other threads use QueuePacket. Without a server the packet is dropped.
void NetPlayClient::SendNow(const sf::Packet& packet, u8 channel_id)
{
  if (m_server != nullptr)
    Common::ENet::SendPacket(m_server, packet, channel_id);
}

// For threads other than the network thread. The lock keeps pushes from different threads apart,
// while ThreadFunc pops without it. The wake-up follows the push so that the woken thread finds
// the packet.
void NetPlayClient::QueuePacket(sf::Packet&& packet, u8 channel_id)
{
  {
    std::lock_guard lock(m_crit_send_queue);
    m_async_queue.Push(QueuedPacket{std::move(packet), channel_id});
  }
  Common::ENet::WakeupThread(m_client);
}

void NetPlayClient::OnStateChanged()
{
  const Common::TraversalClient::State state = m_traversal_client->GetState();
  if (m_connection_state == 0 && state == Common::TraversalClient::State::Connected)
  {
    m_connection_state = 1;
    m_traversal_client->ConnectToClient(m_host_spec);
  }
  else if (m_connection_state != 5 && state == Common::TraversalClient::State::Failed)
  {
    Disconnect();
    m_ui->OnTraversalError(m_traversal_client->GetFailureReason());
  }
  m_ui->OnTraversalStateChanged(state);
}

void NetPlayClient::OnPeerReady(ENetAddress address)
{
  // Only the first answer counts; a repeated or late one would open a second connection.
  if (m_connection_state != 1)
    return;
  m_connection_state = 2;
  // The returned peer is not kept, because the constructor takes m_server from the connect event.
  enet_host_connect(m_client, &address, kChannelCount, 0);
}

void NetPlayClient::OnPeerFailed(u8 reason)
{
  // Ends the constructor's wait at its next turn instead of letting it run to the deadline.
  m_connecting = false;
  m_connection_state = 5;
  switch (reason)
  {
  case 0:
    PanicAlertFmt("Traversal server timed out connecting to the host");
    break;
  case 1:
    PanicAlertFmt("Server rejected traversal attempt");
    break;
  case 2:
    PanicAlertFmt("Invalid host");
    break;
  default:
    PanicAlertFmt("Unknown error {0:x}", reason);
    break;
  }
}
// Refreshes the packed copies that the input code reads without a lock. Must be called with
// m_crit_game held after each change to the two maps or the GBA settings. The polling side cannot
// take that lock instead: it may sleep while holding the client lock, and StartGame and
// OnStartGame take the client lock inside m_crit_game.
void NetPlayClient::PublishInputMaps()
{
  m_input_pad_map = PackMap(m_pad_map);
  m_input_wiimote_map = PackMap(m_wiimote_map);
  // One bit per port: GBAs in ports 0 and 2 give 1 + 4 = 5.
  u8 gba_ports = 0;
  for (int port = 0; port < 4; ++port)
    gba_ports |= m_gba_config[port].enabled ? 1 << port : 0;
  m_input_gba_ports = gba_ports;
}

PortMap NetPlayClient::InputPadMap() const
{
  return UnpackMap(m_input_pad_map);
}

PortMap NetPlayClient::InputWiimoteMap() const
{
  return UnpackMap(m_input_wiimote_map);
}

// Fills in only the enabled flags and leaves the ROM details at their defaults, which is all that
// WritePadRecord looks at.
GBAConfigs NetPlayClient::InputGBAConfigs() const
{
  GBAConfigs configs{};
  const u8 gba_ports = m_input_gba_ports;
  for (int port = 0; port < 4; ++port)
    configs[port].enabled = (gba_ports >> port & 1) != 0;
  return configs;
}

u64 NetPlayClient::InitialRTCValue() const
{
  return m_initial_rtc;
}

// A result of 4 or more means that the port does not belong to this player; callers test for that
// before using it as an index.
int NetPlayClient::PortToLocalPad(int port) const
{
  return SlotToLocalIndex(port, InputPadMap(), m_local_pid);
}

int NetPlayClient::LocalPadToPort(int local_pad) const
{
  return NthOwnedSlot(local_pad, InputPadMap(), m_local_pid);
}

int NetPlayClient::SlotToLocalWiimote(int slot) const
{
  return SlotToLocalIndex(slot, InputWiimoteMap(), m_local_pid);
}

int NetPlayClient::LocalWiimoteToSlot(int local) const
{
  return NthOwnedSlot(local, InputWiimoteMap(), m_local_pid);
}

// The order has four entries, so an index outside 0 to 3 comes back unchanged.
int NetPlayClient::WiimoteSlotForIndex(int index) const
{
  if (index < 0 || index > 3)
    return index;
  const std::array<int, 4> order = LocalFirstSlotOrder(InputWiimoteMap(), m_local_pid);
  INFO_LOG_FMT(NETPLAY, "Wiimote slot map: [{}]", fmt::join(order, ", "));
  return order[index];
}

void NetPlayClient::WritePad(int port, const GCPadStatus& status, sf::Packet& packet) const
{
  WritePadRecord(packet, {static_cast<u8>(port), status}, InputGBAConfigs());
}

// Reads one of this player's pads and returns whether it wrote a record to the packet. Under host
// input authority a player who is not the golfer just sends the state, while the golfer stores it
// for SendHostPadStates and writes nothing here. Without host input authority the state goes both
// into the local queue and into the packet.
bool NetPlayClient::SampleLocalPad(int local_pad, sf::Packet& packet)
{
  const int port = LocalPadToPort(local_pad);
  if (port >= 4)
    return false;
  // The source is chosen by local pad number, not by port: a player's first pad is read from local
  // pad 0 wherever the host has mapped it.
  GCPadStatus status;
  if (s_local_sources.pad)
    status = s_local_sources.pad(local_pad);
  else if ((m_input_gba_ports >> port & 1) != 0)
    status = Pad::GetGBAStatus(local_pad);
  else if (Config::Get(Config::GetInfoForSIDevice(local_pad)) ==
           SerialInterface::SIDEVICE_WIIU_ADAPTER)
    status = GCAdapter::GetPadStatus(local_pad);
  else
    status = Pad::GetStatus(local_pad);

  if (m_host_input_authority)
  {
    if (m_current_golfer != m_local_pid)
    {
      WritePad(port, status, packet);
      return true;
    }
    {
      // OnHostPadData writes the same array from the network thread.
      std::lock_guard lock(m_host_pad_lock);
      m_last_host_pad[port] = status;
    }
    m_first_host_pad_received[port] = true;
    return false;
  }

  // Each push has a matching record in the packet, so the other players' queues for this port grow
  // by the same amount. With a target of 3, the first poll pushes four copies and takes one; each
  // later poll finds 3, pushes one and takes one. A queue above the target, after the target was
  // lowered, skips the sample and shrinks.
  Common::SPSCQueue<GCPadStatus>& buffer = m_pad_buffer[port];
  if (buffer.Size() > m_target_buffer_size)
    return false;
  // The first poll of a game fills the whole buffer: that is the input delay.
  while (buffer.Size() <= m_target_buffer_size)
  {
    buffer.Push(status);
    WritePad(port, status, packet);
  }
  return true;
}

// Delivers the next state of one port: waits out a change of golfer, samples and sends the local
// pads, then blocks until the port's queue has an entry. Returns false without writing the status
// for an invalid port or when the game ends during a wait.
bool NetPlayClient::GetNetPads(int port, bool batching, GCPadStatus* status)
{
  if (port < 0 || port >= 4)
    return false;
  // Set by OnGolfPrepare. The answer is sent from the polling thread because only here is it
  // certain that no poll is still using the old role; the exchange makes sure that each request is
  // answered once. OnGolfSwitch ends the wait.
  while (m_wait_on_golf)
  {
    if (!m_is_running)
      return false;
    if (m_answer_golf_prepare.exchange(false))
      QueuePacket(MessagePacket(MessageID::GolfPrepare));
    m_wake_events[kGolfWaitEvent].Wait();
  }

  const PortMap pads = InputPadMap();
  const PlayerId local = m_local_pid;
  const bool host_input_authority = m_host_input_authority;
  if (batching)
  {
    // A batching game samples all local pads at its first mapped port and sends them in one
    // packet. With the map {0, 1, 2, 0} that happens on the poll of port 1, and the poll of port 2
    // only takes from its queue.
    if (NoOwnedSlotBefore(port, pads))
    {
      sf::Packet packet = MessagePacket(MessageID::PadData);
      bool send = false;
      // The results are combined with a bitwise OR, which does not short-circuit, so each local
      // pad is sampled even after one has written a record.
      for (int local_pad = 0; local_pad < CountOwned(pads, local); ++local_pad)
        send |= SampleLocalPad(local_pad, packet);
      if (send)
        QueuePacket(std::move(packet), kInputChannel);
      if (host_input_authority)
        SendHostPadStates(kAllPorts);
    }
  }
  else
  {
    const int local_pad = SlotToLocalIndex(port, pads, local);
    if (local_pad < 4)
    {
      sf::Packet packet = MessagePacket(MessageID::PadData);
      if (SampleLocalPad(local_pad, packet))
        QueuePacket(std::move(packet), kInputChannel);
    }
    // Follows the sampling, because the golfer's own fresh state has to be stored before it is
    // passed on.
    if (host_input_authority)
      SendHostPadStates(static_cast<u8>(port));
  }
  if (host_input_authority)
    UpdateSpeed(port);

  Common::SPSCQueue<GCPadStatus>& buffer = m_pad_buffer[port];
  // The event is shared by the four ports, so a wake-up may have been meant for another one; the
  // queue is tested again each time.
  while (buffer.Empty())
  {
    if (!m_is_running)
      return false;
    m_wake_events[kPadDataEvent].Wait();
  }
  *status = buffer.Front();
  buffer.Pop();

  Movie::MovieManager& movie = m_system.GetMovie();
  if (movie.IsRecordingInput())
  {
    // Recorded after leaving the queue, so the movie holds the input as the game received it, with
    // the delay included.
    movie.RecordInput(*status, port);
    movie.InputUpdate();
  }
  else
  {
    movie.UpdatePadState(*status, port);
  }
  return true;
}

// A non-golfer runs unthrottled to catch up once its buffer has stayed over target for a
// second; the golfer sets the pace.
void NetPlayClient::UpdateSpeed(int port)
{
  float speed = 1.0f;
  if (m_current_golfer != m_local_pid)
  {
    // One entry above the target is tolerated: with a target of 3, five entries count as over and
    // four do not.
    const bool over = m_pad_buffer[port].Size() > m_target_buffer_size + 1;
    const auto now = std::chrono::steady_clock::now();
    if (!over)
      m_buffer_last_not_over = now;
    // Over the target for less than a second leaves the speed as it is. At or below it, the speed
    // goes back to 1.0 at once, since the timer has just been restarted.
    if (now - m_buffer_last_not_over >= std::chrono::seconds(1))
      speed = over ? 0.0f : 1.0f;
    else if (over)
      return;
  }
  // This runs on each poll under host input authority, so the configuration is written only when
  // the speed changes.
  if (m_emulation_speed == speed)
    return;
  m_emulation_speed = speed;
  Config::SetCurrent(Config::MAIN_EMULATION_SPEED, speed);
}

// Blocks the golfer until the port has had a state, so that a made-up neutral one is not sent to
// everyone. Local ports are marked by SampleLocalPad, remote ones by OnHostPadData. Returns false
// when the game ends first.
bool NetPlayClient::WaitForFirstHostState(int port)
{
  while (!m_first_host_pad_received[port])
  {
    if (!m_is_running)
      return false;
    m_wake_events[kFirstHostStateEvent].Wait();
  }
  return true;
}

// Adds a state only when the queue has run dry, so the golfer plays without the buffer's delay.
// The same state goes into the packet, which keeps the other players' games identical.
void NetPlayClient::PushHostStateIfEmpty(int port, sf::Packet& packet)
{
  if (!m_pad_buffer[port].Empty())
    return;
  GCPadStatus status;
  {
    std::lock_guard lock(m_host_pad_lock);
    status = m_last_host_pad[port];
  }
  m_pad_buffer[port].Push(status);
  WritePad(port, status, packet);
}

// Only the golfer gets past the first test; it decides the input of all ports for everyone.
void NetPlayClient::SendHostPadStates(u8 port)
{
  if (m_current_golfer != m_local_pid)
    return;
  sf::Packet packet = MessagePacket(MessageID::HostPadData);
  const PortMap pads = InputPadMap();
  if (port == kAllPorts)
  {
    // Waits for all mapped ports before reading any of them, so a long wait on the last port does
    // not leave the first ones with an outdated state.
    for (int p = 0; p < 4; ++p)
    {
      if (pads[p] != 0 && !WaitForFirstHostState(p))
        return;
    }
    for (int p = 0; p < 4; ++p)
    {
      if (pads[p] != 0)
        PushHostStateIfEmpty(p, packet);
    }
  }
  else if (port < 4 && pads[port] != 0)
  {
    if (!WaitForFirstHostState(port))
      return;
    PushHostStateIfEmpty(port, packet);
  }
  QueuePacket(std::move(packet), kInputChannel);
}

// Takes this player's input in the entries and replaces the input of each entry with the next one
// from its slot's queue. All local input is sent before any waiting; if the two were mixed, two
// clients could each wait for input that the other had not sent yet. Returns false on an invalid
// slot or when the game ends, and earlier entries may have been replaced by then.
bool NetPlayClient::ExchangeWiimoteInputs(std::span<WiimoteExchange> entries)
{
  sf::Packet packet = MessagePacket(MessageID::WiimoteData);
  bool any = false;
  for (const WiimoteExchange& entry : entries)
  {
    const int local = SlotToLocalWiimote(entry.slot);
    if (local >= 4)
      continue;
    const int slot = LocalWiimoteToSlot(local);
    // Fills the queue as SampleLocalPad does: with a target of 2, the first call pushes three
    // copies and later ones push one each.
    while (m_wiimote_buffer[slot].Size() <= m_target_buffer_size)
    {
      m_wiimote_buffer[slot].Push(entry.input);
      WriteWiimoteRecord(packet, {static_cast<u8>(slot), entry.input});
      any = true;
    }
  }
  if (any)
    QueuePacket(std::move(packet), kInputChannel);

  // Set at the first empty queue and kept for the remaining entries, so waits on several slots
  // count as one.
  std::optional<u64> wait_start;
  for (WiimoteExchange& entry : entries)
  {
    if (entry.slot < 0 || entry.slot >= 4)
      return false;
    Common::SPSCQueue<WiimoteInput>& buffer = m_wiimote_buffer[entry.slot];
    while (buffer.Empty())
    {
      if (!m_is_running)
        return false;
      if (!wait_start)
        wait_start = Common::Timer::NowNs();
      m_wake_events[kWiimoteDataEvent].Wait();
    }
    entry.input = buffer.Front();
    buffer.Pop();
  }

  if (wait_start)
  {
    const u64 now = Common::Timer::NowNs();
    const u64 waited = now - *wait_start;
    AddWait(waited);
    const u32 buffer_size = m_target_buffer_size;
    // A wait of 5 ms with a buffer of 8 asks for 9. Nothing is asked once the buffer is 20, or
    // within two seconds of the last request, which gives the host time to react before the next
    // step.
    if (waited > kLongWiimoteWaitNs && buffer_size < kLargestRequestedBuffer &&
        now - m_last_pad_buffer_request_ns > kPadBufferRequestIntervalNs)
    {
      sf::Packet request = MessagePacket(MessageID::PadBufferRequest);
      request << buffer_size + 1;
      QueuePacket(std::move(request));
      m_last_pad_buffer_request_ns = now;
    }
  }
  return true;
}

// Expects one call per frame. The frame number goes along with the time base so that reports from
// different players can be compared for the same frame.
void NetPlayClient::SendTimeBase()
{
  std::lock_guard lock(ClientLock());
  if (m_timebase_frame % kTimeBaseInterval == 0)
  {
    const u64 time_base = s_local_sources.time_base ? s_local_sources.time_base()
                                                    : m_system.GetSystemTimers().GetFakeTimeBase();
    sf::Packet packet = MessagePacket(MessageID::TimeBase);
    WriteU64(packet, time_base);
    packet << m_timebase_frame;
    QueuePacket(std::move(packet));
  }
  ++m_timebase_frame;
}

void NetPlayClient::ResetWaitStats(bool active)
{
  s_wait_stats.total_wait_ns = 0;
  s_wait_stats.longest_wait_ns = 0;
  s_wait_stats.waits = 0;
  s_wait_stats.pad_buffer_size = m_target_buffer_size.load();
  s_wait_stats.active = active;
  if (active)
  {
    std::lock_guard lock(ClientLock());
    // Zero keeps a request made in the previous game from holding back the first one in this game.
    // The lock is taken only at a start, so the call from StopGame does not wait for it.
    m_last_pad_buffer_request_ns = 0;
  }
}

// Called with m_crit_game held, so the client lock comes second in the order. Entries left from
// the last game would be played as the first input of the next one and shift the players against
// each other.
void NetPlayClient::ClearInputQueues()
{
  // The polling thread is between games; the lock orders its last pops before these.
  std::lock_guard lock(ClientLock());
  for (auto& buffer : m_pad_buffer)
    buffer.Clear();
  for (auto& buffer : m_wiimote_buffer)
    buffer.Clear();
  for (auto& received : m_first_host_pad_received)
    received = false;
  m_wait_on_golf = false;
  m_answer_golf_prepare = false;
}

// Chooses the emulated device for each port from the published maps. With the map {2, 1, 0, 0} and
// local player 1, port 0 gets a standard controller, port 1 gets the device set for local pad 0,
// and ports 2 and 3 are emptied.
void NetPlayClient::ApplyPortDevices()
{
  const PortMap pads = InputPadMap();
  const PlayerId local = m_local_pid;
  const u8 gba_ports = m_input_gba_ports;
  SerialInterface::SerialInterfaceManager& si = m_system.GetSerialInterface();
  int local_index = 0;
  for (int port = 0; port < 4; ++port)
  {
    const auto setting = static_cast<SerialInterface::SIDeviceType>(
        Config::Get(Config::GetInfoForSIDevice(local_index)));
    SerialInterface::SIDeviceType device;
    if ((gba_ports >> port & 1) != 0 && pads[port] != 0)
    {
      device = SerialInterface::SIDEVICE_GC_GBA_EMULATED;
    }
    else if (pads[port] == local && local != 0)
    {
      // A local setting that is not some kind of GameCube controller is replaced by the standard
      // one, so that the port delivers pad input.
      device = SerialInterface::SIDevice_IsGCController(setting)
                   ? setting
                   : SerialInterface::SIDEVICE_GC_CONTROLLER;
      if (setting == SerialInterface::SIDEVICE_WIIU_ADAPTER)
        GCAdapter::ResetDeviceType(local_index);
      ++local_index;
    }
    else if (pads[port] == 0)
    {
      device = SerialInterface::SIDEVICE_NONE;
    }
    else if (setting == SerialInterface::SIDEVICE_AM_BASEBOARD)
    {
      // Leaves the device that is in the port.
      continue;
    }
    else
    {
      device = SerialInterface::SIDEVICE_GC_CONTROLLER;
    }
    si.ChangeDevice(device, port);
  }
}

void NetPlayClient::OnPadData(MessageID, sf::Packet& packet)
{
  // Read without m_crit_game, because OnGBAConfig, which changes these settings, runs on this same
  // thread.
  for (const PadRecord& record : ReadPadRecords(packet, m_gba_config))
  {
    m_pad_buffer[record.port].Push(record.status);
    m_wake_events[kPadDataEvent].Set();
  }
}

// Keeps only the newest state of each port instead of queueing, since the golfer takes whatever is
// current when its own queue runs dry.
void NetPlayClient::OnHostPadData(MessageID, sf::Packet& packet)
{
  for (const PadRecord& record : ReadPadRecords(packet, m_gba_config))
  {
    {
      std::lock_guard lock(m_host_pad_lock);
      m_last_host_pad[record.port] = record.status;
    }
    // The flag is raised after the state is stored, so a poll released by it finds a real state.
    // The event is needed only for the first one.
    if (!m_first_host_pad_received[record.port].exchange(true))
      m_wake_events[kFirstHostStateEvent].Set();
  }
}

void NetPlayClient::OnWiimoteData(MessageID, sf::Packet& packet)
{
  // The parser works on raw bytes, so the message ID is skipped by hand. OnData has read that
  // byte, so the size is at least 1.
  const std::span<const u8> bytes(static_cast<const u8*>(packet.getData()) + 1,
                                  packet.getDataSize() - 1);
  size_t parsed = 0;
  bool queued = false;
  for (const WiimoteRecord& record : ParseWiimoteData(bytes))
  {
    parsed += record.input.size + 2;
    if (record.slot >= 4)
      continue;
    m_wiimote_buffer[record.slot].Push(record.input);
    queued = true;
  }
  if (queued && parsed == bytes.size())
    m_wake_events[kWiimoteDataEvent].Set();
}

void NetPlayClient::OnGolfSwitch(MessageID, sf::Packet& packet)
{
  PlayerId golfer = 0;
  packet >> golfer;
  // The exchange returns the previous golfer, which tells the player taking over from the one
  // giving up.
  const PlayerId old_golfer = m_current_golfer.exchange(golfer);
  const PlayerId local = m_local_pid;
  std::string name;
  {
    std::lock_guard lock(m_crit_players);
    const auto it = m_players.find(golfer);
    if (golfer != 0 && it != m_players.end())
      name = it->second.name;
  }
  m_ui->OnGolferChanged(golfer == local, name);
  if (old_golfer != local && golfer == local)
  {
    SendNow(MessagePacket(MessageID::GolfAcquire));
    // All ports count as received, so the new golfer starts from the last stored states and does
    // not block on a port that has sent nothing yet.
    for (auto& received : m_first_host_pad_received)
      received = true;
    m_wait_on_golf = false;
    m_wake_events[kGolfWaitEvent].Set();
  }
  else if (old_golfer == local)
  {
    SendNow(MessagePacket(MessageID::GolfRelease));
  }
}

void NetPlayClient::OnGolfPrepare(MessageID, sf::Packet&)
{
  // The answer first: a poll that sees the wait must also see that it owes the answer.
  m_answer_golf_prepare = true;
  m_wait_on_golf = true;
}

namespace
{
namespace FS = IOS::HLE::FS;

constexpr FS::Modes kNandModes{FS::Mode::ReadWrite, FS::Mode::ReadWrite, FS::Mode::ReadWrite};

sf::Packet SaveSyncReport(SyncSaveDataID id)
{
  return MessagePacket(MessageID::SyncSaveData, id);
}

// The netplay copy of a slot's raw card. A size setting of 0 to 4 names the card's size as its
// save blocks, as the slot's own card file does.
std::string NetPlayMemcardPath(bool slot_a, const std::string& region, int size_setting)
{
  // The cast turns a negative setting into a large number, so one comparison covers both ends.
  // Setting 0 gives 4 * 16 - 5 = 59 blocks and setting 4 gives 64 * 16 - 5 = 1019, as in
  // "NetPlayTempA.USA.59.raw".
  const std::string size_part =
      static_cast<u32>(size_setting) <= 4 ? fmt::format(".{}", (4 << size_setting) * 16 - 5) : "";
  return fmt::format("{}NetPlayTemp{}.{}{}.raw", File::GetUserPath(File::D_GCUSER_IDX),
                     slot_a ? 'A' : 'B', region, size_part);
}

std::string NetPlayGCIFolder(bool slot_a)
{
  return File::GetUserPath(File::D_GCUSER_IDX) + "NetPlayTemp/" + (slot_a ? "Card A" : "Card B");
}

// A plain file name, which stays inside the folder it is written to.
bool IsPlainFileName(const std::string& name)
{
  // Rejects a name with a separator and one made up only of dots, which covers ".", ".." and the
  // empty name.
  return name.find_first_of("/\\") == std::string::npos &&
         name.find_first_not_of('.') != std::string::npos;
}

// A save entry's path below the title's data folder: a ".." component or a backslash could
// reach outside it on the host.
bool StaysInDataFolder(std::string_view path)
{
  if (path.find('\\') != std::string_view::npos)
    return false;
  size_t start = 0;
  // Checks the path one component at a time: "a/../b" is refused, while "a..b" passes because the
  // dots are only part of a name. The step past the last component moves start beyond the size and
  // ends the loop.
  while (start <= path.size())
  {
    const size_t end = std::min(path.find('/', start), path.size());
    if (path.substr(start, end - start) == "..")
      return false;
    start = end + 1;
  }
  return true;
}

// Whether `count` entries of at least `smallest_entry` bytes each can be in the packet at all:
// a host's count is believed only that far, so a short item cannot make the client loop or
// allocate for what it does not hold.
bool CountFits(const sf::Packet& packet, u64 count, size_t smallest_entry)
{
  // Dividing avoids the overflow that multiplying the count could cause. With entries of at least
  // 12 bytes, a packet of 1200 bytes allows up to 100.
  return count <= packet.getDataSize() / smallest_entry;
}

void ReadSaveHeader(sf::Packet& packet, WiiSave::Header& header)
{
  ReadU64(packet, header.title_id);
  packet >> header.banner_size >> header.permissions >> header.unknown1;
  ReadRawBytes(packet, header.md5.data(), header.md5.size());
  packet >> header.unknown2;
  // The size comes from the packet, so the read is capped at what the banner field can hold.
  ReadRawBytes(packet, header.banner.data(), std::min(header.banner_size, WiiSave::kMaxBannerSize));
}

void ReadBkHeader(sf::Packet& packet, WiiSave::BkHeader& bk)
{
  packet >> bk.size >> bk.magic >> bk.ngid >> bk.number_of_files >> bk.size_of_files >>
      bk.unknown1 >> bk.unknown2 >> bk.total_size;
  ReadRawBytes(packet, bk.unknown3.data(), bk.unknown3.size());
  ReadU64(packet, bk.title_id);
  ReadRawBytes(packet, bk.mac_address.data(), bk.mac_address.size());
}

// Removes a netplay folder of an earlier session; false when it is still there.
bool ResetFolder(const std::string& path)
{
  return !File::Exists(path) || File::DeleteDirRecursively(path);
}
} // namespace

// Notify announces how many items will follow; each item is stored by its own function and its
// outcome goes to ReportSaveSyncResult.
void NetPlayClient::OnSyncSaveData(MessageID, sf::Packet& packet)
{
  u8 raw_id = 0;
  packet >> raw_id;
  // The host's own client plays on the host's own saves.
  if (m_local_pid == 1)
    return;
  INFO_LOG_FMT(NETPLAY, "Processing OnSyncSaveData sub id: {}", raw_id);
  switch (static_cast<SyncSaveDataID>(raw_id))
  {
  case SyncSaveDataID::Notify:
    packet >> m_sync_save_data_count;
    m_sync_save_data_success_count = 0;
    INFO_LOG_FMT(NETPLAY, "Initializing wait for {} savegame chunks.", m_sync_save_data_count);
    // With nothing to wait for, the report raises the success count to 1, which is not below 0,
    // and so confirms at once.
    if (m_sync_save_data_count == 0)
      ReportSaveSyncResult(true);
    else
      m_ui->AppendChat("Synchronizing save data...");
    break;
  case SyncSaveDataID::RawMemcard:
    ReportSaveSyncResult(ReceiveRawMemcard(packet));
    break;
  case SyncSaveDataID::GCIFolder:
    ReportSaveSyncResult(ReceiveGCIFolder(packet));
    break;
  case SyncSaveDataID::WiiSaves:
    ReportSaveSyncResult(ReceiveWiiSaves(packet));
    break;
  case SyncSaveDataID::GBASave:
    ReportSaveSyncResult(ReceiveGBASave(packet));
    break;
  default:
    PanicAlertFmt("Unknown SYNC_SAVE_DATA message received with id: {0}", raw_id);
    break;
  }
}

// Sends one Success after the last announced item, but a Failure for each item that fails. A
// failed item is not counted: with three announced and one failed, the count stops at 2 and no
// Success follows.
void NetPlayClient::ReportSaveSyncResult(bool ok)
{
  if (!ok)
  {
    m_ui->AppendChat("Error processing save data.");
    SendNow(SaveSyncReport(SyncSaveDataID::Failure));
    return;
  }
  ++m_sync_save_data_success_count;
  if (m_sync_save_data_success_count < m_sync_save_data_count)
    return;
  m_ui->AppendChat("Save data received!");
  SendNow(SaveSyncReport(SyncSaveDataID::Success));
}

bool NetPlayClient::ReceiveRawMemcard(sf::Packet& packet)
{
  bool is_slot_a = false;
  std::string region;
  u32 size_setting = 0;
  packet >> is_slot_a >> region >> size_setting;
  const int size_override = static_cast<int>(size_setting);
  INFO_LOG_FMT(NETPLAY, "Received raw memcard data for slot {}: region {}, size override {}.",
               is_slot_a ? 'A' : 'B', region, size_override);
  // The region becomes part of a file name, so only these three values are accepted; that also
  // keeps path separators out of it.
  if (!packet || (region != "JAP" && region != "USA" && region != "EUR"))
  {
    WARN_LOG_FMT(NETPLAY, "Received invalid raw memory card region.");
    return false;
  }
  const std::string path = NetPlayMemcardPath(is_slot_a, region, size_override);
  // Removes the card of an earlier session, so a failed transfer cannot leave that one to be
  // played.
  if (File::Exists(path) && !File::Delete(path))
  {
    PanicAlertFmt("Failed to delete NetPlay memory card. Verify your write permissions.");
    return false;
  }
  File::CreateFullPath(path);
  return DecompressPacketIntoFile(packet, path);
}

bool NetPlayClient::ReceiveGCIFolder(sf::Packet& packet)
{
  bool is_slot_a = false;
  u8 file_count = 0;
  packet >> is_slot_a >> file_count;
  const std::string folder = NetPlayGCIFolder(is_slot_a);
  INFO_LOG_FMT(NETPLAY, "Received GCI memcard data for slot {}: {}, {} files.",
               is_slot_a ? 'A' : 'B', folder, file_count);
  // A name's length and a file's size at the least.
  if (!packet || !CountFits(packet, file_count, sizeof(u32) + sizeof(u64)))
  {
    PanicAlertFmt("Failed to write GCI save file.");
    return false;
  }
  // Emptied first, so that afterwards the folder holds this host's files alone.
  if (!ResetFolder(folder))
  {
    PanicAlertFmt("Failed to reset NetPlay GCI folder. Verify your write permissions.");
    return false;
  }
  File::CreateFullPath(folder + "/");
  for (u8 i = 0; i < file_count; ++i)
  {
    std::string name;
    packet >> name;
    // Tested in this order so that a file is written only after its name has been read completely
    // and found plain.
    if (!packet || !IsPlainFileName(name) || !DecompressPacketIntoFile(packet, folder + "/" + name))
    {
      PanicAlertFmt("Failed to write GCI save file.");
      return false;
    }
  }
  return true;
}

// Reads, in this order, optional Mii data, the titles with their saves, and an optional redirected
// save. The saves go into a temporary NAND of their own, apart from the user's. The client gets
// the file system only after everything has been stored, so a failure on the way hands nothing
// over.
bool NetPlayClient::ReceiveWiiSaves(sf::Packet& packet)
{
  const std::string user = File::GetUserPath(File::D_USER_IDX);
  const std::string nand_root = user + "WiiNetPlayTemp/";
  const std::string redirect_folder = user + "RedirectNetPlayTemp/";
  if (!ResetFolder(nand_root))
  {
    PanicAlertFmt("Failed to reset NetPlay NAND folder. Verify your write permissions.");
    return false;
  }
  if (!ResetFolder(redirect_folder))
  {
    PanicAlertFmt("Failed to reset NetPlay redirect folder. Verify your write permissions.");
    return false;
  }

  auto fs = std::make_unique<FS::HostFileSystem>(nand_root);
  std::vector<u64> titles;

  bool has_mii = false;
  packet >> has_mii;
  if (has_mii)
  {
    INFO_LOG_FMT(NETPLAY, "Received Mii data.");
    const std::optional<std::vector<u8>> mii = DecompressPacketIntoBuffer(packet);
    const std::string path = Common::GetMiiDatabase();
    fs->CreateFullPath(0, 0, path, 0, kNandModes);
    const FS::Result<FS::FileHandle> file = fs->CreateAndOpenFile(0, 0, path, kNandModes);
    // Gathers three failures into one result: data that did not decompress, a file that did not
    // open, and a write that came up short.
    const bool written = [&]
    {
      if (!mii || !file)
        return false;
      const FS::Result<u32> count = fs->WriteFile(file->Get(), mii->data(), u32(mii->size()));
      return count && *count == mii->size();
    }();
    if (!written)
    {
      PanicAlertFmt("Failed to write Mii data.");
      return false;
    }
  }

  u32 title_count = 0;
  packet >> title_count;
  INFO_LOG_FMT(NETPLAY, "Received data for {} Wii saves.", title_count);
  // A title's ID and its presence byte at the least.
  if (!packet || !CountFits(packet, title_count, sizeof(u64) + 1))
  {
    PanicAlertFmt("Failed to write Wii save.");
    return false;
  }
  for (u32 i = 0; i < title_count; ++i)
  {
    u64 title_id = 0;
    ReadU64(packet, title_id);
    // Added before the presence test, so titles without a save are on the list as well.
    titles.push_back(title_id);
    // The title's data folder, also for a title that has no save.
    const std::string data_folder = Common::GetTitleDataPath(title_id);
    fs->CreateFullPath(0, 0, data_folder, 0, kNandModes);
    fs->CreateDirectory(0, 0, data_folder, 0, kNandModes);
    // The storage works on the raw pointer, so it must be gone before the file system is. It is
    // destroyed at the end of each turn, well before fs is moved away.
    const std::unique_ptr<WiiSave::Storage> storage = WiiSave::MakeNandStorage(fs.get(), title_id);
    bool present = false;
    packet >> present;
    if (!packet)
    {
      PanicAlertFmt("Failed to write Wii save.");
      return false;
    }
    if (!present)
    {
      INFO_LOG_FMT(NETPLAY, "No data for Wii save of title {:016x}.", title_id);
      continue;
    }
    INFO_LOG_FMT(NETPLAY, "Received Wii save of title {:016x}.", title_id);
    auto header = std::make_unique<WiiSave::Header>();
    ReadSaveHeader(packet, *header);
    WiiSave::BkHeader bk_header;
    ReadBkHeader(packet, bk_header);
    // Mode, attributes, type and the path's length at the least.
    if (!packet || !CountFits(packet, bk_header.number_of_files, 3 + sizeof(u32)))
    {
      PanicAlertFmt("Failed to write Wii save.");
      return false;
    }
    std::vector<WiiSave::Storage::SaveFile> files;
    for (u32 j = 0; j < bk_header.number_of_files; ++j)
    {
      WiiSave::Storage::SaveFile file;
      packet >> file.mode >> file.attributes >> file.type >> file.path;
      if (!packet || !StaysInDataFolder(file.path))
      {
        PanicAlertFmt("Failed to write Wii save.");
        return false;
      }
      INFO_LOG_FMT(NETPLAY, "Received Wii save data of type {} at {}", file.type, file.path);
      // Only regular files have content in the packet; reading some for another type would put the
      // rest out of step.
      if (file.type == static_cast<u8>(WiiSave::Storage::SaveFile::Type::File))
      {
        std::optional<std::vector<u8>> content = DecompressPacketIntoBuffer(packet);
        if (!content)
          return false;
        // The function owns the content, because the files are written only after this loop, when
        // the local buffer no longer exists.
        file.data = [content = std::move(*content)] { return std::optional(content); };
      }
      files.push_back(std::move(file));
    }
    if (!storage->WriteHeader(*header) || !storage->WriteBkHeader(bk_header) ||
        !storage->WriteFiles(files))
    {
      PanicAlertFmt("Failed to write Wii save.");
      return false;
    }
  }

  bool has_redirect = false;
  packet >> has_redirect;
  if (has_redirect)
  {
    INFO_LOG_FMT(NETPLAY, "Received redirected save.");
    if (!DecompressPacketIntoFolder(packet, redirect_folder))
    {
      PanicAlertFmt("Failed to write redirected save.");
      return false;
    }
  }

  SetWiiSyncData(std::move(fs), std::move(titles), redirect_folder);
  return true;
}

bool NetPlayClient::ReceiveGBASave(sf::Packet& packet)
{
  u8 port = 0;
  packet >> port;
  // The port becomes part of the file name, so port 2 is stored as "NetPlayTempGBA_2.sav".
  if (!packet || port > 3)
  {
    WARN_LOG_FMT(NETPLAY, "Received a GBA save for an invalid port.");
    return false;
  }
  const std::string path =
      fmt::format("{}NetPlayTempGBA_{}.sav", File::GetUserPath(File::D_GBAUSER_IDX), port);
  if (File::Exists(path) && !File::Delete(path))
  {
    PanicAlertFmt("Failed to delete NetPlay GBA save. Verify your write permissions.");
    return false;
  }
  File::CreateFullPath(path);
  return DecompressPacketIntoFile(packet, path);
}

// Receives codes in steps: Notify clears both completion flags, then each kind of code announces
// its number of lines and sends them. A count of zero completes that kind at once. The two kinds
// are independent, and ReportCodeSyncResult confirms when both are complete.
void NetPlayClient::OnSyncCodes(MessageID, sf::Packet& packet)
{
  u8 raw_id = 0;
  packet >> raw_id;
  INFO_LOG_FMT(NETPLAY, "Processing OnSyncCodes sub id: {}", raw_id);
  const auto sub_id = static_cast<SyncCodesID>(raw_id);
  if (sub_id == SyncCodesID::Notify)
  {
    m_sync_gecko_codes_complete = false;
    m_sync_ar_codes_complete = false;
    return;
  }
  // The host's own client runs the host's codes already.
  const bool on_host = m_local_pid == 1;
  switch (sub_id)
  {
  case SyncCodesID::GeckoCount:
    if (on_host)
      return;
    packet >> m_sync_gecko_codes_count;
    m_sync_gecko_codes_success_count = 0;
    INFO_LOG_FMT(NETPLAY, "Receiving {} Gecko codelines", m_sync_gecko_codes_count);
    if (m_sync_gecko_codes_count > 0)
    {
      m_ui->AppendChat("Synchronizing Gecko codes...");
    }
    else
    {
      m_sync_gecko_codes_complete = true;
      ReportCodeSyncResult();
    }
    break;
  case SyncCodesID::ARCount:
    if (on_host)
      return;
    packet >> m_sync_ar_codes_count;
    m_sync_ar_codes_success_count = 0;
    INFO_LOG_FMT(NETPLAY, "Receiving {} AR codelines", m_sync_ar_codes_count);
    if (m_sync_ar_codes_count > 0)
    {
      m_ui->AppendChat("Synchronizing AR codes...");
    }
    else
    {
      m_sync_ar_codes_complete = true;
      ReportCodeSyncResult();
    }
    break;
  case SyncCodesID::GeckoLines:
    if (!on_host)
      ReceiveGeckoLines(packet);
    break;
  case SyncCodesID::ARLines:
    if (!on_host)
      ReceiveARLines(packet);
    break;
  default:
    PanicAlertFmt("Unknown SYNC_CODES message received with id: {0}", raw_id);
    break;
  }
}

// Reads as many lines as GeckoCount announced, so that message has to come first. The packet has
// no names or borders between codes, so all lines become one enabled code. With a count of zero,
// an empty list is stored.
void NetPlayClient::ReceiveGeckoLines(sf::Packet& packet)
{
  Gecko::GeckoCode code;
  code.name = "Synced Codes";
  code.enabled = true;
  for (u32 i = 0; i < m_sync_gecko_codes_count; ++i)
  {
    Gecko::CodeLine line;
    packet >> line.address >> line.data;
    INFO_LOG_FMT(NETPLAY, "Received {:08x} {:08x}", line.address, line.data);
    code.lines.push_back(line);
    if (++m_sync_gecko_codes_success_count >= m_sync_gecko_codes_count)
    {
      m_sync_gecko_codes_complete = true;
      ReportCodeSyncResult();
    }
  }
  std::vector<Gecko::GeckoCode> synced;
  if (m_sync_gecko_codes_count > 0)
    synced.push_back(std::move(code));
  Gecko::StoreSyncedCodes(synced);
}

// Works as ReceiveGeckoLines does, with counters of its own, so the two kinds can arrive in either
// order.
void NetPlayClient::ReceiveARLines(sf::Packet& packet)
{
  ActionReplay::CheatCode code;
  code.name = "Synced Codes";
  code.enabled = true;
  for (u32 i = 0; i < m_sync_ar_codes_count; ++i)
  {
    ActionReplay::CodeLine line;
    packet >> line.address_word >> line.data;
    INFO_LOG_FMT(NETPLAY, "Received {:08x} {:08x}", line.address_word, line.data);
    code.lines.push_back(line);
    if (++m_sync_ar_codes_success_count >= m_sync_ar_codes_count)
    {
      m_sync_ar_codes_complete = true;
      ReportCodeSyncResult();
    }
  }
  std::vector<ActionReplay::CheatCode> synced;
  if (m_sync_ar_codes_count > 0)
    synced.push_back(std::move(code));
  ActionReplay::StoreSyncedCodes(synced);
}

void NetPlayClient::ReportCodeSyncResult()
{
  // Called whenever one kind completes. With no Gecko codes and ten AR lines, the call for the
  // Gecko count returns here, and the call for the tenth AR line sends the confirmation.
  if (!m_sync_gecko_codes_complete || !m_sync_ar_codes_complete)
    return;
  m_ui->AppendChat("Codes received!");
  SendNow(MessagePacket(MessageID::SyncCodes, SyncCodesID::Success));
}
} // namespace NetPlay
