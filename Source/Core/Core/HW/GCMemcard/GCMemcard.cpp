#include "Core/HW/GCMemcard/GCMemcard.h"

namespace Memcard
{
namespace
{
template <std::size_t N> void PutBigEndian(std::array<u8, N>& field, u64 value)
{
  for (std::size_t i = 0; i < N; ++i)
    field[i] = static_cast<u8>(value >> (8 * (N - 1 - i)));
}

u64 NextRandom(u64 state)
{
  return (state * 0x41C64E6DULL + 0x3039ULL) >> 16;
}
} // namespace

void InitializeHeaderData(HeaderData* data, const std::array<u8, 12>& flash_id, u16 size_mbits,
                          bool shift_jis, u32 rtc_bias, u32 sram_language, u64 format_time)
{
  // The serial mixes the flash ID with a generator seeded by the format time.
  u64 random = format_time;
  for (std::size_t i = 0; i < data->serial.size(); ++i)
  {
    random = NextRandom(random);
    data->serial[i] = static_cast<u8>(flash_id[i] + static_cast<u32>(random));
    random = NextRandom(random) & 0x7FFF;
  }
  PutBigEndian(data->format_time, format_time);
  PutBigEndian(data->sram_bias, rtc_bias);
  PutBigEndian(data->sram_language, sram_language);
  PutBigEndian(data->unknown, 0);
  PutBigEndian(data->device_id, 0);
  PutBigEndian(data->size_mb, size_mbits);
  PutBigEndian(data->encoding, shift_jis ? 1 : 0);
}
} // namespace Memcard
