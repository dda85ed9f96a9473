#pragma once

#include <enet/enet.h>

#include "Common/CommonTypes.h"

namespace Common
{
// Marks the traffic of a netplay peer's host socket with a type-of-service byte. On Windows the
// socket's traffic to the peer goes in a qWAVE flow whose outgoing DSCP value is the byte's;
// on Linux the DSCP bits go on the socket itself (IP_TOS).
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
#ifdef _WIN32
  // The qWAVE handle (kept for closing also when no flow was made) and the socket's flow.
  void* m_qos_handle = nullptr;
  u32 m_flow_id = 0;
#else
  int m_previous_tos = 0;
#endif
  bool m_success = false;
};
} // namespace Common
