#pragma once

#include <memory>
#include <string>

#include "Common/CommonTypes.h"
#include "Common/Host/MemoryUtil.h"
#include "Core/HW/EXI/EXI_Device.h"

namespace ExpansionInterface
{
// The boot chip on channel 0: the boot ROM with its fonts, the real-time clock, the SRAM and a
// debug UART, reached by a four-byte command (bit 31 write, bits 30-6 the address) followed by
// data bytes.
class CEXIIPL final : public IEXIDevice
{
public:
  static constexpr u32 kROMSize = 0x200000;
  static constexpr u32 kUnixEpoch = 0;
  static constexpr u32 kGameCubeEpoch = 946684800;

  explicit CEXIIPL(Core::System& system);
  ~CEXIIPL() override;

  void SetCS(int cs) override;
  bool IsPresent() const override;
  void DoState(PointerWrap& p) override;

  // Seconds of the emulated clock since the epoch (Unix seconds): a movie's or a netplay
  // session's start plus the emulated time, else the host's local time moved by the
  // custom-RTC offset.
  static u32 GetEmulatedTime(Core::System& system, u32 epoch);

  // The first of <folder>/USA, EUR and JAP /IPL.bin that exists, else empty.
  static std::string FindIPLFile(const std::string& folder);
  // Whether the user's GC folder or the Sys GC folder holds a boot ROM dump.
  static bool IPLFileExists();

  // Reads a file into the ROM image at an offset (at most to the image's end); false when the
  // offset is outside the image or the file does not open or read in full.
  bool LoadFileIntoROM(const std::string& path, u32 offset);
  // A font: from a boot ROM dump when one is found (and dumps are wanted), else from the Sys
  // font file.
  void LoadFont(const std::string& sys_font_path, u32 offset);
  const u8* GetROM() const { return m_rom.get(); }

private:
  void TransferByte(u8& byte) override;
  void UARTByte(u8& byte, bool is_write);
  void CheckFonts(u32 offset);

  // Zero pages: only the header and the fonts are ever written.
  Common::ZeroPagesArray<u8> m_rom;
  u32 m_command = 0;
  u32 m_command_bytes_received = 0;
  u32 m_cursor = 0;
  std::string m_buffer;
  bool m_fonts_loaded = false;
};
} // namespace ExpansionInterface
