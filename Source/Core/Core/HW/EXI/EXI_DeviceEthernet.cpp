/*
 * Emulates an Ethernet adapter on EXI: controller memory, a transmit FIFO and a ring of receive
 * pages, backed by a host network interface. The first ImmWrite after a select is a header that
 * sets region, direction and address in m_transfer, and later immediate and DMA transfers work
 * from it. Outgoing bytes gather in m_tx_fifo until a write to BBA_NCRA sends them, and
 * TransmitDone resets the count. StoreReceivedFrame filters incoming frames and puts them into the
 * ring. Frames arrive outside the CPU thread, so m_memory_lock guards the memory and the FIFO.
 */
#include "Core/HW/EXI/EXI_DeviceEthernet.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Network/Network.h"
#include "Core/Config/MainSettings.h"
#include "Core/CoreTiming.h"
#include "Core/Debugger/PPCDebugInterface.h"
#include "Core/HW/EXI/BBA/BuiltIn.h"
#include "Core/HW/EXI/BBA/IPCNetworkInterface.h"
#include "Core/HW/EXI/BBA/TAPNetworkInterface.h"
#include "Core/HW/EXI/BBA/XLinkNetworkInterface.h"
#include "Core/HW/EXI/EXI.h"
#include "Core/HW/Memmap.h"
#include "Core/NetworkCaptureLogger.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"

