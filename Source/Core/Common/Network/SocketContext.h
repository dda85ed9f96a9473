#pragma once

namespace Common
{
// Held by every user of sockets. Hosts whose socket library needs a process-wide start-up do it
// for the first live instance and clean up after the last (Winsock); POSIX sockets need neither,
// so on Linux the instances are only counted.
class SocketContext
{
public:
  SocketContext();
  ~SocketContext();

  SocketContext(const SocketContext&) = delete;
  SocketContext& operator=(const SocketContext&) = delete;

  static long long LiveInstances();
};
} // namespace Common
