#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Common/Thread/Event.h"

namespace NetPlay
{
// The description of a hosted session that the lobby index lists.
struct NetPlayIndexEntry
{
  std::string name;
  std::string region;
  std::string method;
  std::string server_id;
  std::string game;
  int player_count = 0;
  int port = 0;
  bool has_password = false;
  bool in_game = false;

  // Hides the server id behind the listing password; anyone who knows the password reverses
  // it. False, and the id unchanged, for an empty password.
  bool EncryptServerId(const std::string& password);
};

// The client of the lobby-index web service: registers a session, keeps it listed with an
// activity report every 5 seconds from a thread of its own, and removes it.
class NetPlayIndex final
{
public:
  NetPlayIndex();
  ~NetPlayIndex();
  NetPlayIndex(const NetPlayIndex&) = delete;
  NetPlayIndex& operator=(const NetPlayIndex&) = delete;

  bool Add(const NetPlayIndexEntry& entry);
  void Remove();

  std::string GetLastError() const;
  // Called from the report thread when the service drops the registration.
  void SetErrorCallback(std::function<void()> callback);

  void SetPlayerCount(int player_count);
  void SetInGame(bool in_game);
  void SetGame(std::string game);

private:
  void SessionUpdateLoop();
  // The body of a GET of the service's base address followed by `path_and_query`, whatever its
  // status; none without an answer.
  static std::optional<std::string> Request(const std::string& path_and_query);
  static std::string EscapeComponent(const std::string& text);
  // Ends the registration after a refused report; the callback runs outside the lock.
  void DropRegistration(std::string error);

  mutable std::mutex m_lock;
  std::string m_secret;
  std::string m_game;
  int m_player_count = 0;
  bool m_in_game = false;
  std::string m_last_error;
  std::function<void()> m_error_callback;

  std::thread m_session_thread;
  Common::Event m_session_thread_exit_event;
};
} // namespace NetPlay
