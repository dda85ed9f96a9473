#pragma once

#include <enet/enet.h>

#include "Common/CommonTypes.h"

namespace Common
{
// Marks the traffic of a netplay peer's host socket with a type-of-service byte. Here the DSCP
// bits go on the socket itself (IP_TOS) in place of a QoS flow.
class QoSSession
{
public:
  QoSSession() = default;
  QoSSession(ENetPeer* peer, int tos_val = 184);
  ~QoSSession();

  QoSSession(const QoSSession&) = delete;
  QoSSession& operator=(const QoSSession&) = delete;
  QoSSession(QoSSession&& other) noexcept;
  QoSSession& operator=(QoSSession&& other) noexcept;

  bool Successful() const { return m_success; }

private:
  ENetSocket m_socket = ENET_SOCKET_NULL;
  int m_previous_tos = 0;
  bool m_success = false;
};
} // namespace Common
