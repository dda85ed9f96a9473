#include "Core/HW/EXI/EXI_DeviceIPL.h"

#include <cstring>

#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/StringUtil.h"
#include "Common/Timer.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/Sram.h"
#include "Core/HW/SystemTimers.h"
#include "Core/System.h"

namespace ExpansionInterface
{
namespace
{
constexpr u32 kSRAMBase = 0x800000;
constexpr u32 kUARTBase = 0x800400;
constexpr u32 kRTCFlagsBase = 0x840000;
constexpr u32 kUARTBase2 = 0xC00000;
// The command words of the single addresses inside the last two ranges, direction bit aside.
constexpr u32 kRTCFlagsCommand = 0x21000800;
constexpr u32 kUART2Command = 0x30000100;
constexpr u32 kFontsFirst = 0x1AFF00;
constexpr u32 kFontsLast = 0x1FF474;
constexpr u32 kWesternFont = 0x1FCF00;
constexpr std::size_t kMaxLine = 4096;

// The clock chip's flags word; one chip per process.
u32 s_rtc_flags = 0;
} // namespace

CEXIIPL::CEXIIPL(Core::System& system)
    : IEXIDevice(system, EXIDeviceKind::MaskROM), m_rom(std::make_unique<u8[]>(kROMSize))
{
  std::memset(m_rom.get(), 0, kROMSize);
  Sram& sram = m_system.GetSRAM();
  sram.rtc = {};
  sram.settings.language = static_cast<u8>(Config::Get(Config::MAIN_SELECTED_LANGUAGE));
  sram.settings.rtc_bias = {};
  SRAM::FixChecksums(sram);
}

CEXIIPL::~CEXIIPL() = default;

u32 CEXIIPL::GetEmulatedTime(Core::System& system, u32 epoch)
{
  const s64 seconds =
      Common::GetLocalEpochSeconds() - system.GetSystemTimers().GetLocalTimeRTCOffset();
  return static_cast<u32>(seconds) - epoch;
}

bool CEXIIPL::IsPresent() const
{
  return true;
}

void CEXIIPL::SetCS(int cs)
{
  // Selecting the chip starts a new command; the old word stays until four bytes replace it.
  if (cs != 0)
  {
    m_command_bytes_received = 0;
    m_cursor = 0;
  }
}

void CEXIIPL::CheckFonts(u32 offset)
{
  if (m_fonts_loaded || offset < kFontsFirst || offset > kFontsLast)
    return;
  if (offset >= kWesternFont)
  {
    PanicAlertFmt("Error: Trying to access Windows-1252 fonts but they are not loaded. Games may "
                  "not show fonts correctly, or crash.");
  }
  else
  {
    PanicAlertFmt("Error: Trying to access Shift JIS fonts but they are not loaded. Games may not "
                  "show fonts correctly, or crash.");
  }
  m_fonts_loaded = true;
}

void CEXIIPL::UARTByte(u8& byte, bool is_write)
{
  if (!is_write)
  {
    byte = 0;
    return;
  }
  if (byte != 0)
    m_buffer += static_cast<char>(byte);
  // A guest that never ends its line must not grow the buffer without bound.
  if (byte == '\r' || m_buffer.size() >= kMaxLine)
  {
    NOTICE_LOG_FMT(OSREPORT, "{}", Common::SHIFTJISToUTF8(m_buffer));
    m_buffer.clear();
  }
}

void CEXIIPL::TransferByte(u8& byte)
{
  if (m_command_bytes_received < 4)
  {
    m_command = (m_command << 8) | byte;
    byte = 0xFF;
    if (++m_command_bytes_received == 4)
    {
      const u32 seconds = GetEmulatedTime(m_system, kGameCubeEpoch);
      Sram& sram = m_system.GetSRAM();
      for (int i = 0; i < 4; ++i)
        sram.rtc[i] = static_cast<u8>(seconds >> (24 - 8 * i));
    }
    return;
  }

  const bool is_write = (m_command & 0x80000000) != 0;
  const u32 address = (m_command >> 6) & 0x1FFFFFF;
  if ((m_command & 0x78000000) == 0)
  {
    // Writes to the ROM are ignored and do not move the cursor.
    if (!is_write)
    {
      const u32 offset = (address + m_cursor) & (kROMSize - 1);
      CheckFonts(offset);
      byte = m_rom[offset];
      ++m_cursor;
    }
  }
  else if (address - kSRAMBase <= 0x43)
  {
    Sram& sram = m_system.GetSRAM();
    const u32 offset = (address - kSRAMBase + m_cursor) % sizeof(Sram);
    if (is_write)
      sram[offset] = byte;
    else
      byte = sram[offset];
    ++m_cursor;
  }
  else if (address - kUARTBase <= 0x4F)
  {
    if (address == kUARTBase)
      UARTByte(byte, is_write);
  }
  else if (address - kRTCFlagsBase <= 0x3F && (m_command & 0x7FFFFFC0) == kRTCFlagsCommand)
  {
    if (is_write)
      s_rtc_flags = byte;
    else
      byte = static_cast<u8>(s_rtc_flags);
  }
  else if (address - kUARTBase2 <= 7)
  {
    if ((m_command & 0x7FFFFFC0) == kUART2Command)
      UARTByte(byte, is_write);
  }
  else
  {
    NOTICE_LOG_FMT(EXI, "IPL-DEV Accessing unknown device");
  }
}

void CEXIIPL::DoState(PointerWrap& p)
{
  p.DoPOD(m_system.GetSRAM());
  p.Do(s_rtc_flags);
  p.Do(m_command);
  p.Do(m_command_bytes_received);
  p.Do(m_cursor);
  p.Do(m_buffer);
  p.Do(m_fonts_loaded);
}
} // namespace ExpansionInterface