namespace ExpansionInterface
{
namespace
{
constexpr u32 kExiDeviceKind = 0x04020200;
constexpr u16 kDmaFifoAddress = CEXIETHERNET::BBA_WRTXFIFOD;

// A configured address that parses is used as it is. Otherwise one is generated and saved at once,
// so the next run finds the same address.
Common::MACAddress StationAddress()
{
  const std::string text = Config::Get(Config::MAIN_BBA_MAC);
  if (const std::optional<Common::MACAddress> parsed = Common::StringToMacAddress(text))
    return *parsed;
  const Common::MACAddress generated = Common::GenerateMacAddress(Common::MACConsumer::BBA);
  Config::SetBaseOrCurrent(Config::MAIN_BBA_MAC, Common::MacAddressToString(generated));
  Config::Save();
  return generated;
}
} // namespace

CEXIETHERNET::CEXIETHERNET(Core::System& system, InterfaceKind kind)
    : IEXIDevice(system, EXIDeviceKind::EthernetTapServer)
{
  // Runs before the switch because it may put a new address into the settings, where the XLink
  // case reads it as text.
  Common::MACAddress mac = StationAddress();
  switch (kind)
  {
  case InterfaceKind::TAP:
    m_network_interface =
        std::make_unique<TAPNetworkInterface>(this, Config::Get(Config::MAIN_BBA_TAP_DEVICE));
    INFO_LOG_FMT(SP1, "Created TAP physical network interface.");
    break;
  case InterfaceKind::XLink:
  {
    const std::string mac_text = Config::Get(Config::MAIN_BBA_MAC);
    const std::string_view prefix = std::string_view(mac_text).substr(0, 8);
    if (prefix != "00:09:bf" && prefix != "00:17:ab")
    {
      // This only warns; the interface is created either way.
      PanicAlertFmt("{}", Common::FormatTranslated(
                              "BBA MAC address {0} invalid for XLink Kai. A valid Nintendo "
                              "GameCube MAC address must be used. Generate a new MAC address "
                              "starting with 00:09:bf or 00:17:ab.",
                              mac_text));
    }
    const std::string address = Config::Get(Config::MAIN_BBA_XLINK_IP);
    m_network_interface = std::make_unique<XLinkNetworkInterface>(
        this, address, XLinkNetworkInterface::kDefaultPort, "orvex" + mac_text,
        Config::Get(Config::MAIN_BBA_XLINK_CHAT_OSD));
    INFO_LOG_FMT(SP1, "Created XLink Kai BBA network interface connection to {}:{}", address,
                 XLinkNetworkInterface::kDefaultPort);
    break;
  }
  case InterfaceKind::TAPServer:
    m_network_interface = std::make_unique<TAPServerNetworkInterface>(
        this, Config::Get(Config::MAIN_BBA_TAPSERVER_DESTINATION));
    INFO_LOG_FMT(SP1, "Created tapserver physical network interface.");
    break;
  case InterfaceKind::BuiltIn:
    m_network_interface = std::make_unique<BuiltInNetworkInterface>(
        this, Config::Get(Config::MAIN_BBA_BUILTIN_DNS), Config::Get(Config::MAIN_BBA_BUILTIN_IP));
    INFO_LOG_FMT(SP1, "Created Built in network interface.");
    break;
  case InterfaceKind::IPC:
    // Instances started with the same settings still differ on the shared segment.
    mac = Common::GenerateMacAddress(Common::MACConsumer::BBA);
    m_network_interface = std::make_unique<IPCNetworkInterface>(this);
    INFO_LOG_FMT(SP1, "Created IPC-based network interface.");
    break;
  default:
    // The other host sides are not part of this build; the factory does not ask for them.
    ERROR_LOG_FMT(SP1, "Network interface kind {} is not available in this build",
                  static_cast<int>(kind));
    break;
  }

  m_memory = std::make_unique<u8[]>(kMemorySize);
  m_tx_fifo = std::make_unique<u8[]>(kFifoSize);
  std::fill_n(m_memory.get(), kMemorySize, u8{0});
  std::fill_n(m_tx_fifo.get(), kFifoSize, u8{0});
  // With NCRB_PR set, AcceptsDestination takes each frame until the guest writes a filter mode of
  // its own.
  m_memory[BBA_NCRB] = NCRB_PR;
  m_memory[BBA_NWAYC] = 0x84;
  m_memory[BBA_MISC] = 0x3C;
  // AcceptsDestination compares unicast frames with these bytes.
  std::copy(mac.begin(), mac.end(), &m_memory[BBA_NAFR_PAR0]);
  m_memory[BBA_NWAYS] = 0x1E;
}

CEXIETHERNET::~CEXIETHERNET()
{
  // The interface was given a pointer to this device, so it is stopped before the buffers are
  // released.
  if (m_network_interface)
    m_network_interface->Deactivate();
}

void CEXIETHERNET::SetCS(int cs)
{
  if (cs)
    m_transfer.valid = false;
}

bool CEXIETHERNET::IsPresent() const
{
  return true;
}

bool CEXIETHERNET::IsInterruptSet()
{
  return (m_interrupt.load() & m_interrupt_mask) != 0;
}

// Takes no lock itself; callers hold m_memory_lock. The guest picks the address and transfers move
// it on, so an offset past the end reads as 0, and SetMemoryByte drops such a write.
u8 CEXIETHERNET::MemoryByte(u32 offset) const
{
  return offset < kMemorySize ? m_memory[offset] : 0;
}

void CEXIETHERNET::SetMemoryByte(u32 offset, u8 value)
{
  if (offset < kMemorySize)
    m_memory[offset] = value;
}

u8 CEXIETHERNET::ReadControllerByte(u32 offset) const
{
  std::lock_guard lock(m_memory_lock);
  return MemoryByte(offset);
}

// The low byte comes first: 0x34, 0x12 reads as 0x1234.
u16 CEXIETHERNET::Pointer(u32 offset) const
{
  return static_cast<u16>(MemoryByte(offset) | (MemoryByte(offset + 1) << 8));
}

void CEXIETHERNET::SetPointer(u32 offset, u16 value)
{
  SetMemoryByte(offset, static_cast<u8>(value));
  SetMemoryByte(offset + 1, static_cast<u8>(value >> 8));
}

u32 CEXIETHERNET::PageOffset(u32 page)
{
  constexpr u32 pages = kMemorySize / kPageSize;
  if (page >= pages && !m_logged_page_wrap)
  {
    m_logged_page_wrap = true;
    WARN_LOG_FMT(SP1, "Receive ring page {:#x} lies past the controller memory; using page {}",
                 page, page % pages);
  }
  // The modulo keeps any page number the guest writes inside m_memory, so callers can add an
  // offset below kPageSize without a further check.
  return (page % pages) * kPageSize;
}

u16 CEXIETHERNET::NextPage(u16 page) const
{
  // BBA_RHBP is itself part of the ring: with BBA_BP 1 and BBA_RHBP 3 the pages run 1, 2, 3, 1.
  return page == Pointer(BBA_RHBP) ? Pointer(BBA_BP) : static_cast<u16>(page + 1);
}

void CEXIETHERNET::ImmWrite(u32 data, u32 size)
{
  // The bytes arrive left-aligned; this moves the last one into the low 8 bits.
  data >>= (4 - size) * 8;
  if (!m_transfer.valid)
  {
    m_transfer.valid = true;
    // A 4-byte header with bit 31 set selects controller memory: 0xC0001000 is a write to address
    // 0x0010. A 2-byte header cannot have bit 31 set after the shift, so it selects the EXI
    // registers: 0x4200 is a write to register 2, the interrupt mask.
    m_transfer.region = data >> 31;
    if (m_transfer.region == 1)
    {
      m_transfer.direction = (data >> 30) & 1;
      m_transfer.address = static_cast<u16>((data >> 8) & 0xFFFF);
      if (m_transfer.address == BBA_IOB)
      {
        ERROR_LOG_FMT(
            SP1, "Usage of BBA_IOB indicates that the rx packet descriptor has been corrupted.");
      }
    }
    else
    {
      m_transfer.direction = (data >> 14) & 1;
      m_transfer.address = static_cast<u16>((data >> 8) & 0x3F);
    }
    return;
  }

  if (m_transfer.region == 1)
  {
    std::lock_guard lock(m_memory_lock);
    WriteControllerRegister(data, size);
  }
  else
  {
    WriteExiRegister(data);
  }
  m_system.GetExpansionInterface().UpdateInterrupts();
}

void CEXIETHERNET::WriteExiRegister(u32 data)
{
  switch (m_transfer.address)
  {
  case 2:
    m_interrupt_mask = static_cast<u8>(data);
    break;
  case 3:
  {
    // Ones clear the matching bits. This has to come before the check below, or it would wipe out
    // the bit raised there.
    m_interrupt.fetch_and(static_cast<u8>(~data));
    // Unread frames keep the interrupt alive.
    std::lock_guard lock(m_memory_lock);
    if (Pointer(BBA_RRP) != Pointer(BBA_RWP) && (MemoryByte(BBA_IMR) & INT_R))
    {
      SetMemoryByte(BBA_IR, MemoryByte(BBA_IR) | INT_R);
      m_interrupt.fetch_or(EXI_INT_BBA);
    }
    break;
  }
  default:
    break;
  }
}

u32 CEXIETHERNET::ReadExiRegister()
{
  switch (m_transfer.address)
  {
  case 0:
    return kExiDeviceKind;
  case 1:
    return m_revision;
  case 3:
    return m_interrupt.load();
  case 4:
    return m_device_id;
  case 5:
    return m_exi_register_5;
  default:
    return 0;
  }
}

u32 CEXIETHERNET::ImmRead(u32 size)
{
  u32 value = 0;
  if (m_transfer.region == 0)
  {
    value = ReadExiRegister();
    m_transfer.address = static_cast<u16>(m_transfer.address + size);
  }
  else
  {
    std::lock_guard lock(m_memory_lock);
    // The address moves along with the bytes, so one header serves a run of reads.
    for (u32 i = 0; i < size; ++i)
      value = (value << 8) | MemoryByte(m_transfer.address++);
  }
  return value << ((4 - size) * 8);
}

void CEXIETHERNET::WriteControllerRegister(u32 data, u32 size)
{
  switch (m_transfer.address)
  {
  case BBA_NCRA:
  {
    const u8 old = MemoryByte(BBA_NCRA);
    // In a write of several bytes the first is the most significant and belongs to BBA_NCRA; the
    // rest go to the registers after it.
    const u32 shift = (size - 1) * 8;
    u8 value = static_cast<u8>(data >> shift);
    if ((value & NCRA_RESET) && m_network_interface)
    {
      INFO_LOG_FMT(SP1, "Software reset");
      m_network_interface->Activate();
    }
    // Reception reacts to a change of the bit, so writing the same value again neither starts nor
    // stops it.
    if (((value ^ old) & NCRA_SR) && m_network_interface)
    {
      if (value & NCRA_SR)
        m_network_interface->RecvStart();
      else
        m_network_interface->RecvStop();
    }
    if (!(old & (NCRA_ST0 | NCRA_ST1)))
    {
      if (value & NCRA_ST0)
      {
        INFO_LOG_FMT(SP1, "start tx - local DMA");
        ERROR_LOG_FMT(SP1, "tx packet buffer not implemented.");
      }
      else if (value & NCRA_ST1)
      {
        SendFromFifo();
        // Stored without the start bit, because a bit left in the register would make the check
        // above refuse the next send.
        value &= static_cast<u8>(~NCRA_ST1);
      }
    }
    StoreBytes((data & ~(0xFFu << shift)) | (u32{value} << shift), size);
    break;
  }
  case BBA_IR:
    for (u32 i = 0; i < size; ++i)
      SetMemoryByte(m_transfer.address++, 0);
    break;
  case BBA_TXFIFOCNT:
  case BBA_TXFIFOCNT + 1:
    // The count is the device's own write index into m_tx_fifo, so guest writes to it are skipped
    // and just the address advances.
    m_transfer.address = static_cast<u16>(m_transfer.address + size);
    break;
  case BBA_WRTXFIFOD:
  {
    u8 bytes[4];
    for (u32 i = 0; i < size; ++i)
      bytes[i] = static_cast<u8>(data >> ((size - 1 - i) * 8));
    // The address stays where it is, so further writes under the same header keep filling the
    // FIFO.
    AppendToTransmitFifo(bytes, size);
    break;
  }
  default:
    StoreBytes(data, size);
    break;
  }
}

void CEXIETHERNET::StoreBytes(u32 data, u32 size)
{
  for (u32 i = 0; i < size; ++i)
    SetMemoryByte(m_transfer.address++, static_cast<u8>(data >> ((size - 1 - i) * 8)));
}

void CEXIETHERNET::AppendToTransmitFifo(const u8* data, std::size_t size)
{
  const u16 count = Pointer(BBA_TXFIFOCNT);
  if (count < kFifoSize && data)
    std::copy_n(data, std::min(kFifoSize - count, size), &m_tx_fifo[count]);
  // The count wraps at 12 bits, so 0xFFE plus 4 gives 0x002. It advances by the full size even
  // when the copy was cut short.
  SetPointer(BBA_TXFIFOCNT, static_cast<u16>((count + size) & 0xFFF));
}

void CEXIETHERNET::SendFromFifo()
{
  // The count is a 12-bit register value, so it is limited to the buffer before use. TransmitDone
  // resets it, not this method.
  const u32 size = std::min<u32>(Pointer(BBA_TXFIFOCNT), kFifoSize);
  if (m_network_interface && m_network_interface->SendFrame(m_tx_fifo.get(), size))
  {
    m_system.GetPowerPC().GetDebugInterface().GetNetworkCaptureLogger()->CaptureAdapterFrame(
        m_tx_fifo.get(), size);
  }
}

void CEXIETHERNET::TransmitDone()
{
  std::lock_guard lock(m_memory_lock);
  SetMemoryByte(BBA_NCRA, MemoryByte(BBA_NCRA) & static_cast<u8>(~(NCRA_ST0 | NCRA_ST1)));
  SetPointer(BBA_TXFIFOCNT, 0);
  if (MemoryByte(BBA_IMR) & INT_T)
  {
    SetMemoryByte(BBA_IR, MemoryByte(BBA_IR) | INT_T);
    m_interrupt.fetch_or(EXI_INT_BBA);
    m_system.GetExpansionInterface().ScheduleUpdateInterrupts(CoreTiming::FromThread::CPU, 0);
  }
  SetMemoryByte(BBA_LTPS, 0);
}

// Runs the Ethernet CRC-32 over the six address bytes, lowest bit of each first, and keeps the top
// six bits, so the index is 0 to 63.
u32 CEXIETHERNET::MulticastHashIndex(const u8* address)
{
  u32 crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < 6; ++i)
  {
    for (int bit = 0; bit < 8; ++bit)
    {
      const u32 in = (address[i] >> bit) & 1;
      const u32 top = crc >> 31;
      crc <<= 1;
      if (in != top)
        crc ^= 0x04C11DB7;
    }
  }
  return crc >> 26;
}

