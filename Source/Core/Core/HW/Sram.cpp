/*
 * Builds, loads, edits and saves the 68-byte SRAM image. Loading ends with either the file's image
 * or the built-in default. FixChecksums works on the image in place, so code that changes a field
 * it covers has to call it afterwards; the flash IDs lie beyond that range and carry check bytes
 * of their own.
 */
#include "Core/HW/Sram.h"

#include <cstddef>
#include <cstring>

#include "Common/BigEndian.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"

namespace SRAM
{
namespace
{
// The checksum pair covers the RTC bias and the four bytes after it, as big-endian halfwords.
constexpr std::size_t kChecksumFirst = offsetof(Sram, settings) + offsetof(SramSettings, rtc_bias);
constexpr std::size_t kChecksumEnd = offsetof(Sram, settings) + sizeof(SramSettings);
static_assert(kChecksumFirst == 16 && kChecksumEnd == 24);

constexpr std::array<std::array<u8, 12>, 2> kDefaultFlashIDs = {{
    {'O', 'R', 'V', 'E', 'X', 'S', 'L', 'O', 'T', 'A', 0, 0},
    {'O', 'R', 'V', 'E', 'X', 'S', 'L', 'O', 'T', 'B', 0, 0},
}};

// Adds the twelve bytes modulo 256 and inverts the sum. The default ID of slot 0 adds up to 791,
// which is 0x17 in a byte, so its check byte is 0xE8.
u8 FlashIDCheckByte(const std::array<u8, 12>& flash_id)
{
  u8 sum = 0;
  for (const u8 byte : flash_id)
    sum = static_cast<u8>(sum + byte);
  return static_cast<u8>(sum ^ 0xFF);
}

u64 NextRandom(u64 state)
{
  return (state * 1103515245ULL + 12345ULL) >> 16;
}
} // namespace

void FixChecksums(Sram& sram)
{
  u16 sum = 0;
  u16 sum_inv = 0;
  for (std::size_t offset = kChecksumFirst; offset < kChecksumEnd; offset += 2)
  {
    // Bytes 16 to 23 make four words. In the default image they are 0, 0, 0 and 0x002C, so the sum
    // is 0x002C and the sum of the inverted words wraps to 0xFFD0.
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
  for (std::size_t slot = 0; slot < kDefaultFlashIDs.size(); ++slot)
  {
    sram.settings_ex.flash_id[slot] = kDefaultFlashIDs[slot];
    sram.settings_ex.flash_id_checksum[slot] = FlashIDCheckByte(kDefaultFlashIDs[slot]);
  }
  FixChecksums(sram);
  return sram;
}

void LoadFromFile(Sram& sram, const std::string& path)
{
  // Reading into a local image keeps the partial data of a short read out of the caller's.
  Sram loaded;
  File::IOFile file(path, "rb");
  if (!file.IsOpen())
  {
    sram = MakeDefault();
    return;
  }
  if (!file.ReadBytes(&loaded, sizeof(loaded)))
  {
    ERROR_LOG_FMT(EXI, "EXI IPL-DEV: Could not read all of SRAM");
    sram = MakeDefault();
    return;
  }
  sram = loaded;
}

void SetCardFlashID(Sram& sram, const u8* card_header, u8 slot)
{
  if (slot > 1)
  {
    PanicAlertFmt("Invalid memcard slot {}", slot == 2 ? "SP1" : std::to_string(slot));
    return;
  }
  u64 random = Common::GetBE64(card_header + 12);
  std::array<u8, 12> flash_id;
  for (std::size_t i = 0; i < flash_id.size(); ++i)
  {
    // Each byte takes two generator steps, and the second result is cut to 15 bits before it seeds
    // the next byte. The subtraction counts modulo 256.
    random = NextRandom(random);
    flash_id[i] = static_cast<u8>(card_header[i] - random);
    random = NextRandom(random) & 0x7FFF;
  }
  sram.settings_ex.flash_id[slot] = flash_id;
  sram.settings_ex.flash_id_checksum[slot] = FlashIDCheckByte(flash_id);
}

bool SaveToFile(const Sram& sram, const std::string& path)
{
  const std::string temp_path = File::GetTempFilenameForAtomicWrite(path);
  bool written = false;
  {
    File::IOFile file(temp_path, "wb");
    written = file.IsOpen() && file.WriteBytes(&sram, sizeof(sram)) && file.Flush();
    // Close stands first so that it runs even after a failed write; its own failure counts too.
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
