/*
 * Runs the guest's socket commands on sockets of the host. RunNetworkCommand picks a handler by
 * command id; handlers take little-endian words from the parameters, resolve board offsets with
 * FindRange or FindString, and put a result, where they have one, at reply + 4. The guest holds
 * slot numbers into NetworkState::sockets, never host handles, and the same state carries the last
 * error, the time-outs and the IP the game set. Bind, connect and accept pass their endpoints
 * through the user's redirection rules. Longer waits go through PollInSlices, which relies on
 * SetSocketConsole: with no console set, a wait ends at its first empty slice.
 */
#include "Core/HW/DVD/AMMediaboardNetwork.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Common/Text/StringUtil.h"
#include "Common/Thread/Timer.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/HW/DVD/AMMediaboard.h"
#include "Core/System.h"
#include "VideoCommon/Presentation/OnScreenDisplay.h"

namespace AMMediaboard
{
namespace
{
// The last error a guest reads when nothing failed. It also goes with a result of −1 where connect
// or accept has nothing to report yet, so a −1 alone does not mean a failure.
constexpr s32 kNoError = 70;
constexpr std::size_t kAddressRecordSize = 16;
// Bytes of one select set in board memory, one bit per socket. That is room for 256 bits, more
// than there are guest sockets; CommandSelect still checks and rewrites the full 32 bytes.
constexpr std::size_t kFDSetSize = 32;
// Bytes that must be available at a select time-out: 8 of seconds and 4 of microseconds are read,
// the last 4 are not.
constexpr std::size_t kTimeoutRecordSize = 16;
// Long waits on the CPU thread are cut into slices of this length, so that a stop request is
// seen in time.
constexpr s64 kWaitSliceMs = 100;
// Marks a wait without an end. No finite wait can equal it, since SelectWait computes its waits
// from seconds that are not negative and Receive from an unsigned time-out.
constexpr s64 kInfinite = -1;

// The host's sockets. Winsock reports a connection in progress as "would block", POSIX as
// EINPROGRESS.
class HostSocketLayer final : public SocketLayer
{
public:
  Common::HostSocket Socket(int family, int type) override
  {
    return socket(family, type | Common::kSocketCloseOnExec, 0);
  }
  int Close(Common::HostSocket socket) override { return Common::CloseHostSocket(socket); }
  int Bind(Common::HostSocket socket, const sockaddr_in& address) override
  {
    return bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  }
  int Connect(Common::HostSocket socket, const sockaddr_in& address) override
  {
    return connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  }
  int Listen(Common::HostSocket socket, int backlog) override { return listen(socket, backlog); }
  Common::HostSocket Accept(Common::HostSocket socket, sockaddr_in* peer) override
  {
    // In and out parameter of accept: it must hold the room in *peer before the call.
    socklen_t length = sizeof(*peer);
    return accept(socket, reinterpret_cast<sockaddr*>(peer), &length);
  }
  int Recv(Common::HostSocket socket, u8* data, std::size_t length) override
  {
    return static_cast<int>(recv(socket, reinterpret_cast<char*>(data), ClampLength(length), 0));
  }
  int Send(Common::HostSocket socket, const u8* data, std::size_t length) override
  {
    // The flag keeps a send to a peer that has closed from raising SIGPIPE on POSIX hosts; the
    // call then fails with an error code like any other.
    return static_cast<int>(send(socket, reinterpret_cast<const char*>(data), ClampLength(length),
                                 Common::kSendWithoutSignal));
  }
  int SetSockOpt(Common::HostSocket socket, int level, int option, const u8* value,
                 int length) override
  {
    return setsockopt(socket, level, option, reinterpret_cast<const char*>(value),
                      static_cast<socklen_t>(length));
  }
  bool PendingError(Common::HostSocket socket, int* error) override
  {
    // Reading SO_ERROR also clears it, so a second call for the same failure would report 0. False
    // means that the query itself failed, not that the socket has an error.
    socklen_t length = sizeof(*error);
    return getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(error), &length) == 0;
  }
  int SetTimeout(Common::HostSocket socket, bool send, u32 milliseconds) override
  {
    // Winsock takes these time-outs as a DWORD of milliseconds, POSIX as a timeval. 1500 ms
    // becomes 1 s and 500000 µs. Zero means no time-out on both.
    const int option = send ? SO_SNDTIMEO : SO_RCVTIMEO;
#ifdef _WIN32
    const DWORD value = milliseconds;
#else
    const timeval value{.tv_sec = static_cast<time_t>(milliseconds / 1000),
                        .tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000)};
#endif
    if (setsockopt(socket, SOL_SOCKET, option, reinterpret_cast<const char*>(&value),
                   sizeof(value)) == 0)
    {
      return 0;
    }
    // Unlike the other calls here, a failure gives the host's error code instead of −1, and
    // CommandSetTimeOuts hands that code to the guest.
    return LastError();
  }
  u32 ReceiveTimeout(Common::HostSocket socket) override
  {
#ifdef _WIN32
    DWORD value = 0;
#else
    timeval value{};
#endif
    socklen_t length = sizeof(value);
    // A failed query gives 0, which Receive takes as "no time-out": it then waits until data comes
    // or the core stops.
    if (getsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&value), &length) != 0)
      return 0;
#ifdef _WIN32
    return value;
#else
    const u64 ms = static_cast<u64>(value.tv_sec) * 1000 + static_cast<u64>(value.tv_usec) / 1000;
    // Capped rather than truncated: a time-out of exactly 2^32 ms would otherwise wrap to 0 and
    // turn into an endless wait.
    return static_cast<u32>(std::min<u64>(ms, std::numeric_limits<u32>::max()));
#endif
  }
  bool SetBlocking(Common::HostSocket socket, bool blocking) override
  {
    return blocking ? Common::SetHostSocketBlocking(socket)
                    : Common::SetHostSocketNonBlocking(socket);
  }
  int Poll(pollfd* descriptors, std::size_t count, int timeout_ms) override
  {
    // A select over no sockets only waits; WSAPoll refuses an empty set.
    if (count == 0)
    {
      // PollInSlices asks for at most one slice at a time, so this sleep does not delay a stop
      // request for longer than that. A negative time-out returns at once here.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::max(timeout_ms, 0)));
      return 0;
    }
    return Common::PollHostSockets(descriptors, count, timeout_ms);
  }
  int LastError() override
  {
    return Common::LastSocketError();
  }
  bool LastErrorWouldBlock() override
  {
    const int error = LastError();
#ifdef _WIN32
    return error == WSAEWOULDBLOCK;
#else
    return error == EWOULDBLOCK || error == EAGAIN;
#endif
  }
  bool LastErrorInProgress() override
  {
    const int error = LastError();
    return error == VELMORA_SOCKET_ERROR(EINPROGRESS) || error == VELMORA_SOCKET_ERROR(EWOULDBLOCK);
  }
  bool StopRequested() override
  {
    Core::System* system = m_system.load();
    // No console counts as a stop request, so a wait cannot outlive the board once the pointer is
    // cleared.
    return system == nullptr || !Core::IsRunningOrStarting(*system);
  }

  // Set while the board runs; read from the waits on the CPU thread.
  std::atomic<Core::System*> m_system = nullptr;

