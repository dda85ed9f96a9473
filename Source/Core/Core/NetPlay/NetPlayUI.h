#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/Crypto/SHA1.h"
#include "Common/Network/TraversalClient.h"

struct BootSessionData;

namespace UICommon
{
class GameFile;
}

namespace NetPlay
{
struct GBAConfig;
struct SyncIdentifier;
enum class GameStatus : u8;

// How the netplay client and server report to whatever shows the session, and ask it what only
// it knows. Most operations come from netplay's network threads, some while netplay holds its
// locks: an implementation takes its own lock and never calls back into netplay under it. The
// order of the operations is the order of the virtual table.
class NetPlayUI
{
public:
  virtual ~NetPlayUI() = default;

  virtual void LaunchGame(const std::string& path,
                          std::unique_ptr<BootSessionData> boot_session_data) = 0;
  virtual void EndGame() = 0;
  virtual bool IsHostSide() const = 0;
  virtual void Refresh() = 0;
  virtual void AppendChat(const std::string& line) = 0;
  virtual void OnGameChanged(const SyncIdentifier& sync_identifier,
                             const std::string& game_name) = 0;
  virtual void OnGBAConfigChanged(int port, const GBAConfig& config) = 0;
  virtual void OnGameStarted() = 0;
  virtual void OnGameStopped() = 0;
  virtual void OnPowerButton() = 0;
  virtual void OnPlayerJoined(const std::string& name) = 0;
  virtual void OnPlayerLeft(const std::string& name) = 0;
  virtual void OnPadBufferChanged(u32 buffer) = 0;
  virtual void OnHostInputAuthorityChanged(bool enabled) = 0;
  // `player` is "??" when the id is unknown.
  virtual void OnDesync(u32 frame, const std::string& player) = 0;
  virtual void OnConnectionLost() = 0;
  virtual void OnConnectionError(const std::string& message) = 0;
  virtual void OnTraversalError(Common::TraversalClient::FailureReason error) = 0;
  virtual void OnTraversalStateChanged(Common::TraversalClient::State state) = 0;
  virtual void OnGameStartAborted() = 0;
  // `golfer_name` is empty when nobody golfs.
  virtual void OnGolferChanged(bool is_golfer, const std::string& golfer_name) = 0;
  virtual void OnTraversalTtlDetermined(u8 ttl) = 0;

  virtual bool IsRecordingMovie() = 0;
  // Empty when the game list has no such game; `status`, when given, gets the comparison.
  virtual std::shared_ptr<const UICommon::GameFile>
  FindGameFile(const SyncIdentifier& sync_identifier, GameStatus* status) = 0;
  virtual std::string FindGBARomPath(const Common::SHA1::Digest& hash, std::string_view title,
                                     int port) = 0;

  virtual void ShowGameDigestDialog(const std::string& title) = 0;
  virtual void SetGameDigestProgress(int player_id, int progress) = 0;
  virtual void SetGameDigestResult(int player_id, const std::string& result) = 0;
  virtual void AbortGameDigest() = 0;

  // `error` is empty on success.
  virtual void OnIndexAdded(bool success, std::string error) = 0;
  virtual void OnIndexRefreshFailed(std::string error) = 0;

  virtual void ShowChunkedProgress(const std::string& title, u64 data_size,
                                   const std::vector<int>& players) = 0;
  virtual void HideChunkedProgress() = 0;
  virtual void SetChunkedProgress(int player_id, u64 progress) = 0;

  virtual void SetHostWiiSyncData(std::vector<u64> titles, std::string redirect_folder) = 0;
};
} // namespace NetPlay
