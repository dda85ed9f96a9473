#include "Common/Network/QoSSession.h"

#include <utility>

#include "Common/Network/SocketHeaders.h"

namespace Common
{
QoSSession::QoSSession(ENetPeer* peer, int tos_val)
{
  if (!peer || !peer->host)
    return;
  const ENetSocket socket = peer->host->socket;
  socklen_t length = sizeof(m_previous_tos);
  if (getsockopt(socket, IPPROTO_IP, IP_TOS, reinterpret_cast<char*>(&m_previous_tos), &length) !=
      0)
    return;
  // The DSCP part of the byte; the two ECN bits stay as the kernel keeps them.
  const int tos = (tos_val >> 2) << 2;
  if (setsockopt(socket, IPPROTO_IP, IP_TOS, reinterpret_cast<const char*>(&tos), sizeof(tos)) != 0)
    return;
  m_socket = socket;
  m_success = true;
}

QoSSession::~QoSSession()
{
  if (m_success)
    setsockopt(m_socket, IPPROTO_IP, IP_TOS, reinterpret_cast<const char*>(&m_previous_tos),
               sizeof(m_previous_tos));
}

QoSSession::QoSSession(QoSSession&& other) noexcept
    : m_socket(std::exchange(other.m_socket, ENET_SOCKET_NULL)),
      m_previous_tos(other.m_previous_tos), m_success(std::exchange(other.m_success, false))
{
}

QoSSession& QoSSession::operator=(QoSSession&& other) noexcept
{
  if (this != &other)
  {
    this->~QoSSession();
    m_socket = std::exchange(other.m_socket, ENET_SOCKET_NULL);
    m_previous_tos = other.m_previous_tos;
    m_success = std::exchange(other.m_success, false);
  }
  return *this;
}
} // namespace Common
