/*
 * Lets the guest read a GBA ROM and read or change its EEPROM save, mostly as an immediate write
 * followed by an immediate read. ImmWrite is a state machine around m_current_cmd: with nothing
 * pending a word is a command, otherwise it can be that command's argument. ImmRead returns the
 * reply and clears the command once the reply is complete. The bytes moved feed a CRC-8 in m_hash,
 * which several replies carry back. The save lives in memory from construction on, and the
 * destructor writes it to its file.
 */
#include "Core/HW/EXI/EXI_DeviceAGP.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "Common/Assert.h"
#include "Common/ChunkFile.h"
#include "Common/CommonFuncs.h"
#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/Logging/Log.h"
#include "Common/Text/StringUtil.h"
#include "Core/Config/MainSettings.h"

namespace ExpansionInterface
{
namespace
{
constexpr std::array<const char*, 2> kSlotNames{"Slot A", "Slot B"};
constexpr u32 kMissingRomSize = 8192;

// Geometry of the two serial EEPROM sizes: address bits end, word index mask, read flag.
struct EepromGeometry
{
  u32 size;
  u16 address_end;
  u16 address_mask;
  u16 read_mask;
};
// HasWordEeprom names the same two sizes. LoadSave swaps words by this table and WriteSave swaps
// them back by that test, so the two must change together.
constexpr std::array<EepromGeometry, 2> kEepromGeometry{{
    {512, 8, 0x3F, 0x80},
    {8192, 16, 0x3FF, 0x8000},
}};

const EepromGeometry* FindGeometry(u32 size)
{
  for (const EepromGeometry& geometry : kEepromGeometry)
  {
    if (geometry.size == size)
      return &geometry;
  }
  return nullptr;
}

// The whole file, or nothing when it does not open, is empty, or cannot be read in full.
bool ReadWholeFile(const std::string& path, std::vector<u8>* bytes)
{
  File::IOFile file(path, "rb");
  if (!file)
    return false;
  const u64 size = file.GetSize();
  if (size == 0 || size > std::numeric_limits<u32>::max())
    return false;
  bytes->resize(size);
  if (!file.ReadBytes(bytes->data(), bytes->size()))
  {
    ERROR_LOG_FMT(EXI, "Failed to read {}", path);
    bytes->clear();
    return false;
  }
  return true;
}

// The file's 8-byte groups with their first byte most significant <-> u64 words in host order.
void SwapWords(std::vector<u8>* bytes)
{
  for (std::size_t i = 0; i + 8 <= bytes->size(); i += 8)
    std::reverse(bytes->begin() + i, bytes->begin() + i + 8);
}
} // namespace

CEXIAgp::CEXIAgp(Core::System& system, int slot)
    : IEXIDevice(system, EXIDeviceKind::AGP), m_slot(static_cast<u32>(slot))
{
  ASSERT_MSG_WHERE(EXI, slot == 0 || slot == 1, "IsMemcardSlot(slot)");
  // m_slot indexes kSlotNames, so it must end up as 0 or 1 even if execution goes on after the
  // assertion. A negative slot is caught too, since the cast makes it a large unsigned number.
  if (m_slot > 1)
    m_slot = 0;
  LoadCartridge();
  m_address = 0;
}

CEXIAgp::~CEXIAgp()
{
  WriteSave();
}

// A CRC is linear, so each set bit of hash ^ byte contributes a fixed term and the terms are XORed
// together. Hash 0xFF with byte 0xFE leaves bit 0 alone and gives 0x5E.
u8 CEXIAgp::UpdateHash(u8 hash, u8 byte)
{
  static constexpr std::array<u8, 8> kBitTerms{0x5E, 0xBC, 0x61, 0xC2, 0x9D, 0x23, 0x46, 0x8C};
  const u8 x = hash ^ byte;
  u8 result = 0;
  for (int bit = 0; bit < 8; ++bit)
  {
    if (x & (1 << bit))
      result ^= kBitTerms[bit];
  }
  return result;
}

void CEXIAgp::LoadCartridge()
{
  const std::string cart_path =
      Config::Get(Config::GetInfoForAGPCartPath(static_cast<int>(m_slot)));
  std::string folder, name, extension;
  Common::SplitPath(cart_path, &folder, &name, &extension);
  const std::string base = folder + name;

  // An empty ROM would give a mask of all ones over no bytes: it counts as missing.
  if (!cart_path.empty() && ReadWholeFile(base + extension, &m_rom))
  {
    m_rom_size = static_cast<u32>(m_rom.size());
    // RomByte ANDs offsets with this, so the result never passes size - 1. With a power-of-two
    // size the ROM repeats: for 0x100000 bytes, offset 0x100004 reads byte 4.
    m_rom_mask = m_rom_size - 1;
  }
  else
  {
    // Mask 0 sends each read to the first byte of this zeroed buffer, so RomByte needs no test for
    // a missing cartridge.
    m_rom.assign(kMissingRomSize, 0);
    m_rom_size = 0;
    m_rom_mask = 0;
  }
  INFO_LOG_FMT(EXI, "Loaded GBA rom: {} card: {}", base, kSlotNames[m_slot]);
  // Must follow the ROM, because LoadSave picks the status mask from m_rom_size.
  LoadSave(cart_path.empty() ? std::string{} : base + ".sav");
  INFO_LOG_FMT(EXI, "Loaded GBA sav: {} card: {}", base, kSlotNames[m_slot]);
}

void CEXIAgp::LoadSave(const std::string& path)
{
  m_save_path = path;
  if (path.empty() || !ReadWholeFile(path, &m_eeprom))
  {
    m_eeprom_size = 0;
    m_eeprom.clear();
    return;
  }
  m_eeprom_size = static_cast<u32>(m_eeprom.size());
  m_eeprom_mask = m_eeprom_size - 1;
  const EepromGeometry* geometry = FindGeometry(m_eeprom_size);
  if (!geometry)
  {
    // The byte commands still serve a save of another size, but a zero mask keeps ReadRom16 from
    // reporting a write status.
    m_eeprom_status_mask = 0;
    return;
  }
  SwapWords(&m_eeprom);
  m_eeprom_add_end = geometry->address_end;
  m_eeprom_add_mask = geometry->address_mask;
  m_eeprom_read_mask = geometry->read_mask;
  // ReadRom16 reports the write status at offsets that have all of these bits set. With a 32 MiB
  // ROM that is the last 256 bytes, otherwise the range from 0x01000000 up.
  m_eeprom_status_mask = m_rom_size == 0x02000000 ? 0x01FFFF00 : 0x01000000;
}

void CEXIAgp::WriteSave() const
{
  // Without a loaded save there is nothing of the guest's to keep.
  if (m_eeprom_size == 0 || m_save_path.empty())
    return;
  std::vector<u8> bytes = m_eeprom;
  if (HasWordEeprom())
    SwapWords(&bytes);
  // A new file renamed over the old, so that a failed write leaves the old save whole.
  const std::string temporary = m_save_path + ".tmp";
  bool written = false;
  {
    File::IOFile file(temporary, "wb");
    written = file && file.WriteBytes(bytes.data(), bytes.size()) && file.Flush();
  }
  if (!written || !File::Rename(temporary, m_save_path))
  {
    ERROR_LOG_FMT(EXI, "Failed to write GBA save {}: {}", m_save_path,
                  Common::LastStrerrorString());
    File::Delete(temporary);
  }
}

// The mask strips the two leading command bits, so callers can pass m_eeprom_cmd >> 1 whole. It is
// set up for the two word sizes, so HasWordEeprom must be checked first.
u8* CEXIAgp::EepromWord(u32 index)
{
  return m_eeprom.data() + 8 * (index & m_eeprom_add_mask);
}

// Takes one bit of a serial request, bit 16 of the word. For the 512-byte size, positions 0 to 7
// are two command bits and six address bits, kept in m_eeprom_cmd from bit 8 down to bit 1. A read
// request has its stop bit at position 8; a write request sends 64 data bits first and stops at
// position 72.
void CEXIAgp::WriteEepromSerialBit(u32 data)
{
  const u16 end = m_eeprom_add_end;
  const u32 p = m_eeprom_pos;
  const bool bit = (data >> 16) & 1;
  const u32 address_phase_end = (m_eeprom_cmd & m_eeprom_read_mask) ? end : end + 64u;
  if (p < end || p == address_phase_end)
  {
    const u32 mask = 1u << (end - std::min<u32>(p, end));
    m_eeprom_cmd = bit ? (m_eeprom_cmd | mask) : (m_eeprom_cmd & ~mask);
    // Other save sizes have no words: the bits only move the position.
    if (p == end + 64u && HasWordEeprom())
    {
      // The save changes only here, at the stop bit of a write, so a request broken off earlier
      // leaves the word as it was.
      std::memcpy(EepromWord(m_eeprom_cmd >> 1), &m_eeprom_data, sizeof(u64));
      m_eeprom_write_status = true;
    }
  }
  else
  {
    // Data comes highest bit first: with end 8, position 8 gives shift 63 and position 71 gives
    // shift 0. The unsigned subtraction may wrap, which the modulo absorbs.
    const u64 mask = u64{1} << ((end - p + 63) % 64);
    m_eeprom_data = bit ? (m_eeprom_data | mask) : (m_eeprom_data & ~mask);
  }
  ++m_eeprom_pos;
  m_return_pos = 0;
  Hash(static_cast<u8>(data >> 24));
  Hash(static_cast<u8>(data >> 16));
}

u8 CEXIAgp::ReadEepromSerialBit()
{
  u8 reply = 0x0A;
  // The first four bits of a reply carry no data. Position 4 then gives shift 63, the top bit of
  // the word, and position 67 gives shift 0.
  if (HasWordEeprom() && m_eeprom_pos >= 4)
  {
    u64 word;
    std::memcpy(&word, EepromWord(m_eeprom_cmd >> 1), sizeof(word));
    if ((word >> ((67u - m_eeprom_pos) % 64)) & 1)
      reply = 0x0B;
  }
  return reply;
}

void CEXIAgp::ImmWrite(u32 data, u32 size)
{
  if (size == 1 && (data >> 24) == 0)
    return;

  const auto start_command = [&]
  {
    m_current_cmd = data;
    m_return_pos = 0;
    m_hash = 0xFF;
    Hash(static_cast<u8>(data >> 16));
  };

  // The cases test the command already pending, not the arriving one. ResetPosition, for example,
  // takes effect when the next word comes, provided no read has cleared it first, and that word
  // then starts a new command.
  switch (m_current_cmd)
  {
  case ReadRom16:
  case ReadRom32:
    m_return_pos = 0;
    // The top 24 bits are a halfword address, and shifting by 7 instead of 8 doubles it:
    // 0x00008000 is halfword 0x80, byte offset 0x100.
    m_rw_offset = (data >> 7) & 0x01FFFFFE;
    Hash(static_cast<u8>(data >> 24));
    Hash(static_cast<u8>(data >> 16));
    Hash(static_cast<u8>(data >> 8));
    break;
  case ReadEepromByte:
    m_eeprom_pos = static_cast<u16>((data >> 16) & m_eeprom_mask);
    Hash(static_cast<u8>(data >> 24));
    Hash(static_cast<u8>(data >> 16));
    break;
  case WriteEepromByte:
    m_eeprom_pos = static_cast<u16>((data >> 16) & m_eeprom_mask);
    // The serial commands move the position past the end; only a fresh one addresses a byte.
    if (m_eeprom_pos < m_eeprom.size())
      m_eeprom[m_eeprom_pos] = static_cast<u8>(data >> 8);
    Hash(static_cast<u8>(data >> 24));
    Hash(static_cast<u8>(data >> 16));
    Hash(static_cast<u8>(data >> 8));
    break;
  case ReadEepromBit:
    m_eeprom_write_status = false;
    break;
  case WriteEepromBit:
    WriteEepromSerialBit(data);
    break;
  case Identify:
  case Handshake:
  case StopAddress:
    m_eeprom_write_status = false;
    m_eeprom_pos = 0;
    start_command();
    break;
  case ResetPosition:
    m_eeprom_pos = 0;
    start_command();
    break;
  default:
    start_command();
    break;
  }
}

u32 CEXIAgp::ImmRead(u32 size)
{
  u32 result = 0;
  switch (m_current_cmd)
  {
  case Identify:
    result = 0x5AAA5517;
    m_current_cmd = 0;
    break;
  case Handshake:
    if (m_return_pos == 0)
    {
      result = 0x01020304;
      m_return_pos = 1;
    }
    else
    {
      result = 0xF0020304;
      m_current_cmd = 0;
    }
    break;
  case ReadRom16:
  {
    u8 b1, b2;
    if (m_eeprom_write_status && m_eeprom_status_mask != 0 &&
        (m_rw_offset & m_eeprom_status_mask) == m_eeprom_status_mask)
    {
      // The EEPROM reports that the word is written.
      b1 = 1;
      b2 = 0;
    }
    else
    {
      b1 = RomByte(m_rw_offset);
      b2 = RomByte(m_rw_offset + 1);
      m_rw_offset += 2;
    }
    // The checksum takes the bytes in the order they are sent, high byte first, and must be
    // updated before it is placed in the reply.
    Hash(b2);
    Hash(b1);
    result = u32{b2} << 24 | u32{b1} << 16 | u32{m_hash} << 8;
    m_current_cmd = 0;
    break;
  }
  case ReadRom32:
    // The command stays pending and m_rw_offset moves on, so one address serves a run of 4-byte
    // reads until a one-byte read ends it.
    if (size == 1)
    {
      result = 0xFF000000;
      m_current_cmd = 0;
      break;
    }
    {
      const u8 b1 = RomByte(m_rw_offset);
      const u8 b2 = RomByte(m_rw_offset + 1);
      const u8 b3 = RomByte(m_rw_offset + 2);
      const u8 b4 = RomByte(m_rw_offset + 3);
      m_rw_offset += 4;
      Hash(b2);
      Hash(b1);
      Hash(b4);
      Hash(b3);
      result = u32{b2} << 24 | u32{b1} << 16 | u32{b4} << 8 | b3;
    }
    break;
  case ReadEepromByte:
  {
    // Without a save the vector is empty, and each read gives 0xFF.
    const u8 byte = m_eeprom_pos < m_eeprom.size() ? m_eeprom[m_eeprom_pos] : 0xFF;
    Hash(byte);
    result = u32{byte} << 24 | u32{m_hash} << 16;
    m_current_cmd = 0;
    break;
  }
  case WriteEepromByte:
  case WriteEepromBit:
    result = u32{m_hash} << 24;
    m_current_cmd = 0;
    break;
  case ReadEepromBit:
  {
    const u8 reply = ReadEepromSerialBit();
    Hash(0);
    Hash(reply);
    result = u32{reply} << 16 | u32{m_hash} << 8;
    ++m_eeprom_pos;
    m_current_cmd = 0;
    break;
  }
  default:
    m_current_cmd = 0;
    break;
  }
  return result;
}

bool CEXIAgp::IsPresent() const
{
  return true;
}

// The save path is not part of the state, so a loaded EEPROM image is later written to the path
// this instance already has.
void CEXIAgp::DoState(PointerWrap& p)
{
  p.Do(m_slot);
  p.Do(m_address);
  p.Do(m_current_cmd);
  p.Do(m_eeprom);
  p.Do(m_eeprom_cmd);
  p.Do(m_eeprom_data);
  p.Do(m_eeprom_mask);
  p.Do(m_eeprom_pos);
  p.Do(m_eeprom_size);
  p.Do(m_eeprom_add_end);
  p.Do(m_eeprom_add_mask);
  p.Do(m_eeprom_read_mask);
  p.Do(m_eeprom_status_mask);
  p.Do(m_eeprom_write_status);
  p.Do(m_hash);
  p.Do(m_position);
  p.Do(m_return_pos);
  p.Do(m_rom);
  p.Do(m_rom_mask);
  p.Do(m_rom_size);
  p.Do(m_rw_offset);
  if (!p.IsReadMode())
    return;

  // Every later access indexes the vectors through these sizes and masks.
  const EepromGeometry* geometry = FindGeometry(m_eeprom_size);
  const bool rom_ok =
      !m_rom.empty() && m_rom_mask < m_rom.size() &&
      (m_rom_size == 0 || (m_rom_size == m_rom.size() && m_rom_mask == m_rom_size - 1));
  // The masks matter as much as the sizes: a 512-byte save with address mask 0x3FF would let
  // EepromWord reach byte 8184.
  const bool eeprom_ok =
      m_eeprom.size() == m_eeprom_size &&
      (m_eeprom_size == 0 ? m_eeprom_mask == 0 : m_eeprom_mask == m_eeprom_size - 1) &&
      (!geometry ||
       (geometry->address_end == m_eeprom_add_end && geometry->address_mask == m_eeprom_add_mask &&
        geometry->read_mask == m_eeprom_read_mask)) &&
      m_slot <= 1;
  if (!rom_ok || !eeprom_ok)
  {
    // The load fails; until the next one the adapter holds no cartridge, and the user's save
    // file is left alone.
    ERROR_LOG_FMT(EXI, "GBA cartridge adapter state does not fit its own sizes");
    p.SetMeasureMode();
    m_rom.assign(kMissingRomSize, 0);
    m_rom_size = m_rom_mask = 0;
    m_eeprom.clear();
    m_eeprom_size = m_eeprom_mask = 0;
    m_eeprom_status_mask = 0;
    m_save_path.clear();
  }
}
} // namespace ExpansionInterface
