/*
 * Declares the link between netplay's callback threads and the thread that runs the lobby and the
 * games. Callbacks write, the lobby side polls getters or takes values once, and a running game is
 * reached through the small StoppableGame interface. The session must register the client and the
 * game with the setters and clear them with null before destroying them, as SessionUI owns
 * neither.
 */
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Core/NetPlay/NetPlayUI.h"

struct BootSessionData;

namespace NetPlay
{
class NetPlayClient;
}

namespace corvane::frontend
{
// The game a session runs, as far as the session needs it: a stop request from any thread.
class StoppableGame
{
public:
  virtual ~StoppableGame() = default;
  virtual void RequestStop() = 0;
};

// What netplay reports to the runner's netplay mode, from netplay's own threads: the lobby's texts
// and flags, the boot data of the game to start, and stop requests for the game that runs.
class SessionUI final : public NetPlay::NetPlayUI
{
public:
  explicit SessionUI(std::shared_ptr<const UICommon::GameFile> game);
  // Defined in the source file, where BootSessionData is a complete type, which the unique_ptr
  // member needs in order to delete it.
  ~SessionUI() override;
  SessionUI(const SessionUI&) = delete;
  SessionUI& operator=(const SessionUI&) = delete;

  void LaunchGame(const std::string& path,
                  std::unique_ptr<BootSessionData> boot_session_data) override;
  void EndGame() override;
  bool IsHostSide() const override;
  void Refresh() override;
  void AppendChat(const std::string& line) override;
  void OnGameChanged(const NetPlay::SyncIdentifier& sync_identifier,
                     const std::string& game_name) override;
  void OnGBAConfigChanged(int port, const NetPlay::GBAConfig& config) override;
  void OnGameStarted() override;
  void OnGameStopped() override;
  void OnPowerButton() override;
  void OnPlayerJoined(const std::string& name) override;
  void OnPlayerLeft(const std::string& name) override;
  void OnPadBufferChanged(u32 buffer) override;
  void OnHostInputAuthorityChanged(bool enabled) override;
  void OnDesync(u32 frame, const std::string& player) override;
  void OnConnectionLost() override;
  void OnConnectionError(const std::string& message) override;
  void OnTraversalError(Common::TraversalClient::FailureReason error) override;
  void OnTraversalStateChanged(Common::TraversalClient::State state) override;
  void OnGameStartAborted() override;
  void OnGolferChanged(bool is_golfer, const std::string& golfer_name) override;
  void OnTraversalTtlDetermined(u8 ttl) override;
  bool IsRecordingMovie() override;
  std::shared_ptr<const UICommon::GameFile>
  FindGameFile(const NetPlay::SyncIdentifier& sync_identifier,
               NetPlay::GameStatus* status) override;
  std::string FindGBARomPath(const Common::SHA1::Digest& hash, std::string_view title,
                             int port) override;
  void ShowGameDigestDialog(const std::string& title) override;
  void SetGameDigestProgress(int player_id, int progress) override;
  void SetGameDigestResult(int player_id, const std::string& result) override;
  void AbortGameDigest() override;
  void OnIndexAdded(bool success, std::string error) override;
  void OnIndexRefreshFailed(std::string error) override;
  void ShowChunkedProgress(const std::string& title, u64 data_size,
                           const std::vector<int>& players) override;
  void HideChunkedProgress() override;
  void SetChunkedProgress(int player_id, u64 progress) override;
  void SetHostWiiSyncData(std::vector<u64> titles, std::string redirect_folder) override;

  // Asks the running game, if any, to stop; under the lock, so the game cannot go meanwhile.
  void StopRunningGame();
  // Null between games.
  void SetRunningGame(StoppableGame* game);
  void SetClient(NetPlay::NetPlayClient* client);
  void SetIsHost(bool is_host);

  std::unique_ptr<BootSessionData> TakePendingBootData();
  std::string GetStatus() const;
  std::string GetMessage() const;
  // Reads and clears in one atomic step, so a start that arrives between polls is reported once
  // and not lost.
  bool TakeStartRequest() { return m_start_requested.exchange(false); }
  // Stays true once set: there is no way back to a connected state.
  bool ConnectionLost() const { return m_connection_lost.load(); }
  s32 PadBuffer() const { return m_pad_buffer.load(); }

private:
  void SetStatus(std::string text);
  void SetMessage(std::string text);

  // Set once at construction, so it is read without the lock.
  std::shared_ptr<const UICommon::GameFile> m_game;
  // Guards the client and game pointers, m_is_host, the boot data and both texts. Mutable so that
  // const getters can lock it.
  mutable std::mutex m_lock;
  // Not owned; null until the client has connected and again before it is destroyed.
  NetPlay::NetPlayClient* m_client = nullptr;
  StoppableGame* m_running_game = nullptr;
  bool m_is_host = false;
  // Atomics, because these three are read and written without m_lock.
  std::atomic<bool> m_start_requested{false};
  std::atomic<bool> m_connection_lost{false};
  // Holds 5 until the first OnPadBufferChanged.
  std::atomic<s32> m_pad_buffer{5};
  std::unique_ptr<BootSessionData> m_pending_boot_data;
  // Errors and reasons for a stop; chat, joins and game changes go to m_message, so they do not
  // overwrite a reason.
  std::string m_status;
  std::string m_message;
};
} // namespace corvane::frontend
