#include "Common/Network/LoopbackListener.h"

#include "Common/Network/SocketHeaders.h"

namespace Common
{
sf::Socket::Status LoopbackListener::Listen(unsigned short port)
{
  close();
  const HostSocket fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd == static_cast<HostSocket>(-1))
    return sf::Socket::Error;
  const int yes = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof(yes)) !=
          0 ||
      bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, SOMAXCONN) != 0)
  {
    CloseHostSocket(fd);
    return sf::Socket::Error;
  }
  create(fd);
  return sf::Socket::Done;
}
} // namespace Common
