#include "Common/Network/QoSSession.h"

#include <utility>

#include "Common/Network/SocketHeaders.h"
#include "Common/Win32/QoSFlow.h"

namespace Common
{
QoSSession::QoSSession(ENetPeer* peer, int tos_val)
{
  if (!peer || !peer->host)
    return;
  QoSFlow::Version version{1, 0};
  HANDLE handle = nullptr;
  if (!QoSFlow::QOSCreateHandle(&version, &handle))
    return;
  m_qos_handle = handle;

  // The flow carries what the socket sends to this peer: the peer's own address, since an
  // unconnected datagram socket has no other destination to name.
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_addr.s_addr = peer->address.host;
  destination.sin_port = htons(peer->address.port);
  const ENetSocket socket = peer->host->socket;
  QoSFlow::FlowId flow_id = 0;
  if (!QoSFlow::QOSAddSocketToFlow(handle, socket, reinterpret_cast<sockaddr*>(&destination),
                                   QoSFlow::TrafficType::Control, QoSFlow::kNonAdaptiveFlow,
                                   &flow_id))
  {
    return;
  }
  m_socket = socket;
  m_flow_id = flow_id;
  m_success = true;

  // The DSCP part of the byte, its upper six bits (184 is 46, expedited forwarding). Setting it
  // needs administrator rights; without them the flow keeps its traffic type's marking.
  DWORD dscp = static_cast<DWORD>(tos_val & 0xff) >> 2;
  QoSFlow::QOSSetFlow(handle, flow_id, QoSFlow::SetFlow::OutgoingDSCPValue, sizeof(dscp), &dscp, 0,
                      nullptr);
}

QoSSession::~QoSSession()
{
  if (!m_qos_handle)
    return;
  if (m_success)
    QoSFlow::QOSRemoveSocketFromFlow(m_qos_handle, m_socket, m_flow_id, 0);
  QoSFlow::QOSCloseHandle(m_qos_handle);
}

QoSSession::QoSSession(QoSSession&& other) noexcept
    : m_socket(std::exchange(other.m_socket, ENET_SOCKET_NULL)),
      m_qos_handle(std::exchange(other.m_qos_handle, nullptr)),
      m_flow_id(std::exchange(other.m_flow_id, 0)), m_success(std::exchange(other.m_success, false))
{
}

QoSSession& QoSSession::operator=(QoSSession&& other) noexcept
{
  if (this != &other)
  {
    this->~QoSSession();
    m_socket = std::exchange(other.m_socket, ENET_SOCKET_NULL);
    m_qos_handle = std::exchange(other.m_qos_handle, nullptr);
    m_flow_id = std::exchange(other.m_flow_id, 0);
    m_success = std::exchange(other.m_success, false);
  }
  return *this;
}
} // namespace Common
