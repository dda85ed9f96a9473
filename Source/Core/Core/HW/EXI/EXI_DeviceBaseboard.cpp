/*
 * Answers byte-wise EXI commands from the guest and keeps a backup memory in a host file. After a
 * select, TransferByte collects four command bytes, ExecuteCommand acts on them at the fifth, and
 * DataPhase serves the bytes that follow. Command 0x01 sets the backup offset; the byte commands
 * then go by the file position, while BackupDMA seeks to the offset itself. GenerateInterrupt or a
 * guest command raises the interrupt, and polling it or reading its status takes it away.
 */
#include "Core/HW/EXI/EXI_DeviceBaseboard.h"

#include <span>
#include <vector>

#include <fmt/format.h>

#include "Common/ChunkFile.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Logging/Log.h"
#include "Common/Math/Random.h"
#include "Common/MsgHandler.h"
#include "Core/ConfigManager.h"
#include "Core/HW/DVD/AMMediaboard.h"
#include "Core/HW/EXI/EXI.h"
#include "Core/HW/Memmap.h"
#include "Core/System.h"

namespace ExpansionInterface
{
namespace
{
constexpr std::array<u8, 4> kIdentifier{0x06, 0x04, 0x10, 0x00};
constexpr std::size_t kRecordSize = 512;

// Shared by every instance: the media board raises it without knowing the device.
struct InterruptState
{
  bool set = false;
  u32 polls = 0;
  u32 status = 0;
};
InterruptState s_interrupt;

void FixRecord(std::span<u8> record)
{
  // These two bytes lie inside the summed range, so they are set first. The sum runs over bytes 12
  // to 511 modulo 65536 and is stored high byte first: a record that is otherwise zero gives 0x00,
  // 0x1A.
  record[18] = 0x03;
  record[19] = 0x17;
  u16 sum = 0;
  for (std::size_t i = 12; i < kRecordSize; ++i)
    sum = static_cast<u16>(sum + record[i]);
  record[10] = static_cast<u8>(sum >> 8);
  record[11] = static_cast<u8>(sum);
}
} // namespace

CEXIBaseboard::CEXIBaseboard(Core::System& system) : IEXIDevice(system, EXIDeviceKind::Baseboard)
{
  const std::string folder = File::GetUserPath(File::D_TRIUSER_IDX);
  const std::string game_id = SConfig::GetInstance().GetGameID();
  File::CreateFullPath(folder);
  m_backup_path = fmt::format("{}tribackup_{}.bin", folder, game_id);
  // rb+ keeps the contents of an existing backup but cannot create one, so wb+ follows for a game
  // that has none yet.
  if (!m_backup.Open(m_backup_path, "rb+"))
    m_backup.Open(m_backup_path, "wb+");
  if (!m_backup.IsOpen())
  {
    PanicAlertFmt("Failed to open {}\nFile might be in use.", m_backup_path);
    u32 number = 0;
    Common::Random::Generate(&number, sizeof(number));
    m_backup_path = fmt::format("{}tribackup_tmp_{}{}.bin", folder, number, game_id);
    m_backup.Open(m_backup_path, "wb+");
  }

  const int game_type = AMMediaboard::GetGameType();
  // FixRecordChecksums takes two whole records from the start of the file, so a shorter one, such
  // as a file just created, must not reach it.
  if ((game_type == 6 || game_type == 8) && m_backup.IsOpen() &&
      m_backup.GetSize() >= 2 * kRecordSize)
  {
    FixRecordChecksums();
  }
}

CEXIBaseboard::~CEXIBaseboard() = default;

void CEXIBaseboard::FixRecordChecksums()
{
  // The replacement file is built from this buffer, so it has to hold the bytes after the two
  // records as well.
  std::vector<u8> contents(m_backup.GetSize());
  m_backup.Seek(0, File::SeekFrom::Begin);
  if (!m_backup.ReadBytes(contents.data(), contents.size()))
  {
    ERROR_LOG_FMT(SP1, "AM-BB: Could not read {} to fix its records", m_backup_path);
    return;
  }
  FixRecord(std::span(contents).subspan(0, kRecordSize));
  FixRecord(std::span(contents).subspan(kRecordSize, kRecordSize));

  // The fixed file is written beside the old one and replaces it only once it is complete, so
  // that a full disk leaves the old backup as it was.
  const std::string temporary = m_backup_path + ".new";
  bool written = false;
  {
    File::IOFile out(temporary, "wb");
    written = out.WriteBytes(contents.data(), contents.size()) && out.Flush() && out.Close();
  }
  if (!written)
  {
    ERROR_LOG_FMT(SP1, "AM-BB: Could not write {}; the backup stays as it was", temporary);
    File::Delete(temporary, true);
    return;
  }
  // Closed first because some hosts refuse to replace an open file. It is opened again below
  // whether or not the rename worked, since the commands all use m_backup.
  m_backup.Close();
  if (!File::Rename(temporary, m_backup_path))
  {
    ERROR_LOG_FMT(SP1, "AM-BB: Could not replace {}; the backup stays as it was", m_backup_path);
    File::Delete(temporary, true);
  }
  if (!m_backup.Open(m_backup_path, "rb+"))
    ERROR_LOG_FMT(SP1, "AM-BB: Could not reopen {}", m_backup_path);
}

bool CEXIBaseboard::UseDelayedTransferCompletion() const
{
  return false;
}

bool CEXIBaseboard::IsPresent() const
{
  return true;
}

void CEXIBaseboard::SetCS(int cs)
{
  if (cs != 0)
    m_position = 0;
}

// Asking changes the state: the thirteenth poll still returns true but drops the interrupt, so the
// fourteenth returns false. An interrupt whose status is not read thus ends by itself.
bool CEXIBaseboard::IsInterruptSet()
{
  if (!s_interrupt.set)
    return false;
  if (++s_interrupt.polls > 12)
    s_interrupt.set = false;
  return true;
}

void CEXIBaseboard::GenerateInterrupt(ExpansionInterfaceManager& expansion_interface, u32 status)
{
  s_interrupt.set = true;
  s_interrupt.polls = 0;
  s_interrupt.status = status;
  expansion_interface.UpdateInterrupts();
}

void CEXIBaseboard::TransferByte(u8& byte)
{
  const u32 p = m_position;
  if (p < 4)
    m_command[p] = byte;
  // Waiting for the third byte makes sure that both tested bytes belong to this selection and not
  // to the one before. Positions 2 to 5 give 0x06, 0x04, 0x10, 0x00, and then the series repeats.
  if (p >= 2 && m_command[0] == 0 && m_command[1] == 0)
  {
    // Identification: the identifier repeats from the third byte on.
    byte = kIdentifier[(p - 2) % 4];
  }
  else if (p < 4)
  {
    byte = 0xFF;
  }
  else if (p == 4)
  {
    byte = ExecuteCommand();
  }
  else
  {
    DataPhase(byte);
  }
  ++m_position;
}

u8 CEXIBaseboard::ExecuteCommand()
{
  const u8 b1 = m_command[1];
  const u8 b2 = m_command[2];
  const u8 b3 = m_command[3];
  switch (m_command[0])
  {
  case 0x01:
    // The high byte comes first: 0x12, 0x34 gives 0x1234.
    m_backup_offset = static_cast<u16>(b1 * 256 + b2);
    m_backup.Seek(m_backup_offset, File::SeekFrom::Begin);
    return 0x01;
  case 0x02:
    // A C stream open for update needs a seek between a read and a write, and seeking by 0 meets
    // that without moving. The write moves the position on, so repeated commands fill successive
    // bytes.
    m_backup.Seek(0, File::SeekFrom::Current);
    m_backup.WriteBytes(&b1, 1);
    m_backup.Flush();
    return 0x01;
  case 0x03:
    return 0x01;
  case 0x05:
    m_dma_offset = b1 * 256u + b2;
    m_dma_length = b3;
    NOTICE_LOG_FMT(SP1, "AM-BB: COMMAND: DMAOffsetLengthSet :{:04x} {:02x}", m_dma_offset,
                   m_dma_length);
    return 0x01;
  case 0x82:
    NOTICE_LOG_FMT(SP1, "AM-BB: COMMAND: ReadISR  :{:02x} {:02x}:{:02x} {:02x}", b1, b2, 4,
                   s_interrupt.status);
    return 0x04;
  case 0x83:
    NOTICE_LOG_FMT(SP1, "AM-BB: COMMAND: WriteISR :{:02x} {:02x}", b1, b2);
    // Bits set in the argument are cleared: status 0x14 with argument 0x04 leaves 0x10.
    s_interrupt.status &= ~u32{b2};
    return 0x04;
  case 0x86:
    NOTICE_LOG_FMT(SP1, "AM-BB: COMMAND: ReadIMR  :{:02x} {:02x}", b1, b2);
    return 0x04;
  case 0x87:
    NOTICE_LOG_FMT(SP1, "AM-BB: COMMAND: WriteIMR :{:02x} {:02x}", b1, b2);
    return 0x04;
  case 0xFF:
    NOTICE_LOG_FMT(SP1, "AM-BB: COMMAND: WriteLANCNT :{:02x} {:02x}", b1, b2);
    if (b1 == 0 && b2 == 0)
    {
      s_interrupt.set = true;
      s_interrupt.polls = 0;
      s_interrupt.status = 2;
    }
    else if (b1 == 2 && b2 == 1)
    {
      s_interrupt.status = 0;
    }
    return 0x08;
  default:
    ERROR_LOG_FMT(SP1, "AM-BB: COMMAND: {:02x} {:02x} {:02x}", m_command[0], b1, b2);
    return 0x04;
  }
}

void CEXIBaseboard::DataPhase(u8& byte)
{
  switch (m_command[0])
  {
  case 0x03:
  {
    // Read into a copy, so that the guest's own byte stays in place when the read fails, for
    // example at the end of the file.
    u8 value = byte;
    m_backup.Seek(0, File::SeekFrom::Current);
    if (m_backup.ReadBytes(&value, 1))
      byte = value;
    break;
  }
  case 0x05:
    byte = 0x01;
    break;
  case 0x82:
    // The status goes out as the seventh byte, and sending it drops the interrupt. The status bits
    // stay set for command 0x83 to clear.
    if (m_position == 6)
    {
      byte = static_cast<u8>(s_interrupt.status);
      s_interrupt.set = false;
    }
    else
    {
      byte = 0x04;
    }
    break;
  case 0x86:
    if (m_position == 5)
      byte = 0xFF;
    else if (m_position == 6)
      byte = 0x81;
    break;
  default:
    ERROR_LOG_FMT(SP1, "Unknown AM-BB command: {:02x}", m_command[0]);
    break;
  }
}

void CEXIBaseboard::DMARead(u32 address, u32 size)
{
  BackupDMA(address, size, false);
}

void CEXIBaseboard::DMAWrite(u32 address, u32 size)
{
  BackupDMA(address, size, true);
}

void CEXIBaseboard::BackupDMA(u32 address, u32 size, bool to_backup)
{
  const char* const direction = to_backup ? "Write" : "Read";
  const std::span<u8> span = m_system.GetMemory().GetSpanForAddress(address);
  // A range that does not fit is refused whole, before the file or guest memory is touched.
  if (span.size() < size)
  {
    ERROR_LOG_FMT(SP1, "AM-BB: Backup DMA {} overflow: address=0x{:08x}, length={}, span={}",
                  direction, address, size, span.size());
    return;
  }
  NOTICE_LOG_FMT(SP1, "AM-BB: COMMAND: Backup DMA {}: {:08x} {:x}", direction, address, size);
  // The offset does not advance, so a second transfer without a new 0x01 command works on the same
  // bytes.
  m_backup.Seek(m_backup_offset, File::SeekFrom::Begin);
  if (!to_backup)
  {
    m_backup.ReadBytes(span.data(), size);
    return;
  }
  m_backup.WriteBytes(span.data(), size);
  m_backup.Flush();
}

void CEXIBaseboard::DoState(PointerWrap& p)
{
  p.Do(m_position);
  // The flag goes through a local, so the shared state is written only when a state is loaded.
  u8 flag = s_interrupt.set ? 1 : 0;
  p.Do(flag);
  if (p.IsReadMode())
    s_interrupt.set = flag != 0;
  p.Do(m_command);
}
} // namespace ExpansionInterface
