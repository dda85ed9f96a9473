#include "LoopbackPeers.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include <arpa/inet.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace LoopbackPeers
{
SocatEcho::SocatEcho(Kind kind)
{
  // A port may be taken between the probe and socat's bind: then socat exits and another port
  // is tried.
  for (int attempt = 0; attempt < 5 && m_pid <= 0; ++attempt)
  {
    const u16 port = ClosedPort();
    std::string address =
        kind == Kind::Tcp ? "TCP4-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork"
                          : "UDP4-RECVFROM:" + std::to_string(port) + ",bind=127.0.0.1,fork";
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
      return;
    // Spawned, not forked: the console's threads (the network worker) already run, and a
    // forked child of a sanitized process can wait for ever on a lock one of them held.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
    std::string program = "socat", verbose = "-d", echo = "PIPE";
    char* const argv[] = {program.data(), verbose.data(), verbose.data(),
                          address.data(), echo.data(),    nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "socat", &actions, nullptr, argv, environ) != 0)
      pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_ends[1]);
    FILE* log = fdopen(pipe_ends[0], "r");
    char line[512];
    bool ready = false;
    // socat says so once its socket is bound: "listening on" or "receiving on".
    while (!ready && fgets(line, sizeof(line), log) != nullptr)
    {
      const std::string text = line;
      ready = text.find("listening on") != std::string::npos ||
              text.find("receiving on") != std::string::npos;
    }
    fclose(log);
    if (ready)
    {
      m_pid = pid;
      m_port = port;
    }
    else if (pid > 0)
    {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
}

SocatEcho::~SocatEcho()
{
  if (m_pid <= 0)
    return;
  kill(m_pid, SIGTERM);
  waitpid(m_pid, nullptr, 0);
}

sockaddr_in Loopback(u16 port)
{
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int Listener(int backlog)
{
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = Loopback(0);
  bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  listen(socket, backlog);
  return socket;
}

u16 PortOf(int socket)
{
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

u16 ClosedPort()
{
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = Loopback(0);
  bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  const u16 port = PortOf(socket);
  close(socket);
  return port;
}

bool WaitFor(int socket, short events, int timeout_ms)
{
  pollfd descriptor{socket, events, 0};
  return poll(&descriptor, 1, timeout_ms) == 1;
}

int OpenDescriptors()
{
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}
} // namespace LoopbackPeers
