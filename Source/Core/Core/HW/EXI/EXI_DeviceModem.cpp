/*
 * Emulates a modem whose network side is a tapserver connection. The guest first writes a
 * descriptor; the transfers after it either touch registers or move bytes of the AT command
 * channel or the network channel until the announced length is used up. AT commands open and close
 * the connection, and data from the host is queued in a receive buffer under a lock. Buffer
 * changes are mirrored in size registers and cause bits, and cause and mask together decide the
 * interrupt.
 */
#include "Core/HW/EXI/EXI_DeviceModem.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Core/Config/MainSettings.h"
#include "Core/CoreTiming.h"
#include "Core/HW/EXI/EXI.h"
#include "Core/HW/Memmap.h"
#include "Core/System.h"

namespace ExpansionInterface
{
namespace
{
constexpr u32 kIdentification = 0x02020000;
constexpr std::size_t kMaxFrameSize = 2048;
// Largest count the received-size registers report; the buffer itself may hold more.
constexpr std::size_t kReceivedCountCap = 512;
} // namespace

CEXIModem::CEXIModem(Core::System& system) : IEXIDevice(system, EXIDeviceKind::ModemTapServer)
{
  m_registers[REG_IDENTIFICATION] = 0x02;
  m_registers[REG_INTERRUPT_MASK] = 0x02;
  m_network_interface = std::make_unique<TAPServerNetworkInterface>(
      this, Config::Get(Config::MAIN_MODEM_TAPSERVER_DESTINATION));
  INFO_LOG_FMT(SP1, "Created tapserver physical network interface.");
}

CEXIModem::~CEXIModem()
{
  // The receive callback holds a plain pointer to this modem, so reception ends before the members
  // it writes to are destroyed.
  m_network_interface->RecvStop();
  m_network_interface->Deactivate();
}

void CEXIModem::SetCS(int)
{
  // Select and deselect both drop an unfinished transfer, so the next immediate write is taken as
  // a new descriptor.
  m_transfer_descriptor = DESCRIPTOR_NONE;
}

bool CEXIModem::IsPresent() const
{
  return true;
}

bool CEXIModem::IsInterruptSet()
{
  return (m_registers[REG_INTERRUPT_CAUSE].load() & m_registers[REG_INTERRUPT_MASK].load()) != 0;
}

void CEXIModem::DoState(PointerWrap&) {}

void CEXIModem::ScheduleInterruptUpdate(bool from_cpu)
{
  // FromThread has to match the calling thread: register and transfer code passes true, the
  // receive callback false.
  m_system.GetExpansionInterface().ScheduleUpdateInterrupts(
      from_cpu ? CoreTiming::FromThread::CPU : CoreTiming::FromThread::NON_CPU, 0);
}

void CEXIModem::SetCauseBits(u8 bits, bool set)
{
  // Atomic updates, because the receive callback may change its cause bit while the CPU side
  // changes another; a separate load and store could lose one of them.
  if (set)
    m_registers[REG_INTERRUPT_CAUSE].fetch_or(bits);
  else
    m_registers[REG_INTERRUPT_CAUSE].fetch_and(static_cast<u8>(~bits));
}

void CEXIModem::ImmWrite(u32 data, u32 size)
{
  if (m_transfer_descriptor == DESCRIPTOR_NONE)
  {
    m_transfer_descriptor = data;
    // A reset is complete with its descriptor: no data follows, so no transfer is left pending.
    if (data == DESCRIPTOR_RESET)
    {
      m_network_interface->RecvStop();
      m_network_interface->Deactivate();
      m_transfer_descriptor = DESCRIPTOR_NONE;
    }
    return;
  }
  if (!IsWrite(m_transfer_descriptor))
  {
    ERROR_LOG_FMT(SP1, "Received EXI IMM write {:x} ({} bytes) after read command {:x}", data, size,
                  m_transfer_descriptor);
    m_transfer_descriptor = DESCRIPTOR_NONE;
    return;
  }
  if (IsData(m_transfer_descriptor))
  {
    // The top byte of the word comes first: 0x41540000 with size 2 gives 0x41 and 0x54, the text
    // AT.
    u8 bytes[4];
    for (u32 i = 0; i < size; ++i)
      bytes[i] = static_cast<u8>(data >> ((3 - i) * 8));
    HandleWriteTransfer(bytes, size);
    return;
  }
  bool interrupt_registers = false;
  // Consecutive registers take one byte each, up to register 31. A new mask or cause can change
  // the interrupt line, so a write to either has it evaluated again.
  for (u32 i = 0, reg = RegisterOf(m_transfer_descriptor); i < size && reg < 32; ++i, ++reg)
  {
    m_registers[reg] = static_cast<u8>(data >> ((3 - i) * 8));
    interrupt_registers |= reg == REG_INTERRUPT_MASK || reg == REG_INTERRUPT_CAUSE;
  }
  if (interrupt_registers)
    ScheduleInterruptUpdate(true);
  m_transfer_descriptor = DESCRIPTOR_NONE;
}

u32 CEXIModem::ImmRead(u32 size)
{
  if (m_transfer_descriptor == DESCRIPTOR_NONE)
  {
    ERROR_LOG_FMT(SP1, "Received EXI IMM read ({} bytes) with no pending transfer", size);
    return 0;
  }
  if (IsWrite(m_transfer_descriptor))
  {
    ERROR_LOG_FMT(SP1, "Received EXI IMM read ({} bytes) after write command {:x}", size,
                  m_transfer_descriptor);
    m_transfer_descriptor = DESCRIPTOR_NONE;
    return 0;
  }
  if (IsData(m_transfer_descriptor))
  {
    // Zeroed because the channel may hold fewer bytes than asked for; places not filled then read
    // as 0.
    u8 bytes[4] = {};
    HandleReadTransfer(bytes, size);
    return (u32{bytes[0]} << 24) | (u32{bytes[1]} << 16) | (u32{bytes[2]} << 8) | bytes[3];
  }
  const u32 first = RegisterOf(m_transfer_descriptor);
  // The identification is answered as a whole word, whatever the size. Other registers are packed
  // from the top byte down: two of them holding 0x01 and 0x2C read as 0x012C0000.
  if (first == REG_IDENTIFICATION)
    return kIdentification;
  u32 value = 0;
  for (u32 i = 0, reg = first; i < size && reg < 32; ++i, ++reg)
    value |= u32{m_registers[reg].load()} << ((3 - i) * 8);
  m_transfer_descriptor = DESCRIPTOR_NONE;
  return value;
}

void CEXIModem::DMAWrite(u32 address, u32 size)
{
  if (m_transfer_descriptor == DESCRIPTOR_NONE || !IsWrite(m_transfer_descriptor))
  {
    ERROR_LOG_FMT(SP1, "Received EXI DMA write {:x} ({} bytes) after read command {:x}", address,
                  size, m_transfer_descriptor);
    m_transfer_descriptor = DESCRIPTOR_NONE;
    return;
  }
  if (!IsData(m_transfer_descriptor))
  {
    ERROR_LOG_FMT(SP1, "Received EXI DMA write {:x} ({} bytes) to registers {:x}", address, size,
                  m_transfer_descriptor);
    m_transfer_descriptor = DESCRIPTOR_NONE;
    return;
  }
  if (const u8* source = m_system.GetMemory().GetPointerForRange(address, size))
    HandleWriteTransfer(source, size);
}

void CEXIModem::DMARead(u32 address, u32 size)
{
  if (m_transfer_descriptor == DESCRIPTOR_NONE)
  {
    ERROR_LOG_FMT(SP1, "Received EXI DMA read {:x} ({} bytes) with no pending transfer", address,
                  size);
    return;
  }
  if (IsWrite(m_transfer_descriptor))
  {
    ERROR_LOG_FMT(SP1, "Received EXI DMA read {:x} ({} bytes) after write command {:x}", address,
                  size, m_transfer_descriptor);
    m_transfer_descriptor = DESCRIPTOR_NONE;
    return;
  }
  if (!IsData(m_transfer_descriptor))
  {
    ERROR_LOG_FMT(SP1, "Received EXI DMA read {:x} ({} bytes) to registers {:x}", address, size,
                  m_transfer_descriptor);
    m_transfer_descriptor = DESCRIPTOR_NONE;
    return;
  }
  if (u8* destination = m_system.GetMemory().GetPointerForRange(address, size))
    HandleReadTransfer(destination, size);
}

// Needs size to be at most BytesLeft, or the subtraction wraps; both transfer handlers see to that
// first. The top byte is kept and the new count is stored from bit 8 up: 256 bytes less 32 leaves
// 224, stored as 0xE000. At zero the transfer is over, and the next immediate write is a new
// descriptor.
void CEXIModem::ConsumeTransferBytes(u32 size)
{
  const u32 left = BytesLeft(m_transfer_descriptor) - size;
  m_transfer_descriptor =
      left == 0 ? DESCRIPTOR_NONE : (m_transfer_descriptor & 0xFF000000) | (left << 8);
}

void CEXIModem::UpdateATReplyRegisters()
{
  m_registers[REG_AT_REPLY_SIZE] = static_cast<u8>(m_at_reply_data.size());
  // The cause bit follows the buffer: set while reply text waits, cleared by the read that empties
  // it.
  SetCauseBits(CAUSE_AT_REPLY, !m_at_reply_data.empty());
  ScheduleInterruptUpdate(true);
}

void CEXIModem::HandleReadTransfer(u8* destination, u32 size)
{
  const u32 announced = BytesLeft(m_transfer_descriptor);
  if (size > announced)
  {
    ERROR_LOG_FMT(SP1, "More bytes requested ({}) than originally requested for transfer {:x}",
                  size, m_transfer_descriptor);
    size = announced;
  }
  switch (KindOf(m_transfer_descriptor))
  {
  case KIND_AT:
  {
    const std::size_t n = std::min<std::size_t>(size, m_at_reply_data.size());
    std::copy_n(m_at_reply_data.begin(), n, destination);
    m_at_reply_data.erase(0, n);
    UpdateATReplyRegisters();
    break;
  }
  case KIND_NETWORK:
  {
    std::lock_guard lock(m_receive_buffer_lock);
    const std::size_t n = std::min<std::size_t>(size, m_receive_buffer.size());
    std::copy_n(m_receive_buffer.begin(), n, destination);
    m_receive_buffer.erase(0, n);
    // Called with the lock still held, so that no received data slips in between shortening the
    // buffer and updating its registers.
    OnReceiveBufferSizeChangedLocked(true);
    break;
  }
  default:
    ERROR_LOG_FMT(SP1, "Invalid modem read transfer type {:x}", m_transfer_descriptor);
    break;
  }
  ConsumeTransferBytes(size);
}

void CEXIModem::HandleWriteTransfer(const u8* source, u32 size)
{
  if (size > BytesLeft(m_transfer_descriptor))
  {
    ERROR_LOG_FMT(SP1, "More bytes received ({}) than expected for transfer {:x}", size,
                  m_transfer_descriptor);
    // An oversized write is dropped whole and the transfer stays open with its count unchanged,
    // whereas an oversized read is shortened.
    return;
  }
  switch (KindOf(m_transfer_descriptor))
  {
  case KIND_AT:
    m_at_command_data.append(reinterpret_cast<const char*>(source), size);
    RunAllPendingATCommands();
    // Complete lines have been run and removed, so this counts the start of an unfinished one.
    m_registers[REG_AT_COMMAND_SIZE] = static_cast<u8>(m_at_command_data.size());
    break;
  case KIND_NETWORK:
    m_send_buffer.append(reinterpret_cast<const char*>(source), size);
    SetCauseBits(CAUSE_SENT, true);
    ScheduleInterruptUpdate(true);
    // Bytes gather in m_send_buffer across transfers, and whatever SendFrame leaves there stays in
    // front of the next write.
    m_network_interface->SendFrame(&m_send_buffer);
    break;
  default:
    ERROR_LOG_FMT(SP1, "Invalid modem write transfer type {:x}", m_transfer_descriptor);
    break;
  }
  ConsumeTransferBytes(size);
}

// A carriage return or a line feed ends a command. ATH0 followed by both gives two passes, the
// second with an empty command, which is answered OK like other text not matched here.
void CEXIModem::RunAllPendingATCommands()
{
  for (std::size_t end = m_at_command_data.find_first_of("\r\n"); end != std::string::npos;
       end = m_at_command_data.find_first_of("\r\n"))
  {
    const std::string command = m_at_command_data.substr(0, end);
    m_at_command_data.erase(0, end + 1);
    INFO_LOG_FMT(SP1, "Received AT command: {}", command);

    const char* answer = "OK\r";
    if (command.starts_with("ATZ") || command == "ATH0")
    {
      m_network_interface->RecvStop();
      m_network_interface->Deactivate();
    }
    else if (command.starts_with("ATD"))
    {
      // The text after ATD is not used: the connection goes to the configured destination.
      if (m_network_interface->Activate())
      {
        m_network_interface->RecvStart();
        answer = "OK\rCONNECT 115200\r";
      }
      else
      {
        answer = "OK\rNO ANSWER\r";
      }
    }
    m_at_reply_data += answer;
    UpdateATReplyRegisters();
  }
}

// Takes over the string when the queue is empty and appends otherwise, so bytes keep their order
// of arrival. The lock covers the register update too.
void CEXIModem::OnReceivedData(std::string&& data)
{
  std::lock_guard lock(m_receive_buffer_lock);
  if (m_receive_buffer.empty())
    m_receive_buffer = std::move(data);
  else
    m_receive_buffer += data;
  OnReceiveBufferSizeChangedLocked(false);
}

void CEXIModem::OnSendComplete()
{
  SetCauseBits(CAUSE_SENT, true);
  ScheduleInterruptUpdate(true);
}

// The caller holds m_receive_buffer_lock. The reported count stops at 512, so 1500 queued bytes
// read as 0x02 and 0x00. The threshold is compared with the real size: at 256, a queue of 300 sets
// the cause, and reading 100 of it clears the bit.
void CEXIModem::OnReceiveBufferSizeChangedLocked(bool from_cpu)
{
  const u16 count = static_cast<u16>(std::min(m_receive_buffer.size(), kReceivedCountCap));
  m_registers[REG_RECEIVED_SIZE_HIGH] = static_cast<u8>(count >> 8);
  m_registers[REG_RECEIVED_SIZE_LOW] = static_cast<u8>(count);
  const u16 threshold = static_cast<u16>((m_registers[REG_THRESHOLD_HIGH].load() << 8) |
                                         m_registers[REG_THRESHOLD_LOW].load());
  SetCauseBits(CAUSE_RECEIVED, m_receive_buffer.size() >= threshold);
  ScheduleInterruptUpdate(from_cpu);
}

// modem_ref is not owned; it must outlive this object, since received data and send completions
// are passed to it.
CEXIModem::TAPServerNetworkInterface::TAPServerNetworkInterface(CEXIModem* modem_ref,
                                                                const std::string& destination)
    : m_modem_ref(modem_ref),
      m_tapserver_if(
          destination,
          [modem_ref](std::string&& data) { modem_ref->OnReceivedData(std::move(data)); },
          kMaxFrameSize)
{
}

CEXIModem::TAPServerNetworkInterface::~TAPServerNetworkInterface()
{
  m_tapserver_if.Disconnect();
}

bool CEXIModem::TAPServerNetworkInterface::Activate()
{
  return m_tapserver_if.Connect();
}

void CEXIModem::TAPServerNetworkInterface::Deactivate()
{
  m_tapserver_if.Disconnect();
}

bool CEXIModem::TAPServerNetworkInterface::IsActivated()
{
  return m_tapserver_if.IsConnected();
}

bool CEXIModem::TAPServerNetworkInterface::RecvInit()
{
  return m_tapserver_if.RecvInit();
}

void CEXIModem::TAPServerNetworkInterface::RecvStart()
{
  m_tapserver_if.RecvStart();
}

void CEXIModem::TAPServerNetworkInterface::RecvStop()
{
  m_tapserver_if.RecvStop();
}

bool CEXIModem::TAPServerNetworkInterface::SendFrame(std::string* send_buffer)
{
  const std::size_t before = send_buffer->size();
  const bool sent = m_tapserver_if.SendAndRemoveAllHDLCFrames(send_buffer);
  // Completion is reported when the call succeeded and took bytes out of the buffer; if the size
  // is unchanged, nothing is signalled from here.
  if (sent && send_buffer->size() < before)
    m_modem_ref->OnSendComplete();
  return sent;
}
} // namespace ExpansionInterface
