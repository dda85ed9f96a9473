#pragma once

#include <array>
#include <string>

#include "Common/CommonTypes.h"

// The battery-backed settings of the console's IPL chip: the RTC word, then the 64 bytes the
// guest reads through the IPL device. Multi-byte fields are big-endian, as the guest sees them.
struct SramSettings
{
  std::array<u8, 2> checksum;
  std::array<u8, 2> checksum_inv;
  std::array<u8, 4> ead0;
  std::array<u8, 4> ead1;
  std::array<u8, 4> rtc_bias;
  s8 vi_horizontal_offset;
  u8 ntd;
  u8 language;
  u8 flags;
};
static_assert(sizeof(SramSettings) == 20);

struct SramSettingsEx
{
  std::array<std::array<u8, 12>, 2> flash_id;
  std::array<u8, 4> wireless_keyboard_id;
  std::array<std::array<u8, 2>, 4> wireless_pad_id;
  u8 dvd_error_code;
  u8 padding0;
  std::array<u8, 2> flash_id_checksum;
  std::array<u8, 2> gbs;
  std::array<u8, 2> padding1;
};
static_assert(sizeof(SramSettingsEx) == 44);

struct Sram
{
  std::array<u8, 4> rtc;
  SramSettings settings;
  SramSettingsEx settings_ex;

  u8& operator[](std::size_t offset) { return reinterpret_cast<u8*>(this)[offset]; }
  const u8& operator[](std::size_t offset) const
  {
    return reinterpret_cast<const u8*>(this)[offset];
  }
};
static_assert(sizeof(Sram) == 68);

namespace SRAM
{
// A fresh console's settings with valid checksums.
Sram MakeDefault();
// Recomputes the settings' checksum pair after a change.
void FixChecksums(Sram& sram);
// Reads the 68-byte image; a missing file, or a short one (which logs), gives the default image.
void LoadFromFile(Sram& sram, const std::string& path);
// Derives a slot's flash ID and its check byte from the first 20 bytes of a card header (the
// serial and the format time): the inverse of the serial a card gets when it is formatted.
void SetCardFlashID(Sram& sram, const u8* card_header, u8 slot);
// Writes a temporary file beside the target and renames it over the old one only when every
// write succeeded; on failure logs, removes the temporary file and keeps the old one.
bool SaveToFile(const Sram& sram, const std::string& path);
} // namespace SRAM
