#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <SFML/Network/Packet.hpp>
#include <enet/enet.h>

#include "Common/CommonTypes.h"
#include "Common/Network/ENet.h"
#include "Common/Network/QoSSession.h"
#include "Common/Network/TraversalClient.h"
#include "Common/Thread/Event.h"
#include "Common/Thread/SPSCQueue.h"
#include "Common/Thread/Timer.h"
#include "Core/Config/NetPlaySettings.h"
#include "Core/NetPlay/AutoPadBuffer.h"
#include "Core/NetPlay/ConnectResult.h"
#include "Core/NetPlay/DesyncDetector.h"
#include "Core/NetPlay/NetPlayIndex.h"
#include "Core/NetPlay/Transport.h"
#include "Core/NetPlay/WireTypes.h"
#include "Core/NetPlayProto.h"

namespace UICommon
{
class GameFile;
}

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

// One message that the chunked-data thread carries as a transfer.
struct ChunkedDataQueueEntry
{
  sf::Packet packet;
  PlayerId except_pid = 0;
  std::string title;
};

// What `CollectSaveSyncInfo` found for the save synchronisation: the GameCube saves only, as
// Wii saves cannot be collected yet.
struct SaveSyncInfo
{
  u8 save_count = 0;
  std::shared_ptr<const UICommon::GameFile> game;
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

  // The machine's IPv4 addresses for the lobby to show, as (adapter name, dotted address);
  // ("!local!", "127.0.0.1") when there is none.
  static std::vector<std::pair<std::string, std::string>> GetLocalAddresses();
  // The named adapter's address and the server's port, "address:port"; "?" for an unknown name.
  std::string GetInterfaceHost(const std::string& inter) const;
  std::unordered_set<std::string> GetInterfaceSet() const;

  // The input delay in frames, announced to every player unless host input authority is on.
  void AdjustPadBufferSize(u32 size);
  void SetAutoPadBuffer(bool on);
  void SetHostInputAuthority(bool on);
  u32 GetPadBufferSize() const { return m_target_buffer_size; }

  // Starts a game with these settings at once, without the lobby's checks and save
  // synchronisation: for tests of the running session.
  void StartGameForTests(const NetSettings& settings);

  // The lobby's game start.
  bool ChangeGame(const SyncIdentifier& sync_identifier, const std::string& game_name);
  bool IsReadyToStart() const;
  // True when the game started or a synchronisation is under way.
  bool RequestStartGame();
  // The pack of the last successful `SetupNetSettings`.
  NetSettings GetNetSettings() const;

  // Carries the whole packet to every player but `except_pid`, in chunks, from the chunked-data
  // thread; `title` is shown with the progress. Any thread.
  void SendChunkedToClients(sf::Packet&& packet, PlayerId except_pid, const std::string& title);
  // Ends the transfer under way and drops every queued one.
  void AbortChunkedData();

private:
  struct Handler
  {
    MessageID id;
    u32 (NetPlayServer::*handle)(sf::Packet& packet, ConnectedPlayer& player);
  };
  static const Handler s_handlers[];

  u32 OnChatMessage(sf::Packet& packet, ConnectedPlayer& player);
  u32 OnChunkedDataProgress(sf::Packet& packet, ConnectedPlayer& player);
  u32 OnChunkedDataComplete(sf::Packet& packet, ConnectedPlayer& player);
  u32 OnPadData(sf::Packet& packet, ConnectedPlayer& player);
  u32 OnHostPadData(sf::Packet& packet, ConnectedPlayer& player);
  u32 OnPadBufferRequest(sf::Packet& packet, ConnectedPlayer& player);
  u32 OnControllerCount(sf::Packet& packet, ConnectedPlayer& player);
  u32 OnGolfRequest(sf::Packet& packet, ConnectedPlayer& player);
  u32 OnGolfAcquire(sf::Packet& packet, ConnectedPlayer& player);
  u32 OnGolfRelease(sf::Packet& packet, ConnectedPlayer& player);
  u32 OnGolfPrepare(sf::Packet& packet, ConnectedPlayer& player);
  u32 OnStartGame(sf::Packet& packet, ConnectedPlayer& player);
  u32 OnStopGame(sf::Packet& packet, ConnectedPlayer& player);
  u32 OnGameStatus(sf::Packet& packet, ConnectedPlayer& player);
  u32 OnClientCapabilities(sf::Packet& packet, ConnectedPlayer& player);
  u32 OnPowerButton(sf::Packet& packet, ConnectedPlayer& player);
  u32 OnTimeBase(sf::Packet& packet, ConnectedPlayer& player);
  u32 OnGameDigestProgress(sf::Packet& packet, ConnectedPlayer& player);
  u32 OnGameDigestResult(sf::Packet& packet, ConnectedPlayer& player);
  u32 OnGameDigestError(sf::Packet& packet, ConnectedPlayer& player);
  u32 RelayDigestText(MessageID id, sf::Packet& packet, const ConnectedPlayer& player);
  u32 OnReady(sf::Packet& packet, ConnectedPlayer& player);
  u32 OnNotReady(sf::Packet& packet, ConnectedPlayer& player);
  u32 OnPong(sf::Packet& packet, ConnectedPlayer& player);
  u32 OnSyncSaveData(sf::Packet& packet, ConnectedPlayer& player);
  u32 OnSyncCodes(sf::Packet& packet, ConnectedPlayer& player);
  struct SyncAcknowledgement;
  static const SyncAcknowledgement s_save_acknowledgement;
  static const SyncAcknowledgement s_code_acknowledgement;
  u32 OnSyncAcknowledgement(const SyncAcknowledgement& kind, sf::Packet& packet,
                            ConnectedPlayer& player);

