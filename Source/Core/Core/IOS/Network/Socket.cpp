#include "Core/IOS/Network/Socket.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "Common/ChunkFile.h"
#include "Common/CommonFuncs.h"
#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Common/Network/Network.h"
#include "Common/Network/SocketHeaders.h"
#include "Core/Config/MainSettings.h"
#include "Core/Debugger/PPCDebugInterface.h"
#include "Core/HW/Memmap.h"
#include "Core/IOS/IOS.h"
#include "Core/IOS/Network/HostSocketTables.h"
#include "Core/IOS/Network/SSL.h"
#include "Core/IOS/Network/WC24PatchList.h"
#include "Core/IOS/Request.h"
#include "Core/NetworkCaptureLogger.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"

namespace IOS::HLE
{
namespace
{
using Clock = std::chrono::steady_clock;

// What LookupHostSocket gives for an unknown guest number: no host call accepts it.
constexpr Common::HostSocket kNoHostSocket = static_cast<Common::HostSocket>(-9);

// A guest buffer, or null when any of it lies outside guest memory.
u8* GuestRange(Memory::MemoryManager& memory, u32 address, u32 size)
{
  static u8 s_empty = 0;
  if (size == 0)
    return &s_empty;
  return IsInGuestMemory(memory, address, size) ? memory.GetPointerForRange(address, size)
                                                : nullptr;
}

sockaddr_in ToHostAddress(const u8* guest)
{
  GuestSocketAddress address;
  std::memcpy(&address, guest, sizeof(address));
  sockaddr_in host{};
  host.sin_family = static_cast<decltype(host.sin_family)>(
      GuestFamilyToHost(address.family).value_or(address.family));
  host.sin_port = address.port;
  host.sin_addr.s_addr = address.address;
  return host;
}

void ToGuestAddress(const sockaddr_in& host, socklen_t host_length, u8* guest)
{
  GuestSocketAddress address;
  address.length = static_cast<u8>(std::min<socklen_t>(host_length, sizeof(address)));
  address.family = HostFamilyToGuest(host.sin_family);
  address.port = host.sin_port;
  address.address = host.sin_addr.s_addr;
  std::memcpy(guest, &address, sizeof(address));
}

std::string DottedAddress(const sockaddr_in& address)
{
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
  return text;
}

bool IsNotFinished(s32 result)
{
  return result == SO_EWOULDBLOCK || result == SO_EALREADY || result == SO_EINPROGRESS;
}

bool IsSSLNotFinished(s32 result)
{
  return result == SSL_ERR_WAGAIN || result == SSL_ERR_RAGAIN;
}

std::optional<int> HostSocketType(Common::HostSocket socket)
{
  int type = 0;
  socklen_t length = sizeof(type);
  if (getsockopt(socket, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) != 0)
    return std::nullopt;
  return type;
}

std::shared_ptr<Net::NetworkCaptureLogger> CaptureLogger(SocketManager& manager)
{
  return manager.GetKernel().GetSystem().GetPowerPC().GetDebugInterface().GetNetworkCaptureLogger();
}
} // namespace

WiiSocket::~WiiSocket()
{
  if (m_host_socket != Common::kInvalidHostSocket)
    CloseFd();
}

Memory::MemoryManager& WiiSocket::Memory() const
{
  return m_manager.GetKernel().GetSystem().GetMemory();
}

s32 WiiSocket::CloseFd()
{
  s32 result;
  if (m_host_socket != Common::kInvalidHostSocket)
  {
    result =
        m_manager.TranslateHostResult(Common::CloseHostSocket(m_host_socket), "CloseFd", false);
  }
  else
  {
    // No host socket to close is the guest's bad socket number, not a success.
    result = SO_EBADF;
    m_manager.m_last_error = SO_EBADF;
  }
  m_host_socket = Common::kInvalidHostSocket;
  while (!m_pending.empty())
  {
    const PendingOperation operation = m_pending.front();
    m_pending.pop_front();
    Answer(operation, SO_ENOTCONN);
  }
  m_connect_state = ConnectState::None;
  return result;
}

s32 WiiSocket::Shutdown(u32 how)
{
  if (how > 2)
    return SO_EINVAL;
  const std::optional<int> type = HostSocketType(m_host_socket);
  if (!type)
    return SO_EBADF;
  if (*type == SOCK_DGRAM)
    return SO_SUCCESS;
  if (*type != SOCK_STREAM)
    return SO_EBADF;
  const s32 result = m_manager.TranslateHostResult(shutdown(m_host_socket, static_cast<int>(how)),
                                                   "SO_SHUTDOWN", false);

  const bool read_cut = how == 0 || how == 2;
  const bool write_cut = how == 1 || how == 2;
  struct CutOff
  {
    NetworkOperation operation;
    bool cut;
    s32 code;
  };
  // A blocking connect is cut off with the write side; a non-blocking one has been answered.
  const std::array<CutOff, 4> cut_offs = {{
      {NetworkOperation::Accept, write_cut, SO_EINVAL},
      {NetworkOperation::Connect, write_cut && !m_non_blocking, SO_ENETUNREACH},
      {NetworkOperation::ReceiveFrom, read_cut, SO_ENOTCONN},
      {NetworkOperation::SendTo, write_cut, SO_ENOTCONN},
  }};
  for (PendingOperation& operation : m_pending)
  {
    const auto cut_off =
        std::find_if(cut_offs.begin(), cut_offs.end(),
                     [&](const CutOff& c) { return c.operation == operation.operation; });
    if (operation.ssl || operation.aborted || cut_off == cut_offs.end() || !cut_off->cut)
      continue;
    operation.aborted = true;
    Answer(operation, cut_off->code);
  }
  return result;
}

void WiiSocket::QueueOperation(const Request& request, NetworkOperation operation)
{
  m_pending.push_back(
      {.request_address = request.address, .command = request.command, .operation = operation});
}

void WiiSocket::QueueOperation(const Request& request, SSLOperation operation)
{
  m_pending.push_back({.request_address = request.address,
                       .command = request.command,
                       .operation = static_cast<NetworkOperation>(operation),
                       .ssl = true});
}

void WiiSocket::Answer(const PendingOperation& operation, s32 result)
{
  m_manager.GetKernel().EnqueueIPCReply(Request(Memory(), operation.request_address), result);
}

void WiiSocket::Update()
{
  for (auto it = m_pending.begin(); it != m_pending.end();)
  {
    const Attempt attempt = Try(*it);
    if (it->aborted)
    {
      it = m_pending.erase(it);
      continue;
    }
    const bool not_finished =
        it->ssl ? IsSSLNotFinished(attempt.result) : IsNotFinished(attempt.result);
    if (!m_non_blocking && !attempt.force_non_blocking && not_finished)
    {
      ++it;
      continue;
    }
    const PendingOperation operation = *it;
    it = m_pending.erase(it);
    Answer(operation, attempt.result);
  }
}

WiiSocket::Attempt WiiSocket::Try(const PendingOperation& operation)
{
  if (operation.ssl)
  {
    if (operation.command != IPC_CMD_IOCTLV)
      return {SO_SUCCESS};
    const IOCtlVRequest request(Memory(), operation.request_address);
    if (!request.is_valid)
      return {SO_EINVAL};
    return {NetSSLDevice::ExecuteQueuedOperation(*this, m_manager.GetKernel(), request,
                                                 static_cast<SSLOperation>(operation.operation))};
  }
  if (operation.command == IPC_CMD_IOCTL)
  {
    const IOCtlRequest request(Memory(), operation.request_address);
    if (!request.is_valid)
      return {SO_EINVAL};
    return {TryIOCtl(operation.operation, request)};
  }
  if (operation.command == IPC_CMD_IOCTLV)
  {
    if (operation.operation == NetworkOperation::ReceiveFrom)
      return TryReceiveFrom(operation.request_address);
    if (operation.operation == NetworkOperation::SendTo)
      return TrySendTo(operation.request_address);
  }
  return {SO_SUCCESS};
}

s32 WiiSocket::TryIOCtl(NetworkOperation operation, const IOCtlRequest& request)
{
  Memory::MemoryManager& memory = Memory();
  switch (operation)
  {
  case NetworkOperation::Accept:
  {
    if (request.buffer_out_size == 0)
      return m_manager.NewSocket(accept(m_host_socket, nullptr, nullptr), true);
    u8* guest_address = GuestRange(memory, request.buffer_out, sizeof(GuestSocketAddress));
    if (!guest_address)
      return SO_EINVAL;
    sockaddr_in peer = ToHostAddress(guest_address);
    socklen_t length = sizeof(peer);
    const Common::HostSocket accepted =
        accept(m_host_socket, reinterpret_cast<sockaddr*>(&peer), &length);
    const s32 result = m_manager.NewSocket(accepted, true);
    ToGuestAddress(peer, length, guest_address);
    return result;
  }
  case NetworkOperation::Bind:
  case NetworkOperation::Connect:
  {
    const u8* guest_address = GuestRange(memory, request.buffer_in + 8, sizeof(GuestSocketAddress));
    if (request.buffer_in_size < 8 + sizeof(GuestSocketAddress) || !guest_address)
      return SO_EINVAL;
    const sockaddr_in address = ToHostAddress(guest_address);
    const auto* host_address = reinterpret_cast<const sockaddr*>(&address);
    if (operation == NetworkOperation::Bind)
    {
      const s32 ret = bind(m_host_socket, host_address, sizeof(address));
      const s32 result = m_manager.TranslateHostResult(ret, "SO_BIND", false);
      INFO_LOG_FMT(IOS_NET, "IOCTL_SO_BIND ({:08X}, {}:{}) = {}", m_guest_number,
                   DottedAddress(address), ntohs(address.sin_port), ret);
      return result;
    }
    const s32 ret = connect(m_host_socket, host_address, sizeof(address));
    s32 result = m_manager.TranslateHostResult(ret, "SO_CONNECT", false);
    if (IsNotFinished(result))
      m_connect_state = ConnectState::Connecting;
    else
      m_connect_state = result < 0 ? ConnectState::Error : ConnectState::Connected;
    INFO_LOG_FMT(IOS_NET, "IOCTL_SO_CONNECT ({:08x}, {}:{}) = {}", m_guest_number,
                 DottedAddress(address), ntohs(address.sin_port), ret);
    if (!m_non_blocking)
      result = ApplyBlockingConnect(result);
    return result;
  }
  case NetworkOperation::Fcntl:
  {
    if (request.buffer_in_size < 12)
      return SO_EINVAL;
    const u32 command = memory.Read_U32(request.buffer_in + 4);
    const u32 argument = memory.Read_U32(request.buffer_in + 8);
    INFO_LOG_FMT(IOS_NET, "IOCTL_SO_FCNTL({:08x}, {:08X}, {:08X})", m_guest_number, command,
                 argument);
    constexpr u32 kGetFlags = 3;
    constexpr u32 kSetFlags = 4;
    constexpr u32 kNonBlockingFlag = 4;
    if (command == kGetFlags)
      return m_non_blocking ? static_cast<s32>(kNonBlockingFlag) : 0;
    if (command == kSetFlags)
      m_non_blocking = (argument & kNonBlockingFlag) != 0;
    else
      ERROR_LOG_FMT(IOS_NET, "SO_FCNTL unknown command");
    return SO_SUCCESS;
  }
  default:
    return SO_SUCCESS;
  }
}

s32 WiiSocket::ApplyBlockingConnect(s32 result)
{
  if (result == SO_EISCONN)
  {
    m_connect_state = ConnectState::Connected;
    m_connect_deadline.reset();
    return SO_SUCCESS;
  }
  if (!IsNotFinished(result))
  {
    m_connect_deadline.reset();
    return result;
  }
  const Clock::time_point now = Clock::now();
  if (!m_connect_deadline)
    m_connect_deadline = now + std::chrono::seconds(Config::Get(Config::MAIN_NETWORK_TIMEOUT));
  if (now > *m_connect_deadline)
  {
    m_connect_deadline.reset();
    m_connect_state = ConnectState::Error;
    return SO_ENETUNREACH;
  }
  return result;
}

WiiSocket::Attempt WiiSocket::TryReceiveFrom(u32 request_address)
{
  Memory::MemoryManager& memory = Memory();
  const IOCtlVRequest request(memory, request_address);
  if (!request.is_valid || request.in_vectors.empty() || request.in_vectors[0].size < 8 ||
      request.io_vectors.empty())
  {
    return {SO_EINVAL};
  }
  RefreshConnectState();
  if (m_non_blocking && IsStreamSocket() && m_connect_state == ConnectState::Connecting)
    return {SO_EWOULDBLOCK};

  constexpr u32 kPeek = 2;
  constexpr u32 kDontWait = 4;
  const u32 flags = memory.Read_U32(request.in_vectors[0].address + 4);
  const bool force_non_blocking = (flags & kDontWait) != 0;
  if (flags & kPeek)
  {
    int readable = 0;
    if (!Common::HostSocketReadableBytes(m_host_socket, &readable))
      return {m_manager.TranslateHostResult(-1, "SO_RECVFROM", true), force_non_blocking};
    return {readable, force_non_blocking};
  }

  const IOCtlVRequest::IOVector& data = request.io_vectors[0];
  const bool has_address = request.io_vectors.size() > 1 && request.io_vectors[1].size != 0;
  u8* buffer = GuestRange(memory, data.address, data.size);
  u8* guest_address = has_address ? GuestRange(memory, request.io_vectors[1].address,
                                               std::max<u32>(request.io_vectors[1].size, 8))
                                  : nullptr;
  if (!buffer || (has_address && (!guest_address || request.io_vectors[1].size < 8)))
    return {SO_EINVAL, force_non_blocking};

  sockaddr_in source{};
  if (has_address)
    source = ToHostAddress(guest_address);
  socklen_t source_length = sizeof(source);
  const auto received = recvfrom(m_host_socket, reinterpret_cast<char*>(buffer),
                                 static_cast<int>(data.size), static_cast<int>(flags & 1),
                                 has_address ? reinterpret_cast<sockaddr*>(&source) : nullptr,
                                 has_address ? &source_length : nullptr);
  const s32 result = m_manager.TranslateHostResult(static_cast<s32>(received),
                                                   has_address ? "SO_RECVFROM" : "SO_RECV", true);
  if (result > 0)
  {
    CaptureLogger(m_manager)->CaptureRead(buffer, static_cast<size_t>(result), m_host_socket,
                                          has_address ? reinterpret_cast<sockaddr*>(&source)
                                                      : nullptr);
  }
  if (has_address)
    ToGuestAddress(source, source_length, guest_address);
  return {result, force_non_blocking};
}

WiiSocket::Attempt WiiSocket::TrySendTo(u32 request_address)
{
  Memory::MemoryManager& memory = Memory();
  const IOCtlVRequest request(memory, request_address);
  constexpr u32 kParametersSize = 12 + sizeof(GuestSocketAddress);
  if (!request.is_valid || request.in_vectors.size() < 2 ||
      request.in_vectors[1].size < kParametersSize)
  {
    return {SO_EINVAL};
  }
  RefreshConnectState();
  if (m_non_blocking && IsStreamSocket() && m_connect_state == ConnectState::Connecting)
    return {SO_EWOULDBLOCK};

  constexpr u32 kDontWait = 4;
  const u32 parameters = request.in_vectors[1].address;
  const u32 flags = memory.Read_U32(parameters + 4);
  const bool has_destination = memory.Read_U32(parameters + 8) != 0;
  const bool force_non_blocking = (flags & kDontWait) != 0;
  const IOCtlVRequest::IOVector& data = request.in_vectors[0];
  const u8* buffer = GuestRange(memory, data.address, data.size);
  const u8* guest_destination = GuestRange(memory, parameters + 12, sizeof(GuestSocketAddress));
  if (!buffer || !guest_destination)
    return {SO_EINVAL, force_non_blocking};

  const std::optional<std::string> rewritten =
      WC24PatchList::RewriteHostHeader({buffer, data.size});
  const u8* bytes = rewritten ? reinterpret_cast<const u8*>(rewritten->data()) : buffer;
  const size_t length = rewritten ? rewritten->size() : data.size;
  const sockaddr_in destination = ToHostAddress(guest_destination);
  const auto* host_destination =
      has_destination ? reinterpret_cast<const sockaddr*>(&destination) : nullptr;
  const auto sent =
      sendto(m_host_socket, reinterpret_cast<const char*>(bytes), static_cast<int>(length),
             static_cast<int>(flags & 1) | Common::kSendWithoutSignal, host_destination,
             has_destination ? sizeof(destination) : 0);
  const s32 result = m_manager.TranslateHostResult(static_cast<s32>(sent), "SO_SENDTO", true);
  if (result > 0)
  {
    CaptureLogger(m_manager)->CaptureWrite(bytes, static_cast<size_t>(result), m_host_socket,
                                           host_destination);
  }
  return {result, force_non_blocking};
}

WiiSocket::ConnectState WiiSocket::RefreshConnectState()
{
  if (m_connect_state != ConnectState::Connecting)
    return m_connect_state;
  Common::ScopedLastErrors keep_errors;
  // poll rather than select: a descriptor number above the select set's size stays safe.
  pollfd descriptor{m_host_socket, POLLOUT, 0};
  const int ready = Common::PollHostSockets(&descriptor, 1, 0);
  if (ready < 0)
  {
    const int error = Common::LastSocketError();
    ERROR_LOG_FMT(IOS_SSL, "Failed to get socket (fd={}) connection state (err={}): {}",
                  m_guest_number, error, Common::GetWin32ErrorString(error));
    m_connect_state = ConnectState::Error;
    return m_connect_state;
  }
  if (ready == 0)
    return m_connect_state;

  int pending_error = 0;
  socklen_t length = sizeof(pending_error);
  if (getsockopt(m_host_socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending_error),
                 &length) != 0)
  {
    const int error = Common::LastSocketError();
    ERROR_LOG_FMT(IOS_SSL, "Failed to get socket (fd={}) error state (err={}): {}", m_guest_number,
                  error, Common::GetWin32ErrorString(error));
    m_connect_state = ConnectState::Error;
  }
  else if (pending_error != 0)
  {
    ERROR_LOG_FMT(IOS_SSL, "Non-blocking connect (fd={}) failed (err={}): {}", m_guest_number,
                  pending_error, Common::GetWin32ErrorString(pending_error));
    m_connect_state = ConnectState::Error;
  }
  else
  {
    sockaddr_storage peer{};
    socklen_t peer_length = sizeof(peer);
    if (getpeername(m_host_socket, reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0)
    {
      INFO_LOG_FMT(IOS_SSL, "Non-blocking connect (fd={}) succeeded", m_guest_number);
      m_connect_state = ConnectState::Connected;
    }
    else
    {
      const int error = Common::LastSocketError();
      ERROR_LOG_FMT(IOS_SSL, "Non-blocking connect (fd={}) failed to get peername (err={}): {}",
                    m_guest_number, error, Common::GetWin32ErrorString(error));
      m_connect_state = ConnectState::Error;
    }
  }
  return m_connect_state;
}

bool WiiSocket::IsStreamSocket() const
{
  Common::ScopedLastErrors keep_errors;
  return HostSocketType(m_host_socket) == SOCK_STREAM;
}

SocketManager::SocketManager(EmulationKernel& kernel)
    : m_kernel(kernel), m_reference_time(Clock::now())
{
}

SocketManager::~SocketManager()
{
  // The console is going away: nobody is left to read an answer, so the host sockets are closed
  // without answering what is queued on them.
  for (auto& [number, socket] : m_sockets)
  {
    if (socket->m_host_socket != Common::kInvalidHostSocket)
      Common::CloseHostSocket(socket->m_host_socket);
    socket->m_host_socket = Common::kInvalidHostSocket;
    socket->m_pending.clear();
  }
}

s32 SocketManager::NewSocket(Common::HostSocket host_socket, bool is_accept)
{
  const std::string_view label = is_accept ? "SO_ACCEPT" : "NewSocket";
  if (host_socket == Common::kInvalidHostSocket)
    return TranslateHostResult(-1, label, is_accept);

  s32 number = 0;
  while (number < kMaxSockets && m_sockets.contains(number))
    ++number;
  s32 result;
  if (number == kMaxSockets)
  {
    Common::CloseHostSocket(host_socket);
    result = SO_EMFILE;
    ERROR_LOG_FMT(IOS_NET, "{} failed: Too many open sockets, ret={}", label, result);
  }
  else
  {
    auto socket = std::make_unique<WiiSocket>(*this);
    socket->m_host_socket = host_socket;
    socket->m_non_blocking = false;
    Common::SetHostSocketNonBlocking(host_socket);
    socket->m_guest_number = number;
    m_sockets.emplace(number, std::move(socket));
    CaptureLogger(*this)->OnSocketOpened(host_socket);
    if (!is_accept)
    {
      Common::ScopedLastErrors keep_errors;
      if (HostSocketType(host_socket) == SOCK_DGRAM)
      {
        int broadcast = 1;
        if (setsockopt(host_socket, SOL_SOCKET, SO_BROADCAST,
                       reinterpret_cast<const char*>(&broadcast), sizeof(broadcast)) != 0)
          ERROR_LOG_FMT(IOS_NET, "Failed to set SO_BROADCAST on socket");
      }
    }
    result = number;
  }
  m_last_error = result;
  return result;
}

s32 SocketManager::CreateSocket(s32 family, s32 type, s32 protocol)
{
  const std::optional<int> host_family = GuestFamilyToHost(static_cast<u32>(family));
  if (!host_family)
    return SO_EAFNOSUPPORT;
  if (protocol != 0)
    return SO_EPROTONOSUPPORT;
  if (type != SOCK_STREAM && type != SOCK_DGRAM)
    return SO_EPROTOTYPE;
  return NewSocket(socket(*host_family, type, 0), false);
}

s32 SocketManager::RemoveSocket(s32 guest_number)
{
  const auto it = m_sockets.find(guest_number);
  if (it == m_sockets.end())
    return SO_EBADF;
  const s32 result = it->second->CloseFd();
  m_sockets.erase(it);
  return result;
}

Common::HostSocket SocketManager::LookupHostSocket(s32 guest_number) const
{
  const auto it = m_sockets.find(guest_number);
  return it != m_sockets.end() ? it->second->m_host_socket : kNoHostSocket;
}

const WiiSocket* SocketManager::GetSocket(s32 guest_number) const
{
  const auto it = m_sockets.find(guest_number);
  return it != m_sockets.end() ? it->second.get() : nullptr;
}

s32 SocketManager::ShutdownGuestSocket(s32 guest_number, u32 how)
{
  const auto it = m_sockets.find(guest_number);
  return it != m_sockets.end() ? it->second->Shutdown(how) : SO_EBADF;
}

WiiSocket* SocketManager::FindSocket(s32 guest_number, const Request& request, u32 operation)
{
  const auto it = m_sockets.find(guest_number);
  if (it != m_sockets.end())
    return it->second.get();
  ERROR_LOG_FMT(IOS_NET, "DoSock: Error, fd not found ({:08x}, {:08X}, {:08X})", guest_number,
                request.address, operation);
  m_kernel.EnqueueIPCReply(request, SO_EBADF);
  return nullptr;
}

void SocketManager::QueueOperation(s32 guest_number, const Request& request,
                                   NetworkOperation operation)
{
  if (WiiSocket* socket = FindSocket(guest_number, request, static_cast<u32>(operation)))
    socket->QueueOperation(request, operation);
}

void SocketManager::QueueOperation(s32 guest_number, const Request& request, SSLOperation operation)
{
  if (WiiSocket* socket = FindSocket(guest_number, request, static_cast<u32>(operation)))
    socket->QueueOperation(request, operation);
}

s32 SocketManager::TranslateHostResult(s32 ret, std::string_view caller, bool is_rw)
{
  int error = Common::LastSocketError();
  if (error == VELMORA_SOCKET_ERROR(EINVAL) && caller == "SO_CONNECT")
    error = VELMORA_SOCKET_ERROR(EALREADY);
  if (ret >= 0)
  {
    m_last_error = ret;
    return ret;
  }
  const s32 result = HostErrorToSocketResult(error, is_rw);
  if (error == VELMORA_SOCKET_ERROR(EMSGSIZE))
    ERROR_LOG_FMT(IOS_NET, "Find out why this happened, looks like PEEK failure?");
  const Common::Log::LogLevel level =
      result == SO_EWOULDBLOCK ? Common::Log::LogLevel::LINFO : Common::Log::LogLevel::LERROR;
  GENERIC_LOG_FMT(Common::Log::LogType::IOS_NET, level, "{} failed with error {}: {}, ret = {}",
                  caller, error, Common::GetWin32ErrorString(error), ret);
  m_last_error = result;
  return result;
}

s32 SocketManager::MapPollEvents(s32 events, PollDirection direction)
{
  s32 mapped = 0;
  u32 handled = 0;
  for (const auto& [host, guest] : kPollEventPairs)
  {
    handled |= guest;
    if (direction == PollDirection::HostToGuest && (events & host))
      mapped |= static_cast<s32>(guest);
    if (direction == PollDirection::GuestToHost && (static_cast<u32>(events) & guest))
      mapped |= host;
  }
  const u32 unhandled = static_cast<u32>(events) & ~handled;
  if (direction == PollDirection::GuestToHost && unhandled != 0)
    ERROR_LOG_FMT(IOS_NET, "SO_POLL: unhandled Wii event types: {:04x}", unhandled);
  return mapped;
}

std::optional<IPCReply> SocketManager::StartPoll(const IOCtlRequest& request)
{
  Memory::MemoryManager& memory = m_kernel.GetSystem().GetMemory();
  if (!request.is_valid || request.buffer_in == 0 || request.buffer_out == 0 ||
      request.buffer_in_size < 8)
    return IPCReply(SO_EINVAL);
  const u32 count = request.buffer_out_size / kPollEntrySize;
  if (count < 1 || count > static_cast<u32>(kMaxSockets))
  {
    ERROR_LOG_FMT(IOS_NET, "IOCTL_SO_POLL failed: Invalid array size {}, ret={}", count,
                  static_cast<s32>(SO_EINVAL));
    return IPCReply(SO_EINVAL);
  }
  PendingPoll poll;
  poll.request_address = request.address;
  poll.poll_array = request.buffer_out;
  poll.timeout = static_cast<s64>(memory.Read_U64(request.buffer_in));
  for (u32 i = 0; i < count; ++i)
  {
    const u32 entry = request.buffer_out + kPollEntrySize * i;
    PollDescriptor descriptor;
    descriptor.socket =
        static_cast<s64>(LookupHostSocket(static_cast<s32>(memory.Read_U32(entry))));
    descriptor.events = static_cast<s16>(
        MapPollEvents(static_cast<s32>(memory.Read_U32(entry + 4)), PollDirection::GuestToHost) &
        ~kPollReturnedOnly);
    poll.descriptors.push_back(descriptor);
  }
  QueuePoll(std::move(poll));
  return std::nullopt;
}

void SocketManager::QueuePoll(PendingPoll poll)
{
  m_pending_polls.push_back(std::move(poll));
}

void SocketManager::Update()
{
  for (auto it = m_sockets.begin(); it != m_sockets.end();)
  {
    if (it->second->m_host_socket == Common::kInvalidHostSocket)
    {
      it = m_sockets.erase(it);
      continue;
    }
    it->second->Update();
    ++it;
  }
  if (!m_pending_polls.empty())
  {
    const Clock::time_point now = Clock::now();
    const s64 elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - m_reference_time).count();
    m_reference_time = now;
    for (PendingPoll& poll : m_pending_polls)
    {
      if (poll.timeout > 0)
        poll.timeout = std::max<s64>(0, poll.timeout - elapsed);
    }
  }
  UpdatePollCommands();
}

