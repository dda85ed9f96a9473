/*
 * Exchanges length-prefixed frames with a tapserver over a stream socket, either local or TCP
 * depending on the destination string. Connect opens the socket and starts a read thread, which
 * feeds received bytes to a TAPServerFrameReader that is given the callback for frames. Sending
 * runs on the caller's thread and writes a two-byte length followed by the data. Disconnect stops
 * and joins the thread before it closes the socket they share.
 */
#include "Core/HW/EXI/BBA/TAPServerConnection.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#ifndef _WIN32
#include <sys/un.h>
#endif

#include <SFML/Network/IpAddress.hpp>

#include "Common/Assert.h"
#include "Common/Logging/Log.h"
#include "Common/Network/Network.h"
#include "Common/Network/SocketHeaders.h"
#include "Common/Text/StringUtil.h"
#include "Core/HW/EXI/BBA/TAPServerFrameReader.h"

namespace ExpansionInterface
{
namespace
{
#ifndef _WIN32
// On this host a tapserver on the same machine also serves a local stream socket.
Common::HostSocket OpenLocalSocket(const std::string& path)
{
  sockaddr_un address{};
  // The path is copied with its terminating zero, so a path exactly as long as sun_path is refused
  // too.
  if (path.size() >= sizeof(address.sun_path))
  {
    ERROR_LOG_FMT(SP1, "Destination path is too long: {}\n", path);
    return Common::kInvalidHostSocket;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
  {
    ERROR_LOG_FMT(SP1, "Couldn't create socket; unable to create tapserver connection\n");
    return Common::kInvalidHostSocket;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
  {
    INFO_LOG_FMT(SP1, "Couldn't connect socket ({}), unable to create tapserver connection\n",
                 Common::GetLastNetworkErrorText());
    close(fd);
    return Common::kInvalidHostSocket;
  }
  return fd;
}
#endif
} // namespace

TAPServerConnection::TAPServerConnection(std::string destination, RecvCallback recv_cb,
                                         std::size_t max_frame_size)
    : m_destination(std::move(destination)), m_recv_cb(std::move(recv_cb)),
      m_max_frame_size(max_frame_size)
{
}

TAPServerConnection::~TAPServerConnection()
{
  ASSERT_MSG(SP1, !m_read_thread.joinable(), "tapserver connection destroyed while connected");
  // Destroying a joinable std::thread terminates the program. The thread stays joinable even after
  // its loop has returned by itself, so Disconnect is still needed then.
  if (m_read_thread.joinable())
    Disconnect();
}

// A destination starting with '/' is a local socket path; otherwise it must be host:port. The
// caller owns the returned socket, and each failure yields kInvalidHostSocket with nothing left
// open.
Common::HostSocket TAPServerConnection::OpenDestinationSocket()
{
  if (m_destination.empty())
  {
    ERROR_LOG_FMT(SP1, "Cannot connect: destination is empty\n");
    return Common::kInvalidHostSocket;
  }
  if (m_destination[0] == '/')
  {
#ifdef _WIN32
    ERROR_LOG_FMT(SP1, "UNIX sockets are not supported on Windows\n");
    return Common::kInvalidHostSocket;
#else
    return OpenLocalSocket(m_destination);
#endif
  }

  const std::size_t colon = m_destination.find(':');
  if (colon == std::string::npos)
  {
    ERROR_LOG_FMT(SP1, "Destination IP address does not include port\n");
    return Common::kInvalidHostSocket;
  }
  const sf::IpAddress host(m_destination.substr(0, colon));
  if (host == sf::IpAddress::None)
  {
    ERROR_LOG_FMT(SP1, "Destination IP address is not valid\n");
    return Common::kInvalidHostSocket;
  }
  // For "host:5000" the colon is at index 4 and parsing starts at index 5. Text without a leading
  // number gives 0, which the range check refuses.
  const int port = std::atoi(m_destination.c_str() + colon + 1);
  if (port < 1 || port > 65535)
  {
    ERROR_LOG_FMT(SP1, "Destination port is not valid\n");
    return Common::kInvalidHostSocket;
  }

  const Common::HostSocket fd =
      socket(AF_INET, SOCK_STREAM | Common::kSocketCloseOnExec, IPPROTO_TCP);
  if (fd == Common::kInvalidHostSocket)
  {
    ERROR_LOG_FMT(SP1, "Couldn't create socket; unable to create tapserver connection\n");
    return Common::kInvalidHostSocket;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u16>(port));
  // toInteger gives the address in host byte order, while sockaddr_in holds it in network order.
  address.sin_addr.s_addr = htonl(host.toInteger());
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
  {
    INFO_LOG_FMT(SP1, "Couldn't connect socket ({}), unable to create tapserver connection\n",
                 Common::GetLastNetworkErrorText());
    Common::CloseHostSocket(fd);
    return Common::kInvalidHostSocket;
  }
  return fd;
}

bool TAPServerConnection::Connect()
{
  // An open socket means that the read thread was already started; starting another over it would
  // assign to a joinable std::thread and terminate the program.
  if (m_fd == Common::kInvalidHostSocket)
  {
    m_fd = OpenDestinationSocket();
    if (m_fd == Common::kInvalidHostSocket)
      return false;
    RecvInit();
  }
  return true;
}

// The thread polls and reads m_fd, so the socket is closed only after the join. The shutdown flag
// is cleared again here because Connect does not clear it, and a later thread would otherwise exit
// at once. Calling this when not connected does nothing harmful.
void TAPServerConnection::Disconnect()
{
  m_read_enabled.store(false);
  m_read_shutdown.store(true);
  if (m_read_thread.joinable())
    m_read_thread.join();
  m_read_shutdown.store(false);
  if (m_fd != Common::kInvalidHostSocket)
  {
    Common::CloseHostSocket(m_fd);
    m_fd = Common::kInvalidHostSocket;
  }
}

bool TAPServerConnection::RecvInit()
{
  m_read_thread = std::thread(&TAPServerConnection::ReadThreadHandler, this);
  return true;
}

// Returns the number of bytes written; a result below size means that an error stopped the
// transfer, so callers compare the two.
std::size_t TAPServerConnection::SendAll(const u8* data, std::size_t size)
{
  // A stream may take part of a write; the rest follows until all is gone or an error stops it,
  // so the peer never reads one frame's bytes as part of another.
  std::size_t sent = 0;
  while (sent < size)
  {
    // The length is passed as an int, so one call offers at most 0x7FFFFFFF bytes and the loop
    // sends the rest.
    const auto written = send(m_fd, reinterpret_cast<const char*>(data + sent),
                              static_cast<int>(std::min<std::size_t>(size - sent, 0x7FFFFFFF)),
                              Common::kSendWithoutSignal);
    // An interrupted call took no bytes, so the same range is offered again.
    if (written < 0 && Common::LastSocketError() == VELMORA_SOCKET_ERROR(EINTR))
      continue;
    if (written <= 0)
      break;
    sent += static_cast<std::size_t>(written);
  }
  return sent;
}

bool TAPServerConnection::SendLengthAndFrame(const u8* frame, std::size_t size, const char* caller)
{
  // The length goes out low byte first, whatever the host's byte order: a 1514-byte frame (0x05EA)
  // is preceded by EA 05.
  const std::array<u8, 2> length{static_cast<u8>(size), static_cast<u8>(size >> 8)};
  if (SendAll(length.data(), length.size()) != length.size())
  {
    ERROR_LOG_FMT(SP1, "{}(): could not write size field", caller);
    return false;
  }
  const std::size_t written = SendAll(frame, size);
  if (written != size)
  {
    ERROR_LOG_FMT(SP1, "{}(): expected to write {} bytes, instead wrote {}", caller, size, written);
    return false;
  }
  return true;
}

bool TAPServerConnection::SendFrame(const u8* frame, u32 size)
{
  INFO_LOG_FMT(SP1, "SendFrame {}\n{}", size, Common::BytesToHexString(frame, size, 16, true));
  return SendLengthAndFrame(frame, size, "SendFrame");
}

// Sends each complete frame in the buffer, both 0x7E flags included, and erases it once sent. For
// "ab~cd~ef", where ~ is 0x7E, start is 2 and end is 5, so the 4 bytes "~cd~" are sent and "ef"
// remains; the leading "ab" is dropped. An unfinished frame stays for a later call and still
// returns true. On a failed send the frame also stays in the buffer.
bool TAPServerConnection::SendAndRemoveAllHDLCFrames(std::string* send_buffer)
{
  while (true)
  {
    const std::size_t start = send_buffer->find('\x7E');
    if (start == std::string::npos)
      return true;
    const std::size_t end = send_buffer->find('\x7E', start + 1);
    if (end == std::string::npos)
      return true;
    const std::size_t size = end - start + 1;
    if (!SendLengthAndFrame(reinterpret_cast<const u8*>(send_buffer->data() + start), size,
                            "SendAndRemoveAllHDLCFrames"))
    {
      return false;
    }
    send_buffer->erase(0, end + 1);
  }
}

void TAPServerConnection::ReadThreadHandler()
{
  // The flag is passed as a callable, so the reader sees later RecvStart and RecvStop calls and
  // not just the value at thread start.
  TAPServerFrameReader reader(
      m_max_frame_size, [this](std::string&& frame) { m_recv_cb(std::move(frame)); },
      [this] { return m_read_enabled.load(); });
  std::string buffer;
  while (!m_read_shutdown.load())
  {
    pollfd descriptor{m_fd, POLLIN, 0};
    // The 50 ms timeout lets the loop notice a shutdown even when the peer sends nothing.
    const int ready = Common::PollHostSockets(&descriptor, 1, 50);
    if (ready < 0)
    {
      ERROR_LOG_FMT(SP1, "Can't poll tapserver fd: {}", Common::GetLastNetworkErrorText());
      continue;
    }
    if (ready == 0)
      continue;

    const TAPServerFrameReader::State state = reader.CurrentState();
    // Asks for no more than the reader's current step needs. recv may return less, so only the
    // bytes actually received are fed, and the next pass asks the reader again.
    buffer.resize(reader.BytesWanted());
    const auto got = recv(m_fd, buffer.data(), static_cast<int>(buffer.size()), 0);
    if (got <= 0)
    {
      if (state == TAPServerFrameReader::State::Length)
      {
        ERROR_LOG_FMT(SP1, "Failed to read size field from destination: {}",
                      Common::GetLastNetworkErrorText());
      }
      else if (state == TAPServerFrameReader::State::SplitLength)
      {
        ERROR_LOG_FMT(SP1, "Failed to read split size field from destination: {}",
                      Common::GetLastNetworkErrorText());
      }
      else
      {
        ERROR_LOG_FMT(SP1, "Failed to read data from destination: {}",
                      Common::GetLastNetworkErrorText());
      }
      // A destination that closed its end stays readable with nothing to read, so polling it again
      // would spin the processor and log a line per pass; the owner's Disconnect ends the thread.
      if (got == 0)
      {
        INFO_LOG_FMT(SP1, "The tapserver destination closed the connection; reading stops");
        return;
      }
      continue;
    }
    reader.Feed(std::span(reinterpret_cast<const u8*>(buffer.data()), static_cast<size_t>(got)));
  }
}
} // namespace ExpansionInterface
