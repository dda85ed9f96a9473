#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <SFML/Network/Packet.hpp>
#include <enet/enet.h>

#include "Common/CommonTypes.h"
#include "Common/Network/TraversalClient.h"
#include "Common/Thread/Event.h"
#include "Common/Thread/SPSCQueue.h"
#include "Core/Config/NetPlaySettings.h"
#include "Core/NetPlay/InputRecords.h"
#include "Core/NetPlay/MessageID.h"
#include "Core/NetPlay/Transport.h"
#include "Core/NetPlay/WireTypes.h"
#include "Core/NetPlayEntryPoints.h"
#include "Core/NetPlayProto.h"
#include "InputCommon/GCPadStatus.h"

namespace Core
{
class System;
}

namespace IOS::HLE::FS
{
class FileSystem;
}

namespace NetPlay
{
class NetPlayUI;

// The text that both ends of a session must share byte for byte, set by the runner before it
// hosts or joins.
std::string GetCompatibilityText();
void SetCompatibilityText(std::string text);

// How long the emulation waited for remote Wii Remote input; the window title shows it.
struct NetplayWaitStats
{
  u64 total_wait_ns = 0;
  u64 longest_wait_ns = 0;
  u64 waits = 0;
  u32 pad_buffer_size = 0;
  bool active = false;
};
NetplayWaitStats GetNetplayWaitStats();
void SetWaitStatsBuffer(u32 size);

// Where the client takes its local input and the emulated time base; tests give their own.
struct LocalSources
{
  std::function<GCPadStatus(int local_pad)> pad;
  std::function<u64()> time_base;
};
// Empty functions restore the console's own sources.
void SetLocalSourcesForTests(LocalSources sources);

// The client's record of one player; id 1 is the host's.
struct Player
{
  PlayerId pid = 0;
  std::string name;
  std::string revision;
  u32 ping = 0;
  GameStatus game_status = GameStatus::Unknown;
  u8 pad_count = 0;
  bool ready = false;
};

// One player's end of a session: connects (directly or through the traversal server), says
// hello, then keeps the player list and the maps from the server's messages on its own thread.
class NetPlayClient final : public Common::TraversalObserver, public RunningGame
{
public:
  // `system` is the console the session's game runs on: its movie records the session's input,
  // its serial interface takes the session's port devices and its timers give the time base.
  NetPlayClient(Core::System& system, const std::string& address, u16 port, NetPlayUI* ui,
                std::string name, const TraversalSettings& traversal, u8 pads_wanted = 1);
  ~NetPlayClient() override;
  NetPlayClient(const NetPlayClient&) = delete;
  NetPlayClient& operator=(const NetPlayClient&) = delete;

  bool IsConnected() const { return m_is_connected; }
  u8 LastHelloResult() const { return m_last_hello_result; }
  // 0 waiting for the traversal server, 1 for the host's address, 2 connecting, 4 connected,
  // 5 failed.
  int ConnectionState() const { return m_connection_state; }

  std::vector<Player> GetPlayers() const;
  // Valid until the player list changes.
  std::vector<const Player*> GetPlayerRecords() const;
  // Empty when the golfer is not a player.
  std::string GetCurrentGolferName() const;
  u8 GetLocalPadCount() const;
  PlayerId GetLocalPlayerId() const;
  bool IsLocalPlayer(PlayerId pid) const;
  bool LocalPlayerHasControllerMapped() const;
  bool PlayerHasControllerMapped(PlayerId pid) const;
  PortMap GetPadMapping() const;
  PortMap GetWiimoteMapping() const;
  u32 GetPadBufferSize() const { return m_target_buffer_size; }

  void SendChatMessage(const std::string& message);
  void SendReadyState(bool ready);
  void SendControllerCount(u8 count);
  // Only while host input authority and the settings' golf mode are both on.
  void RequestGolfControl();
  void RequestGolfControlFor(PlayerId pid);

  bool StartGame(const std::string& path);
  void RequestStopGame();
  bool StopGame();
  // The temporary NAND with the host's Wii saves, handed to the boot of the netplay game.
  void SetWiiSyncData(std::unique_ptr<IOS::HLE::FS::FileSystem> fs, std::vector<u64> titles,
                      std::string redirect_folder);

  // Hashes the game (or the SD card image) on the digest thread and reports to the host; ignored
  // while an earlier request stands, until the host aborts it.
  void ComputeGameDigest(const SyncIdentifier& sync_identifier);
  bool IsRunning() const { return m_is_running; }

  // The most bytes the client holds across the transfers it has not finished receiving.
  static constexpr u64 kDefaultChunkedReceiveLimit = u64{512} << 20;
  // For tests of the limit; 0 restores the default.
  static void SetChunkedReceiveLimitForTests(u64 bytes);

  // Sends on the calling thread: only the network thread (and the hello) may.
  void SendNow(const sf::Packet& packet, u8 channel_id = kControlChannel);
  // Any thread: the network thread sends it at once.
  void QueuePacket(sf::Packet&& packet, u8 channel_id = kControlChannel);