private:
  static int ClampLength(std::size_t length)
  {
    // The length is cut to what an int can hold, so that the byte count returned by recv or send
    // fits their int result. A longer request becomes a short transfer, which the returned count
    // shows.
    return static_cast<int>(std::min<std::size_t>(length, std::numeric_limits<int>::max()));
  }
};

HostSocketLayer s_host_layer;
// Every socket call of the handlers goes through this pointer, so SetSocketLayer can put another
// implementation in place of the host's. It is never null.
SocketLayer* s_layer = &s_host_layer;

const char* ErrorText(int code)
{
  return Common::GetNetworkErrorText(code);
}

u32 LE32(const u8* bytes)
{
  // Put together byte by byte, so neither the host's byte order nor the alignment matters: 78 56
  // 34 12 gives 0x12345678. Each byte is widened to u32 first, because a byte of 0x80 or more
  // shifted by 24 as an int would reach the sign bit.
  return u32{bytes[0]} | (u32{bytes[1]} << 8) | (u32{bytes[2]} << 16) | (u32{bytes[3]} << 24);
}

void PutLE32(u8* bytes, u32 value)
{
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<u8>(value >> (8 * i));
}

std::string AddressText(u32 network_address)
{
  // Addresses travel through this code in network byte order; only after the swap is the first
  // number of the dotted form in the top byte, as in 0xC0A80001 for 192.168.0.1.
  const u32 a = ntohl(network_address);
  return fmt::format("{}.{}.{}.{}", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

std::string EndpointText(const Common::IPv4Endpoint& endpoint)
{
  return fmt::format("{}:{}", AddressText(endpoint.address), endpoint.GetPort());
}

// The guest's 16-byte address record: length byte, family byte, port and address in network
// byte order, 8 zero bytes.
struct GuestAddress
{
  u8 family;
  // Port and address stay in network byte order, just as the record has them.
  Common::IPv4Endpoint endpoint;
};

GuestAddress ReadAddressRecord(const u8* record)
{
  GuestAddress address{};
  address.family = record[1];
  // Copied without a swap, as the record and the endpoint share network byte order. The length
  // byte at record[0] is not evaluated here.
  std::memcpy(&address.endpoint.port, record + 2, 2);
  std::memcpy(&address.endpoint.address, record + 4, 4);
  return address;
}

sockaddr_in HostAddress(int family, const Common::IPv4Endpoint& endpoint)
{
  sockaddr_in address{};
  address.sin_family = static_cast<decltype(address.sin_family)>(family);
  // Both fields are in network byte order already; an htons or htonl here would swap them a second
  // time.
  address.sin_port = endpoint.port;
  address.sin_addr.s_addr = endpoint.address;
  return address;
}

Common::IPv4Endpoint MakeEndpoint(u32 host_address, u16 host_port)
{
  // The counterpart for numbers in host byte order, which TranslateEndpoint calculates with.
  // Passing it the raw fields of an endpoint would swap them back.
  return {htonl(host_address), htons(host_port)};
}

Common::HostSocket HostOf(const NetworkState& state, u32 guest_socket)
{
  // The slot number comes from the guest and may be anything. A number out of range gives the
  // invalid handle, as a free slot does, so callers have one case to deal with.
  if (guest_socket < kGuestSocketCount)
    return state.sockets[guest_socket];
  WARN_LOG_FMT(AMMB, "GC-AM: Bad GuestSocket value: {}", guest_socket);
  return Common::kInvalidHostSocket;
}

// The next free entry, searched from the next slot in at most 64 steps; 0 when none is free.
u32 FindFreeSlot(NetworkState& state)
{
  for (std::size_t step = 0; step < kGuestSocketCount; ++step)
  {
    // The mask wraps the index and works only while kGuestSocketCount is a power of two. The
    // search goes on from the last slot handed out, so a slot just closed is not reused at once:
    // after 63 comes 0, which is skipped, then 1.
    const u32 slot = state.next_socket_slot & (kGuestSocketCount - 1);
    state.next_socket_slot = (slot + 1) & (kGuestSocketCount - 1);
    // Slot 0 is never handed out, because 0 is this function's answer for "none free".
    if (slot != 0 && state.sockets[slot] == Common::kInvalidHostSocket)
      return slot;
  }
  return 0;
}

std::vector<IPRedirection> CurrentRules()
{
  // The setting is parsed anew at each use, so a changed rule applies to the next bind, connect or
  // accept without a restart.
  return ParseIPRedirections(Config::Get(Config::MAIN_TRIFORCE_IP_REDIRECTIONS));
}

// Polls in slices until an event, the end of the wait (kInfinite: none) or a stop request. The
// result is the poll's; −1 when the core was asked to stop.
int PollInSlices(pollfd* descriptors, std::size_t count, s64 wait_ms)
{
  // A steady clock, so that setting the host's time during a wait neither shortens nor lengthens
  // it.
  const auto start = std::chrono::steady_clock::now();
  for (;;)
  {
    s64 slice = kWaitSliceMs;
    if (wait_ms != kInfinite)
    {
      const s64 elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
      // The last slice is only what remains: a wait of 250 ms polls for 100, 100 and about 50 ms.
      // A wait of 0 polls once without blocking and then ends below.
      slice = std::clamp<s64>(wait_ms - elapsed, 0, kWaitSliceMs);
    }
    const int result = s_layer->Poll(descriptors, count, static_cast<int>(slice));
    // Events as well as a failed poll end the wait here, so a caller sees −1 for a poll error and
    // for a stop request alike.
    if (result != 0)
      return result;
    if (wait_ms != kInfinite &&
        std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(wait_ms))
    {
      return 0;
    }
    // Asked only after an empty slice and after the time check, so an event that is already there
    // is still delivered while the core is stopping.
    if (s_layer->StopRequested())
    {
      WARN_LOG_FMT(AMMB_NET, "GC-AM: a socket wait ends: the emulation is stopping");
      return -1;
    }
  }
}

// The socket stays in the mode the guest sees (blocking) whenever a call ends.
class NonBlockingScope
{
public:
  explicit NonBlockingScope(Common::HostSocket socket) : m_socket(socket)
  {
    // The destructor does not restore an earlier mode but always sets blocking. Scopes must
    // therefore not be nested on one socket: the inner one would make it blocking while the outer
    // is still in use.
    s_layer->SetBlocking(socket, false);
  }
  ~NonBlockingScope() { s_layer->SetBlocking(m_socket, true); }
  NonBlockingScope(const NonBlockingScope&) = delete;
  NonBlockingScope& operator=(const NonBlockingScope&) = delete;

private:
  Common::HostSocket m_socket;
};

bool BindEphemeralPort(Common::HostSocket socket, u32 address, u16 first_port, u16 last_port,
                       int attempts)
{
  std::mt19937 generator(static_cast<std::mt19937::result_type>(Common::Timer::NowMs()));
  // Both bounds are included, so first_port must not be above last_port. With 0 and 0 the port is
  // always 0, which leaves the choice to the host.
  std::uniform_int_distribution<u32> ports(first_port, last_port);
  for (int attempt = 0; attempt < attempts; ++attempt)
  {
    // Ports are drawn at random and may repeat, so a number of failed attempts does not mean as
    // many different ports were taken.
    const u16 port = static_cast<u16>(ports(generator));
    const int result = s_layer->Bind(socket, HostAddress(AF_INET, {address, htons(port)}));
    INFO_LOG_FMT(AMMB, "BindEphemeralPort: bind ({}:{}) = {} ({})", AddressText(address), port,
                 result, result == 0 ? "" : ErrorText(s_layer->LastError()));
    if (result == 0)
      return true;
  }
  return false;
}

s32 NetDIMMBind(NetworkState& state, u32 guest_socket, const u8* record)
{
  const Common::HostSocket host = HostOf(state, guest_socket);
  const GuestAddress address = ReadAddressRecord(record);
  NOTICE_LOG_FMT(AMMB, "NetDIMMBind: {}({}) {}, {}, {}", host, guest_socket, record[0],
                 address.family, EndpointText(address.endpoint));
  // The redirection changes only what the host binds to; the guest gets the result, not the
  // address used.
  const Common::IPv4Endpoint adjusted = GetAdjustedBindIPv4Port(state, address.endpoint);
  const int result = s_layer->Bind(host, HostAddress(address.family, adjusted));
  // Fetched right after the call, before logging or another system call can replace the host's
  // error code. It has a meaning only when the result is not 0.
  const int error = s_layer->LastError();
  INFO_LOG_FMT(AMMB_NET, "NetDIMMBind: bind( {}({}), ({},{}) ):{}", host, guest_socket,
               address.family, EndpointText(adjusted), result);
  if (result != 0)
  {
    std::string text = fmt::format("Failed to bind socket {}", EndpointText(adjusted));
    ERROR_LOG_FMT(AMMB, "NetDIMMBind: {} with error {}: {}", text, error, ErrorText(error));
    OSD::AddMessage(std::move(text), 2000, 0xFFFF0000);
  }
  return result;
}

s32 NetDIMMConnect(NetworkState& state, u32 guest_socket, const u8* record)
{
  const Common::HostSocket host = HostOf(state, guest_socket);
  const GuestAddress address = ReadAddressRecord(record);
  Common::IPv4Endpoint target = address.endpoint;
  INFO_LOG_FMT(AMMB, "NetDIMMConnect: {}", EndpointText(target));
  // One parsed list serves both look-ups below, so the target and the local address follow the
  // same rules even if the setting changes meanwhile.
  const std::vector<IPRedirection> rules = CurrentRules();
  if (const std::optional<Common::IPv4Endpoint> redirected = RedirectForward(rules, target))
  {
    target = *redirected;
    INFO_LOG_FMT(AMMB, "NetDIMMConnect: Redirecting to: {}", EndpointText(target));
  }
  // A rule that matches the game's own IP with port 0 also picks the local address to connect
  // from. Without such a rule the socket is not bound here and the host chooses.
  if (const std::optional<Common::IPv4Endpoint> local =
          RedirectForward(rules, {state.modified_ip, 0}))
  {
    const u16 port = local->GetPort();
    // A port in the rule opens a window of 1000 ports starting there, cut at 65535, with ten
    // random tries: 5000 gives 5000 to 5999, 65000 gives 65000 to 65535. Port 0 needs a single
    // bind, as the host then finds a free port.
    const bool bound =
        port != 0 ? BindEphemeralPort(host, local->address, port,
                                      static_cast<u16>(std::min<u32>(u32{port} + 999, 65535)), 10)
                  : BindEphemeralPort(host, local->address, 0, 0, 1);
    if (!bound)
    {
      state.last_network_error = -1;
      return -1;
    }
  }

  // From here on the connect returns at once and the wait is done by PollInSlices, which notices a
  // stop request. The scope makes the socket blocking again on every return below.
  NonBlockingScope non_blocking(host);
  const int result = s_layer->Connect(host, HostAddress(address.family, target));
  const int error = result == 0 ? 0 : s_layer->LastError();
  const bool in_progress = result != 0 && s_layer->LastErrorInProgress();
  INFO_LOG_FMT(AMMB, "NetDIMMConnect: connect( {}({}), ({},{}) ):{} ({})", host, guest_socket,
               address.family, EndpointText(target), result, error);
  if (result == 0)
  {
    state.last_network_error = kNoError;
    return 0;
  }
  if (!in_progress)
  {
    WARN_LOG_FMT(AMMB, "NetDIMMConnect: connect: {} ({})", ErrorText(error), error);
    state.last_network_error = -1;
    return -1;
  }

  pollfd descriptor{};
  descriptor.fd = host;
  descriptor.events = POLLOUT;
  // The connect time-out is kept in microseconds and the wait counts milliseconds: 2000000 gives
  // 2000 ms. Anything below 1000 becomes 0, a single look without waiting.
  const int ready = PollInSlices(&descriptor, 1, state.socket_timeouts[0] / 1000);
  if (ready < 0)
  {
    ERROR_LOG_FMT(AMMB, "NetDIMMConnect: PlatformPoll: {}", ErrorText(s_layer->LastError()));
    state.last_network_error = -1;
    return -1;
  }
  // Not decided within the time-out: the guest gets −1 together with kNoError, and the host socket
  // is neither closed nor reset, so the attempt may still complete.
  if (ready == 0 || (descriptor.revents & (POLLOUT | POLLERR | POLLHUP)) == 0)
  {
    state.last_network_error = kNoError;
    return -1;
  }
  int pending = 0;
  // A socket becomes writable when its connect fails as well as when it succeeds, so only the
  // pending error tells the two apart.
  if (!s_layer->PendingError(host, &pending))
  {
    ERROR_LOG_FMT(AMMB, "NetDIMMConnect: getsockopt: {}", ErrorText(s_layer->LastError()));
    // If the query fails the outcome is unknown and counts as a failure; the 0 is only for the log
    // line below.
    pending = 0;
  }
  else if (pending == 0)
  {
    INFO_LOG_FMT(AMMB_NET, "NetDIMMConnect: connect( {}({}) ) succeeded", host, guest_socket);
    state.last_network_error = kNoError;
    return 0;
  }
  ERROR_LOG_FMT(AMMB_NET, "NetDIMMConnect: connect( {}({}) ) failed with error {}: {}", host,
                guest_socket, pending, ErrorText(pending));
  state.last_network_error = -1;
  return -1;
}

s32 NetDIMMAccept(NetworkState& state, u32 guest_socket, u8* address, u8* length)
{
  // Address and length belong together: both null means that the guest gets no peer address, just
  // one of them null is an error. CommandAccept brings about the second case when the length is
  // readable but the address is not.
  if ((address == nullptr) != (length == nullptr))
  {
    ERROR_LOG_FMT(AMMB_NET, "NetDIMMAccept: bad parmeters");
    state.last_network_error = 14;
    return -1;
  }
  const Common::HostSocket host = HostOf(state, guest_socket);
  pollfd descriptor{};
  descriptor.fd = host;
  descriptor.events = POLLIN;
  // A time-out of 0: accept never holds up the CPU thread. With no connection waiting the guest
  // gets −1 with kNoError and has to ask again.
  const int ready = s_layer->Poll(&descriptor, 1, 0);
  if (ready < 0)
  {
    ERROR_LOG_FMT(AMMB, "NetDIMMAccept: PlatformPoll: {}", ErrorText(s_layer->LastError()));
    state.last_network_error = -1;
    return -1;
  }
  if (ready == 0 || (descriptor.revents & POLLIN) == 0)
  {
    state.last_network_error = kNoError;
    return -1;
  }
  // The slot is found before the host accepts. With the table full, accept is not called, so the
  // connection stays in the host's queue instead of being taken with nowhere to keep it.
  const u32 slot = FindFreeSlot(state);
  sockaddr_in peer{};
  const Common::HostSocket accepted =
      slot == 0 ? Common::kInvalidHostSocket : s_layer->Accept(host, &peer);
  if (accepted == Common::kInvalidHostSocket)
  {
    ERROR_LOG_FMT(AMMB, "AMMBCommandAccept: accept( {}({}) ) failed: {}", host, guest_socket,
                  slot == 0 ? "no free socket" : ErrorText(s_layer->LastError()));
    state.last_network_error = -1;
    return -1;
  }
  state.sockets[slot] = accepted;
  state.last_network_error = kNoError;
  Common::IPv4Endpoint endpoint{peer.sin_addr.s_addr, peer.sin_port};
  NOTICE_LOG_FMT(AMMB, "AMMBCommandAccept: {}", EndpointText(endpoint));
  if (address)
  {
    // The reverse look-up gives the guest the address it knows for the peer, not the one the user
    // redirected it to. Only the reported record changes; the accepted socket does not.
    if (const std::optional<Common::IPv4Endpoint> translated =
            RedirectReverse(CurrentRules(), endpoint))
    {
      endpoint = *translated;
      NOTICE_LOG_FMT(AMMB, "AMMBCommandAccept: Translating result to: {}", EndpointText(endpoint));
    }
    std::array<u8, kAddressRecordSize> record{};
    record[1] = static_cast<u8>(peer.sin_family);
    std::memcpy(record.data() + 2, &endpoint.port, 2);
    std::memcpy(record.data() + 4, &endpoint.address, 4);
    // The guest's length word says how much room it has and the record has 16 bytes; the smaller
    // counts. A length of 8 receives the family, port and address without the zero tail.
    std::memcpy(address, record.data(), std::min<std::size_t>(LE32(length), record.size()));
    length[0] = 16;
  }
  return static_cast<s32>(slot);
}

void CommandAccept(NetworkState& state, const u8* parameters, u8* reply)
{
  const u32 guest_socket = LE32(parameters);
  const u32 address_offset = LE32(parameters + 4);
  const u32 length_offset = LE32(parameters + 8);
  u8* address = nullptr;
  u8* length = nullptr;
  // If the length word itself cannot be read, both pointers stay null and the connection is still
  // accepted, just without an address.
  if (const std::optional<RangeTarget> length_target = FindRange(length_offset);
      length_target && length_target->available >= 4)
  {
    length = length_target->pointer;
    const u32 wanted = LE32(length);
    const std::optional<RangeTarget> address_target = FindRange(address_offset);
    // The full length the guest claims must lie within the window, even though no more than 16
    // bytes are ever written.
    if (address_target && address_target->available >= wanted)
    {
      address = address_target->pointer;
    }
    else
    {
      ERROR_LOG_FMT(AMMB_NET, "AMMBCommandAccept: Bad address offset or addrlen: off={:08x} len={}",
                    address_offset, wanted);
    }
  }
  PutLE32(reply + 4, static_cast<u32>(NetDIMMAccept(state, guest_socket, address, length)));
}

// The 16-byte address record of bind and connect; nullptr (logged) when the length or the offset
// is bad.
const u8* AddressRecord(const u8* parameters, std::string_view command)
{
  const u32 offset = LE32(parameters + 4);
  const u32 length = LE32(parameters + 8);
  // The check is for the exact size, so an address record of any other length is refused before
  // its offset is looked up.
  if (length != kAddressRecordSize)
  {
    ERROR_LOG_FMT(AMMB_NET, "{}: Unexpected length: {}", command, length);
    return nullptr;
  }
  const std::optional<RangeTarget> target = FindRange(offset);
  if (!target || target->available < kAddressRecordSize)
  {
    ERROR_LOG_FMT(AMMB_NET, "{}: Bad address offset: {:08x}", command, offset);
    return nullptr;
  }
  return target->pointer;
}

void CommandBind(NetworkState& state, const u8* parameters, u8* reply)
{
  const u8* record = AddressRecord(parameters, "AMMBCommandBind");
  // With a bad record nothing is bound and the result word keeps whatever the caller of
  // RunNetworkCommand put there.
  if (record)
  {
    std::array<u8, kAddressRecordSize> copy;
    std::memcpy(copy.data(), record, copy.size());
    PutLE32(reply + 4, static_cast<u32>(NetDIMMBind(state, LE32(parameters), copy.data())));
  }
  state.last_network_error = kNoError;
}

void CommandConnect(NetworkState& state, const u8* parameters, u8* reply)
{
  if (const u8* record = AddressRecord(parameters, "AMMBCommandConnect"))
  {
    std::array<u8, kAddressRecordSize> copy;
    std::memcpy(copy.data(), record, copy.size());
    PutLE32(reply + 4, static_cast<u32>(NetDIMMConnect(state, LE32(parameters), copy.data())));
  }
  reply[1] = reply[8];
}

void CommandCloseSocket(NetworkState& state, const u8* parameters, u8* reply)
{
  const u32 guest_socket = LE32(parameters);
  const Common::HostSocket host = HostOf(state, guest_socket);
  const int result = s_layer->Close(host);
  NOTICE_LOG_FMT(AMMB_NET, "GC-AM: closesocket( {}({}) ):{}", host, guest_socket, result);
  // The slot is freed even when the host's close fails, so a dead handle cannot occupy the table;
  // the guest still sees the failure in the result.
  if (guest_socket < kGuestSocketCount)
    state.sockets[guest_socket] = Common::kInvalidHostSocket;
  PutLE32(reply + 4, static_cast<u32>(result));
  state.last_network_error = kNoError;
}

void CommandSocket(NetworkState& state, const u8* parameters, u8* reply)
{
  const u32 family = LE32(parameters);
  const u32 type = LE32(parameters + 4);
  s32 result = -1;
  // As in accept, the slot comes first: with a full table no host socket is created that would
  // then have no owner, and the guest gets −1.
  if (const u32 slot = FindFreeSlot(state); slot != 0)
  {
    const Common::HostSocket host =
        s_layer->Socket(static_cast<int>(family), static_cast<int>(type));
    if (host == Common::kInvalidHostSocket)
    {
      ERROR_LOG_FMT(AMMB, "GC-AM: failed to create socket ({})", ErrorText(s_layer->LastError()));
    }
    else
    {
      state.sockets[slot] = host;
      result = static_cast<s32>(slot);
    }
  }
  NOTICE_LOG_FMT(AMMB_NET, "GC-AM: socket( {}, {} ):{}", family, type, result);
  PutLE32(reply + 4, static_cast<u32>(result));
  reply[1] = 0;
}

// Data of recv and send, in place in board memory; a bad offset or length gives length 0.
u8* DataOf(u32 offset, u32* length, std::string_view command)
{
  const std::optional<RangeTarget> target = FindRange(offset);
  // The whole range has to fit; a request that runs past the end of the window is not shortened to
  // the part that does. The caller's length becomes 0, so the transfer still takes place, but
  // moves no data.
  if (target && target->available >= *length)
    return target->pointer;
  ERROR_LOG_FMT(AMMB_NET, "{}: Bad data offset or length: off={:08x} len={}", command, offset,
                *length);
  *length = 0;
  return target ? target->pointer : nullptr;
}

// A recv on a blocking socket waits for data in slices, up to the socket's receive time-out
// (none: for ever), and gives up when the core is asked to stop.
int Receive(Common::HostSocket host, u8* data, u32 length)
{
  u8 empty = 0;
  // Gives recv a valid pointer when the offset lies in no window. One byte is enough, because
  // DataOf has set the length to 0 in that case.
  u8* const buffer = data ? data : &empty;
  pollfd descriptor{};
  descriptor.fd = host;
  descriptor.events = POLLIN;
  // A socket the host does not know fails at once. (An empty read waits like any other.)
  if (host == Common::kInvalidHostSocket)
    return s_layer->Recv(host, buffer, length);
  const u32 timeout = s_layer->ReceiveTimeout(host);
  const int ready = PollInSlices(&descriptor, 1, timeout == 0 ? kInfinite : s64{timeout});
  if (ready < 0)
    return -1;
  if (ready == 0)
  {
    // The time-out ran out: the host's own answer for a socket with nothing to read.
    NonBlockingScope non_blocking(host);
    return s_layer->Recv(host, buffer, length);
  }
  return s_layer->Recv(host, buffer, length);
}

void CommandRecv(NetworkState& state, const u8* parameters, u8* reply)
{
  const u32 guest_socket = LE32(parameters);
  const u32 offset = LE32(parameters + 4);
  u32 length = LE32(parameters + 8);
  u8* const data = DataOf(offset, &length, "AMMBCommandRecv");
  const Common::HostSocket host = HostOf(state, guest_socket);
  const int result = Receive(host, data, length);
  // An error that only says "nothing to read yet" is the normal end of a receive time-out and is
  // not logged; the guest gets −1 either way.
  if (result < 0 && !s_layer->LastErrorWouldBlock())
  {
    const int error = s_layer->LastError();
    ERROR_LOG_FMT(AMMB_NET, "GC-AM: recv( {}, 0x{:08x}, {} ) failed with error {}: {}", host,
                  offset, length, error, ErrorText(error));
  }
  else if (result == 0)
  {
    INFO_LOG_FMT(AMMB_NET, "GC-AM: recv( {}, 0x{:08x}, {} ):0 shutdown received", host, offset,
                 length);
  }
  PutLE32(reply + 4, static_cast<u32>(result));
  reply[1] = reply[8];
}

void CommandSend(NetworkState& state, const u8* parameters, u8* reply)
{
  const u32 guest_socket = LE32(parameters);
  const u32 offset = LE32(parameters + 4);
  u32 length = LE32(parameters + 8);
  u8* const data = DataOf(offset, &length, "AMMBCommandSend");
  const Common::HostSocket host = HostOf(state, guest_socket);
  const u8 empty = 0;
  // The result is the host's count and may be less than the length asked for; nothing is sent
  // again here, the guest has to send the rest.
  const int result = s_layer->Send(host, data ? data : &empty, length);
  if (result < 0 && !s_layer->LastErrorWouldBlock())
  {
    const int error = s_layer->LastError();
    ERROR_LOG_FMT(AMMB_NET, "GC-AM: send( {}({}), 0x{:08x}, {} ) failed with error {}: {}", host,
                  guest_socket, offset, length, error, ErrorText(error));
  }
  PutLE32(reply + 4, static_cast<u32>(result));
  reply[1] = reply[8];
}

void CommandSetSockOpt(NetworkState& state, const u8* parameters, u8* reply)
{
  const u32 guest_socket = LE32(parameters);
  const u32 level = LE32(parameters + 4);
  const u32 option = LE32(parameters + 8);
  const u32 offset = LE32(parameters + 12);
  const u32 length = LE32(parameters + 16);
  const std::optional<RangeTarget> target = FindRange(offset);
  // The length has to fit the int that setsockopt takes; above that the cast would turn it
  // negative. After a refusal the result word is left as it was.
  if (!target || target->available < length ||
      length > static_cast<u32>(std::numeric_limits<int>::max()))
  {
    ERROR_LOG_FMT(AMMB_NET, "AMMBCommandSetSockOpt: Bad optval offset or length: off={:08x} len={}",
                  offset, length);
  }
  else
  {
    const Common::HostSocket host = HostOf(state, guest_socket);
    const int result = s_layer->SetSockOpt(host, static_cast<int>(level), static_cast<int>(option),
                                           target->pointer, static_cast<int>(length));
    NOTICE_LOG_FMT(AMMB_NET, "GC-AM: setsockopt( {:d}, {:04x}, {}, {}, {} ):{:d} ({})", host, level,
                   option, fmt::ptr(target->pointer), length, result,
                   result == 0 ? 0 : s_layer->LastError());
    PutLE32(reply + 4, static_cast<u32>(result));
  }
  reply[1] = reply[8];
}

s64 SelectWait(u32 offset)
{
  // Infinite unless a usable time is found: an offset of 0, an offset that cannot be read and a
  // negative number of seconds all leave it so.
  s64 wait = kInfinite;
  if (offset != 0)
  {
    const std::optional<RangeTarget> target = FindRange(offset);
    if (!target || target->available < kTimeoutRecordSize)
    {
      ERROR_LOG_FMT(AMMB_NET, "AMMBCommandSelect: Bad timeout offset: {:08x}", offset);
    }
    else
    {
      const s64 seconds =
          static_cast<s64>(u64{LE32(target->pointer)} | (u64{LE32(target->pointer + 4)} << 32));
      const u32 microseconds = LE32(target->pointer + 8);
      // A negative time is infinite; an absurdly long one is as good as infinite.
      constexpr s64 kLongest = std::numeric_limits<s64>::max() / 1000000 - 10000;
      // Seconds are capped before multiplying. The margin of 10000 s in kLongest is 10^10 µs, more
      // than the 32-bit microseconds can add, so the sum stays within 64 bits. 1 s and 500000 µs
      // give 1500 ms; less than 1 ms rounds down to 0.
      if (seconds >= 0)
        wait = (std::min(seconds, kLongest) * 1000000 + microseconds) / 1000;
    }
  }
  if (wait == kInfinite)
    WARN_LOG_FMT(AMMB, "AMMBCommandSelect: Infinite timout!");
  return wait;
}

void CommandSelect(NetworkState& state, const u8* parameters, u8* reply)
{
  // Cut to the size of the slot table, because n indexes both state.sockets and the entries below.
  const u32 count = std::min<u32>(LE32(parameters), kGuestSocketCount);
  const std::array<u32, 3> set_offsets{LE32(parameters + 4), LE32(parameters + 8),
                                       LE32(parameters + 12)};
  // Which poll event stands for each set, in the order in which the guest passes them: read,
  // write, exception.
  constexpr std::array<short, 3> kEvents{POLLIN, POLLOUT, POLLPRI};
  const s64 wait = SelectWait(LE32(parameters + 16));

  std::array<pollfd, kGuestSocketCount> entries{};
  // Zeroed entries would name descriptor 0, a real one on POSIX hosts, so each is marked invalid
  // until a set asks for its socket.
  for (pollfd& entry : entries)
    entry.fd = Common::kInvalidHostSocket;
  const auto set_of = [](u32 offset) -> u8*
  {
    const std::optional<RangeTarget> target = FindRange(offset);
    if (target && target->available >= kFDSetSize)
      return target->pointer;
    ERROR_LOG_FMT(AMMB_NET, "Bad FDSET offset: {:08x}", offset);
    return nullptr;
  };
  for (std::size_t set = 0; set < set_offsets.size(); ++set)
  {
    if (set_offsets[set] == 0)
      continue;
    const u8* const bits = set_of(set_offsets[set]);
    if (!bits)
      continue;
    for (u32 n = 0; n < count; ++n)
    {
      // Bit n of a set is slot n: slot 10 is bit 2 of byte 1.
      if (bits[n / 8] & (1u << (n % 8)))
      {
        entries[n].fd = state.sockets[n];
        // A socket asked for in more than one set gets one entry with the events joined, so it is
        // polled once.
        entries[n].events |= kEvents[set];
      }
    }
  }
  std::array<pollfd, kGuestSocketCount> polled{};
  std::size_t polled_count = 0;
  for (u32 n = 0; n < count; ++n)
  {
    // Only open sockets go into the packed array. A slot the guest asks for but that is closed is
    // left out and comes back with its bit clear.
    if (entries[n].fd != Common::kInvalidHostSocket)
      polled[polled_count++] = entries[n];
  }
  const int result = PollInSlices(polled.data(), polled_count, wait);
  if (result < 0)
  {
    const int error = s_layer->LastError();
    ERROR_LOG_FMT(AMMB_NET, "GC-AM: select failed: {} ({})", error, ErrorText(error));
  }
  else
  {
    for (std::size_t set = 0; set < set_offsets.size(); ++set)
    {
      if (set_offsets[set] == 0)
        continue;
      u8* const bits = set_of(set_offsets[set]);
      if (!bits)
        continue;
      // The answer is built from zero and replaces the whole set, so bits of sockets that are not
      // ready, and any from count upwards, are cleared. After a failed or stopped wait the guest's
      // sets keep what they held.
      std::array<u8, kFDSetSize> ready{};
      for (std::size_t i = 0; i < polled_count; ++i)
      {
        if ((polled[i].revents & kEvents[set]) == 0)
          continue;
        // Packing lost the slot number, so it is looked up again by host handle. Slot 0 is left
        // out of the search because it never holds a socket.
        const auto found = std::find(state.sockets.begin() + 1, state.sockets.end(), polled[i].fd);
        if (found == state.sockets.end())
        {
          ERROR_LOG_FMT(AMMB, "GuestSocket not found. This should not happen.");
          continue;
        }
        const std::size_t n = static_cast<std::size_t>(found - state.sockets.begin());
        ready[n / 8] |= static_cast<u8>(1u << (n % 8));
      }
      std::memcpy(bits, ready.data(), ready.size());
    }
  }
  PutLE32(reply + 4, static_cast<u32>(result));
  reply[1] = 0;
}

void CommandListen(NetworkState& state, const u8* parameters, u8* reply)
{
  const Common::HostSocket host = HostOf(state, LE32(parameters));
  const u32 backlog = LE32(parameters + 4);
  // The cap keeps a huge backlog positive: 0xFFFFFFFF cast straight to int would be −1.
  const int result = s_layer->Listen(
      host, static_cast<int>(std::min<u32>(backlog, std::numeric_limits<int>::max())));
  NOTICE_LOG_FMT(AMMB_NET, "GC-AM: listen( {}, {} ):{:d}", host, backlog, result);
  PutLE32(reply + 4, static_cast<u32>(result));
  reply[1] = reply[8];
}

void CommandInetAddr(u8* reply)
{
  // The string at the start of the network buffer, bounded by the buffer and 16 bytes.
  const std::optional<std::string_view> text = FindString(0x1F800200, 16);
  // Dotted text has at most 15 characters, as in 255.255.255.255. The look-up allows 16, so a size
  // of 16 shows that no end came in time, and the text is refused.
  if (!text || text->size() > 15)
  {
    ERROR_LOG_FMT(AMMB_NET, "GC-AM: Invalid size for address: InetAddr():{}",
                  text ? text->size() : 0);
  }
  else
  {
    // inet_addr needs a terminated string, which a view into board memory does not promise to be.
    const std::string address(*text);
    const u32 value = inet_addr(address.c_str());
    NOTICE_LOG_FMT(AMMB_NET, "GC-AM: InetAddr( {} )", address);
    PutLE32(reply + 4, value);
  }
  reply[1] = reply[8];
}

void CommandSetTimeOuts(NetworkState& state, const u8* parameters, u8* reply)
{
  const u32 guest_socket = LE32(parameters);
  const Common::HostSocket host = HostOf(state, guest_socket);
  // These are kept for the whole board, not per socket, and even when the socket is invalid: the
  // first one limits the next connect on any socket. The other two are applied just to the socket
  // named here.
  state.socket_timeouts = {LE32(parameters + 4), LE32(parameters + 8), LE32(parameters + 12)};
  const auto& [connect_timeout, send_timeout, receive_timeout] = state.socket_timeouts;
  s32 result = -1;
  if (host == Common::kInvalidHostSocket)
  {
    ERROR_LOG_FMT(AMMB_NET, "GC-AM: Invalid Socket: SetTimeOuts( {}({}), {}, {}, {} ):{}", host,
                  guest_socket, connect_timeout, send_timeout, receive_timeout, result);
  }
  else
  {
    result = s_layer->SetTimeout(host, true, send_timeout);
    // The receive time-out is set only if the send time-out was accepted, so the result belongs to
    // the first call that failed.
    if (result == 0)
      result = s_layer->SetTimeout(host, false, receive_timeout);
    INFO_LOG_FMT(AMMB_NET, "GC-AM: SetTimeOuts( {}({}), {}, {}, {} ):{}", host, guest_socket,
                 connect_timeout, send_timeout, receive_timeout, result);
  }
  PutLE32(reply + 4, static_cast<u32>(result));
  reply[1] = reply[8];
}

void CommandModifyMyIPaddr(NetworkState& state, const u8* parameters)
{
  const std::optional<std::string_view> text = FindString(LE32(parameters), 15);
  const std::string address(text.value_or(std::string_view{}));
  NOTICE_LOG_FMT(AMMB_NET, "GC-AM: modifyMyIPaddr({})", address);
  // Text that does not parse leaves the earlier address in force. Only the address is kept, not a
  // port, and the reply is not touched.
  if (const std::optional<Common::IPv4EndpointRange> range =
          Common::StringToIPv4EndpointRange(address))
  {
    state.modified_ip = range->first.address;
  }
}
} // namespace

void SetSocketLayer(SocketLayer* layer)
{
  // Null brings back the host's sockets. Handles already in a NetworkState belong to the layer
  // that made them and would be closed through the new one, so the layer should change while no
  // guest socket is open.
  s_layer = layer ? layer : &s_host_layer;
}

void SetSocketConsole(Core::System* system)
{
  // Must be set before guest commands that wait, and cleared with null when the board stops, which
  // also ends waits still running.
  s_host_layer.m_system.store(system);
}

std::vector<IPRedirection> ParseIPRedirections(std::string_view text)
{
  std::vector<IPRedirection> rules;
  for (const std::string& entry : Common::SplitString(text, ','))
  {
    // Only the part before the first space is the rule; the rest of the entry is ignored and can
    // serve as a remark.
    const std::string_view rule = std::string_view(entry).substr(0, entry.find(' '));
    const std::vector<std::string> sides = Common::SplitString(rule, '=');
    // An entry without exactly one "=" is passed over silently, while one whose sides do not parse
    // is logged. Neither stops the entries after it.
    if (sides.size() != 2)
      continue;
    const std::optional<Common::IPv4EndpointRange> match =
        Common::StringToIPv4EndpointRange(sides[0]);
    const std::optional<Common::IPv4EndpointRange> target =
        Common::StringToIPv4EndpointRange(sides[1]);
    if (!match || !target)
    {
      ERROR_LOG_FMT(AMMB, "Bad IP redirection string: {}", entry);
      continue;
    }
    // The order of the text is kept, and it matters: both look-ups take the first rule that
    // matches.
    rules.push_back({*match, *target});
  }
  return rules;
}

Common::IPv4Endpoint TranslateEndpoint(const Common::IPv4EndpointRange& from,
                                       const Common::IPv4EndpointRange& to,
                                       const Common::IPv4Endpoint& endpoint)
{
  // Spans in 64 bits: a range of every address has 2^32 of them.
  const auto span = [](u32 first, u32 last) -> u64
  { return last >= first ? u64{last} - first + 1 : 1; };
  const u32 address_offset = endpoint.GetAddress() - from.first.GetAddress();
  const u64 address_span = span(to.first.GetAddress(), to.last.GetAddress());
  const u32 address = static_cast<u32>(to.first.GetAddress() + address_offset % address_span);

  u16 port = endpoint.GetPort();
  // A target covering all ports, 0 to 65535, keeps the port as it is. Otherwise it moves like the
  // address: from 5000–5009 to 6000–6004, port 5007 has offset 7, 7 % 5 = 2, and becomes 6002.
  if (to.first.GetPort() != 0 || to.last.GetPort() != 65535)
  {
    const u32 port_offset = static_cast<u16>(endpoint.GetPort() - from.first.GetPort());
    const u64 port_span = span(to.first.GetPort(), to.last.GetPort());
    port = static_cast<u16>(to.first.GetPort() + port_offset % port_span);
  }
  return MakeEndpoint(address, port);
}

std::optional<Common::IPv4Endpoint> RedirectForward(const std::vector<IPRedirection>& rules,
                                                    const Common::IPv4Endpoint& endpoint)
{
  for (const IPRedirection& rule : rules)
  {
    // The first match decides, so a narrow rule has to stand before a wider one that also covers
    // its addresses.
    if (rule.match.Contains(endpoint))
      return TranslateEndpoint(rule.match, rule.target, endpoint);
  }
  return std::nullopt;
}

std::optional<Common::IPv4Endpoint> RedirectReverse(const std::vector<IPRedirection>& rules,
                                                    const Common::IPv4Endpoint& endpoint)
{
  for (const IPRedirection& rule : rules)
  {
    // The same rules read from target to match. If several rules share a target, the first one
    // determines which address the guest sees.
    if (rule.target.Contains(endpoint))
      return TranslateEndpoint(rule.target, rule.match, endpoint);
  }
  return std::nullopt;
}

Common::IPv4Endpoint GetAdjustedBindIPv4Port(const NetworkState& state,
                                             const Common::IPv4Endpoint& endpoint)
{
  Common::IPv4Endpoint search = endpoint;
  // A bind to address 0 names no address that a rule could match, so the IP the game gave itself
  // is looked up in its place.
  if (search.address == 0)
  {
    search.address = state.modified_ip;
    INFO_LOG_FMT(AMMB, "GetAdjustedBindIPv4Port: Considering game modified IP: {}",
                 AddressText(state.modified_ip));
  }
  if (const std::optional<Common::IPv4Endpoint> redirected =
          RedirectForward(CurrentRules(), search))
  {
    INFO_LOG_FMT(AMMB, "GetAdjustedBindIPv4Port: Redirecting to: {}", EndpointText(*redirected));
    return *redirected;
  }
  // Without a matching rule the guest's own endpoint is returned, not the search one: a bind to
  // address 0 stays a bind to all interfaces and does not use the modified IP.
  return endpoint;
}

// These are the ids that RunNetworkCommand has a case for; a command added to one switch has to be
// added to the other.
bool IsNetworkCommand(u16 id)
{
  switch (id)
  {
  case 0x0401:
  case 0x0402:
  case 0x0403:
  case 0x0404:
  case 0x0406:
  case 0x0408:
  case 0x0409:
  case 0x040A:
  case 0x040B:
  case 0x040C:
  case 0x040E:
  case 0x0410:
  case 0x0411:
  case 0x0414:
  case 0x0415:
    return true;
  default:
    return false;
  }
}

void RunNetworkCommand(NetworkState& state, u16 id, const u8* parameters, u8* reply)
{
  switch (id)
  {
  case 0x0401:
    CommandAccept(state, parameters, reply);
    break;
  case 0x0402:
    CommandBind(state, parameters, reply);
    break;
  case 0x0403:
    CommandCloseSocket(state, parameters, reply);
    break;
  case 0x0404:
    CommandConnect(state, parameters, reply);
    break;
  case 0x0406:
    CommandInetAddr(reply);
    break;
  case 0x0408:
    CommandListen(state, parameters, reply);
    break;
  case 0x0409:
    CommandRecv(state, parameters, reply);
    break;
  case 0x040A:
    CommandSend(state, parameters, reply);
    break;
  case 0x040B:
    CommandSocket(state, parameters, reply);
    break;
  case 0x040C:
    CommandSelect(state, parameters, reply);
    break;
  case 0x040E:
    CommandSetSockOpt(state, parameters, reply);
    break;
  case 0x0410:
    CommandSetTimeOuts(state, parameters, reply);
    break;
  case 0x0411:
  {
    const u32 guest_socket = LE32(parameters);
    // The error belongs to the board, not to the socket, which serves only for the log. Reading
    // does not reset it, and since not every command sets it, the value may stem from an earlier
    // command.
    if (state.last_network_error != kNoError)
    {
      NOTICE_LOG_FMT(AMMB_NET, "GC-AM: GetLastError( {}({}) ):{}", HostOf(state, guest_socket),
                     guest_socket, state.last_network_error);
    }
    PutLE32(reply + 4, static_cast<u32>(state.last_network_error));
    reply[1] = reply[8];
    break;
  }
  case 0x0414:
    NOTICE_LOG_FMT(AMMB_NET, "GC-AM: GetParambyDHCPExec({})", LE32(parameters));
    // Nothing is looked up or changed on the host for this command; the guest is simply told 0.
    PutLE32(reply + 4, 0);
    reply[1] = 0;
    break;
  case 0x0415:
    CommandModifyMyIPaddr(state, parameters);
    break;
  default:
    break;
  }
}

void CloseGuestSockets(NetworkState& state)
{
  // Starts at 1 as slot 0 is never used. The rest of the state, such as time-outs, modified IP and
  // next slot, is left as it is.
  for (std::size_t i = 1; i < kGuestSocketCount; ++i)
  {
    if (state.sockets[i] != Common::kInvalidHostSocket)
      s_layer->Close(state.sockets[i]);
    state.sockets[i] = Common::kInvalidHostSocket;
  }
}

void ReopenGuestSocket(NetworkState& state, std::size_t guest_socket)
{
  if (guest_socket == 0 || guest_socket >= kGuestSocketCount)
    return;
  if (state.sockets[guest_socket] != Common::kInvalidHostSocket)
    s_layer->Close(state.sockets[guest_socket]);
  // The guest's slot number stays valid but now stands for a new IPv4 stream socket: binding,
  // connection, options and time-outs of the old one are gone. If the host cannot create it, the
  // slot is simply free.
  state.sockets[guest_socket] = s_layer->Socket(AF_INET, SOCK_STREAM);
}
} // namespace AMMediaboard
