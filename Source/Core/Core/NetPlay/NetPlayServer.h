#pragma once

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <SFML/Network/Packet.hpp>
#include <enet/enet.h>

#include "Common/CommonTypes.h"
#include "Common/ENet.h"
#include "Common/QoSSession.h"
#include "Common/SPSCQueue.h"
#include "Common/Timer.h"
#include "Common/TraversalClient.h"
#include "Core/Config/NetPlaySettings.h"
#include "Core/NetPlay/ConnectResult.h"
#include "Core/NetPlay/Transport.h"
#include "Core/NetPlay/WireTypes.h"
#include "Core/NetPlayProto.h"

namespace NetPlay
{
class NetPlayUI;

// The server's record of one admitted player.
struct ConnectedPlayer
{
  PlayerId pid = 0;
  std::string name;
  std::string revision;
  GameStatus game_status = GameStatus::Unknown;
  bool has_ipl_dump = false;
  bool has_hardware_fma = false;
  ENetPeer* socket = nullptr;
  u32 ping = 0;
  u32 current_game = 0;
  u8 controller_count = 0;
  bool ready = false;
  Common::QoSSession qos_session;
};

enum class SendTarget : u8
{
  Only = 0,
  AllExcept = 1,
};

struct QueuedSend
{
  sf::Packet packet;
  PlayerId target_pid = 0;
  SendTarget target_mode = SendTarget::Only;
  u8 channel_id = 0;
};

// The host side of a session: admits players over ENet, keeps the player list and the
// controller maps, and sends from its own thread. Other threads send through the queue.
class NetPlayServer final : public Common::TraversalObserver
{
public:
  NetPlayServer(u16 port, NetPlayUI* ui, const TraversalSettings& traversal);
  ~NetPlayServer() override;
  NetPlayServer(const NetPlayServer&) = delete;
  NetPlayServer& operator=(const NetPlayServer&) = delete;

  // False when ENet, the traversal set-up or the host failed: such a server does nothing.
  bool IsConnected() const { return m_is_connected; }
  u16 GetPort() const;

  void SendToClients(const sf::Packet& packet, PlayerId except_pid = 0, u8 channel_id = 0);
  void SendAsync(sf::Packet&& packet, PlayerId pid, u8 channel_id = 0);
  void SendAsyncToClients(sf::Packet&& packet, PlayerId except_pid = 0, u8 channel_id = 0);

  void SendPlayerState(const ConnectedPlayer& player, PlayerId target_pid);
  void UpdatePadMapping();
  void UpdateWiimoteMapping();
  void UpdateGBAConfig();
  bool PlayerHasControllerMapped(PlayerId pid) const;

  PortMap GetPadMapping() const;
  PortMap GetWiimoteMapping() const;

  void OnStateChanged() override;
  void OnTtlFound(u8 ttl) override;

private:
  ConnectResult OnConnect(ENetPeer* peer, sf::Packet& hello);
  void OnDisconnect(ConnectedPlayer& player);
  u32 OnData(sf::Packet& packet, ConnectedPlayer& player);
  void ThreadFunc();
  void HandleEvent(const ENetEvent& event);
  void DrainSendQueue();
  void GrantSlots(PlayerId pid, u8 count);
  void SendPingCycle();

  NetPlayUI* m_ui;
  std::string m_compatibility;
  bool m_enet_initialized = false;
  bool m_is_connected = false;
  std::atomic<bool> m_do_loop{false};

  NetSettings m_settings;
  std::atomic<bool> m_is_running{false};
  bool m_start_pending = false;
  bool m_update_pings = false;
  Common::Timer m_ping_timer;
  u32 m_ping_key = 0;
  u32 m_target_buffer_size = 5;
  bool m_host_input_authority = false;

  PortMap m_pad_map{};
  GBAConfigs m_gba_config{};
  PortMap m_wiimote_map{};

  std::map<PlayerId, ConnectedPlayer> m_players;
  bool m_game_selected = false;
  SyncIdentifier m_selected_game;
  std::string m_selected_game_name;

  // Order: game before players.
  mutable std::recursive_mutex m_crit_game;
  mutable std::recursive_mutex m_crit_players;
  std::recursive_mutex m_crit_send_queue;
  Common::SPSCQueue<QueuedSend> m_async_queue;

  std::thread m_thread;
  ENetHost* m_server = nullptr;
  Common::TraversalClient* m_traversal_client = nullptr;
};
} // namespace NetPlay
