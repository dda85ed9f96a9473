/*
 * Bridges the guest's debug channel to TCP clients on the host. The first device starts one waiter
 * thread, which accepts connections into a queue guarded by s_connection_lock. A device without a
 * live client takes the oldest queued socket when the guest next issues a command, and its own
 * client thread then moves bytes between that socket and two FIFOs. Guest commands work on the
 * FIFOs under m_transfer_lock and leave the socket to that thread.
 */
#include "Core/HW/EXI/EXI_DeviceGecko.h"

#include <chrono>
#include <vector>

#include <SFML/Network.hpp>

#include "Common/Logging/Log.h"
#include "Common/Network/LoopbackListener.h"
#include "Common/Thread/Thread.h"
#include "Core/Core.h"

namespace ExpansionInterface
{
namespace
{
std::thread s_connection_thread;
std::atomic<bool> s_server_running = false;
// Set before the waiter starts, so that a stop that comes before it binds is not lost.
std::atomic<bool> s_stop_requested = false;
std::atomic<unsigned short> s_server_port = 0;
// Client threads started and not yet joined by StopClient; one whose host hung up still counts
// until then.
std::atomic<int> s_client_count = 0;
std::mutex s_connection_lock;
std::deque<std::unique_ptr<sf::TcpSocket>> s_waiting_sockets;

void StopConnectionWaiter()
{
  s_stop_requested = true;
  s_server_running = false;
  if (s_connection_thread.joinable())
    s_connection_thread.join();
  s_server_port = 0;
  // The waiter has been joined by now, so nothing can be queued after this clear.
  std::lock_guard lock(s_connection_lock);
  s_waiting_sockets.clear();
}
} // namespace

void GeckoConnectionWaiter()
{
  Common::SetCurrentThreadName("Gecko Connection Waiter");

  // Whoever connects reads and writes the guest's debug channel: this machine only.
  Common::LoopbackListener server;
  unsigned short port = kGeckoFirstPort;
  bool listening = false;
  for (int i = 0; i < kGeckoPortTries && !listening; ++i, ++port)
    listening = server.Listen(port) == sf::Socket::Done;
  if (!listening)
    return;
  // The loop's step ran once more after the successful Listen: if 55020 was free, port is 55021
  // here.
  --port;
  s_server_port = port;
  s_server_running = true;
  INFO_LOG_FMT(EXI, "USBGecko: Listening on TCP port {}", port);
  Core::DisplayMessage(fmt::format("USBGecko: Listening on TCP port {}", port), 5000);

  // A blocking accept would not see s_stop_requested until somebody connected, and the join in
  // StopConnectionWaiter would hang.
  server.setBlocking(false);
  auto fresh = std::make_unique<sf::TcpSocket>();
  while (!s_stop_requested)
  {
    if (server.accept(*fresh) == sf::Socket::Done)
    {
      if (fresh->getRemoteAddress() == sf::IpAddress::LocalHost)
      {
        std::lock_guard lock(s_connection_lock);
        s_waiting_sockets.push_back(std::move(fresh));
        // The move left fresh empty, and the next accept dereferences it.
        fresh = std::make_unique<sf::TcpSocket>();
      }
      else
      {
        WARN_LOG_FMT(EXI, "USBGecko: refused a host at {}", fresh->getRemoteAddress().toString());
        fresh->disconnect();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  fresh.reset();
  server.close();
}

unsigned short GeckoServerPort()
{
  return s_server_port;
}

GeckoConnection::GeckoConnection() = default;

GeckoConnection::~GeckoConnection()
{
  StopClient();
}

bool GeckoConnection::IsConnected() const
{
  // The client thread closes the socket when the host goes away, and only then stops running.
  return m_client && m_client_running;
}

void GeckoConnection::StopClient()
{
  // Makes repeated calls harmless: both destructors call this, but the count must drop once per
  // thread.
  if (!m_client_thread.joinable())
    return;
  --s_client_count;
  m_client_running = false;
  m_client_thread.join();
}

bool GeckoConnection::TakeWaitingConnection()
{
  std::lock_guard lock(s_connection_lock);
  if (s_waiting_sockets.empty())
    return false;
  // A thread still joinable here belongs to a client that has gone, and its leftover bytes must
  // not reach the next one. Bytes the guest sent before any client came are kept for the first.
  if (m_client_thread.joinable())
  {
    // Must come before m_transfer_lock is taken: the client thread locks it on every pass, so
    // joining it under the lock could deadlock.
    StopClient();
    std::lock_guard transfer(m_transfer_lock);
    m_recv_fifo.clear();
    m_send_fifo.clear();
  }
  m_client = std::move(s_waiting_sockets.front());
  s_waiting_sockets.pop_front();
  // Set before the thread starts, so that a stop right after the start is not lost.
  m_client_running = true;
  ++s_client_count;
  m_client_thread = std::thread(&GeckoConnection::ClientLoop, this);
  return true;
}

void GeckoConnection::ClientLoop()
{
  Common::SetCurrentThreadName("Gecko Client");
  // The socket calls below run under m_transfer_lock; if they blocked, guest commands would wait
  // with them.
  m_client->setBlocking(false);
  std::vector<u8> outgoing;
  while (m_client_running)
  {
    bool did_work = false;
    {
      std::lock_guard lock(m_transfer_lock);
      u8 data[128];
      std::size_t got = 0;
      if (m_client->receive(data, sizeof(data), got) == sf::Socket::Disconnected)
        m_client_running = false;
      if (got != 0)
      {
        m_recv_fifo.insert(m_recv_fifo.end(), data, data + got);
        did_work = true;
      }
      if (!m_send_fifo.empty())
      {
        // send needs contiguous bytes, which a deque does not give.
        outgoing.assign(m_send_fifo.begin(), m_send_fifo.end());
        m_send_fifo.clear();
        // Loopback takes these few bytes whole; what a full peer leaves is the next pass's.
        std::size_t sent = 0;
        sf::Socket::Status status = sf::Socket::Partial;
        while (status == sf::Socket::Partial && sent < outgoing.size())
        {
          std::size_t part = 0;
          status = m_client->send(outgoing.data() + sent, outgoing.size() - sent, part);
          sent += part;
        }
        if (status == sf::Socket::Disconnected)
          m_client_running = false;
        // The unsent tail returns to the front, so order is kept: with 10 bytes queued and 4 sent,
        // bytes 4 to 9 lead the next pass.
        m_send_fifo.insert(m_send_fifo.begin(), outgoing.begin() + sent, outgoing.end());
        did_work = did_work || sent != 0;
      }
    }
    if (!did_work)
      std::this_thread::yield();
  }
  m_client->disconnect();
}

CEXIGecko::CEXIGecko(Core::System& system) : IEXIDevice(system, EXIDeviceKind::Gecko)
{
  if (!s_connection_thread.joinable())
  {
    s_stop_requested = false;
    s_connection_thread = std::thread(GeckoConnectionWaiter);
  }
}

CEXIGecko::~CEXIGecko()
{
  // This comes first so that the device's own client no longer counts in the test below.
  StopClient();
  if (s_client_count <= 0 && s_connection_thread.joinable())
    StopConnectionWaiter();
}

void CEXIGecko::ImmReadWrite(u32& data, u32)
{
  if (!IsConnected())
    TakeWaitingConnection();

  // The top four bits select the command; data also carries the reply, and a case that does not
  // assign it returns the guest's word unchanged.
  switch (data >> 28)
  {
  case LedOff:
    Core::DisplayMessage("USBGecko: No LEDs for you!", 3000);
    break;
  case LedOn:
    Core::DisplayMessage("USBGecko: A piercing blue light is now shining in your general direction",
                         3000);
    break;
  case Identify:
    data = 0x04700000;
    break;
  case ReceiveByte:
  {
    std::lock_guard lock(m_transfer_lock);
    if (!m_recv_fifo.empty())
    {
      // Bit 27 marks a valid byte, held in bits 23-16: 0x41 is returned as 0x08410000.
      data = 0x08000000 | u32{m_recv_fifo.front()} << 16;
      m_recv_fifo.pop_front();
    }
    break;
  }
  case SendByte:
  {
    std::lock_guard lock(m_transfer_lock);
    // The byte lies in bits 27-20: 0xB4100000 sends 0x41.
    m_send_fifo.push_back(static_cast<u8>(data >> 20));
    data = 0x04000000;
    break;
  }
  case CheckTx:
    // There is always room, as m_send_fifo has no size limit.
    data = 0x04000000;
    break;
  case CheckRx:
  {
    std::lock_guard lock(m_transfer_lock);
    data = m_recv_fifo.empty() ? 0 : 0x04000000;
    break;
  }
  default:
    ERROR_LOG_FMT(EXI, "Unknown USBGecko command {:x}", data);
    break;
  }
}
} // namespace ExpansionInterface