  void OnStateChanged() override;
  void OnPeerReady(ENetAddress address) override;
  void OnPeerFailed(u8 reason) override;

  // The running game, reached through the entry points under the client lock.
  u64 InitialRTCValue() const override;
  bool GetNetPads(int port, bool batching, GCPadStatus* status) override;
  int PortToLocalPad(int port) const override;
  int WiimoteSlotForIndex(int index) const override;
  bool ExchangeWiimoteInputs(std::span<WiimoteExchange> entries) override;
  void SendTimeBase() override;

private:
  // The events that wake the polling thread.
  enum WakeEvent
  {
    kPadDataEvent,
    kWiimoteDataEvent,
    kFirstHostStateEvent,
    kGolfWaitEvent,
  };

  struct QueuedPacket
  {
    sf::Packet packet;
    u8 channel_id = 0;
  };
  struct Handler
  {
    MessageID id;
    void (NetPlayClient::*handle)(MessageID id, sf::Packet& packet);
  };
  static const Handler s_handlers[];

  bool Connect(const std::string& name, u8 pads_wanted);
  void Disconnect();
  void ThreadFunc();
  void HandleEvent(const ENetEvent& event);
  void OnData(sf::Packet& packet);
  Player& PlayerRecord(PlayerId pid);
  void SendGameStatus();
  void ReceiveMap(sf::Packet& packet, PortMap& map);

  void OnPlayerJoin(MessageID, sf::Packet& packet);
  void OnPlayerLeave(MessageID, sf::Packet& packet);
  void OnChatMessage(MessageID, sf::Packet& packet);
  void OnPadMapping(MessageID, sf::Packet& packet);
  void OnPadBuffer(MessageID, sf::Packet& packet);
  void OnGBAConfig(MessageID, sf::Packet& packet);
  void OnWiimoteMapping(MessageID, sf::Packet& packet);
  void OnPlayerPadCount(MessageID, sf::Packet& packet);
  void OnStartGame(MessageID, sf::Packet& packet);
  void OnChangeGame(MessageID, sf::Packet& packet);
  void OnStopGame(MessageID, sf::Packet& packet);
  void OnGameStatus(MessageID, sf::Packet& packet);
  void OnHostInputAuthority(MessageID, sf::Packet& packet);
  void OnPowerButton(MessageID, sf::Packet& packet);
  void OnDesyncDetected(MessageID, sf::Packet& packet);
  void OnReady(MessageID id, sf::Packet& packet);
  void OnPing(MessageID, sf::Packet& packet);
  void OnPlayerPingData(MessageID, sf::Packet& packet);
  void OnChunkedDataStart(MessageID, sf::Packet& packet);
  void OnChunkedDataEnd(MessageID, sf::Packet& packet);
  void OnChunkedDataPayload(MessageID, sf::Packet& packet);
  void OnChunkedDataAbort(MessageID, sf::Packet& packet);
  using ChunkedTransfers = std::unordered_map<u32, sf::Packet>;
  // Reads the transfer id; the end of the map, logged, when no such transfer is open.
  ChunkedTransfers::iterator FindChunkedTransfer(sf::Packet& packet, u32& id);
  // Removes the transfer and gives its bytes.
  sf::Packet TakeChunkedTransfer(ChunkedTransfers::iterator it);
  // Records the session's controllers into the movie the user interface asked for.
  void BeginMovieRecording();
  void SendChunkedDataReport(MessageID id, u32 transfer_id, std::optional<u64> bytes);
  void OnComputeGameDigest(MessageID, sf::Packet& packet);
  void OnGameDigestProgress(MessageID, sf::Packet& packet);
  void OnGameDigestResult(MessageID, sf::Packet& packet);
  void OnGameDigestAbort(MessageID, sf::Packet& packet);
  void GameDigestThread(std::string path);
  void StopGameDigest();
  void OnPadData(MessageID, sf::Packet& packet);
  void OnHostPadData(MessageID, sf::Packet& packet);
  void OnWiimoteData(MessageID, sf::Packet& packet);
  void OnGolfSwitch(MessageID, sf::Packet& packet);
  void OnGolfPrepare(MessageID, sf::Packet& packet);

  // The host's saves, each item into the netplay copy that the session's slots then use. The
  // receivers give the item's outcome.
  void OnSyncSaveData(MessageID, sf::Packet& packet);
  bool ReceiveRawMemcard(sf::Packet& packet);
  bool ReceiveGCIFolder(sf::Packet& packet);
  bool ReceiveWiiSaves(sf::Packet& packet);
  bool ReceiveGBASave(sf::Packet& packet);
  void ReportSaveSyncResult(bool ok);
  // The host's cheat codes, installed as the lists that run in place of the player's own.
  void OnSyncCodes(MessageID, sf::Packet& packet);
  void ReceiveGeckoLines(sf::Packet& packet);
  void ReceiveARLines(sf::Packet& packet);
  void ReportCodeSyncResult();

