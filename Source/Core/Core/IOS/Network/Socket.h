#pragma once

// The socket layer of the emulated system software: guest socket numbers 0 to 23 over host
// sockets, the operations the guest queues on them, and the polls it waits on.
//
// Everything here runs on the CPU thread and never blocks: host sockets are always
// non-blocking, a guest's blocking call stays queued and is tried again at every update, and
// host polls and selects use a zero timeout.

#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/Network/SocketHeaders.h"
#include "Core/IOS/IPC.h"

class PointerWrap;
struct sockaddr_in;

namespace Memory
{
class MemoryManager;
}

namespace IOS::HLE
{
class EmulationKernel;
class SocketManager;
struct IOCtlRequest;
struct Request;

// Request numbers of the operations a socket queues.
enum class NetworkOperation : u32
{
  Accept = 1,
  Bind = 2,
  Connect = 4,
  Fcntl = 5,
  ReceiveFrom = 12,
  SendTo = 13,
};

// Request numbers of the TLS operations the SSL device queues on a socket.
enum class SSLOperation : u32
{
  Handshake = 3,
  Read = 4,
  Write = 5,
};

// The guest's IPv4 socket address, 8 bytes: length, family, then port and address in network
// order.
struct GuestSocketAddress
{
  u8 length = 0;
  u8 family = 0;
  u16 port = 0;
  u32 address = 0;
};
static_assert(sizeof(GuestSocketAddress) == 8);

class WiiSocket
{
public:
  enum class ConnectState
  {
    None = 0,
    Connecting = 1,
    Connected = 2,
    Error = 3,
  };

  explicit WiiSocket(SocketManager& manager) : m_manager(manager) {}
  ~WiiSocket();
  WiiSocket(const WiiSocket&) = delete;
  WiiSocket& operator=(const WiiSocket&) = delete;

  // Closes the host socket and answers every queued operation -56; -8 without a host socket.
  s32 CloseFd();
  s32 Shutdown(u32 how);
  void QueueOperation(const Request& request, NetworkOperation operation);
  void QueueOperation(const Request& request, SSLOperation operation);
  // Tries every queued operation once.
  void Update();
  ConnectState RefreshConnectState();
  bool IsStreamSocket() const;

  Common::HostSocket GetHostSocket() const { return m_host_socket; }
  ConnectState GetConnectState() const { return m_connect_state; }
  bool IsNonBlocking() const { return m_non_blocking; }

private:
  friend class SocketManager;

  struct PendingOperation
  {
    u32 request_address = 0;
    IPCCommandType command = IPC_CMD_IOCTL;
    NetworkOperation operation = NetworkOperation::Accept;
    // Queued by the SSL device: the number is an SSLOperation.
    bool ssl = false;
    // A shutdown has answered it already.
    bool aborted = false;
  };

  // The result, and whether it must be answered at once whatever the guest-visible mode.
  struct Attempt
  {
    s32 result = 0;
    bool force_non_blocking = false;
  };

  Attempt Try(const PendingOperation& operation);
  s32 TryIOCtl(NetworkOperation operation, const IOCtlRequest& request);
  Attempt TryReceiveFrom(u32 request_address);
  Attempt TrySendTo(u32 request_address);
  // The connect's result after the blocking rules: an already-connected socket is connected,
  // and a deadline turns a connect that never completes into -40.
  s32 ApplyBlockingConnect(s32 result);
  void Answer(const PendingOperation& operation, s32 result);
  Memory::MemoryManager& Memory() const;

  SocketManager& m_manager;
  Common::HostSocket m_host_socket = Common::kInvalidHostSocket;
  s32 m_guest_number = -1;
  bool m_non_blocking = false;
  ConnectState m_connect_state = ConnectState::None;
  std::list<PendingOperation> m_pending;
  std::optional<std::chrono::steady_clock::time_point> m_connect_deadline;
};

class SocketManager
{
public:
  static constexpr s32 kMaxSockets = 24;
  // A poll's array entry: guest number, requested events, returned events.
  static constexpr u32 kPollEntrySize = 12;

  enum class PollDirection
  {
    GuestToHost,
    HostToGuest,
  };

  // One host poll descriptor, as the savestate stores it.
  struct PollDescriptor
  {
    s64 socket = -1;
    s16 events = 0;
    s16 revents = 0;
    u32 padding = 0;
  };
  static_assert(sizeof(PollDescriptor) == 16);

  struct PendingPoll
  {
    u32 request_address = 0;
    u32 poll_array = 0;
    std::vector<PollDescriptor> descriptors;
    // Milliseconds; negative waits forever.
    s64 timeout = 0;
  };

  explicit SocketManager(EmulationKernel& kernel);
  ~SocketManager();
  SocketManager(const SocketManager&) = delete;
  SocketManager& operator=(const SocketManager&) = delete;

  // Registers a host socket under the lowest free guest number; the number or an error.
  s32 NewSocket(Common::HostSocket host_socket, bool is_accept);
  s32 CreateSocket(s32 family, s32 type, s32 protocol);
  s32 RemoveSocket(s32 guest_number);
  // The host socket, or -9, which no host call accepts.
  Common::HostSocket LookupHostSocket(s32 guest_number) const;
  s32 ShutdownGuestSocket(s32 guest_number, u32 how);
  // Queues the request on the socket; an unknown number is answered -8 at once.
  void QueueOperation(s32 guest_number, const Request& request, NetworkOperation operation);
  void QueueOperation(s32 guest_number, const Request& request, SSLOperation operation);

  // ret, or the IOS result of the host's last error when ret is negative; recorded as the last
  // result.
  s32 TranslateHostResult(s32 ret, std::string_view caller, bool is_rw);
  s32 LastResult() const { return m_last_error; }
  static s32 MapPollEvents(s32 events, PollDirection direction);

  // A poll request: answered now (a bad array) or queued.
  std::optional<IPCReply> StartPoll(const IOCtlRequest& request);
  void QueuePoll(PendingPoll poll);

  void Update();
  // Only the pending polls are stored; each restored poll is answered at the next update.
  void DoState(PointerWrap& p);
  void UpdateWantDeterminism(bool want);
  void Clean();

  EmulationKernel& GetKernel() const { return m_kernel; }
  const WiiSocket* GetSocket(s32 guest_number) const;

private:
  friend class WiiSocket;

  WiiSocket* FindSocket(s32 guest_number, const Request& request, u32 operation);
  void UpdatePollCommands();
  // The poll's result, or nothing while it must wait.
  std::optional<s32> PollOnce(PendingPoll& poll);

  EmulationKernel& m_kernel;
  std::map<s32, std::unique_ptr<WiiSocket>> m_sockets;
  s32 m_last_error = 0;
  std::list<PendingPoll> m_pending_polls;
  std::chrono::steady_clock::time_point m_reference_time;
};
} // namespace IOS::HLE