bool CEXIETHERNET::AcceptsDestination(const u8* destination)
{
  const u8 mode = MemoryByte(BBA_NCRB);
  if (mode & NCRB_PR)
    return true;
  // The lowest bit of the first byte marks a group address; without it the frame must match the
  // station address in all six bytes.
  if (!(destination[0] & 1))
  {
    for (std::size_t i = 0; i < 6; ++i)
    {
      if (destination[i] != MemoryByte(BBA_NAFR_PAR0 + static_cast<u32>(i)))
        return false;
    }
    return true;
  }
  // Tested before NCRB_AM, so accepting all multicast frames does not let broadcasts in.
  if (std::all_of(destination, destination + 6, [](u8 b) { return b == 0xFF; }))
    return (mode & NCRB_AB) != 0;
  if (mode & NCRB_AM)
    return true;
  const u32 index = MulticastHashIndex(destination);
  // The 64 filter bits fill eight registers: index 43 is bit 3 of the register at offset 5.
  return (MemoryByte(BBA_NAFR_MAR0 + (index >> 3)) >> (index & 7)) & 1;
}

bool CEXIETHERNET::StoreReceivedFrame()
{
  std::lock_guard lock(m_memory_lock);
  const u32 length = std::min<u32>(m_recv_buffer_length, kRecvBufferSize);
  if (AcceptsDestination(m_recv_buffer.data()))
  {
    const u16 first_page = Pointer(BBA_RWP);
    m_system.GetPowerPC().GetDebugInterface().GetNetworkCaptureLogger()->CaptureAdapterFrame(
        m_recv_buffer.data(), length);

    u16 current = first_page;
    bool overflow = false;
    // The first four bytes of the first page are left for the descriptor, which is written once
    // the next page and the status are known. Later pages fill from 0.
    u32 in_page = 4;
    for (u32 i = 0; i < length; ++i)
    {
      m_memory[PageOffset(current) + in_page] = m_recv_buffer[i];
      if (++in_page == kPageSize)
      {
        current = NextPage(current);
        in_page = 0;
        // Equal read and write pointers mean an empty ring, so reaching the guest's read page
        // counts as an overflow and the rest of the frame is cut off.
        if (current == Pointer(BBA_RRP))
        {
          SetMemoryByte(BBA_IR, MemoryByte(BBA_IR) | (MemoryByte(BBA_IMR) & INT_RBF));
          overflow = true;
          break;
        }
      }
    }
    // A partly filled page is used up too, so the next frame starts on a fresh one. If frame and
    // descriptor fill their pages exactly, the loop has already moved on.
    if ((length + 4) % kPageSize != 0)
      current = NextPage(current);

    u8 status = (m_recv_buffer[0] & 1) ? DESC_MF : 0;
    bool dropped = false;
    if (overflow)
    {
      status |= DESC_BF | DESC_FO;
      if (MemoryByte(BBA_MISC2) & MISC2_AUTORCVR)
        dropped = true;
      else
        ERROR_LOG_FMT(SP1, "RBF while AUTORCVR == 0!");
    }

    // Bits 0 to 11 hold the next page, 12 to 23 the length with the descriptor, 24 to 31 the
    // status. A 60-byte frame with next page 0x12 and status 0 gives 0x00040012, stored as 12 00
    // 04 00.
    const u32 descriptor =
        (current & 0xFFFu) | (((length + 4) & 0xFFFu) << 12) | (u32{status} << 24);
    const u32 base = PageOffset(first_page);
    for (u32 i = 0; i < 4; ++i)
      m_memory[base + i] = static_cast<u8>(descriptor >> (i * 8));
    // For a dropped frame the write pointer stays, so the next frame overwrites it.
    if (!dropped)
      SetPointer(BBA_RWP, current);
    SetMemoryByte(BBA_LRPS, status);

    if (MemoryByte(BBA_IMR) & INT_R)
    {
      SetMemoryByte(BBA_IR, MemoryByte(BBA_IR) | INT_R);
      m_interrupt.fetch_or(EXI_INT_BBA);
      // This runs off the CPU thread, so the interrupt update is scheduled instead of made
      // directly as in ImmWrite.
      m_system.GetExpansionInterface().ScheduleUpdateInterrupts(CoreTiming::FromThread::NON_CPU, 0);
    }
    else
    {
      WARN_LOG_FMT(SP1, "NOT raising recv interrupt");
    }
  }

  // Reception is requested again after each frame, even one that was filtered out, as long as the
  // guest still has it switched on.
  if ((MemoryByte(BBA_NCRA) & NCRA_SR) && m_network_interface)
    m_network_interface->RecvStart();
  return true;
}

