#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include <SFML/Network/IpAddress.hpp>
#include <SFML/Network/UdpSocket.hpp>

#include "Common/CommonTypes.h"
#include "Core/HW/EXI/EXI_DeviceEthernet.h"

namespace ExpansionInterface
{
// The adapter's frames tunnelled through an XLink Kai client over UDP, with the client's text
// protocol for registering, keepalives, link state and chat.
class XLinkNetworkInterface final : public CEXIETHERNET::NetworkInterface
{
public:
  static constexpr u16 kDefaultPort = 34523;
  static constexpr std::size_t kBufferSize = 9004;
  // The longest frame datagram taken, "e;e;" included; longer ones are ignored.
  static constexpr std::size_t kMaxFrameDatagram = 2051;
  // On-screen messages of this interface.
  static constexpr u32 kMessageColor = 0xFFFFFF30;

  XLinkNetworkInterface(CEXIETHERNET* eth_ref, std::string dest_ip, u16 dest_port,
                        std::string identifier, bool chat_osd_enabled);
  ~XLinkNetworkInterface() override;

  bool Activate() override;
  void Deactivate() override;
  bool IsActivated() override;
  bool SendFrame(const u8* frame, u32 size) override;
  bool RecvInit() override;
  void RecvStart() override;
  void RecvStop() override;

  // One datagram from the client, as the read thread handles it; false once the client has
  // said "disconnected" and the thread must end.
  bool HandleDatagram(const u8* data, std::size_t size);
  bool IsLinkUp() const { return m_link_up.load(); }

private:
  // The socket lets a blocked receive be woken from another thread.
  class Socket : public sf::UdpSocket
  {
  public:
    void Interrupt();
  };

  void ReadThreadHandler();
  // Wakes and joins the read thread, also one that ended by itself.
  void StopReadThread();
  // Sends to the client when the socket is bound; false otherwise or on failure.
  bool SendToClient(const void* data, std::size_t size);
  void Unbind();

  std::string m_dest_ip;
  u16 m_dest_port;
  std::string m_client_identifier;
  bool m_chat_osd_enabled;
  std::atomic<bool> m_link_up{false};
  bool m_failure_reported = false;

  // Guards the socket's handle: the read thread receives on it while the CPU thread sends, and
  // either may close it.
  std::mutex m_socket_lock;
  Socket m_sf_socket;
  sf::IpAddress m_sf_recipient_ip = sf::IpAddress::Any;
  std::array<u8, kBufferSize> m_in_frame{};
  std::array<u8, kBufferSize> m_out_frame{};
  std::thread m_read_thread;
  std::atomic<bool> m_read_enabled{false};
  std::atomic<bool> m_read_shutdown{false};
};
} // namespace ExpansionInterface