std::optional<s32> SocketManager::PollOnce(PendingPoll& poll)
{
  Memory::MemoryManager& memory = m_kernel.GetSystem().GetMemory();
  if (poll.descriptors.front().revents & kPollRestoredMarker)
    return static_cast<s32>(poll.descriptors.size());

  std::vector<pollfd> ready;
  std::vector<size_t> entries;
  for (size_t i = 0; i < poll.descriptors.size(); ++i)
  {
    PollDescriptor& descriptor = poll.descriptors[i];
    const u32 guest_number = memory.Read_U32(poll.poll_array + kPollEntrySize * u32(i));
    descriptor.socket = static_cast<s64>(LookupHostSocket(static_cast<s32>(guest_number)));
    descriptor.revents = 0;
    if (descriptor.socket < 0)
      continue;
    ready.push_back({static_cast<Common::HostSocket>(descriptor.socket), descriptor.events, 0});
    entries.push_back(i);
  }
  s32 result = 0;
  if (!ready.empty())
  {
    result = TranslateHostResult(Common::PollHostSockets(ready.data(), ready.size(), 0),
                                 "UpdatePollCommands", false);
    for (size_t i = 0; i < ready.size(); ++i)
      poll.descriptors[entries[i]].revents = ready[i].revents;
  }
  if (result == 0 && poll.timeout != 0)
    return std::nullopt;
  return result;
}

