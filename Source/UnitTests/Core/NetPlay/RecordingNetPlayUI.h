/*
 * Declares the netplay UI that tests hand to code expecting the interface. A test sets the public
 * fields, lets the code run, then looks at the recorded lines or the launch settings. Apart from
 * the atomic counter the public fields have no lock, so set them before other threads start
 * calling.
 */
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Core/Config/NetPlaySettings.h"
#include "Core/NetPlay/NetPlayUI.h"
#include "Core/NetPlay/WireTypes.h"

// Records every call as one line, "Name(arguments)", for netplay's tests, and answers the four
// questions with what the test set. Safe to call from netplay's threads.
class RecordingNetPlayUI final : public NetPlay::NetPlayUI
{
public:
  std::vector<std::string> Calls() const;
  bool Saw(const std::string& call) const;
  // The settings that the last `LaunchGame` was given.
  std::optional<NetPlay::NetSettings> LaunchedSettings() const;

  bool host_side = false;
  bool recording_movie = false;
  // Null until a test sets it, and `FindGameFile` then returns null whatever the counter says.
  std::shared_ptr<const UICommon::GameFile> game_file;
  // How many more lookups find `game_file` before the game leaves the list; -1 for all of them.
  std::atomic<int> game_file_answers{-1};
  // Reported by every lookup that asks for a status, also once the file is no longer found.
  NetPlay::GameStatus game_status = NetPlay::GameStatus::SameGame;
  std::string gba_rom_path;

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

private:
  // Const because `IsHostSide` is const in the interface and has to be recorded too; that is also
  // why the list and its lock are mutable.
  template <typename... Args> void Record(const char* name, const Args&... args) const;

  // Guards both `m_calls` and `m_launched_settings`, which netplay's threads may write while the
  // test reads.
  mutable std::mutex m_lock;
  mutable std::vector<std::string> m_calls;
  // Stays empty until a launch brings a session that has netplay settings, which lets a test tell
  // no settings from default ones.
  std::optional<NetPlay::NetSettings> m_launched_settings;
};
