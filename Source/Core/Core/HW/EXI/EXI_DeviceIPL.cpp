/*
 * Emulates the boot chip's byte protocol. After a select, four bytes form a command whose address
 * decides whether the bytes that follow reach the ROM image, the SRAM, the UART or the clock
 * flags. The constructor prepares the ROM image and resets part of the SRAM, so it has to run
 * before the guest reads either. SetCS restarts both the command and the cursor, which means that
 * each new command needs a new select.
 */
#include "Core/HW/EXI/EXI_DeviceIPL.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "Common/Assert.h"
#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Text/StringUtil.h"
#include "Common/Thread/Timer.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigManager.h"
#include "Core/Core.h"
#include "Core/CoreTiming.h"
#include "Core/HW/Sram.h"
#include "Core/HW/SystemTimers.h"
#include "Core/Movie.h"
#include "Core/NetPlayEntryPoints.h"
#include "Core/System.h"

namespace ExpansionInterface
{
namespace
{
// These bases are compared with the decoded address, (command >> 6) & 0x1FFFFFF: command
// 0x20000000 gives 0x800000, the SRAM base.
constexpr u32 kSRAMBase = 0x800000;
constexpr u32 kUARTBase = 0x800400;
constexpr u32 kRTCFlagsBase = 0x840000;
constexpr u32 kUARTBase2 = 0xC00000;
// The command words of the single addresses inside the last two ranges, direction bit aside.
constexpr u32 kRTCFlagsCommand = 0x21000800;
// Decodes to address 0xC00004, inside the eight addresses from kUARTBase2.
constexpr u32 kUART2Command = 0x30000100;
constexpr u32 kFontsFirst = 0x1AFF00;
constexpr u32 kFontsLast = 0x1FF474;
constexpr u32 kWesternFont = 0x1FCF00;
constexpr std::size_t kMaxLine = 4096;
constexpr u32 kHeaderSize = 0x100;
constexpr u32 kShiftJISFontSize = 0x4A24D;
// The Western font ends with the font range: 0x1FCF00 + 0x2575 - 1 = 0x1FF474. The Shift JIS font
// ends at 0x1FA14C, so the two do not overlap.
constexpr u32 kWesternFontSize = 0x2575;
// What the header holds past the notice text on a console outside the NTSC regions.
constexpr std::string_view kPALRevision = "PAL  Revision 1.0  ";
constexpr u32 kNoticeLength = 85;
// Where boot ROM dumps and the font files are looked for, under the user's GC folder and the
// Sys folder.
constexpr std::string_view kSysGCFolder = "GC";
constexpr std::string_view kShiftJISFontFile = "GC/font_japanese.bin";
constexpr std::string_view kWesternFontFile = "GC/font_western.bin";
constexpr std::string_view kIPLFile = "IPL.bin";

// The clock chip's flags word; one chip per process.
u32 s_rtc_flags = 0;
} // namespace

CEXIIPL::CEXIIPL(Core::System& system)
    : IEXIDevice(system, EXIDeviceKind::MaskROM), m_rom(Common::AllocateZeroPages<u8>(kROMSize))
{
  // A whole dump stays unused: it is stored scrambled, and this build cannot undo that, so the
  // header and the fonts are built instead (the fonts lie outside the scrambled part, so they
  // come from a dump as they are).
  const DiscIO::Region region = SConfig::GetInstance().m_region;
  // For the three NTSC regions the header stays zero.
  if (region != DiscIO::Region::NTSC_J && region != DiscIO::Region::NTSC_U &&
      region != DiscIO::Region::NTSC_K)
  {
    std::memcpy(m_rom.get() + kNoticeLength, kPALRevision.data(), kPALRevision.size());
  }
  static_assert(kNoticeLength + kPALRevision.size() <= kHeaderSize);
  LoadFont(File::GetSysDirectory() + std::string(kShiftJISFontFile), kFontsFirst);
  LoadFont(File::GetSysDirectory() + std::string(kWesternFontFile), kWesternFont);

  Sram& sram = m_system.GetSRAM();
  sram.rtc = {};
  sram.settings.language = static_cast<u8>(Config::Get(Config::MAIN_SELECTED_LANGUAGE));
  sram.settings.rtc_bias = {};
  // Has to follow the last change to the settings.
  SRAM::FixChecksums(sram);
}

CEXIIPL::~CEXIIPL() = default;

u32 CEXIIPL::GetEmulatedTime(Core::System& system, u32 epoch)
{
  u64 seconds = 0;
  const Movie::MovieManager& movie = system.GetMovie();
  // Whole seconds only: the integer division drops the fraction. Counting emulated ticks makes the
  // clock follow the emulation's speed and not the host's.
  const auto emulated_seconds = [&system]
  {
    return static_cast<u64>(system.GetCoreTiming().GetTicks()) /
           system.GetSystemTimers().GetTicksPerSecond();
  };
  if (movie.IsMovieActive())
  {
    seconds = movie.GetRecordingStartSeconds() + emulated_seconds();
  }
  else if (NetPlay::IsNetPlayRunning())
  {
    seconds = NetPlay::GetInitialRTCValue() + emulated_seconds();
  }
  else
  {
    // Host time differs between runs and machines, so this branch must not be reached when runs
    // have to match.
    ASSERT(!Core::WantsDeterminism());
    seconds = static_cast<u64>(Common::GetLocalEpochSeconds() -
                               system.GetSystemTimers().GetLocalTimeRTCOffset());
  }
  // Unsigned arithmetic: with kGameCubeEpoch, 946684860 gives 60, while a time before the epoch
  // wraps to a large value.
  return static_cast<u32>(seconds) - epoch;
}

std::string CEXIIPL::FindIPLFile(const std::string& folder)
{
  for (const char* region : {"USA", "EUR", "JAP"})
  {
    const std::string path = fmt::format("{}/{}/{}", folder, region, kIPLFile);
    if (File::Exists(path))
      return path;
  }
  return {};
}

bool CEXIIPL::IPLFileExists()
{
  std::string path = FindIPLFile(File::GetUserPath(File::D_GCUSER_IDX));
  if (path.empty())
    path = FindIPLFile(File::GetSysDirectory() + std::string(kSysGCFolder));
  return !path.empty();
}

bool CEXIIPL::LoadFileIntoROM(const std::string& path, u32 offset)
{
  // Also keeps kROMSize - offset below from wrapping.
  if (offset >= kROMSize)
    return false;
  File::IOFile file(path, "rb");
  if (!file)
    return false;
  // A longer file is cut at the image's end: at 0x1FCF00 at most 0x3100 bytes are read.
  const u64 size = std::min<u64>(file.GetSize(), kROMSize - offset);
  if (!file.ReadBytes(m_rom.get() + offset, static_cast<std::size_t>(size)))
    return false;
  m_fonts_loaded = true;
  return true;
}

void CEXIIPL::LoadFont(const std::string& sys_font_path, u32 offset)
{
  if (!Config::Get(Config::SESSION_LOAD_IPL_DUMP))
  {
    LoadFileIntoROM(sys_font_path, offset);
    return;
  }
  std::string dump = FindIPLFile(File::GetUserPath(File::D_GCUSER_IDX));
  if (dump.empty())
    dump = FindIPLFile(File::GetSysDirectory() + std::string(kSysGCFolder));
  File::IOFile file(dump, "rb");
  if (dump.empty() || !file)
  {
    LoadFileIntoROM(sys_font_path, offset);
    return;
  }
  const bool shift_jis = offset == kFontsFirst;
  INFO_LOG_FMT(BOOT, "Found IPL dump, loading {} font from {}",
               shift_jis ? "Shift JIS" : "Windows-1252", dump);
  const u32 size = shift_jis ? kShiftJISFontSize : kWesternFontSize;
  // A dump has the same layout as the image, so one offset serves as both source and destination.
  if (!file.Seek(offset, File::SeekFrom::Begin) || !file.ReadBytes(m_rom.get() + offset, size))
  {
    WARN_LOG_FMT(BOOT, "Failed to read font from IPL dump.");
    return;
  }
  m_fonts_loaded = true;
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

// Called for each ROM byte read; it acts only inside the font range and while no font has been
// loaded.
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
  // Set even though nothing was loaded: fonts are read byte by byte, and without this each byte
  // would raise another alert.
  m_fonts_loaded = true;
}

void CEXIIPL::UARTByte(u8& byte, bool is_write)
{
  if (!is_write)
  {
    byte = 0;
    return;
  }
  // Zero bytes are dropped, so padding in a transfer does not reach the log.
  if (byte != 0)
    m_buffer += static_cast<char>(byte);
  // A guest that never ends its line must not grow the buffer without bound.
  if (byte == '\r' || m_buffer.size() >= kMaxLine)
  {
    // Text is converted a line at a time because a Shift JIS character can span two bytes.
    NOTICE_LOG_FMT(OSREPORT, "{}", Common::SHIFTJISToUTF8(m_buffer));
    m_buffer.clear();
  }
}

void CEXIIPL::TransferByte(u8& byte)
{
  if (m_command_bytes_received < 4)
  {
    // The most significant byte comes first: 20 00 01 00 builds 0x20000100. Four shifts push the
    // previous command out completely.
    m_command = (m_command << 8) | byte;
    byte = 0xFF;
    if (++m_command_bytes_received == 4)
    {
      // The clock is latched once, as the command completes, so the four bytes a guest then reads
      // belong to the same second. They are stored big-endian.
      const u32 seconds = GetEmulatedTime(m_system, kGameCubeEpoch);
      Sram& sram = m_system.GetSRAM();
      for (int i = 0; i < 4; ++i)
        sram.rtc[i] = static_cast<u8>(seconds >> (24 - 8 * i));
    }
    return;
  }

  const bool is_write = (m_command & 0x80000000) != 0;
  const u32 address = (m_command >> 6) & 0x1FFFFFF;
  // Bits 30-27 all zero select the ROM. The range tests further down rely on unsigned wrap: an
  // address below a base becomes huge after the subtraction, so one comparison checks both ends.
  if ((m_command & 0x78000000) == 0)
  {
    // Writes to the ROM are ignored and do not move the cursor.
    if (!is_write)
    {
      // The mask works because the ROM size is a power of two; a read past the end continues at
      // offset 0.
      const u32 offset = (address + m_cursor) & (kROMSize - 1);
      CheckFonts(offset);
      byte = m_rom[offset];
      ++m_cursor;
    }
  }
  else if (address - kSRAMBase <= 0x43)
  {
    Sram& sram = m_system.GetSRAM();
    // A burst that runs past the SRAM's end wraps to its start, which keeps the index in range.
    const u32 offset = (address - kSRAMBase + m_cursor) % sizeof(Sram);
    if (is_write)
      sram[offset] = byte;
    else
      byte = sram[offset];
    ++m_cursor;
  }
  else if (address - kUARTBase <= 0x4F)
  {
    // The other addresses of this range are accepted without effect, and byte stays as it was.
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
  // The order of these calls is the savestate's layout. The ROM image is not stored, since the
  // constructor builds it.
  p.DoPOD(m_system.GetSRAM());
  p.Do(s_rtc_flags);
  p.Do(m_command);
  p.Do(m_command_bytes_received);
  p.Do(m_cursor);
  p.Do(m_buffer);
  p.Do(m_fonts_loaded);
}
} // namespace ExpansionInterface
