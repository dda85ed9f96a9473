#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/Network/Network.h"
#include "Common/Network/SocketHeaders.h"

namespace Core
{
class System;
}

// The media board's socket service: the guest's BSD-style socket calls, carried out on host
// sockets, with the arcade LAN addresses rewritten by the user's IP redirection rules.
namespace AMMediaboard
{
constexpr std::size_t kGuestSocketCount = 64;

// The board's socket state, saved with the board (the host sockets as a set of open entries).
struct NetworkState
{
  NetworkState() { sockets.fill(Common::kInvalidHostSocket); }

  // Connect (microseconds), send and receive time-outs.
  std::array<u32, 3> socket_timeouts{20000, 20000, 20000};
  s32 last_network_error = 70;
  u32 next_socket_slot = 1;
  // Network byte order; 0 until the game sets its own address.
  u32 modified_ip = 0;
  // Guest socket n is entry n; entry 0 is never handed out.
  std::array<Common::HostSocket, kGuestSocketCount> sockets{};
};

// The host calls the socket commands make. The host's own is the default; a double that never
// touches the network stands in for it in the fuzz target.
class SocketLayer
{
public:
  virtual ~SocketLayer() = default;
  virtual Common::HostSocket Socket(int family, int type) = 0;
  virtual int Close(Common::HostSocket socket) = 0;
  virtual int Bind(Common::HostSocket socket, const sockaddr_in& address) = 0;
  virtual int Connect(Common::HostSocket socket, const sockaddr_in& address) = 0;
  virtual int Listen(Common::HostSocket socket, int backlog) = 0;
  virtual Common::HostSocket Accept(Common::HostSocket socket, sockaddr_in* peer) = 0;
  virtual int Recv(Common::HostSocket socket, u8* data, std::size_t length) = 0;
  virtual int Send(Common::HostSocket socket, const u8* data, std::size_t length) = 0;
  virtual int SetSockOpt(Common::HostSocket socket, int level, int option, const u8* value,
                         int length) = 0;
  // The pending error of the socket (SO_ERROR); false when it cannot be read.
  virtual bool PendingError(Common::HostSocket socket, int* error) = 0;
  // Sets the send or receive time-out in milliseconds, 0 meaning none.
  virtual int SetTimeout(Common::HostSocket socket, bool send, u32 milliseconds) = 0;
  // The receive time-out in milliseconds, 0 meaning none.
  virtual u32 ReceiveTimeout(Common::HostSocket socket) = 0;
  virtual bool SetBlocking(Common::HostSocket socket, bool blocking) = 0;
  virtual int Poll(pollfd* descriptors, std::size_t count, int timeout_ms) = 0;
  virtual int LastError() = 0;
  // Whether the last call failed only because it would have blocked.
  virtual bool LastErrorWouldBlock() = 0;
  // Whether the last connect call left the connection in progress.
  virtual bool LastErrorInProgress() = 0;
  // Whether the core was asked to stop, which ends every wait.
  virtual bool StopRequested() = 0;
};

// Installs a socket layer in place of the host's; nullptr puts the host's back.
void SetSocketLayer(SocketLayer* layer);
// The console whose stop ends the host layer's waits; with none, every wait ends at once.
void SetSocketConsole(Core::System* system);

// One rule of the IP redirection list: endpoints in the match range go to the target range.
struct IPRedirection
{
  Common::IPv4EndpointRange match;
  Common::IPv4EndpointRange target;
};

// Parses a comma-separated rule list ("match=target description"); bad entries are logged and
// skipped.
std::vector<IPRedirection> ParseIPRedirections(std::string_view text);
// The endpoint moved from one range into the other (to = the range it lands in).
Common::IPv4Endpoint TranslateEndpoint(const Common::IPv4EndpointRange& from,
                                       const Common::IPv4EndpointRange& to,
                                       const Common::IPv4Endpoint& endpoint);
// The first rule whose match range holds the endpoint translates it forward; nothing when none
// does.
std::optional<Common::IPv4Endpoint> RedirectForward(const std::vector<IPRedirection>& rules,
                                                    const Common::IPv4Endpoint& endpoint);
// The first rule whose target range holds the endpoint translates it back.
std::optional<Common::IPv4Endpoint> RedirectReverse(const std::vector<IPRedirection>& rules,
                                                    const Common::IPv4Endpoint& endpoint);

// Where a guest bind lands: an address of 0 is searched as the game-modified IP.
Common::IPv4Endpoint GetAdjustedBindIPv4Port(const NetworkState& state,
                                             const Common::IPv4Endpoint& endpoint);

// Whether the command is one of the socket service's.
bool IsNetworkCommand(u16 id);

// Runs one socket command. The parameters are the little-endian words at `parameters`; the
// result goes to word 1 of `reply` and the status byte 1 as the command sets it.
void RunNetworkCommand(NetworkState& state, u16 id, const u8* parameters, u8* reply);

// Closes every open host socket.
void CloseGuestSockets(NetworkState& state);
// Gives the entry a fresh, unconnected TCP socket (a loaded savestate's open entries).
void ReopenGuestSocket(NetworkState& state, std::size_t guest_socket);
} // namespace AMMediaboard
