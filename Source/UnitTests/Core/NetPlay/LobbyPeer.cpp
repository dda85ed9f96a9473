/*
 * Starts the Python lobby service as a child process and talks to it over two pipes: its standard
 * input keeps it alive, and its standard output carries the port and then one line per request.
 * The constructor waits for the port line, and Next and Drain take the request lines through
 * ReadLine, which buffers whatever arrives early.
 */
#include "Core/NetPlay/LobbyPeer.h"

#include <array>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "Common/Network/HttpRequest.h"

extern char** environ;

LobbyPeer::LobbyPeer(const std::string& script)
{
  int to_child[2];
  int from_child[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies made by adddup2 don't
  // have the flag and survive. A child holding the write end of its own input would never see it
  // end.
  if (pipe2(to_child, O_CLOEXEC) != 0)
    return;
  if (pipe2(from_child, O_CLOEXEC) != 0)
  {
    close(to_child[0]);
    close(to_child[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  const std::string peer =
      std::string(VELMORA_TEST_SOURCE_DIR) + "/Core/NetPlay/lobby_index_peer.py";
  std::array<char*, 5> argv{const_cast<char*>("/usr/bin/python3"), const_cast<char*>(peer.c_str()),
                            const_cast<char*>("serve"), const_cast<char*>(script.c_str()), nullptr};
  const int spawned =
      posix_spawn(&m_pid, "/usr/bin/python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends; while it held the write end of the output, a dead service
  // would never show as end of file.
  close(to_child[0]);
  close(from_child[1]);
  m_in = to_child[1];
  m_out = from_child[0];
  if (spawned != 0)
  {
    // After a failed spawn the pid isn't meaningful, and -1 keeps the destructor from waiting on
    // it.
    m_pid = -1;
    return;
  }
  // The first line is the port. Without it m_port stays 0, which tests can check for.
  if (const std::optional<std::string> line = ReadLine())
    m_port = std::stoi(*line);
}

LobbyPeer::~LobbyPeer()
{
  // The service ends when its standard input does.
  if (m_in >= 0)
    close(m_in);
  if (m_pid > 0)
    waitpid(m_pid, nullptr, 0);
  if (m_out >= 0)
    close(m_out);
}

std::string LobbyPeer::Base() const
{
  return fmt::format("http://127.0.0.1:{}", m_port);
}

std::optional<LoggedRequest> LobbyPeer::Next()
{
  const std::optional<std::string> line = ReadLine();
  if (!line)
    return std::nullopt;
  // A line is target, header and time, split by tabs. With no tab at all, tab + 1 wraps to 0, the
  // second search fails too, and the line is refused.
  const size_t tab = line->find('\t');
  const size_t second = line->find('\t', tab + 1);
  if (second == std::string::npos)
    return std::nullopt;
  LoggedRequest request;
  request.target = line->substr(0, tab);
  request.orvex_header = line->substr(tab + 1, second - tab - 1);
  request.time = std::stod(line->substr(second + 1));
  return request;
}

std::vector<std::string> LobbyPeer::Drain()
{
  Common::HttpRequest request;
  request.Get(Base() + "/marker", {}, true);
  std::vector<std::string> targets;
  // Stops at the marker, or when Next gives nothing, so a lost marker ends the loop after the read
  // timeout.
  while (const std::optional<LoggedRequest> next = Next())
  {
    if (next->target == "/marker")
      break;
    targets.push_back(next->target);
  }
  return targets;
}

std::optional<std::string> LobbyPeer::ReadLine()
{
  while (m_out >= 0)
  {
    // One read may bring several lines or part of one; the rest stays in m_pending for the next
    // call.
    if (const size_t end = m_pending.find('\n'); end != std::string::npos)
    {
      std::string line = m_pending.substr(0, end);
      m_pending.erase(0, end + 1);
      return line;
    }
    // A generous cap, so that a request that never comes fails the test instead of hanging it.
    pollfd fd{m_out, POLLIN, 0};
    if (poll(&fd, 1, 20000) <= 0)
      return std::nullopt;
    std::array<char, 4096> buffer;
    const ssize_t count = read(m_out, buffer.data(), buffer.size());
    if (count <= 0)
      return std::nullopt;
    m_pending.append(buffer.data(), static_cast<size_t>(count));
  }
  return std::nullopt;
}

std::string Reply(const std::string& body, int status)
{
  // Doubled braces are fmt's escape for single ones. The body goes in unescaped, so a caller must
  // escape its quotes for JSON; Reply("") gives {"status": 200, "body": ""}.
  return fmt::format(R"({{"status": {}, "body": "{}"}})", status, body);
}
