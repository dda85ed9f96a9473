#pragma once

// The Python lobby service on loopback (lobby_index_peer.py), answering from a script, and the
// requests it logged.

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

struct LoggedRequest
{
  std::string target; // path and query
  std::string orvex_header;
  double time = 0; // the service's monotonic clock, in seconds
};

class LobbyPeer
{
public:
  explicit LobbyPeer(const std::string& script);
  ~LobbyPeer();
  LobbyPeer(const LobbyPeer&) = delete;
  LobbyPeer& operator=(const LobbyPeer&) = delete;

  int Port() const { return m_port; }
  std::string Base() const;

  // The next request the service got; none when nothing came in a long while.
  std::optional<LoggedRequest> Next();
  // The requests that came before a marker request of the test's own: what the code under test
  // sent up to now.
  std::vector<std::string> Drain();

private:
  std::optional<std::string> ReadLine();

  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  // Read from the service but not yet taken as lines.
  std::string m_pending;
  int m_port = 0;
};

// A scripted reply: this body with this status.
std::string Reply(const std::string& body, int status = 200);
// A scripted reply that drops the connection unanswered.
inline constexpr const char* kNoAnswer = R"({"close": true})";
