#pragma once

#include <cstddef>
#include <memory>

#include "Common/CommonTypes.h"
#include "Core/HW/SI/SI_Device.h"

namespace sf
{
class TcpSocket;
}

namespace SerialInterface
{
// Listens on the two link ports of 127.0.0.1 and queues the accepted connections for the GBA
// devices; runs from the first GBA device until the serial interface shuts down.
void GBAConnectionWaiter();
void StopGBAConnectionWaiter();
// Clock connections the waiter has accepted that no device has taken yet. A peer that has made
// its connections cannot tell whether they were accepted; a test can.
std::size_t CountWaitingGBAClockConnections();

// Loopback ports the link peer connects to.
constexpr unsigned short kGBADataPort = 54970;
constexpr unsigned short kGBAClockPort = 49420;

// One peer's data and clock connections, taken from the waiter's queues.
class GBALinkConnection
{
public:
  GBALinkConnection();
  ~GBALinkConnection();
  GBALinkConnection(const GBALinkConnection&) = delete;
  GBALinkConnection& operator=(const GBALinkConnection&) = delete;

  // Whether the device has a data connection, taking a waiting one if it had none.
  bool Connect();
  // Tells the peer how much emulated time passed since the last message, in 2^-24 s.
  void ClockSync(Core::System& system);
  void Disconnect();
  // Sends the command (5 bytes for a write, else 1); false when the peer had closed.
  void Send(const u8* buffer);
  // The reply, at most `length` bytes, into `buffer`: > 0 its length, -1 nothing or closed.
  int Receive(u8* buffer, int length);

private:
  std::unique_ptr<sf::TcpSocket> m_data;
  std::unique_ptr<sf::TcpSocket> m_clock;
  u64 m_last_time_slice = 0;
  bool m_booted = false;
};

// A Game Boy Advance on a controller port, played by an emulator connected over TCP.
class CSIDevice_GBA final : public ISIDevice
{
public:
  CSIDevice_GBA(Core::System& system, SIDeviceType device, int device_number);
  ~CSIDevice_GBA() override;

  int RunBuffer(u8* buffer, int request_length) override;
  int TransferDelay() override;
  PollResult GetData(u32& hi, u32& low) override;
  void SendCommand(u32 command, u8 poll) override;

private:
  enum class NextAction
  {
    SendCommand,
    WaitTransferTime,
    ReceiveResponse,
  };

  GBALinkConnection m_link;
  NextAction m_next_action = NextAction::SendCommand;
  u8 m_last_cmd = 0;
  u64 m_timestamp_sent = 0;
};
} // namespace SerialInterface
