#pragma once

#include <array>
#include <memory>
#include <string_view>

#include "Common/CommonTypes.h"
#include "Core/HW/MagCard/MagneticCardReader.h"
#include "Core/HW/SI/SI_Device.h"
#include "Core/HW/Triforce/IOPorts.h"

namespace Triforce
{
class JVSIOBoard;
class SerialDevice;
} // namespace Triforce

namespace SerialInterface
{
// The Triforce AM baseboard on a controller port: identification, and packets of sub-commands
// answered with 128-byte frames one transfer late. The JVS-IO board, the I/O adapters and the
// devices of the two serial ports are chosen by the game type when it is built.
class CSIDevice_AMBaseboard final : public ISIDevice
{
public:
  static constexpr std::size_t FRAME_SIZE = 128;
  // The serial number the board reports.
  static constexpr std::string_view SERIAL_NUMBER = "AVLM-01A00000001";

  CSIDevice_AMBaseboard(Core::System& system, SIDeviceType device, int device_number);
  ~CSIDevice_AMBaseboard() override;

  int RunBuffer(u8* buffer, int request_length) override;
  int TransferDelay() override;
  PollResult GetData(u32& hi, u32& low) override;
  void SendCommand(u32 command, u8 poll) override;
  void DoState(PointerWrap& p) override;

  Triforce::IOPorts& GetIOPorts() { return m_io_ports; }
  Triforce::JVSIOBoard& GetJVSIOBoard() { return *m_jvs_io_board; }
  Triforce::SerialDevice* GetSerialDevice(int port) const
  {
    return port == 0 ? m_serial_a.get() : m_serial_b.get();
  }

private:
  std::array<std::array<u8, FRAME_SIZE>, 2> m_reply_buffers{};
  u8 m_reply_index = 0;
  Triforce::IOPorts m_io_ports;
  std::unique_ptr<Triforce::JVSIOBoard> m_jvs_io_board;
  MagCard::CardReaderSettings m_card_settings;
  std::unique_ptr<Triforce::SerialDevice> m_serial_a;
  std::unique_ptr<Triforce::SerialDevice> m_serial_b;
};
} // namespace SerialInterface
