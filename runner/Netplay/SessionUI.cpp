/*
 * Receives netplay's callbacks and turns them into state that the netplay mode polls: texts,
 * flags, pending boot data and stop requests. The texts, the boot data and the client and
 * running-game pointers are kept under m_lock, while the start, connection and buffer values are
 * atomics. The mutex is not recursive, so SetStatus, SetMessage and StopRunningGame must be called
 * without holding it. Callbacks with empty bodies are events this mode does not act on.
 */
#include "runner/Netplay/SessionUI.h"

#include <utility>

#include <fmt/format.h>

#include "Core/Boot/Boot.h"
#include "Core/IOS/FS/FileSystem.h"
#include "Core/NetPlay/NetPlayClient.h"
#include "Core/NetPlay/WireTypes.h"
#include "UICommon/GameFile.h"

namespace corvane::frontend
{
SessionUI::SessionUI(std::shared_ptr<const UICommon::GameFile> game) : m_game(std::move(game)) {}

SessionUI::~SessionUI() = default;

void SessionUI::LaunchGame(const std::string&, std::unique_ptr<BootSessionData> boot_session_data)
{
  // Declared before the lock so that it is destroyed after the lock is released: boot data that
  // was not taken is then freed outside the mutex.
  std::unique_ptr<BootSessionData> older;
  std::lock_guard lock(m_lock);
  older = std::exchange(m_pending_boot_data, std::move(boot_session_data));
}

void SessionUI::EndGame()
{
  StopRunningGame();
}

bool SessionUI::IsHostSide() const
{
  std::lock_guard lock(m_lock);
  return m_is_host;
}

void SessionUI::Refresh() {}

void SessionUI::AppendChat(const std::string& line)
{
  SetMessage(line);
}

void SessionUI::OnGameChanged(const NetPlay::SyncIdentifier&, const std::string& game_name)
{
  SetMessage("Game: " + game_name);
}

void SessionUI::OnGBAConfigChanged(int, const NetPlay::GBAConfig&) {}

void SessionUI::OnGameStarted()
{
  // Just a flag; TakeStartRequest clears it, so several starts before a poll count as one.
  m_start_requested.store(true);
}

void SessionUI::OnGameStopped()
{
  StopRunningGame();
}

void SessionUI::OnPowerButton()
{
  StopRunningGame();
}

void SessionUI::OnPlayerJoined(const std::string& name)
{
  SetMessage(name + " joined");
}

void SessionUI::OnPlayerLeft(const std::string& name)
{
  SetMessage(name + " left");
}

void SessionUI::OnPadBufferChanged(u32 buffer)
{
  m_pad_buffer.store(static_cast<s32>(buffer));
}

void SessionUI::OnHostInputAuthorityChanged(bool) {}

void SessionUI::OnDesync(u32 frame, const std::string& player)
{
  std::string text = fmt::format("Desync at frame {}", frame);
  if (!player.empty())
    text += " reported for " + player;
  // The status is stored before the stop, so the reason is readable by the time Run returns.
  SetStatus(std::move(text));
  StopRunningGame();
}

void SessionUI::OnConnectionLost()
{
  // The stop makes Run return, and RunNetplaySession then finds this flag and leaves its loop.
  m_connection_lost.store(true);
  SetStatus("Connection to the netplay host was lost");
  StopRunningGame();
}

void SessionUI::OnConnectionError(const std::string& message)
{
  SetStatus(message);
}

void SessionUI::OnTraversalError(Common::TraversalClient::FailureReason)
{
  SetStatus("Direct connection failed");
}

void SessionUI::OnTraversalStateChanged(Common::TraversalClient::State) {}

void SessionUI::OnGameStartAborted()
{
  SetStatus("Game start was aborted");
}

void SessionUI::OnGolferChanged(bool, const std::string&) {}

void SessionUI::OnTraversalTtlDetermined(u8) {}

bool SessionUI::IsRecordingMovie()
{
  return false;
}

std::shared_ptr<const UICommon::GameFile>
SessionUI::FindGameFile(const NetPlay::SyncIdentifier& sync_identifier, NetPlay::GameStatus* status)
{
  // The caller may pass null when it needs no verdict. The file is returned even when the
  // identifier differs, so status is what tells a match.
  if (status != nullptr)
  {
    *status = m_game
                  ? static_cast<NetPlay::GameStatus>(m_game->CompareSyncIdentifier(sync_identifier))
                  : NetPlay::GameStatus::DifferentGame;
  }
  return m_game;
}

std::string SessionUI::FindGBARomPath(const Common::SHA1::Digest&, std::string_view, int)
{
  return {};
}

void SessionUI::ShowGameDigestDialog(const std::string&) {}

void SessionUI::SetGameDigestProgress(int, int) {}

void SessionUI::SetGameDigestResult(int, const std::string&) {}

void SessionUI::AbortGameDigest() {}

void SessionUI::OnIndexAdded(bool, std::string) {}

void SessionUI::OnIndexRefreshFailed(std::string) {}

void SessionUI::ShowChunkedProgress(const std::string& title, u64, const std::vector<int>&)
{
  SetMessage(title);
}

void SessionUI::HideChunkedProgress() {}

void SessionUI::SetChunkedProgress(int, u64) {}

void SessionUI::SetHostWiiSyncData(std::vector<u64> titles, std::string redirect_folder)
{
  // The lock is held through the call so that SetClient(nullptr) cannot return, and the client
  // cannot be destroyed, while it is being used. Without a client the data is dropped.
  std::lock_guard lock(m_lock);
  if (m_client != nullptr)
    m_client->SetWiiSyncData(nullptr, std::move(titles), std::move(redirect_folder));
}

void SessionUI::StopRunningGame()
{
  // RequestStop runs under m_lock, so an implementation must not call back into a locking method
  // of this class from the same thread.
  std::lock_guard lock(m_lock);
  if (m_running_game != nullptr)
    m_running_game->RequestStop();
}

void SessionUI::SetRunningGame(StoppableGame* game)
{
  std::lock_guard lock(m_lock);
  m_running_game = game;
}

void SessionUI::SetClient(NetPlay::NetPlayClient* client)
{
  std::lock_guard lock(m_lock);
  m_client = client;
}

void SessionUI::SetIsHost(bool is_host)
{
  std::lock_guard lock(m_lock);
  m_is_host = is_host;
}

std::unique_ptr<BootSessionData> SessionUI::TakePendingBootData()
{
  std::lock_guard lock(m_lock);
  // Moving from a unique_ptr leaves it null, so a second call without a new LaunchGame returns
  // null.
  return std::move(m_pending_boot_data);
}

std::string SessionUI::GetStatus() const
{
  std::lock_guard lock(m_lock);
  return m_status;
}

std::string SessionUI::GetMessage() const
{
  std::lock_guard lock(m_lock);
  return m_message;
}

void SessionUI::SetStatus(std::string text)
{
  std::lock_guard lock(m_lock);
  m_status = std::move(text);
}

void SessionUI::SetMessage(std::string text)
{
  std::lock_guard lock(m_lock);
  m_message = std::move(text);
}
} // namespace corvane::frontend
