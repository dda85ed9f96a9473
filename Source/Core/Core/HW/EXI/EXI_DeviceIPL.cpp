#include "Core/HW/EXI/EXI_DeviceIPL.h"

#include "Common/ChunkFile.h"
#include "Common/Logging/Log.h"
#include "Common/Timer.h"
#include "Core/HW/Sram.h"
#include "Core/HW/SystemTimers.h"
#include "Core/System.h"

namespace ExpansionInterface
{
CEXIIPL::CEXIIPL(Core::System& system) : IEXIDevice(system, EXIDeviceKind::MaskROM) {}

u32 CEXIIPL::GetEmulatedTime(Core::System& system, u32 epoch)
{
  const s64 seconds = Common::GetLocalEpochSeconds() -
                      system.GetSystemTimers().GetLocalTimeRTCOffset() - static_cast<s64>(epoch);
  return static_cast<u32>(seconds);
}

bool CEXIIPL::IsPresent() const
{
  return true;
}

void CEXIIPL::SetCS(int cs)
{
  // Selecting the chip starts a new command.
  if (cs != 0)
  {
    m_command = 0;
    m_command_bytes_received = 0;
    m_cursor = 0;
  }
}

void CEXIIPL::UpdateRTC()
{
  const u32 seconds = GetEmulatedTime(m_system, kGameCubeEpoch);
  for (int i = 0; i < 4; ++i)
    m_rtc[i] = static_cast<u8>(seconds >> (24 - 8 * i));
}

void CEXIIPL::TransferByte(u8& byte)
{
  if (m_command_bytes_received < 4)
  {
    m_command = (m_command << 8) | byte;
    if (++m_command_bytes_received == 4)
    {
      m_cursor = (m_command & 0x7FFFFFFF) >> 6;
      if (m_cursor == kRegisterSpace + kRTCOffset)
        UpdateRTC();
    }
    return;
  }

  const bool is_write = (m_command & 0x80000000) != 0;
  const u32 address = m_cursor++;
  if (address >= kRegisterSpace)
  {
    const u32 offset = address - kRegisterSpace;
    Sram& sram = m_system.GetSRAM();
    if (offset < kSRAMOffset)
    {
      if (is_write)
        sram.rtc[offset] = byte;
      else
        byte = m_rtc[offset];
    }
    else if (offset < sizeof(Sram))
    {
      if (is_write)
        sram[offset] = byte;
      else
        byte = sram[offset];
    }
    else if (address == kUARTAddress || address == kUARTAddress + 1)
    {
      // The debug UART: nothing is connected to it.
      if (!is_write)
        byte = 0;
    }
    else
    {
      WARN_LOG_FMT(EXI, "IPL: access to unknown register address {:#x}", address);
      if (!is_write)
        byte = 0;
    }
    return;
  }

  // The boot ROM image is not loaded by this device yet; its reads are zero.
  if (!is_write)
    byte = 0;
}

void CEXIIPL::DoState(PointerWrap& p)
{
  p.Do(m_command);
  p.Do(m_command_bytes_received);
  p.Do(m_cursor);
  p.Do(m_rtc);
}
} // namespace ExpansionInterface