void CEXIETHERNET::DMAWrite(u32 address, u32 size)
{
  if (m_transfer.region == 1 && m_transfer.direction == 1 && m_transfer.address == kDmaFifoAddress)
  {
    // An invalid range copies nothing, yet the count advances as the guest expects.
    const u8* data = m_system.GetMemory().GetPointerForRange(address, size);
    std::lock_guard lock(m_memory_lock);
    AppendToTransmitFifo(data, size);
    return;
  }
  ERROR_LOG_FMT(SP1, "DMA write in {} {} mode - not implemented",
                m_transfer.region == 0 ? "exi" : "mx",
                m_transfer.direction == 0 ? "read" : "write");
}

void CEXIETHERNET::DMARead(u32 address, u32 size)
{
  std::vector<u8> bytes(size);
  {
    // The bytes are gathered under the lock and copied to guest memory after it is released.
    std::lock_guard lock(m_memory_lock);
    for (u32 i = 0; i < size; ++i)
      bytes[i] = MemoryByte(m_transfer.address + i);
  }
  m_system.GetMemory().CopyToEmu(address, bytes.data(), size);
  m_transfer.address = static_cast<u16>(m_transfer.address + size);
}

void CEXIETHERNET::DoState(PointerWrap& p)
{
  // The lock keeps an arriving frame from changing the memory while it is copied.
  std::lock_guard lock(m_memory_lock);
  p.DoBytes(m_tx_fifo.get(), kFifoSize);
  p.DoBytes(m_memory.get(), kMemorySize);
}
} // namespace ExpansionInterface
