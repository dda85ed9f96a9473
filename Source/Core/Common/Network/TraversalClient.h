#pragma once

#include <list>
#include <memory>
#include <string>

#include <enet/enet.h>

#include "Common/CommonTypes.h"
#include "Common/Network/ENet.h"
#include "Common/Network/TraversalProto.h"

namespace Common
{
class TraversalObserver
{
public:
  virtual ~TraversalObserver() = default;
  virtual void OnStateChanged() {}
  virtual void OnPeerReady(ENetAddress) {}
  virtual void OnPeerFailed(u8) {}
  virtual void OnTtlFound(u8) {}
};

// Registers with a traversal server over the netplay host's own UDP socket, keeps the
// registration alive, connects to other hosts by id and punches holes when asked.
class TraversalClient
{
public:
  enum class State
  {
    Connecting = 0,
    Connected = 1,
    Failed = 2,
  };
  enum class FailureReason
  {
    ServerNotFound = 0x300,
    HelloRefused,
    RequestRejected,
    SendFailed,
    NoAnswer,
  };

  TraversalClient(ENetHost* host, const std::string& server, u16 port, u16 port_alt = 0);
  ~TraversalClient();

  TraversalHostId GetHostID() const { return m_host_id; }
  TraversalInetAddress GetExternalAddress() const { return m_external_address; }
  State GetState() const { return m_state; }
  FailureReason GetFailureReason() const { return m_failure_reason; }

  bool HasFailed() const { return m_state == State::Failed; }
  void ReconnectToServer();
  void ConnectToClient(std::string_view host);
  void HandleResends();
  bool TestPacket(const u8* data, size_t size, const ENetAddress* from);

  TraversalObserver* m_observer = nullptr;

  static int ENET_CALLBACK InterceptCallback(ENetHost* host, ENetEvent* event);

private:
  struct OutgoingTraversalPacketInfo
  {
    TraversalPacket packet;
    int tries;
    u32 send_time;
  };

  void HandleServerPacket(const TraversalPacket& packet);
  TraversalRequestId SendTraversalPacket(const TraversalPacket& packet);
  void SendPacket(OutgoingTraversalPacketInfo* info);
  void OnFailure(FailureReason reason);
  void HandlePing();
  void StartTtlTest();
  void EvaluateTtlProbe();
  void CloseProbeSocket();
  void ChangeState(State state);

  ENetHost* m_host;
  TraversalHostId m_host_id{};
  TraversalInetAddress m_external_address{};
  State m_state = State::Connecting;
  FailureReason m_failure_reason = FailureReason::ServerNotFound;
  TraversalRequestId m_connect_request_id = 0;
  bool m_pending_connect = false;
  std::list<OutgoingTraversalPacketInfo> m_outgoing_packets;
  ENetAddress m_server_address{};
  std::string m_server;
  u16 m_port;
  u16 m_port_alt;
  u32 m_ping_time = 0;
  ENetSocket m_probe_socket = ENET_SOCKET_NULL;
  TraversalRequestId m_probe_request_id = 0;
  u8 m_ttl = 2;
  bool m_ttl_found = false;
};

extern std::unique_ptr<TraversalClient> g_TraversalClient;
extern ENet::ENetHostPtr g_MainNetHost;

// Makes the process-wide host and client for these values unless they exist already.
bool EnsureTraversalClient(const std::string& server, u16 server_port, u16 server_port_alt = 0,
                           u16 listen_port = 0);
void ReleaseTraversalClient();
} // namespace Common