void SocketManager::UpdatePollCommands()
{
  Memory::MemoryManager& memory = m_kernel.GetSystem().GetMemory();
  for (auto it = m_pending_polls.begin(); it != m_pending_polls.end();)
  {
    // The array was inside guest memory when the poll came in; a restored state may hand one
    // that is not.
    const u32 array_size = kPollEntrySize * static_cast<u32>(it->descriptors.size());
    if (!IsInGuestMemory(memory, it->poll_array, array_size))
    {
      m_kernel.EnqueueIPCReply(Request(memory, it->request_address), SO_EINVAL);
      it = m_pending_polls.erase(it);
      continue;
    }
    const std::optional<s32> result = PollOnce(*it);
    if (!result)
    {
      ++it;
      continue;
    }
    for (size_t i = 0; i < it->descriptors.size(); ++i)
    {
      memory.Write_U32(
          static_cast<u32>(MapPollEvents(it->descriptors[i].revents, PollDirection::HostToGuest)),
          it->poll_array + kPollEntrySize * static_cast<u32>(i) + 8);
    }
    m_kernel.EnqueueIPCReply(Request(memory, it->request_address), *result);
    it = m_pending_polls.erase(it);
  }
}

void SocketManager::DoState(PointerWrap& p)
{
  u64 count = m_pending_polls.size();
  p.Do(count);
  if (p.IsReadMode() && count > static_cast<u64>(kMaxSockets))
  {
    ERROR_LOG_FMT(IOS_NET, "The savestate has {} pending polls, more than a console can have",
                  count);
    p.SetMeasureMode();
    return;
  }
  if (!p.IsReadMode())
  {
    for (PendingPoll& poll : m_pending_polls)
    {
      p.Do(poll.request_address);
      p.Do(poll.poll_array);
      u32 descriptors = static_cast<u32>(poll.descriptors.size());
      p.Do(descriptors);
      p.DoArray(poll.descriptors.data(), descriptors);
    }
    return;
  }

  std::list<PendingPoll> restored(static_cast<size_t>(count));
  for (PendingPoll& poll : restored)
  {
    p.Do(poll.request_address);
    p.Do(poll.poll_array);
    u32 descriptors = 0;
    p.Do(descriptors);
    if (!p.IsReadMode() || descriptors == 0 || descriptors > static_cast<u32>(kMaxSockets))
    {
      ERROR_LOG_FMT(IOS_NET, "The savestate has a poll of {} descriptors", descriptors);
      p.SetMeasureMode();
      return;
    }
    poll.descriptors.resize(descriptors);
    p.DoArray(poll.descriptors.data(), descriptors);
  }
  if (!p.IsReadMode())
    return;
  for (PendingPoll& poll : restored)
  {
    for (PollDescriptor& descriptor : poll.descriptors)
      descriptor.revents = kPollRestoredMarker;
  }
  m_pending_polls = std::move(restored);
}

void SocketManager::UpdateWantDeterminism(bool want)
{
  if (want)
    Clean();
}

void SocketManager::Clean()
{
  m_sockets.clear();
}
} // namespace IOS::HLE
