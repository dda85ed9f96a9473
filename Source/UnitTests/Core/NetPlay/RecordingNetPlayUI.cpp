/*
 * Turns each interface call into a line of text and appends it to a list shared between threads.
 * The overrides pass their name and arguments to `Record`, which builds the line, and `Calls` and
 * `Saw` work on a copy of the list. Questions are recorded first and then answered from the public
 * fields. `m_lock` is not recursive, so code that holds it must not call `Record`, `Calls` or
 * `Saw`.
 */
#include "Core/NetPlay/RecordingNetPlayUI.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "Core/Boot/Boot.h"

// Defined here and not in the header, so calls to it belong in this file. Each argument must be of
// a type that fmt can format.
template <typename... Args>
void RecordingNetPlayUI::Record(const char* name, const Args&... args) const
{
  std::string line = fmt::format("{}(", name);
  // The separator is empty before the first argument and a comma after it, as in `OnDesync(1200,
  // name)`. Without arguments the fold expands to nothing, the line is just `EndGame()` and the
  // separator goes unused.
  [[maybe_unused]] const char* separator = "";
  ((line += fmt::format("{}{}", separator, args), separator = ", "), ...);
  line += ")";
  // Taken only once the line is complete, so formatting does not hold up other threads. The list's
  // order is the order in which threads got the lock.
  std::lock_guard lock(m_lock);
  m_calls.push_back(std::move(line));
}

std::vector<std::string> RecordingNetPlayUI::Calls() const
{
  // The copy is made under the lock, so the caller can walk through it while other threads go on
  // recording.
  std::lock_guard lock(m_lock);
  return m_calls;
}

