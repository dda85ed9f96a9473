#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "Common/CommonTypes.h"
#include "Core/HW/EXI/EXI_Device.h"

namespace sf
{
class TcpSocket;
}

namespace ExpansionInterface
{
// Listens on the first free port of 55020-55030 of 127.0.0.1 and queues the accepted host
// connections; runs from the first Gecko device until the last one is destroyed.
void GeckoConnectionWaiter();
// The port the waiter listens on, 0 while it does not.
unsigned short GeckoServerPort();

constexpr unsigned short kGeckoFirstPort = 55020;
constexpr int kGeckoPortTries = 11;

// The host connection of one Gecko device and the bytes on their way each direction.
class GeckoConnection
{
public:
  GeckoConnection();
  ~GeckoConnection();
  GeckoConnection(const GeckoConnection&) = delete;
  GeckoConnection& operator=(const GeckoConnection&) = delete;

protected:
  bool IsConnected() const;
  bool TakeWaitingConnection();
  void StopClient();

  std::mutex m_transfer_lock;
  std::deque<u8> m_recv_fifo;
  std::deque<u8> m_send_fifo;

private:
  void ClientLoop();

  std::unique_ptr<sf::TcpSocket> m_client;
  std::thread m_client_thread;
  std::atomic<bool> m_client_running = false;
};

// A debugging adapter through which guest code exchanges bytes with a program on the host.
class CEXIGecko final : public IEXIDevice, private GeckoConnection
{
public:
  explicit CEXIGecko(Core::System& system);
  ~CEXIGecko() override;

  bool IsPresent() const override { return true; }
  void ImmReadWrite(u32& data, u32 size) override;

private:
  enum Command : u32
  {
    LedOff = 0x7,
    LedOn = 0x8,
    Identify = 0x9,
    ReceiveByte = 0xA,
    SendByte = 0xB,
    CheckTx = 0xC,
    CheckRx = 0xD,
  };
};
} // namespace ExpansionInterface
