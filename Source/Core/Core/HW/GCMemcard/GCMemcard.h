#pragma once

#include <array>

#include "Common/CommonTypes.h"

namespace Memcard
{
// What a freshly formatted card's header takes from the console: a serial derived from the
// SRAM's flash ID and the format time, the format time, the SRAM's RTC bias and language, the
// card size and its text encoding. Big-endian fields, as on the card.
struct HeaderData
{
  std::array<u8, 12> serial;
  std::array<u8, 8> format_time;
  std::array<u8, 4> sram_bias;
  std::array<u8, 4> sram_language;
  std::array<u8, 4> unknown;
  std::array<u8, 2> device_id;
  std::array<u8, 2> size_mb;
  std::array<u8, 2> encoding;
};
static_assert(sizeof(HeaderData) == 38);

void InitializeHeaderData(HeaderData* data, const std::array<u8, 12>& flash_id, u16 size_mbits,
                          bool shift_jis, u32 rtc_bias, u32 sram_language, u64 format_time);
} // namespace Memcard
