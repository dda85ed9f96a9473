#pragma once

#include <SFML/Network/TcpListener.hpp>

namespace Common
{
// A TCP listener on 127.0.0.1 only, for ports that let a local program drive emulated I/O. The
// port may be bound again at once after a restart, while connections of the last run still
// linger in TIME_WAIT.
class LoopbackListener : public sf::TcpListener
{
public:
  sf::Socket::Status Listen(unsigned short port);
};
} // namespace Common
