#include "Core/HW/SI/SI_DeviceGBA.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include <SFML/Network.hpp>

#include "Common/Logging/Log.h"
#include "Common/Network/LoopbackListener.h"
#include "Common/Thread/Thread.h"
#include "Core/CoreTiming.h"
#include "Core/HW/SystemTimers.h"
#include "Core/System.h"

namespace SerialInterface
{
namespace
{
std::thread s_connection_thread;
std::atomic<bool> s_server_running = false;

// Accepted connections no device has taken yet, oldest first.
struct SocketQueue
{
  std::mutex mutex;
  std::deque<std::unique_ptr<sf::TcpSocket>> sockets;

  void Push(std::unique_ptr<sf::TcpSocket> socket)
  {
    std::lock_guard lock(mutex);
    sockets.push_back(std::move(socket));
  }
  std::unique_ptr<sf::TcpSocket> Pop()
  {
    std::lock_guard lock(mutex);
    if (sockets.empty())
      return nullptr;
    std::unique_ptr<sf::TcpSocket> socket = std::move(sockets.front());
    sockets.pop_front();
    return socket;
  }
  std::size_t Size()
  {
    std::lock_guard lock(mutex);
    return sockets.size();
  }
  void Clear()
  {
    std::lock_guard lock(mutex);
    sockets.clear();
  }
};
SocketQueue s_waiting_data;
SocketQueue s_waiting_clock;

// Takes a connection into `fresh` when one is waiting; only local peers are kept.
void AcceptInto(sf::TcpListener& listener, std::unique_ptr<sf::TcpSocket>& fresh,
                SocketQueue& queue)
{
  if (listener.accept(*fresh) != sf::Socket::Done)
    return;
  if (fresh->getRemoteAddress() != sf::IpAddress::LocalHost)
  {
    WARN_LOG_FMT(SI, "GBA link: refused a peer at {}", fresh->getRemoteAddress().toString());
    fresh->disconnect();
    return;
  }
  queue.Push(std::move(fresh));
  fresh = std::make_unique<sf::TcpSocket>();
}

// The reply length of a command.
int ExpectedLength(u8 command)
{
  switch (static_cast<EBufferCommands>(command))
  {
  case EBufferCommands::CMD_STATUS:
  case EBufferCommands::CMD_RESET:
    return 3;
  case EBufferCommands::CMD_READ_GBA:
    return 5;
  default:
    return 1;
  }
}
} // namespace

void GBAConnectionWaiter()
{
  Common::SetCurrentThreadName("GBA Connection Waiter");

  // Whoever connects drives the guest's link I/O, so the ports are open to this machine only.
  Common::LoopbackListener data_listener;
  Common::LoopbackListener clock_listener;
  if (data_listener.Listen(kGBADataPort) != sf::Socket::Done ||
      clock_listener.Listen(kGBAClockPort) != sf::Socket::Done)
  {
    data_listener.close();
    clock_listener.close();
    return;
  }
  data_listener.setBlocking(false);
  clock_listener.setBlocking(false);

  auto fresh = std::make_unique<sf::TcpSocket>();
  while (s_server_running)
  {
    // The clock first: a peer connects data and then clock, and a device that finds the data
    // connection of a pair whose both connections have arrived finds its clock too.
    AcceptInto(clock_listener, fresh, s_waiting_clock);
    AcceptInto(data_listener, fresh, s_waiting_data);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  fresh.reset();
  data_listener.close();
  clock_listener.close();
}

void StopGBAConnectionWaiter()
{
  s_server_running = false;
  if (s_connection_thread.joinable())
    s_connection_thread.join();
  // Connections no device took would otherwise keep their peers waiting past the shutdown.
  s_waiting_data.Clear();
  s_waiting_clock.Clear();
}

std::size_t CountWaitingGBAClockConnections()
{
  return s_waiting_clock.Size();
}

GBALinkConnection::GBALinkConnection() = default;

GBALinkConnection::~GBALinkConnection()
{
  Disconnect();
}

bool GBALinkConnection::Connect()
{
  if (!m_data)
  {
    m_data = s_waiting_data.Pop();
    if (m_data)
      m_data->setBlocking(false);
  }
  return m_data != nullptr;
}

void GBALinkConnection::ClockSync(Core::System& system)
{
  if (!m_clock)
  {
    m_clock = s_waiting_clock.Pop();
    if (!m_clock)
      return;
  }
  const u64 ticks_per_second = system.GetSystemTimers().GetTicksPerSecond();
  const u64 now = static_cast<u64>(system.GetCoreTiming().GetTicks());
  u32 slice;
  if (m_last_time_slice == 0)
    slice = static_cast<u32>(ticks_per_second / 60);
  else
    slice = static_cast<u32>(now - m_last_time_slice);
  m_last_time_slice = now;

  const u32 value = static_cast<u32>(u64{slice} * 16777216 / ticks_per_second);
  const u8 message[4] = {static_cast<u8>(value >> 24), static_cast<u8>(value >> 16),
                         static_cast<u8>(value >> 8), static_cast<u8>(value)};
  if (m_clock->send(message, sizeof(message)) == sf::Socket::Disconnected)
  {
    m_clock->disconnect();
    m_clock.reset();
  }
}

void GBALinkConnection::Disconnect()
{
  if (m_data)
  {
    m_data->disconnect();
    m_data.reset();
  }
  if (m_clock)
  {
    m_clock->disconnect();
    m_clock.reset();
  }
  m_last_time_slice = 0;
  m_booted = false;
}

void GBALinkConnection::Send(const u8* buffer)
{
  if (!Connect())
    return;
  // Stale bytes of an earlier reply would be taken for this one.
  u8 stale;
  std::size_t got = 0;
  while (m_data->receive(&stale, 1, got) == sf::Socket::Done && got == 1)
  {
  }
  const std::size_t length = buffer[0] == static_cast<u8>(EBufferCommands::CMD_WRITE_GBA) ? 5 : 1;
  // A non-blocking send may take part of the bytes; the rest follows at once. A peer that
  // takes nothing misses the command and its reply.
  sf::Socket::Status status;
  std::size_t sent = 0;
  do
  {
    std::size_t part = 0;
    status = m_data->send(buffer + sent, length - sent, part);
    sent += part;
  } while (status == sf::Socket::Partial && sent < length);
  if (status == sf::Socket::Disconnected || status == sf::Socket::Error)
    Disconnect();
}

int GBALinkConnection::Receive(u8* buffer, int length)
{
  if (!m_data)
    return -1;
  if (m_booted)
  {
    sf::SocketSelector selector;
    selector.add(*m_data);
    selector.wait(sf::microseconds(1000000));
  }
  u8 reply[5] = {};
  std::size_t received = 0;
  const sf::Socket::Status status =
      m_data->receive(reply, static_cast<std::size_t>(length), received);
  if (status == sf::Socket::Disconnected)
  {
    Disconnect();
    return -1;
  }
  if (status != sf::Socket::Done || received == 0)
  {
    m_booted = false;
    return -1;
  }
  m_booted = true;
  std::copy(reply, reply + received, buffer);
  return static_cast<int>(received);
}

CSIDevice_GBA::CSIDevice_GBA(Core::System& system, SIDeviceType device, int device_number)
    : ISIDevice(system, device, device_number)
{
  if (!s_connection_thread.joinable())
  {
    // Raised before the thread starts, so that a stop that comes first is not lost.
    s_server_running = true;
    s_connection_thread = std::thread(GBAConnectionWaiter);
  }
}

CSIDevice_GBA::~CSIDevice_GBA() = default;

int CSIDevice_GBA::RunBuffer(u8* buffer, int)
{
  switch (m_next_action)
  {
  case NextAction::SendCommand:
    m_link.ClockSync(m_system);
    if (!m_link.Connect())
      return -1;
    m_link.Send(buffer);
    m_last_cmd = buffer[0];
    m_timestamp_sent = static_cast<u64>(m_system.GetCoreTiming().GetTicks());
    m_next_action = NextAction::WaitTransferTime;
    return 0;
  case NextAction::WaitTransferTime:
  {
    const s32 elapsed =
        static_cast<s32>(static_cast<u64>(m_system.GetCoreTiming().GetTicks()) - m_timestamp_sent);
    if (GBALinkTransferCycles(m_system.GetSystemTimers(), m_last_cmd) > elapsed)
      return 0;
    m_next_action = NextAction::ReceiveResponse;
    [[fallthrough]];
  }
  case NextAction::ReceiveResponse:
  {
    m_next_action = NextAction::SendCommand;
    return m_link.Receive(buffer, ExpectedLength(m_last_cmd));
  }
  }
  ERROR_LOG_FMT(SI, "Unknown state {}\n", static_cast<int>(m_next_action));
  return 0;
}

int CSIDevice_GBA::TransferDelay()
{
  return GBALinkTransferCycles(m_system.GetSystemTimers(), m_last_cmd);
}

PollResult CSIDevice_GBA::GetData(u32&, u32&)
{
  return PollResult::NothingNew;
}

void CSIDevice_GBA::SendCommand(u32, u8) {}
} // namespace SerialInterface
