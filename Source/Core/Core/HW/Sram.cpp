#include "Core/HW/Sram.h"

#include "Common/FileUtil.h"
#include "Common/IOFile.h"
#include "Common/Logging/Log.h"

u32 Sram::GetRTCBias() const
{
  const auto& bias = settings.rtc_bias;
  return (u32{bias[0]} << 24) | (u32{bias[1]} << 16) | (u32{bias[2]} << 8) | bias[3];
}

namespace SRAM
{
namespace
{
// The checksum covers the settings from ead0 to the flags byte, as big-endian halfwords.
constexpr std::size_t kChecksumFirst = 4 + 4;
constexpr std::size_t kChecksumEnd = 4 + sizeof(SramSettings);
} // namespace

void FixChecksums(Sram& sram)
{
  u16 sum = 0;
  u16 sum_inv = 0;
  for (std::size_t offset = kChecksumFirst; offset < kChecksumEnd; offset += 2)
  {
    const u16 word = static_cast<u16>((sram[offset] << 8) | sram[offset + 1]);
    sum = static_cast<u16>(sum + word);
    sum_inv = static_cast<u16>(sum_inv + static_cast<u16>(~word));
  }
  sram.settings.checksum = {static_cast<u8>(sum >> 8), static_cast<u8>(sum)};
  sram.settings.checksum_inv = {static_cast<u8>(sum_inv >> 8), static_cast<u8>(sum_inv)};
}

Sram MakeDefault()
{
  Sram sram{};
  // Stereo sound, and the "settings are set" bit the IPL looks for.
  sram.settings.flags = 0x2C;
  sram.settings.ntd = 0;
  sram.settings.language = 0;
  FixChecksums(sram);
  return sram;
}

void LoadFromFile(Sram& sram, const std::string& path)
{
  Sram loaded;
  File::IOFile file(path, "rb");
  if (!file.IsOpen() || !file.ReadBytes(&loaded, sizeof(loaded)))
  {
    INFO_LOG_FMT(EXI, "No valid SRAM in \"{}\"; using the default settings", path);
    return;
  }
  sram = loaded;
}

bool SaveToFile(const Sram& sram, const std::string& path)
{
  const std::string temp_path = File::GetTempFilenameForAtomicWrite(path);
  bool written = false;
  {
    File::IOFile file(temp_path, "wb");
    written = file.IsOpen() && file.WriteBytes(&sram, sizeof(sram)) && file.Flush();
    written = file.Close() && written;
  }
  if (!written || !File::RenameSync(temp_path, path))
  {
    ERROR_LOG_FMT(EXI, "Could not write the SRAM to \"{}\"; the previous file is kept", path);
    File::Delete(temp_path, true);
    return false;
  }
  return true;
}
} // namespace SRAM
