#pragma once

// Peers on 127.0.0.1 for the guest socket tests: socat echo servers and plain host sockets.

#include <string>

#include <netinet/in.h>

#include "Common/CommonTypes.h"

namespace LoopbackPeers
{
// A socat echo server on a free loopback port, up once the constructor returns.
class SocatEcho
{
public:
  enum class Kind
  {
    Tcp,
    Udp,
  };

  explicit SocatEcho(Kind kind);
  ~SocatEcho();
  SocatEcho(const SocatEcho&) = delete;
  SocatEcho& operator=(const SocatEcho&) = delete;

  bool IsRunning() const { return m_pid > 0; }
  u16 Port() const { return m_port; }

private:
  int m_pid = -1;
  u16 m_port = 0;
};

sockaddr_in Loopback(u16 port);
// A TCP listener on a free loopback port; its port through PortOf.
int Listener(int backlog);
u16 PortOf(int socket);
// A loopback port nothing listens on.
u16 ClosedPort();
// Waits until the host socket has one of the events, at most timeout_ms.
bool WaitFor(int socket, short events, int timeout_ms = 5000);
// The number of descriptors this process has open.
int OpenDescriptors();
} // namespace LoopbackPeers