  int LocalPadToPort(int local_pad) const;
  int SlotToLocalWiimote(int slot) const;
  int LocalWiimoteToSlot(int local) const;
  bool SampleLocalPad(int local_pad, sf::Packet& packet);
  void SendHostPadStates(u8 port);
  bool WaitForFirstHostState(int port);
  void PushHostStateIfEmpty(int port, sf::Packet& packet);
  void UpdateSpeed(int port);
  void WritePad(int port, const GCPadStatus& status, sf::Packet& packet) const;
  void ClearInputQueues();
  void ApplyPortDevices();
  void ResetWaitStats(bool active);
  void WakeWaiters();
  void PublishInputMaps();
  PortMap InputPadMap() const;
  PortMap InputWiimoteMap() const;
  GBAConfigs InputGBAConfigs() const;

  // Order: game before players; the process-wide client lock before the send queue.
  mutable std::recursive_mutex m_crit_game;
  mutable std::recursive_mutex m_crit_players;
  std::recursive_mutex m_crit_send_queue;
  Common::SPSCQueue<QueuedPacket> m_async_queue;

  Core::System& m_system;
  NetPlayUI* m_ui;
  ENetHost* m_client = nullptr;
  ENetPeer* m_server = nullptr;
  bool m_enet_initialized = false;
  std::atomic<u8> m_last_hello_result{0};

  std::thread m_thread;

  SyncIdentifier m_selected_game;
  std::atomic<bool> m_is_running{false};
  std::atomic<bool> m_do_loop{true};

  std::atomic<u32> m_target_buffer_size{20};
  std::atomic<bool> m_host_input_authority{false};
  std::atomic<PlayerId> m_current_golfer{1};

  Player* m_local_player = nullptr;
  u32 m_current_game = 0;
  PortMap m_pad_map{};
  GBAConfigs m_gba_config{};
  std::array<std::string, 4> m_gba_rom_paths;
  PortMap m_wiimote_map{};

  std::atomic<bool> m_is_connected{false};
  std::atomic<int> m_connection_state{5};

  NetSettings m_net_settings;
  // Network thread only: the transfers being received and the bytes they hold together.
  ChunkedTransfers m_chunked_data_receive_queue;
  u64 m_chunked_data_received_bytes = 0;
  std::unique_ptr<IOS::HLE::FS::FileSystem> m_wii_sync_fs;
  std::vector<u64> m_wii_sync_titles;
  std::string m_wii_sync_redirect_folder;
  // Network thread only: the save and code synchronisation under way.
  u8 m_sync_save_data_count = 0;
  u8 m_sync_save_data_success_count = 0;
  u16 m_sync_gecko_codes_count = 0;
  u16 m_sync_gecko_codes_success_count = 0;
  bool m_sync_gecko_codes_complete = false;
  u16 m_sync_ar_codes_count = 0;
  u16 m_sync_ar_codes_success_count = 0;
  bool m_sync_ar_codes_complete = false;
  // Set by a digest request, cleared by the host's abort; the digest thread reads it.
  std::atomic<bool> m_should_compute_game_digest{false};
  std::thread m_game_digest_thread;

  std::map<PlayerId, Player> m_players;
  std::string m_host_spec;
  std::string m_player_name;
  u8 m_pads_wanted = 1;
  std::atomic<bool> m_connecting{false};
  Common::TraversalClient* m_traversal_client = nullptr;

  // Released when the game stops, so that threads waiting for input stop waiting.
  std::array<Common::Event, 4> m_wake_events;

  // Each queue has one producer: the polling thread for the local ports (every port for the
  // golfer), the network thread for the others.
  std::array<Common::SPSCQueue<GCPadStatus>, 4> m_pad_buffer;
  std::array<Common::SPSCQueue<WiimoteInput>, 4> m_wiimote_buffer;
  // Written by the golfer's poll and by the network thread.
  mutable std::mutex m_host_pad_lock;
  std::array<GCPadStatus, 4> m_last_host_pad{};
  std::array<std::atomic<bool>, 4> m_first_host_pad_received{};
  std::atomic<bool> m_wait_on_golf{false};
  std::atomic<bool> m_answer_golf_prepare{false};
  // Polling thread only.
  std::chrono::steady_clock::time_point m_buffer_last_not_over{};
  std::optional<float> m_emulation_speed;
  u64 m_last_pad_buffer_request_ns = 0;
  u32 m_timebase_frame = 0;
  // The maps and GBA ports as the input path reads them, packed a byte per entry: the network
  // thread changes the maps while the polling thread reads them.
  std::atomic<PlayerId> m_local_pid{0};
  std::atomic<u32> m_input_pad_map{0};
  std::atomic<u32> m_input_wiimote_map{0};
  std::atomic<u8> m_input_gba_ports{0};
  std::atomic<u64> m_initial_rtc{0};
};
} // namespace NetPlay