bool RecordingNetPlayUI::Saw(const std::string& call) const
{
  // Matches whole lines, arguments and parentheses included: `Refresh()` is found, `Refresh` is
  // not.
  const std::vector<std::string> calls = Calls();
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

void RecordingNetPlayUI::LaunchGame(const std::string& path,
                                    std::unique_ptr<BootSessionData> boot_session_data)
{
  Record("LaunchGame", path, boot_session_data ? "session" : "none");
  // A launch without a session or without netplay settings leaves the earlier value in place. The
  // settings are copied because the session is destroyed along with the parameter.
  if (boot_session_data != nullptr && boot_session_data->GetNetplaySettings() != nullptr)
  {
    std::lock_guard lock(m_lock);
    m_launched_settings = *boot_session_data->GetNetplaySettings();
  }
}

std::optional<NetPlay::NetSettings> RecordingNetPlayUI::LaunchedSettings() const
{
  std::lock_guard lock(m_lock);
  return m_launched_settings;
}
void RecordingNetPlayUI::EndGame()
{
  Record("EndGame");
}
bool RecordingNetPlayUI::IsHostSide() const
{
  Record("IsHostSide");
  return host_side;
}
void RecordingNetPlayUI::Refresh()
{
  Record("Refresh");
}
void RecordingNetPlayUI::AppendChat(const std::string& line)
{
  Record("AppendChat", line);
}
void RecordingNetPlayUI::OnGameChanged(const NetPlay::SyncIdentifier& sync_identifier,
                                       const std::string& game_name)
{
  Record("OnGameChanged", sync_identifier.game_id, game_name);
}
void RecordingNetPlayUI::OnGBAConfigChanged(int port, const NetPlay::GBAConfig& config)
{
  Record("OnGBAConfigChanged", port, config.title);
}
void RecordingNetPlayUI::OnGameStarted()
{
  Record("OnGameStarted");
}
void RecordingNetPlayUI::OnGameStopped()
{
  Record("OnGameStopped");
}
void RecordingNetPlayUI::OnPowerButton()
{
  Record("OnPowerButton");
}
void RecordingNetPlayUI::OnPlayerJoined(const std::string& name)
{
  Record("OnPlayerJoined", name);
}
void RecordingNetPlayUI::OnPlayerLeft(const std::string& name)
{
  Record("OnPlayerLeft", name);
}
void RecordingNetPlayUI::OnPadBufferChanged(u32 buffer)
{
  Record("OnPadBufferChanged", buffer);
}
void RecordingNetPlayUI::OnHostInputAuthorityChanged(bool enabled)
{
  Record("OnHostInputAuthorityChanged", enabled);
}
void RecordingNetPlayUI::OnDesync(u32 frame, const std::string& player)
{
  Record("OnDesync", frame, player);
}
void RecordingNetPlayUI::OnConnectionLost()
{
  Record("OnConnectionLost");
}
void RecordingNetPlayUI::OnConnectionError(const std::string& message)
{
  Record("OnConnectionError", message);
}
void RecordingNetPlayUI::OnTraversalError(Common::TraversalClient::FailureReason error)
{
  Record("OnTraversalError", static_cast<int>(error));
}
void RecordingNetPlayUI::OnTraversalStateChanged(Common::TraversalClient::State state)
{
  Record("OnTraversalStateChanged", static_cast<int>(state));
}
void RecordingNetPlayUI::OnGameStartAborted()
{
  Record("OnGameStartAborted");
}
void RecordingNetPlayUI::OnGolferChanged(bool is_golfer, const std::string& golfer_name)
{
  Record("OnGolferChanged", is_golfer, golfer_name);
}
void RecordingNetPlayUI::OnTraversalTtlDetermined(u8 ttl)
{
  // fmt prints a `u8` as a number, so 7 is recorded as `7` and not as a control character.
  Record("OnTraversalTtlDetermined", ttl);
}
bool RecordingNetPlayUI::IsRecordingMovie()
{
  Record("IsRecordingMovie");
  return recording_movie;
}
std::shared_ptr<const UICommon::GameFile>
RecordingNetPlayUI::FindGameFile(const NetPlay::SyncIdentifier& sync_identifier,
                                 NetPlay::GameStatus* status)
{
  Record("FindGameFile", sync_identifier.game_id);
  // Set whether or not a file is returned; a caller that does not want the status may pass null.
  if (status)
    *status = game_status;
  // Uses up one answer per lookup, even when threads race: a failed exchange reloads `answers` and
  // tries again. From 2, two lookups return the file and the third gets null. A negative count
  // skips the loop and is never used up.
  int answers = game_file_answers.load();
  while (answers > 0 && !game_file_answers.compare_exchange_weak(answers, answers - 1))
  {
  }
  // `answers` holds the count from before this lookup's decrement, so the lookup that takes it
  // from 1 to 0 still gets the file.
  return answers == 0 ? nullptr : game_file;
}
std::string RecordingNetPlayUI::FindGBARomPath(const Common::SHA1::Digest& hash,
                                               std::string_view title, int port)
{
  // Two hex digits per byte with nothing between them, so a digest starting with 0xAB gives `ab`
  // and then the other bytes.
  Record("FindGBARomPath", fmt::format("{:02x}", fmt::join(hash, "")), title, port);
  return gba_rom_path;
}
void RecordingNetPlayUI::ShowGameDigestDialog(const std::string& title)
{
  Record("ShowGameDigestDialog", title);
}
void RecordingNetPlayUI::SetGameDigestProgress(int player_id, int progress)
{
  Record("SetGameDigestProgress", player_id, progress);
}
void RecordingNetPlayUI::SetGameDigestResult(int player_id, const std::string& result)
{
  Record("SetGameDigestResult", player_id, result);
}
void RecordingNetPlayUI::AbortGameDigest()
{
  Record("AbortGameDigest");
}
void RecordingNetPlayUI::OnIndexAdded(bool success, std::string error)
{
  Record("OnIndexAdded", success, error);
}
void RecordingNetPlayUI::OnIndexRefreshFailed(std::string error)
{
  Record("OnIndexRefreshFailed", error);
}
void RecordingNetPlayUI::ShowChunkedProgress(const std::string& title, u64 data_size,
                                             const std::vector<int>& players)
{
  // The players become one argument split by spaces: {1, 3} is recorded as `1 3`.
  Record("ShowChunkedProgress", title, data_size, fmt::format("{}", fmt::join(players, " ")));
}
void RecordingNetPlayUI::HideChunkedProgress()
{
  Record("HideChunkedProgress");
}
void RecordingNetPlayUI::SetChunkedProgress(int player_id, u64 progress)
{
  Record("SetChunkedProgress", player_id, progress);
}
void RecordingNetPlayUI::SetHostWiiSyncData(std::vector<u64> titles, std::string redirect_folder)
{
  // Each title is padded to 16 hex digits, so the lines have the same form whatever the value.
  Record("SetHostWiiSyncData", fmt::format("{:016x}", fmt::join(titles, " ")), redirect_folder);
}
