#include "Core/IOS/Network/IP/Top.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "Common/Logging/Log.h"
#include "Common/Network/SocketHeaders.h"
#include "Common/Text/StringUtil.h"
#include "Core/Core.h"
#include "Core/HW/Memmap.h"
#include "Core/IOS/IOS.h"
#include "Core/IOS/Network/HostSocketTables.h"
#include "Core/IOS/Network/IP/HostNetwork.h"
#include "Core/IOS/Network/IP/HostRecords.h"
#include "Core/IOS/Network/MACUtils.h"
#include "Core/IOS/Network/Socket.h"
#include "Core/IOS/Network/WC24PatchList.h"
#include "Core/System.h"

namespace IOS::HLE
{
namespace
{
enum : u32
{
  IOCTL_SO_ACCEPT = 1,
  IOCTL_SO_BIND = 2,
  IOCTL_SO_CLOSE = 3,
  IOCTL_SO_CONNECT = 4,
  IOCTL_SO_FCNTL = 5,
  IOCTL_SO_GETPEERNAME = 6,
  IOCTL_SO_GETSOCKNAME = 7,
  IOCTL_SO_GETSOCKOPT = 8,
  IOCTL_SO_SETSOCKOPT = 9,
  IOCTL_SO_LISTEN = 10,
  IOCTL_SO_POLL = 11,
  IOCTLV_SO_RECVFROM = 12,
  IOCTLV_SO_SENDTO = 13,
  IOCTL_SO_SHUTDOWN = 14,
  IOCTL_SO_SOCKET = 15,
  IOCTL_SO_GETHOSTID = 16,
  IOCTL_SO_GETHOSTBYNAME = 17,
  IOCTL_SO_INETATON = 21,
  IOCTL_SO_INETPTON = 22,
  IOCTL_SO_INETNTOP = 23,
  IOCTLV_SO_GETADDRINFO = 24,
  IOCTLV_SO_GETINTERFACEOPT = 28,
  IOCTL_SO_STARTUP = 31,
  IOCTL_SO_ICMPSOCKET = 48,
  IOCTLV_SO_ICMPPING = 49,
  IOCTL_SO_ICMPCANCEL = 50,
  IOCTL_SO_ICMPCLOSE = 51,
};

constexpr u32 kInterfaceOptSelector = 0xfffe;
constexpr s32 kInterfaceOptBadSelector = -51;
constexpr s32 kAddressInfoFailed = -305;
constexpr u32 kGuestTCPLevel = 6;
constexpr u32 kGuestPendingErrorOption = 0x1007;
constexpr u32 kMaxSocketOptionLength = 20;
constexpr u32 kSocketOptionValueOffset = 16;
constexpr u32 kInterfaceRouteSize = 24;

// The fixed answers of the interface options that only report a number.
struct FixedInterfaceOption
{
  u32 option;
  u32 value;
};
constexpr std::array kFixedInterfaceOptions = {
    FixedInterfaceOption{0x1003, 0},   FixedInterfaceOption{0x1005, 1},
    FixedInterfaceOption{0x4002, 1},   FixedInterfaceOption{0x3001, 16},
    FixedInterfaceOption{0x4005, 32},  FixedInterfaceOption{0x6003, 128},
    FixedInterfaceOption{0x600A, 128}, FixedInterfaceOption{0x600C, 128},
    FixedInterfaceOption{0xB002, 2},
};

// The NUL-terminated text of a guest buffer; nothing when it has no NUL.
std::optional<std::string> ReadGuestString(const Memory::MemoryManager& memory, u32 address,
                                           u32 size)
{
  std::string text(size, '\0');
  memory.CopyFromEmu(text.data(), address, size);
  const size_t end = text.find('\0');
  if (end == std::string::npos)
    return std::nullopt;
  text.resize(end);
  return text;
}

// The text of at most size bytes, cut at the first NUL.
std::string ReadGuestText(const Memory::MemoryManager& memory, u32 address, u32 size)
{
  std::string text(size, '\0');
  memory.CopyFromEmu(text.data(), address, size);
  text.resize(std::min(text.find('\0'), text.size()));
  return text;
}

// Network-order bytes written as they stand.
void WriteNetworkOrder(Memory::MemoryManager& memory, u32 value, u32 address)
{
  memory.Write_U32(ntohl(value), address);
}

// Dotted-decimal IPv4 text, four bytes, nothing else.
std::optional<std::array<u8, 4>> ParseDottedQuad(std::string_view text)
{
  std::array<u8, 4> bytes{};
  u32 started = 0;
  u32 value = 0;
  bool after_digit = false;
  for (const char c : text)
  {
    if (c >= '0' && c <= '9')
    {
      if (!after_digit && ++started > 4)
        return std::nullopt;
      value = value * 10 + static_cast<u32>(c - '0');
      if (value > 255)
        return std::nullopt;
      bytes[started - 1] = static_cast<u8>(value);
      after_digit = true;
    }
    else if (c == '.' && after_digit && started < 4)
    {
      value = 0;
      after_digit = false;
    }
    else
    {
      return std::nullopt;
    }
  }
  if (started < 4 || !after_digit)
    return std::nullopt;
  return bytes;
}

bool HasVector(const std::vector<IOCtlVRequest::IOVector>& vectors, size_t index, u32 min_size)
{
  return vectors.size() > index && vectors[index].address != 0 && vectors[index].size >= min_size;
}

std::span<u8> GuestBytes(Memory::MemoryManager& memory, u32 address, u32 size)
{
  // The request's addresses were checked against guest memory when it was read.
  u8* pointer = memory.GetPointerForRange(address, size);
  return pointer != nullptr ? std::span<u8>(pointer, size) : std::span<u8>();
}

u32 LogAndMapLevel(u32 level)
{
  if (level != 0xFFFF)
    INFO_LOG_FMT(IOS_NET, "SO_SETSOCKOPT: unknown level {}", level);
  return static_cast<u32>(GuestSocketLevelToHost(level));
}

u32 LogAndMapOption(u32 option)
{
  if (!IsKnownGuestSocketOption(option))
    INFO_LOG_FMT(IOS_NET, "SO_SETSOCKOPT: unknown optname {}", option);
  return static_cast<u32>(GuestSocketOptionToHost(option));
}
} // namespace

const NetIPTopDevice::IOCtlEntry NetIPTopDevice::kIOCtlTable[] = {
    {IOCTL_SO_ACCEPT, &NetIPTopDevice::HandleQueuedRequest},
    {IOCTL_SO_BIND, &NetIPTopDevice::HandleQueuedRequest},
    {IOCTL_SO_CLOSE, &NetIPTopDevice::HandleCloseRequest},
    {IOCTL_SO_CONNECT, &NetIPTopDevice::HandleQueuedRequest},
    {IOCTL_SO_FCNTL, &NetIPTopDevice::HandleQueuedRequest},
    {IOCTL_SO_GETPEERNAME, &NetIPTopDevice::HandleSocketNameRequest},
    {IOCTL_SO_GETSOCKNAME, &NetIPTopDevice::HandleSocketNameRequest},
    {IOCTL_SO_GETSOCKOPT, &NetIPTopDevice::HandleGetSockOptRequest},
    {IOCTL_SO_SETSOCKOPT, &NetIPTopDevice::HandleSetSockOptRequest},
    {IOCTL_SO_LISTEN, &NetIPTopDevice::HandleListenRequest},
    {IOCTL_SO_POLL, &NetIPTopDevice::HandlePollRequest},
    {IOCTL_SO_SHUTDOWN, &NetIPTopDevice::HandleShutdownRequest},
    {IOCTL_SO_SOCKET, &NetIPTopDevice::HandleSocketRequest},
    {IOCTL_SO_GETHOSTID, &NetIPTopDevice::HandleGetHostIDRequest},
    {IOCTL_SO_GETHOSTBYNAME, &NetIPTopDevice::HandleGetHostByNameRequest},
    {IOCTL_SO_INETATON, &NetIPTopDevice::HandleInetAToNRequest},
    {IOCTL_SO_INETPTON, &NetIPTopDevice::HandleInetPToNRequest},
    {IOCTL_SO_INETNTOP, &NetIPTopDevice::HandleInetNToPRequest},
    {IOCTL_SO_STARTUP, &NetIPTopDevice::HandleStartupRequest},
    {IOCTL_SO_ICMPSOCKET, &NetIPTopDevice::HandleICMPSocketRequest},
    {IOCTL_SO_ICMPCANCEL, &NetIPTopDevice::HandleICMPCancelRequest},
    {IOCTL_SO_ICMPCLOSE, &NetIPTopDevice::HandleCloseRequest},
};

const NetIPTopDevice::IOCtlVEntry NetIPTopDevice::kIOCtlVTable[] = {
    {IOCTLV_SO_RECVFROM, &NetIPTopDevice::HandleQueuedVectorRequest},
    {IOCTLV_SO_SENDTO, &NetIPTopDevice::HandleQueuedVectorRequest},
    {IOCTLV_SO_GETADDRINFO, &NetIPTopDevice::HandleGetAddressInfoRequest},
    {IOCTLV_SO_GETINTERFACEOPT, &NetIPTopDevice::HandleGetInterfaceOptRequest},
    {IOCTLV_SO_ICMPPING, &NetIPTopDevice::HandleICMPPingRequest},
};

NetIPTopDevice::NetIPTopDevice(EmulationKernel& ios, const std::string& device_name)
    : Device(ios, device_name), m_host(std::make_shared<HostNetwork>()), m_worker(ios)
{
}

NetIPTopDevice::~NetIPTopDevice() = default;

void NetIPTopDevice::SetHostNetwork(std::shared_ptr<const HostNetwork> host)
{
  m_host = std::move(host);
}

void NetIPTopDevice::WaitForWorker()
{
  m_worker.WaitForIdle();
}

SocketManager& NetIPTopDevice::Sockets() const
{
  return *m_ios.GetSocketManager();
}

HostInterfaceInfo NetIPTopDevice::QueryHostInterface() const
{
  return ChooseHostInterface(m_host->ReadTables());
}

void NetIPTopDevice::Update()
{
  m_worker.AnswerFinished();
  Sockets().Update();
}

std::optional<IPCReply> NetIPTopDevice::IOCtl(const IOCtlRequest& request)
{
  // A replay must not depend on the host's network.
  if (Core::WantsDeterminism())
    return IPCReply(SO_EFAILURE);

  for (const IOCtlEntry& entry : kIOCtlTable)
  {
    if (entry.number == request.request)
      return (this->*entry.handler)(request);
  }
  request.DumpUnknown(m_ios.GetSystem().GetMemory(), GetDeviceName(), Common::Log::LogType::IOS_NET,
                      Common::Log::LogLevel::LERROR);
  return IPCReply(SO_SUCCESS);
}

std::optional<IPCReply> NetIPTopDevice::IOCtlV(const IOCtlVRequest& request)
{
  for (const IOCtlVEntry& entry : kIOCtlVTable)
  {
    if (entry.number == request.request)
      return (this->*entry.handler)(request);
  }
  request.DumpUnknown(m_ios.GetSystem().GetMemory(), GetDeviceName(), Common::Log::LogType::IOS_NET,
                      Common::Log::LogLevel::LERROR);
  return IPCReply(SO_SUCCESS);
}

std::optional<IPCReply> NetIPTopDevice::HandleQueuedRequest(const IOCtlRequest& request)
{
  if (request.buffer_in == 0 || request.buffer_in_size < 4)
    return IPCReply(SO_EINVAL);
  const s32 number = static_cast<s32>(m_ios.GetSystem().GetMemory().Read_U32(request.buffer_in));
  Sockets().QueueOperation(number, request, static_cast<NetworkOperation>(request.request));
  return std::nullopt;
}

std::optional<IPCReply> NetIPTopDevice::HandleCloseRequest(const IOCtlRequest& request)
{
  if (request.buffer_in == 0 || request.buffer_in_size < 4)
    return IPCReply(SO_EINVAL);
  const s32 number = static_cast<s32>(m_ios.GetSystem().GetMemory().Read_U32(request.buffer_in));
  return IPCReply(Sockets().RemoveSocket(number));
}

std::optional<IPCReply> NetIPTopDevice::HandleSocketNameRequest(const IOCtlRequest& request)
{
  if (request.buffer_in == 0 || request.buffer_in_size < 4)
    return IPCReply(SO_EINVAL);
  Memory::MemoryManager& memory = m_ios.GetSystem().GetMemory();
  const bool peer = request.request == IOCTL_SO_GETPEERNAME;
  const Common::HostSocket host_socket =
      Sockets().LookupHostSocket(static_cast<s32>(memory.Read_U32(request.buffer_in)));

  sockaddr address{};
  socklen_t length = sizeof(address);
  const int ret = peer ? getpeername(host_socket, &address, &length)
                       : getsockname(host_socket, &address, &length);

  const u32 size = request.buffer_out == 0 ? 0 : request.buffer_out_size;
  if (size < sizeof(address))
  {
    WARN_LOG_FMT(IOS_NET, "IOCTL_SO_{}NAME output buffer is too small. Truncating",
                 peer ? "GETPEER" : "GETSOCK");
  }
  if (size >= 1)
    memory.Write_U8(static_cast<u8>(size), request.buffer_out);
  if (size >= 2)
    memory.Write_U8(peer ? 2 : static_cast<u8>(address.sa_family), request.buffer_out + 1);
  if (size >= 3)
    memory.CopyToEmu(request.buffer_out + 2, address.sa_data, std::min<u32>(size - 2, 14));
  return IPCReply(ret);
}

std::optional<IPCReply> NetIPTopDevice::HandleGetSockOptRequest(const IOCtlRequest& request)
{
  Memory::MemoryManager& memory = m_ios.GetSystem().GetMemory();
  if (request.buffer_out == 0 || request.buffer_out_size < kSocketOptionValueOffset)
    return IPCReply(SO_EINVAL);
  const u32 out = request.buffer_out;
  const Common::HostSocket host_socket =
      Sockets().LookupHostSocket(static_cast<s32>(memory.Read_U32(out)));
  const u32 level = memory.Read_U32(out + 4);
  const u32 option = memory.Read_U32(out + 8);

  std::array<u8, kMaxSocketOptionLength> value{};
  socklen_t length = 4;
  const int ret = getsockopt(host_socket, static_cast<int>(LogAndMapLevel(level)),
                             static_cast<int>(LogAndMapOption(option)),
                             reinterpret_cast<char*>(value.data()), &length);
  const s32 result = Sockets().TranslateHostResult(ret, "SO_GETSOCKOPT", false);

  u32 written_length = std::min<u32>(length, kMaxSocketOptionLength);
  if (option == kGuestPendingErrorOption)
    written_length = 4;
  // The value goes only where the guest's buffer holds it.
  if (request.buffer_out_size < kSocketOptionValueOffset + written_length)
    return IPCReply(SO_EINVAL);
  memory.Write_U32(written_length, out + 12);
  if (option == kGuestPendingErrorOption)
    memory.Write_U32(static_cast<u32>(Sockets().LastResult()), out + kSocketOptionValueOffset);
  else
    memory.CopyToEmu(out + kSocketOptionValueOffset, value.data(), written_length);
  return IPCReply(result);
}

std::optional<IPCReply> NetIPTopDevice::HandleSetSockOptRequest(const IOCtlRequest& request)
{
  Memory::MemoryManager& memory = m_ios.GetSystem().GetMemory();
  if (request.buffer_in == 0 || request.buffer_in_size < kSocketOptionValueOffset)
    return IPCReply(SO_EINVAL);
  const u32 in = request.buffer_in;
  const u32 number = memory.Read_U32(in);
  const u32 level = memory.Read_U32(in + 4);
  const u32 option = memory.Read_U32(in + 8);
  const u32 length = memory.Read_U32(in + 12);
  std::array<u8, kMaxSocketOptionLength> value{};
  const u32 value_length =
      std::min({length, kMaxSocketOptionLength, request.buffer_in_size - kSocketOptionValueOffset});
  memory.CopyFromEmu(value.data(), in + kSocketOptionValueOffset, value_length);
  INFO_LOG_FMT(IOS_NET,
               "IOCTL_SO_SETSOCKOPT({:08x}, {:08x}, {:08x}, {:08x}) BufferIn: ({:08x}, {}), "
               "BufferOut: ({:08x}, {}) {}",
               number, level, option, length, request.buffer_in, request.buffer_in_size,
               request.buffer_out, request.buffer_out_size,
               Common::HexDump(value.data(), kMaxSocketOptionLength));

  // Options the host has no counterpart for; the guest expects them to succeed.
  if (level == kGuestTCPLevel && (option == 0x2001 || option == 0x2005))
    return IPCReply(SO_SUCCESS);

  const Common::HostSocket host_socket = Sockets().LookupHostSocket(static_cast<s32>(number));
  const int ret =
      setsockopt(host_socket, static_cast<int>(LogAndMapLevel(level)),
                 static_cast<int>(LogAndMapOption(option)),
                 reinterpret_cast<const char*>(value.data()), static_cast<socklen_t>(value_length));
  return IPCReply(Sockets().TranslateHostResult(ret, "SO_SETSOCKOPT", false));
}

std::optional<IPCReply> NetIPTopDevice::HandleListenRequest(const IOCtlRequest& request)
{
  if (request.buffer_in == 0 || request.buffer_in_size < 8)
    return IPCReply(SO_EINVAL);
  Memory::MemoryManager& memory = m_ios.GetSystem().GetMemory();
  const u32 number = memory.Read_U32(request.buffer_in);
  const u32 backlog = memory.Read_U32(request.buffer_in + 4);
  const int ret =
      listen(Sockets().LookupHostSocket(static_cast<s32>(number)), static_cast<int>(backlog));
  const s32 result = Sockets().TranslateHostResult(ret, "SO_LISTEN", false);
  request.Log(GetDeviceName(), Common::Log::LogType::IOS_NET);
  return IPCReply(result);
}

std::optional<IPCReply> NetIPTopDevice::HandlePollRequest(const IOCtlRequest& request)
{
  return Sockets().StartPoll(request);
}

std::optional<IPCReply> NetIPTopDevice::HandleShutdownRequest(const IOCtlRequest& request)
{
  if (request.buffer_in == 0 || request.buffer_in_size < 8)
  {
    ERROR_LOG_FMT(IOS_NET, "IOCTL_SO_SHUTDOWN = EINVAL, BufferIn: ({:08x}, {})", request.buffer_in,
                  request.buffer_in_size);
    return IPCReply(SO_EINVAL);
  }
  Memory::MemoryManager& memory = m_ios.GetSystem().GetMemory();
  const u32 number = memory.Read_U32(request.buffer_in);
  const u32 how = memory.Read_U32(request.buffer_in + 4);
  const s32 result = Sockets().ShutdownGuestSocket(static_cast<s32>(number), how);
  INFO_LOG_FMT(IOS_NET, "IOCTL_SO_SHUTDOWN(fd={}, how={}) = {}", number, how, result);
  return IPCReply(result);
}

std::optional<IPCReply> NetIPTopDevice::HandleSocketRequest(const IOCtlRequest& request)
{
  if (request.buffer_in == 0 || request.buffer_in_size < 12)
    return IPCReply(SO_EINVAL);
  Memory::MemoryManager& memory = m_ios.GetSystem().GetMemory();
  const auto word = [&](u32 offset)
  { return static_cast<s32>(memory.Read_U32(request.buffer_in + offset)); };
  return IPCReply(Sockets().CreateSocket(word(0), word(4), word(8)));
}

std::optional<IPCReply> NetIPTopDevice::HandleGetHostIDRequest(const IOCtlRequest&)
{
  const u32 address = ntohl(QueryHostInterface().address);
  INFO_LOG_FMT(IOS_NET, "IOCTL_SO_GETHOSTID = {}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF,
               (address >> 8) & 0xFF, address & 0xFF);
  return IPCReply(static_cast<s32>(address));
}

s32 NetIPTopDevice::GetHostByName(const IOCtlRequest& request, const HostNetwork& host) const
{
  Memory::MemoryManager& memory = m_ios.GetSystem().GetMemory();
  if (request.buffer_out == 0 || request.buffer_out_size != kHostRecordSize)
  {
    ERROR_LOG_FMT(IOS_NET, "Bad buffer size for IOCTL_SO_GETHOSTBYNAME");
    return SO_EFAILURE;
  }
  const std::optional<std::string> name =
      ReadGuestString(memory, request.buffer_in, request.buffer_in_size);
  if (!name)
    return SO_EFAILURE;
  INFO_LOG_FMT(
      IOS_NET,
      "IOCTL_SO_GETHOSTBYNAME Address: {}, BufferIn: ({:08x}, {}), BufferOut: ({:08x}, {})", *name,
      request.buffer_in, request.buffer_in_size, request.buffer_out, request.buffer_out_size);
  const std::optional<HostLookup> lookup = host.LookupHost(*name);
  if (!lookup)
    return SO_EFAILURE;
  const std::span<u8> out = GuestBytes(memory, request.buffer_out, request.buffer_out_size);
  switch (WriteHostRecord(out, request.buffer_out, *lookup))
  {
  case HostRecordResult::Written:
    return SO_SUCCESS;
  case HostRecordResult::NameTooLong:
    ERROR_LOG_FMT(IOS_NET, "Hostname too long in IOCTL_SO_GETHOSTBYNAME");
    return SO_EFAILURE;
  case HostRecordResult::WrongBufferSize:
    break;
  }
  return SO_EFAILURE;
}

std::optional<IPCReply> NetIPTopDevice::HandleGetHostByNameRequest(const IOCtlRequest& request)
{
  m_worker.Queue(request, [this, request, host = m_host] { return GetHostByName(request, *host); });
  return std::nullopt;
}

s32 NetIPTopDevice::InetAToN(const IOCtlRequest& request, const HostNetwork& host) const
{
  Memory::MemoryManager& memory = m_ios.GetSystem().GetMemory();
  if (request.buffer_out == 0 || request.buffer_out_size < 4)
    return 0;
  const std::optional<std::string> name =
      ReadGuestString(memory, request.buffer_in, request.buffer_in_size);
  if (!name)
    return 0;
  const std::optional<HostLookup> lookup = host.LookupHost(*name);
  if (!lookup || lookup->addresses.empty())
  {
    INFO_LOG_FMT(IOS_NET,
                 "IOCTL_SO_INETATON = -1 {}, BufferIn: ({:08x}, {}), BufferOut: ({:08x}, {}), "
                 "IP Found: None",
                 *name, request.buffer_in, request.buffer_in_size, request.buffer_out,
                 request.buffer_out_size);
    return 0;
  }
  WriteNetworkOrder(memory, lookup->addresses[0], request.buffer_out);
  INFO_LOG_FMT(IOS_NET,
               "IOCTL_SO_INETATON = 0 {}, BufferIn: ({:08x}, {}), BufferOut: ({:08x}, {}), "
               "IP Found: {:08X}",
               *name, request.buffer_in, request.buffer_in_size, request.buffer_out,
               request.buffer_out_size, ntohl(lookup->addresses[0]));
  return 1;
}

std::optional<IPCReply> NetIPTopDevice::HandleInetAToNRequest(const IOCtlRequest& request)
{
  m_worker.Queue(request, [this, request, host = m_host] { return InetAToN(request, *host); });
  return std::nullopt;
}

std::optional<IPCReply> NetIPTopDevice::HandleInetPToNRequest(const IOCtlRequest& request)
{
  Memory::MemoryManager& memory = m_ios.GetSystem().GetMemory();
  const std::optional<std::string> text =
      ReadGuestString(memory, request.buffer_in, request.buffer_in_size);
  if (!text || request.buffer_out == 0 || request.buffer_out_size < 8)
    return IPCReply(0);
  INFO_LOG_FMT(IOS_NET, "IOCTL_SO_INETPTON (Translating: {})", *text);
  const std::optional<std::array<u8, 4>> bytes = ParseDottedQuad(*text);
  if (!bytes)
    return IPCReply(0);
  memory.CopyToEmu(request.buffer_out + 4, bytes->data(), bytes->size());
  return IPCReply(1);
}

std::optional<IPCReply> NetIPTopDevice::HandleInetNToPRequest(const IOCtlRequest& request)
{
  Memory::MemoryManager& memory = m_ios.GetSystem().GetMemory();
  if (request.buffer_in == 0 || request.buffer_in_size < 12)
    return IPCReply(SO_EINVAL);
  std::array<u8, 4> bytes{};
  memory.CopyFromEmu(bytes.data(), request.buffer_in + 8, bytes.size());
  const std::string text = fmt::format("{}.{}.{}.{}", bytes[0], bytes[1], bytes[2], bytes[3]);
  INFO_LOG_FMT(IOS_NET, "IOCTL_SO_INETNTOP {}", text);
  const u32 size = request.buffer_out == 0 ? 0 : request.buffer_out_size;
  memory.CopyToEmu(request.buffer_out, text.data(),
                   std::min<u32>(size, static_cast<u32>(text.size())));
  return IPCReply(SO_SUCCESS);
}

std::optional<IPCReply> NetIPTopDevice::HandleStartupRequest(const IOCtlRequest&)
{
  return IPCReply(SO_SUCCESS);
}

std::optional<IPCReply> NetIPTopDevice::HandleICMPSocketRequest(const IOCtlRequest& request)
{
  if (request.buffer_in == 0 || request.buffer_in_size < 4)
    return IPCReply(SO_EINVAL);
  const s32 family = static_cast<s32>(m_ios.GetSystem().GetMemory().Read_U32(request.buffer_in));
  // A raw ICMP socket, which the socket manager refuses.
  return IPCReply(Sockets().CreateSocket(family, 3, 1));
}

std::optional<IPCReply> NetIPTopDevice::HandleICMPCancelRequest(const IOCtlRequest&)
{
  ERROR_LOG_FMT(IOS_NET, "IOCTL_SO_ICMPCANCEL");
  return IPCReply(SO_SUCCESS);
}

std::optional<IPCReply> NetIPTopDevice::HandleQueuedVectorRequest(const IOCtlVRequest& request)
{
  // The receive's guest number is in in[0], the send's in in[1].
  const size_t index = request.request == IOCTLV_SO_RECVFROM ? 0 : 1;
  if (!HasVector(request.in_vectors, index, 4))
    return IPCReply(SO_EINVAL);
  const s32 number =
      static_cast<s32>(m_ios.GetSystem().GetMemory().Read_U32(request.in_vectors[index].address));
  Sockets().QueueOperation(number, request, static_cast<NetworkOperation>(request.request));
  return std::nullopt;
}

s32 NetIPTopDevice::GetAddressInfo(const IOCtlVRequest& request, const HostNetwork& host) const
{
  Memory::MemoryManager& memory = m_ios.GetSystem().GetMemory();
  const auto& in = request.in_vectors;
  const auto text_of = [&](size_t index) -> std::optional<std::string>
  {
    if (!HasVector(in, index, 1))
      return std::nullopt;
    return ReadGuestText(memory, in[index].address, in[index].size);
  };

  std::optional<HostAddressHints> hints;
  if (in.size() >= 3 && in[2].size != 0)
  {
    if (!HasVector(in, 2, 16))
      return SO_EINVAL;
    const auto word = [&](u32 offset)
    { return static_cast<s32>(memory.Read_U32(in[2].address + offset)); };
    hints = HostAddressHints{word(0), word(4), word(8), word(12)};
  }
  std::optional<std::string> node = text_of(0);
  if (node)
  {
    if (std::optional<std::string> replacement = WC24PatchList::FindReplacementHost(*node, false))
      node = std::move(replacement);
  }
  const std::optional<std::string> service = text_of(1);

  request.Dump(memory, GetDeviceName(), Common::Log::LogType::IOS_NET);
  const std::optional<std::vector<HostAddressInfo>> entries =
      host.GetAddressInfo(node, service, hints);
  if (!entries)
    return kAddressInfoFailed;
  if (entries->empty())
    return SO_SUCCESS;
  if (request.io_vectors.empty())
    return SO_EINVAL;
  const IOCtlVRequest::IOVector& list = request.io_vectors[0];
  WriteAddressInfoList(GuestBytes(memory, list.address, list.size), list.address, *entries);
  return SO_SUCCESS;
}

std::optional<IPCReply> NetIPTopDevice::HandleGetAddressInfoRequest(const IOCtlVRequest& request)
{
  m_worker.Queue(request,
                 [this, request, host = m_host] { return GetAddressInfo(request, *host); });
  return std::nullopt;
}

std::optional<IPCReply> NetIPTopDevice::HandleGetInterfaceOptRequest(const IOCtlVRequest& request)
{
  Memory::MemoryManager& memory = m_ios.GetSystem().GetMemory();
  if (!HasVector(request.in_vectors, 0, 8) || !HasVector(request.io_vectors, 0, 4) ||
      !HasVector(request.io_vectors, 1, 4))
    return IPCReply(SO_EINVAL);
  const u32 selector = memory.Read_U32(request.in_vectors[0].address);
  const u32 option = memory.Read_U32(request.in_vectors[0].address + 4);
  if (selector != kInterfaceOptSelector)
  {
    WARN_LOG_FMT(IOS_NET, "GetInterfaceOpt: received invalid request with param0={:08x}", selector);
    return IPCReply(kInterfaceOptBadSelector);
  }
  const auto& io = request.io_vectors;
  const u32 p3 = memory.Read_U32(io[0].address);
  const u32 p4 = memory.Read_U32(io[1].address);
  const u32 p5 = io[0].size >= 8 ? memory.Read_U32(io[0].address + 4) : 0;
  INFO_LOG_FMT(
      IOS_NET,
      "IOCTLV_SO_GETINTERFACEOPT({:08X}, {:08X}, {:X}, {:X}, {:X}) BufferIn: ({:08x}, {}), "
      "BufferIn2: ({:08x}, {}) ",
      selector, option, p3, p4, p5, io[0].address, io[0].size, io[1].address, io[1].size);
  return IPCReply(WriteInterfaceOption(request, option));
}

s32 NetIPTopDevice::WriteInterfaceOption(const IOCtlVRequest& request, u32 option)
{
  Memory::MemoryManager& memory = m_ios.GetSystem().GetMemory();
  const IOCtlVRequest::IOVector& value = request.io_vectors[0];
  const IOCtlVRequest::IOVector& length = request.io_vectors[1];

  const auto fixed =
      std::find_if(kFixedInterfaceOptions.begin(), kFixedInterfaceOptions.end(),
                   [&](const FixedInterfaceOption& row) { return row.option == option; });
  if (fixed != kFixedInterfaceOptions.end())
  {
    memory.Write_U32(fixed->value, value.address);
    return SO_SUCCESS;
  }

  switch (option)
  {
  case 0x1004:
  {
    if (value.size < 6)
      return SO_EINVAL;
    const Common::MACAddress mac = IOS::Net::GetMACAddress();
    memory.CopyToEmu(value.address, mac.data(), mac.size());
    return SO_SUCCESS;
  }
  case 0x4003:
  {
    if (value.size < 12)
      return SO_EINVAL;
    const HostInterfaceInfo info = QueryHostInterface();
    memory.Write_U32(12, length.address);
    WriteNetworkOrder(memory, info.address, value.address);
    WriteNetworkOrder(memory, info.netmask, value.address + 4);
    WriteNetworkOrder(memory, info.broadcast, value.address + 8);
    return SO_SUCCESS;
  }
  case 0x4006:
  {
    const u32 limit = memory.Read_U32(length.address);
    u32 offset = value.size >= 8 ? memory.Read_U32(value.address + 4) : 0;
    for (const HostRoute& route : QueryHostInterface().routes)
    {
      // A route that would pass the guest's buffer ends the table.
      if (u64{offset} + kInterfaceRouteSize > value.size)
        break;
      const u32 at = value.address + offset;
      WriteNetworkOrder(memory, route.destination, at);
      WriteNetworkOrder(memory, route.netmask, at + 4);
      WriteNetworkOrder(memory, route.gateway, at + 8);
      memory.Write_U32(route.gateway != 0 ? 1 : 0, at + 12);
      memory.Write_U64(0, at + 16);
      offset += kInterfaceRouteSize;
      if (offset >= limit)
        break;
    }
    memory.Write_U32(offset, length.address);
    return SO_SUCCESS;
  }
  case 0xB003:
  {
    if (value.size < 8)
      return SO_EINVAL;
    u32 primary = htonl(0x08080808);
    const u32 secondary = htonl(0x08080404);
    if (!Core::WantsDeterminism())
    {
      // The host's name server serves only when the host can reach the public one.
      const HostNetworkTables tables = m_host->ReadTables();
      const std::optional<u32> server = m_host->ReadNameServer();
      if (tables.routes && BestRouteInterface(*tables.routes, htonl(0x08080808)) && server &&
          *server != 0)
      {
        primary = *server;
        const u32 host_order = ntohl(primary);
        INFO_LOG_FMT(IOS_NET, "DNS: {}.{}.{}.{}", host_order >> 24, (host_order >> 16) & 0xFF,
                     (host_order >> 8) & 0xFF, host_order & 0xFF);
      }
    }
    INFO_LOG_FMT(IOS_NET, "Primary DNS: {:X}", ntohl(primary));
    INFO_LOG_FMT(IOS_NET, "Secondary DNS: {:X}", ntohl(secondary));
    WriteNetworkOrder(memory, primary, value.address);
    WriteNetworkOrder(memory, secondary, value.address + 4);
    return SO_SUCCESS;
  }
  default:
    ERROR_LOG_FMT(IOS_NET, "Unknown param2: {:08X}", option);
    return SO_SUCCESS;
  }
}

std::optional<IPCReply> NetIPTopDevice::HandleICMPPingRequest(const IOCtlVRequest& request)
{
  Memory::MemoryManager& memory = m_ios.GetSystem().GetMemory();
  if (!HasVector(request.in_vectors, 0, 24))
    return IPCReply(SO_SUCCESS);
  const u32 parameters = request.in_vectors[0].address;
  const u32 count = memory.Read_U32(parameters + 4);
  if (count != 1)
    INFO_LOG_FMT(IOS_NET, "IOCTLV_SO_ICMPPING {} IPs", count);
  const u8 length = memory.Read_U8(parameters + 16);
  const u8 family = memory.Read_U8(parameters + 17);
  if (length != 8 || family != 2)
  {
    INFO_LOG_FMT(IOS_NET, "IOCTLV_SO_ICMPPING strange IPInfo:\nlength {:x} addr_family {:x}",
                 length, family);
  }
  INFO_LOG_FMT(IOS_NET, "IOCTLV_SO_ICMPPING {:x}", memory.Read_U32(parameters + 20));
  // Raw ICMP is not carried out: the send fails, so no echo is awaited.
  return IPCReply(SO_SUCCESS);
}
} // namespace IOS::HLE
