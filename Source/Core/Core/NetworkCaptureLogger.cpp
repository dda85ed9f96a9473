/*
 * Dumps network traffic to files, either as raw decrypted bytes or as packets in a PCAP file. The
 * raw logger appends to one file per game and direction. The PCAP logger asks the socket for its
 * endpoints and type, builds Ethernet, IPv4 and TCP or UDP headers around the payload and adds the
 * result to a single capture. Adapter frames skip that step. One mutex guards both the capture
 * file and the per-socket sequence counters.
 */
#include "Core/NetworkCaptureLogger.h"

#include <algorithm>
#include <ctime>
#include <optional>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/FileSystem/NandPaths.h"
#include "Common/Network/Network.h"
#include "Common/Network/NetworkPackets.h"
#include "Common/Network/PCAP.h"
#include "Common/Network/SocketHeaders.h"
#include "Common/Thread/TimeUtil.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigManager.h"

namespace IOS::Net
{
namespace
{
// Larger payloads are captured as several records, each within the file's snapshot length,
// which also keeps the 16-bit IPv4 total length true.
constexpr size_t kMaxRecord = 0xFFFF;

// Reopens the file in append mode on each call, so data from successive calls, and from earlier
// sessions of the same game, accumulates in it.
void AppendTo(const std::string& name, const u8* data, size_t length)
{
  const std::string folder = File::GetUserPath(File::D_DUMPSSL_IDX);
  File::CreateFullPath(folder);
  File::IOFile file(folder + Common::EscapeFileName(SConfig::GetInstance().GetGameID()) + name,
                    "ab");
  file.WriteBytes(data, length);
}

std::optional<sockaddr_storage> LocalAddress(s32 socket)
{
  // `sockaddr_storage` has room for any address family, so the IPv4 check can wait until
  // `AppendIPv4Packet`.
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return std::nullopt;
  return address;
}

std::optional<sockaddr_storage> PeerAddress(s32 socket)
{
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return std::nullopt;
  return address;
}

// Copies bytes instead of reading through a cast pointer, which avoids alignment and aliasing
// trouble. The caller must already have checked that the family is AF_INET.
sockaddr_in AsIPv4(const sockaddr& address)
{
  sockaddr_in ipv4{};
  std::copy_n(reinterpret_cast<const u8*>(&address), sizeof(ipv4), reinterpret_cast<u8*>(&ipv4));
  return ipv4;
}

// A configured address that does not parse gives a default one, so capturing goes on.
Common::MACAddress ConsoleMac()
{
  return Common::StringToMacAddress(Config::Get(Config::MAIN_GENERAL_WIRELESS_MAC))
      .value_or(Common::MACAddress{});
}

// Appends the object's memory as it stands, so `T` must have exactly its wire layout, without
// padding.
template <typename T> void AppendBytes(std::vector<u8>& packet, const T& header)
{
  const u8* bytes = reinterpret_cast<const u8*>(&header);
  packet.insert(packet.end(), bytes, bytes + sizeof(T));
}
} // namespace

NetworkCaptureLogger::~NetworkCaptureLogger() = default;

// The socket is ignored: reads from all of the game's sockets land in the same file.
void RawSSLCaptureLogger::CaptureDecryptedRead(const u8* data, size_t length, s32)
{
  if (Config::Get(Config::MAIN_NETWORK_SSL_DUMP_READ))
    AppendTo("_read.bin", data, length);
}

void RawSSLCaptureLogger::CaptureDecryptedWrite(const u8* data, size_t length, s32)
{
  if (Config::Get(Config::MAIN_NETWORK_SSL_DUMP_WRITE))
    AppendTo("_write.bin", data, length);
}

PCAPCaptureLogger::PCAPCaptureLogger()
{
  const std::string folder = File::GetUserPath(File::D_DUMPSSL_IDX);
  File::CreateFullPath(folder);
  const std::tm now = Common::GetLocalTimeStruct(std::time(nullptr)).value_or(std::tm{});
  // The time is written with letters because Windows does not allow colons in file names.
  m_path = fmt::format("{}{} {:%Y-%m-%d %Hh%Mm%Ss}.pcap", folder,
                       Common::EscapeFileName(SConfig::GetInstance().GetGameID()), now);
  // The Ethernet link type obliges every record to begin with an Ethernet header, even one that
  // comes from a plain socket.
  m_file = std::make_unique<Common::PCAP>(std::make_unique<File::IOFile>(m_path, "wb"),
                                          Common::PCAP::kLinkTypeEthernet);
}

PCAPCaptureLogger::~PCAPCaptureLogger() = default;

// Operating systems reuse socket numbers. Resetting both counters keeps a new connection from
// continuing the sequence of the old one.
void PCAPCaptureLogger::OnSocketOpened(s32 socket)
{
  std::lock_guard lock(m_file_lock);
  m_read_sequence[socket] = 0;
  m_write_sequence[socket] = 0;
}

void PCAPCaptureLogger::CaptureDecryptedRead(const u8* data, size_t length, s32 socket)
{
  // The null address makes `CaptureSocketPacket` look up the connected peer.
  if (Config::Get(Config::MAIN_NETWORK_SSL_DUMP_READ))
    CaptureSocketPacket(Direction::Received, data, length, socket, nullptr);
}

void PCAPCaptureLogger::CaptureDecryptedWrite(const u8* data, size_t length, s32 socket)
{
  if (Config::Get(Config::MAIN_NETWORK_SSL_DUMP_WRITE))
    CaptureSocketPacket(Direction::Sent, data, length, socket, nullptr);
}

void PCAPCaptureLogger::CaptureRead(const u8* data, size_t length, s32 socket, const sockaddr* from)
{
  CaptureSocketPacket(Direction::Received, data, length, socket, from);
}

void PCAPCaptureLogger::CaptureWrite(const u8* data, size_t length, s32 socket, const sockaddr* to)
{
  CaptureSocketPacket(Direction::Sent, data, length, socket, to);
}

// The frame already carries its own headers, so it is stored unchanged.
void PCAPCaptureLogger::CaptureAdapterFrame(const u8* data, size_t length)
{
  if (!Config::Get(Config::MAIN_NETWORK_DUMP_BBA))
    return;
  std::lock_guard lock(m_file_lock);
  m_file->AddPacket(data, length);
}

void PCAPCaptureLogger::CaptureSocketPacket(Direction direction, const u8* data, size_t length,
                                            s32 socket, const sockaddr* given)
{
  // Must come before the socket queries below, as they can overwrite the last error that the
  // surrounding socket code may still want to read.
  Common::ScopedLastErrors keep_errors;
  const std::optional<sockaddr_storage> local = LocalAddress(socket);
  if (!local)
    return;
  // Declared outside the branch because `given` may point into it until the end of the function.
  std::optional<sockaddr_storage> remote;
  if (given == nullptr)
  {
    // Without a given address the socket has to be connected; otherwise there is no remote end to
    // record and the data is skipped.
    remote = PeerAddress(socket);
    if (!remote)
      return;
    given = reinterpret_cast<const sockaddr*>(&*remote);
  }
  const sockaddr& here = reinterpret_cast<const sockaddr&>(*local);
  // Source comes first, then destination, so the two ends swap places with the direction.
  if (direction == Direction::Received)
    AppendIPv4Packet(direction, data, length, socket, *given, here);
  else
    AppendIPv4Packet(direction, data, length, socket, here, *given);
}

void PCAPCaptureLogger::AppendIPv4Packet(Direction direction, const u8* data, size_t length,
                                         s32 socket, const sockaddr& from, const sockaddr& to)
{
  // The synthetic headers can only carry IPv4 addresses.
  if (from.sa_family != AF_INET || to.sa_family != AF_INET)
    return;
  int type = 0;
  socklen_t type_length = sizeof(type);
  // The socket type decides between TCP and UDP headers; other types, such as raw sockets, are not
  // recorded.
  if (getsockopt(socket, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &type_length) != 0 ||
      (type != SOCK_STREAM && type != SOCK_DGRAM))
  {
    return;
  }
  const bool stream = type == SOCK_STREAM;
  const sockaddr_in from_ipv4 = AsIPv4(from);
  const sockaddr_in to_ipv4 = AsIPv4(to);

  Common::EthernetHeader ethernet(Common::EthernetHeader::kIPv4);
  const Common::MACAddress mac = ConsoleMac();
  // Only the console's end receives the configured address, as a socket does not reveal the remote
  // hardware address.
  if (direction == Direction::Sent)
    ethernet.source = mac;
  else
    ethernet.destination = mac;

  const size_t transport_size = stream ? Common::TCPHeader::kSize : Common::UDPHeader::kSize;
  // With the standard 14-byte Ethernet, 20-byte IPv4 and 20-byte TCP headers this is 65481, so a
  // 100000-byte stream payload becomes records of 65481 and 34519 bytes.
  const size_t chunk_limit =
      kMaxRecord - sizeof(ethernet) - Common::IPv4Header::kSize - transport_size;

  // Held over the whole loop, so the chunks of one payload stay together and their sequence
  // numbers match the record order.
  std::lock_guard lock(m_file_lock);
  // TCP numbers each direction separately, hence the two maps.
  std::map<s32, u32>& sequences =
      direction == Direction::Received ? m_read_sequence : m_write_sequence;
  size_t offset = 0;
  // The body runs at least once, so an empty payload still yields a record with headers alone.
  do
  {
    const u16 chunk = static_cast<u16>(std::min(length - offset, chunk_limit));
    const u8* payload = data + offset;
    std::vector<u8> packet;
    packet.reserve(sizeof(ethernet) + Common::IPv4Header::kSize + transport_size + chunk);
    AppendBytes(packet, ethernet);
    if (stream)
    {
      // A reference into the map, so the advance below persists for the next call. A socket
      // without an entry starts at 0.
      u32& sequence = sequences[socket];
      const Common::TCPHeader tcp(from_ipv4, to_ipv4, sequence, payload, chunk);
      // Advanced after the header is built, since a TCP header carries the number of its first
      // payload byte. Unsigned wrap-around matches TCP's own 32-bit sequence arithmetic.
      sequence += chunk;
      AppendBytes(packet, Common::IPv4Header(static_cast<u16>(chunk + tcp.kSize),
                                             Common::TCPHeader::kProtocol, from_ipv4, to_ipv4));
      AppendBytes(packet, tcp);
    }
    else
    {
      const Common::UDPHeader udp(from_ipv4, to_ipv4, chunk);
      AppendBytes(packet, Common::IPv4Header(static_cast<u16>(chunk + udp.kSize),
                                             Common::UDPHeader::kProtocol, from_ipv4, to_ipv4));
      AppendBytes(packet, udp);
    }
    packet.insert(packet.end(), payload, payload + chunk);
    m_file->AddPacket(packet.data(), packet.size());
    offset += chunk;
  } while (offset < length);
}
} // namespace IOS::Net
