#include "Core/HW/EXI/BBA/XLinkNetworkInterface.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include "Common/Logging/Log.h"
#include "VideoCommon/Presentation/OnScreenDisplay.h"

namespace ExpansionInterface
{
namespace
{
constexpr std::string_view kFramePrefix = "e;e;";
constexpr std::string_view kChatSetting = "setting;chat;true;";
constexpr std::size_t kKeepaliveReply = 10;

void ShowMessage(std::string text, u32 ms)
{
  OSD::AddMessage(std::move(text), ms, XLinkNetworkInterface::kMessageColor);
}

// The text after `skip` characters; empty when the datagram is not that long.
std::string TextAfter(std::string_view datagram, std::size_t skip)
{
  return datagram.size() > skip ? std::string(datagram.substr(skip)) : std::string();
}
} // namespace

void XLinkNetworkInterface::Socket::Interrupt()
{
  // A receive blocked on the socket returns at once; closing alone would not wake it here.
#ifdef _WIN32
  ::shutdown(getHandle(), SD_BOTH);
#else
  ::shutdown(getHandle(), SHUT_RDWR);
#endif
}

XLinkNetworkInterface::XLinkNetworkInterface(CEXIETHERNET* eth_ref, std::string dest_ip,
                                             u16 dest_port, std::string identifier,
                                             bool chat_osd_enabled)
    : NetworkInterface(eth_ref), m_dest_ip(std::move(dest_ip)), m_dest_port(dest_port),
      m_client_identifier(std::move(identifier)), m_chat_osd_enabled(chat_osd_enabled)
{
}

XLinkNetworkInterface::~XLinkNetworkInterface()
{
  Deactivate();
  StopReadThread();
}

bool XLinkNetworkInterface::IsActivated()
{
  std::lock_guard lock(m_socket_lock);
  return m_sf_socket.getLocalPort() != 0;
}

void XLinkNetworkInterface::Unbind()
{
  std::lock_guard lock(m_socket_lock);
  m_sf_socket.unbind();
}

bool XLinkNetworkInterface::SendToClient(const void* data, std::size_t size)
{
  std::lock_guard lock(m_socket_lock);
  // Sending on a closed socket would open a new one on some other port.
  if (m_sf_socket.getLocalPort() == 0)
    return false;
  return m_sf_socket.send(data, size, m_sf_recipient_ip, m_dest_port) == sf::Socket::Done;
}

void XLinkNetworkInterface::StopReadThread()
{
  if (!m_read_thread.joinable())
    return;
  m_read_shutdown.store(true);
  {
    std::lock_guard lock(m_socket_lock);
    m_sf_socket.Interrupt();
  }
  m_read_thread.join();
}

bool XLinkNetworkInterface::Activate()
{
  if (IsActivated())
    return true;

  // A thread left by the client's "disconnected" has ended; release it and start afresh.
  StopReadThread();
  m_read_shutdown.store(false);
  m_failure_reported = false;

  const sf::IpAddress target(m_dest_ip);
  m_sf_recipient_ip = target == sf::IpAddress::None ? sf::IpAddress::Any : target;
  // A client on this machine is answered on the loopback interface alone.
  const bool local = (m_sf_recipient_ip.toInteger() >> 24) == 127;
  {
    std::lock_guard lock(m_socket_lock);
    if (m_sf_socket.bind(sf::Socket::AnyPort,
                         local ? sf::IpAddress::LocalHost : sf::IpAddress::Any) != sf::Socket::Done)
    {
      ERROR_LOG_FMT(SP1, "Couldn't open XLink Kai UDP socket, unable to initialize BBA");
      return false;
    }
  }

  const std::string connect = "connect;" + m_client_identifier + ";orvex;" + std::string(42, '0');
  if (!SendToClient(connect.data(), connect.size()))
    ERROR_LOG_FMT(SP1, "Activate(): failed to send connect message to XLink Kai client");

  INFO_LOG_FMT(SP1, "BBA initialized.");
  return RecvInit();
}

void XLinkNetworkInterface::Deactivate()
{
  if (!IsActivated())
    return;

  const std::string disconnect = "disconnect;" + m_client_identifier + ";" + std::string(43, '0');
  if (!SendToClient(disconnect.data(), disconnect.size()))
    ERROR_LOG_FMT(SP1, "Deactivate(): failed to send disconnect message to XLink Kai client");
  NOTICE_LOG_FMT(SP1, "XLink Kai BBA deactivated");

  m_link_up.store(false);
  m_read_enabled.store(false);
  StopReadThread();
  Unbind();
}

bool XLinkNetworkInterface::RecvInit()
{
  m_read_thread = std::thread(&XLinkNetworkInterface::ReadThreadHandler, this);
  return true;
}

void XLinkNetworkInterface::RecvStart()
{
  m_read_enabled.store(true);
}

void XLinkNetworkInterface::RecvStop()
{
  m_read_enabled.store(false);
}

bool XLinkNetworkInterface::SendFrame(const u8* frame, u32 size)
{
  if (!m_link_up.load())
  {
    if (!m_failure_reported)
    {
      ShowMessage("XLink Kai BBA not connected", 30000);
      m_failure_reported = true;
    }
    return true;
  }

  const std::size_t length = std::min<std::size_t>(size, kBufferSize - kFramePrefix.size());
  std::copy(kFramePrefix.begin(), kFramePrefix.end(), m_out_frame.begin());
  std::copy_n(frame, length, m_out_frame.begin() + kFramePrefix.size());
  if (!SendToClient(m_out_frame.data(), length + kFramePrefix.size()))
  {
    ERROR_LOG_FMT(SP1, "SendFrame(): expected to write {} bytes, but failed, errno {}",
                  size + kFramePrefix.size(), errno);
    return false;
  }
  m_eth_ref->TransmitDone();
  return true;
}

bool XLinkNetworkInterface::HandleDatagram(const u8* data, std::size_t size)
{
  if (size == 0)
    return true;

  if (size >= kFramePrefix.size() && data[2] == 'e' && data[3] == ';')
  {
    const std::size_t length = size - kFramePrefix.size();
    // A frame with no bytes has no destination to filter on.
    if (length == 0 || size > kMaxFrameDatagram)
      return true;
    std::copy_n(data + kFramePrefix.size(), length, m_eth_ref->m_recv_buffer.begin());
    if (m_read_enabled.load())
    {
      m_eth_ref->m_recv_buffer_length = static_cast<u32>(length);
      m_eth_ref->StoreReceivedFrame();
    }
    return true;
  }

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  INFO_LOG_FMT(SP1, "Received XLink Kai control data: {}", text);
  if (text.starts_with("connected"))
  {
    NOTICE_LOG_FMT(SP1, "XLink Kai BBA connected");
    ShowMessage("XLink Kai BBA connected", 4500);
    m_link_up.store(true);
    if (m_chat_osd_enabled && !SendToClient(kChatSetting.data(), kChatSetting.size()))
      ERROR_LOG_FMT(SP1, "ReadThreadHandler(): failed to send setting message to XLink Kai client");
  }
  else if (text.starts_with("disconnected"))
  {
    NOTICE_LOG_FMT(SP1, "XLink Kai BBA disconnected");
    ShowMessage("XLink Kai BBA disconnected", 15000);
    m_link_up.store(false);
    m_read_enabled.store(false);
    m_read_shutdown.store(true);
    Unbind();
    return false;
  }
  else if (text.starts_with("keepalive"))
  {
    if (!SendToClient(data, std::min(size, kKeepaliveReply)))
      ERROR_LOG_FMT(SP1, "ReadThreadHandler(): failed to reply to XLink Kai client keepalive");
  }
  else if (text.starts_with("message"))
  {
    const std::string message = TextAfter(text, 8);
    NOTICE_LOG_FMT(SP1, "XLink Kai message: {}", message);
    ShowMessage(message, 15000);
  }
  else if (text.starts_with("chat"))
  {
    const std::string message = TextAfter(text, 5);
    NOTICE_LOG_FMT(SP1, "XLink Kai chat: {}", message);
    ShowMessage(message, 5000);
  }
  else if (text.starts_with("directmessage"))
  {
    const std::string message = TextAfter(text, 14);
    NOTICE_LOG_FMT(SP1, "XLink Kai direct message: {}", message);
    ShowMessage(message, 5000);
  }
  return true;
}

void XLinkNetworkInterface::ReadThreadHandler()
{
  if (m_read_shutdown.load())
    return;
  while (IsActivated())
  {
    std::size_t received = 0;
    sf::IpAddress sender;
    unsigned short port = 0;
    const sf::Socket::Status status =
        m_sf_socket.receive(m_in_frame.data(), m_in_frame.size(), received, sender, port);
    if (m_read_shutdown.load())
      return;
    if (status != sf::Socket::Done)
    {
      if (m_link_up.load())
        ERROR_LOG_FMT(SP1, "Failed to read from BBA, err={}", static_cast<int>(status));
      continue;
    }
    // Only the client's own datagrams count; anyone else on the network is ignored.
    if (received == 0 || sender != m_sf_recipient_ip || port != m_dest_port)
      continue;
    if (!HandleDatagram(m_in_frame.data(), received))
      return;
    if (m_read_shutdown.load())
      return;
  }
}
} // namespace ExpansionInterface