  // Relays a `WiimoteData` packet as it arrived; nonzero drops the sender.
  u32 ForwardWiimoteData(ENetPacket* packet, const ConnectedPlayer& player);
  // Copies the pad records into `out`; false for a bad port, or one the sender does not own
  // when `check_owner`.
  bool RelayPadRecords(sf::Packet& packet, const ConnectedPlayer& player, bool check_owner,
                       sf::Packet& out) const;
  bool HoldsController(PlayerId pid) const;
  void SendTo(PlayerId pid, const sf::Packet& packet, u8 channel_id = 0);
  void UpdateAutoPadBuffer();
  void GrantPadBufferRequest(u32 size);

  bool SetupNetSettings();
  std::optional<SaveSyncInfo> CollectSaveSyncInfo();
  // Call points of the save and code synchronisation; false when it could not begin.
  bool SyncSaveData(const SaveSyncInfo& sync_info);
  bool SyncCodes();
  void CheckSyncAndStartGame();
  bool StartGame();
  // Under the game lock: the new game's stamp and golfer, and the pack to every player.
  void SendStartGame();
  // The alert of a refused start; a pending start ends.
  void RefuseStart(const char* alert);

  void ChunkedDataThreadFunc();
  void SendChunkedData(ChunkedDataQueueEntry& entry);
  std::vector<PlayerId> ChunkedDataReceivers(PlayerId except_pid) const;
  // Until `deadline`, or sooner when the server ends or the transfer is aborted.
  void WaitForChunkedPace(std::chrono::steady_clock::time_point deadline);

  ConnectResult OnConnect(ENetPeer* peer, sf::Packet& hello);
  void OnDisconnect(ConnectedPlayer& player);
  u32 OnData(sf::Packet& packet, ConnectedPlayer& player);
  void ThreadFunc();
  void HandleEvent(const ENetEvent& event);
  void DrainSendQueue();
  void GrantSlots(PlayerId pid, u8 count);
  void SendPingCycle();
  // Registers the session with the lobby index when the settings ask for it.
  void SetupIndex();
  // The values that the lobby index's next activity report sends.
  void UpdateIndex();

  NetPlayUI* m_ui;
  std::string m_compatibility;
  bool m_enet_initialized = false;
  bool m_is_connected = false;
  std::atomic<bool> m_do_loop{false};

  NetSettings m_settings;
  std::atomic<bool> m_is_running{false};
  // Set by the lobby's thread, read by the server thread's handlers.
  std::atomic<bool> m_start_pending{false};
  bool m_update_pings = false;
  Common::Timer m_ping_timer;
  u32 m_ping_key = 0;
  // Written from the lobby's thread, read by the server thread.
  std::atomic<u32> m_target_buffer_size{5};
  std::atomic<bool> m_host_input_authority{false};
  // Under the game lock: the lobby's thread switches it, the server thread steps it.
  AutoPadBuffer m_auto_buffer;

  u32 m_current_game = 0;
  std::atomic<PlayerId> m_current_golfer{1};
  PlayerId m_pending_golfer = 0;

  DesyncDetector m_desync_detector;

  // Producers push under the lock; the chunked-data thread alone reads and pops.
  Common::SPSCQueue<ChunkedDataQueueEntry> m_chunked_data_queue;
  std::mutex m_chunked_data_queue_lock;
  Common::Event m_chunked_data_event;
  // Cuts the pacing between two chunks short at shutdown or abort.
  Common::Event m_chunked_pace_event;
  std::atomic<bool> m_abort_chunked_data{false};
  u32 m_next_chunked_data_id = 0;
  // Transfer id to the number of players that finished it, shared by the chunked-data thread
  // and the server thread.
  std::mutex m_chunked_completion_lock;
  std::unordered_map<u32, u32> m_chunked_completion;
  Common::Event m_chunked_complete_event;
  // Written by the lobby's thread as a synchronisation begins, then by the server thread's
  // handlers of the players' reports.
  std::atomic<u32> m_save_acknowledgements{0};
  std::atomic<u32> m_code_acknowledgements{0};
  // Set until a synchronisation begins, so that a start that synchronises only one of the two
  // waits for that one alone.
  std::atomic<bool> m_saves_synchronized{true};
  std::atomic<bool> m_codes_synchronized{true};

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
  std::thread m_chunked_data_thread;
  ENetHost* m_server = nullptr;
  Common::TraversalClient* m_traversal_client = nullptr;
  NetPlayIndex m_index;
};
} // namespace NetPlay
