#pragma once

#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "Core/HW/EXI/EXI_Device.h"

namespace ExpansionInterface
{
// A Game Boy Advance cartridge in a memory card slot: its ROM and its serial EEPROM save, read
// through 32-bit immediate transfers that each feed a running CRC-8.
class CEXIAgp final : public IEXIDevice
{
public:
  CEXIAgp(Core::System& system, int slot);
  ~CEXIAgp() override;

  void ImmWrite(u32 data, u32 size) override;
  u32 ImmRead(u32 size) override;
  bool IsPresent() const override;
  void DoState(PointerWrap& p) override;

  // The CRC-8 step the adapter applies to every byte it moves.
  static u8 UpdateHash(u8 hash, u8 byte);

private:
  enum Command : u32
  {
    Identify = 0xAE000000,
    Handshake = 0xAE010000,
    ReadRom16 = 0xAE020000,
    ReadRom32 = 0xAE030000,
    ReadEepromByte = 0xAE040000,
    WriteEepromByte = 0xAE070000,
    StopAddress = 0xAE090000,
    ResetPosition = 0xAE0A0000,
    ReadEepromBit = 0xAE0B0000,
    WriteEepromBit = 0xAE0C0000,
  };

  void LoadCartridge();
  void LoadSave(const std::string& path);
  void WriteSave() const;
  void Hash(u8 byte) { m_hash = UpdateHash(m_hash, byte); }
  bool HasWordEeprom() const { return m_eeprom_size == 512 || m_eeprom_size == 8192; }
  u8 RomByte(u32 offset) const { return m_rom[offset & m_rom_mask]; }
  // The 8 bytes of a word, in host order.
  u8* EepromWord(u32 index);
  void WriteEepromSerialBit(u32 data);
  u8 ReadEepromSerialBit();

  u32 m_slot;
  u32 m_rom_size = 0;
  u32 m_rom_mask = 0;
  u32 m_eeprom_size = 0;
  u32 m_eeprom_mask = 0;
  std::vector<u8> m_rom;
  std::vector<u8> m_eeprom;
  std::string m_save_path;
  u32 m_position = 0;
  u32 m_address = 0;
  u32 m_rw_offset = 0;
  u64 m_eeprom_data = 0;
  u16 m_eeprom_pos = 0;
  u32 m_eeprom_cmd = 0;
  u16 m_eeprom_add_end = 0;
  u16 m_eeprom_add_mask = 0;
  u16 m_eeprom_read_mask = 0;
  u32 m_eeprom_status_mask = 0;
  bool m_eeprom_write_status = false;
  u8 m_hash = 0;
  u32 m_current_cmd = 0;
  u32 m_return_pos = 0;
};
} // namespace ExpansionInterface
