#include "Common/Math/Hash.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include <nmmintrin.h>
#include <zlib.h>

#include "Common/Host/CPUDetect.h"

namespace Common
{
namespace
{
u64 LoadLittle64(const u8* p)
{
  u64 value;
  std::memcpy(&value, p, sizeof(value));
  if constexpr (std::endian::native == std::endian::big)
    value = __builtin_bswap64(value);
  return value;
}

// Little-endian word of the first `count` bytes (at most 8), the rest zero.
u64 LoadPartial64(const u8* p, std::size_t count)
{
  u8 bytes[8] = {};
  std::memcpy(bytes, p, count);
  return LoadLittle64(bytes);
}

struct Sampling
{
  u32 words;
  u32 step;
};

Sampling SampleWords(u32 length, u32 samples)
{
  const u32 words = length / 8;
  if (samples == 0)
    samples = std::max(words, 1u);
  return {words, std::max(words / samples, 1u)};
}

// CRC-32C (Castagnoli) over one 64-bit word, as the SSE4.2 instruction computes it: no
// inversion before or after.
struct SoftwareCRC32C
{
  static const std::array<u32, 256>& Table()
  {
    static const std::array<u32, 256> table = []
    {
      std::array<u32, 256> t{};
      for (u32 i = 0; i < 256; ++i)
      {
        u32 crc = i;
        for (int bit = 0; bit < 8; ++bit)
          crc = (crc >> 1) ^ ((crc & 1) ? 0x82F63B78u : 0u);
        t[i] = crc;
      }
      return t;
    }();
    return table;
  }

  u32 operator()(u32 crc, u64 word) const
  {
    const std::array<u32, 256>& table = Table();
    for (int i = 0; i < 8; ++i)
    {
      crc = table[(crc ^ static_cast<u32>(word)) & 0xFF] ^ (crc >> 8);
      word >>= 8;
    }
    return crc;
  }
};

struct HardwareCRC32C
{
  [[gnu::target("sse4.2")]] u32 operator()(u32 crc, u64 word) const
  {
    return static_cast<u32>(_mm_crc32_u64(crc, word));
  }
};

// Four independent lanes so that the CRC steps of consecutive samples overlap.
template <typename Crc>
[[gnu::always_inline]] inline u64 CRC32Hash64(const u8* data, u32 length, u32 samples, Crc crc)
{
  const Sampling s = SampleWords(length, samples);
  const u64 words = s.words;
  const u64 step = s.step;
  u32 h[4] = {length, 0, 0, 0};

  auto word = [data](u64 index) { return LoadLittle64(data + index * 8); };
  u64 i = 0;
  for (; i + 3 * step < words; i += 4 * step)
  {
    h[0] = crc(h[0], word(i));
    h[1] = crc(h[1], word(i + step));
    h[2] = crc(h[2], word(i + 2 * step));
    h[3] = crc(h[3], word(i + 3 * step));
  }
  if (i < words)
    h[0] = crc(h[0], word(i));
  if (i + step < words)
    h[1] = crc(h[1], word(i + step));
  if (i + 2 * step < words)
    h[2] = crc(h[2], word(i + 2 * step));

  if (length % 8 != 0)
    h[0] = crc(h[0], LoadPartial64(data + words * 8, length % 8));

  return u64{h[0]} + (u64{h[1]} << 10) + (u64{h[2]} << 21) + (u64{h[3]} << 32);
}

[[gnu::target("sse4.2")]] u64 HardwareCRC32Hash64(const u8* data, u32 length, u32 samples)
{
  return CRC32Hash64(data, length, samples, HardwareCRC32C{});
}

u64 SoftwareCRC32Hash64(const u8* data, u32 length, u32 samples)
{
  return CRC32Hash64(data, length, samples, SoftwareCRC32C{});
}

u64 FinalMix(u64 k)
{
  k ^= k >> 33;
  k *= 0xFF51AFD7ED558CCDull;
  k ^= k >> 33;
  k *= 0xC4CEB9FE1A85EC53ull;
  k ^= k >> 33;
  return k;
}

u64 SelectHash64(const u8* data, u32 length, u32 samples);

using Hash64Function = u64 (*)(const u8*, u32, u32);
Hash64Function s_hash64 = SelectHash64;

u64 SelectHash64(const u8* data, u32 length, u32 samples)
{
  s_hash64 = cpu_info.bCRC32 ? GetCRC32Hash64 : GetMurmurHash64;
  return s_hash64(data, length, samples);
}
} // namespace

u32 HashRotateXor(const u8* data, std::size_t length)
{
  u32 hash = 0;
  for (std::size_t i = 0; i < length; ++i)
    hash = std::rotl(hash ^ data[i], 3);
  return hash;
}

u32 HashFletcher(const u8* data, std::size_t length)
{
  // Blocks of 360 words keep the 32-bit sums from overflowing between folds.
  constexpr std::size_t kBlockWords = 360;
  const auto fold = [](u32 sum) { return (sum & 0xFFFF) + (sum >> 16); };
  u32 sum1 = 0xFFFF;
  u32 sum2 = 0xFFFF;
  std::size_t words = length / 2;
  while (words != 0)
  {
    const std::size_t block = std::min(words, kBlockWords);
    words -= block;
    for (std::size_t i = 0; i < block; ++i, data += 2)
    {
      sum1 += static_cast<u32>(data[0] | data[1] << 8);
      sum2 += sum1;
    }
    sum1 = fold(sum1);
    sum2 = fold(sum2);
  }
  sum1 = fold(sum1);
  sum2 = fold(sum2);
  return sum1 | (sum2 << 16);
}

u32 HashAdler32(const u8* data, std::size_t length)
{
  return static_cast<u32>(adler32_z(1, data, length));
}

u32 StartCRC32()
{
  return static_cast<u32>(crc32_z(0, nullptr, 0));
}

u32 UpdateCRC32(u32 crc, const u8* data, std::size_t length)
{
  return static_cast<u32>(crc32_z(crc, data, length));
}

u32 ComputeCRC32(const u8* data, std::size_t length)
{
  return UpdateCRC32(StartCRC32(), data, length);
}

u64 GetHash64(const u8* data, u32 length, u32 samples)
{
  return s_hash64(data, length, samples);
}

// The instruction computes CRC-32C; hosts without it get the same values from a table.
u64 GetCRC32Hash64(const u8* data, u32 length, u32 samples)
{
  if (cpu_info.bCRC32)
    return HardwareCRC32Hash64(data, length, samples);
  return SoftwareCRC32Hash64(data, length, samples);
}

u64 GetMurmurHash64(const u8* data, u32 length, u32 samples)
{
  const Sampling s = SampleWords(length, samples);
  u64 h1 = 0x9368E53C2F6AF274ull;
  u64 h2 = 0x586DCD208F7CD3FDull;
  u64 c1 = 0x87C37B91114253D5ull;
  u64 c2 = 0x4CF5AD432745937Full;

  auto mix = [&](u64 k1, u64 k2)
  {
    k1 *= c1;
    k1 = std::rotl(k1, 23);
    k1 *= c2;
    h1 ^= k1;
    h1 += h2;

    h2 = std::rotl(h2, 41);
    k2 *= c2;
    k2 = std::rotl(k2, 23);
    k2 *= c1;
    h2 ^= k2;
    h2 += h1;

    h1 = h1 * 3 + 0x52DCE729;
    h2 = h2 * 3 + 0x38495AB5;
  };

  const u32 blocks = length / 16;
  for (u32 i = 0; i < blocks; i += s.step)
  {
    mix(LoadLittle64(data + i * 16), LoadLittle64(data + i * 16 + 8));
    c1 = c1 * 5 + 0x7B7D159C;
    c2 = c2 * 5 + 0x6BCE6396;
  }

  const u32 tail_length = length % 16;
  if (tail_length != 0)
  {
    const u8* tail = data + blocks * 16;
    const u64 k1 = LoadPartial64(tail, std::min<u32>(tail_length, 8));
    const u64 k2 = tail_length > 8 ? LoadPartial64(tail + 8, tail_length - 8) : 0;
    mix(k1, k2);
  }

  h2 ^= length;
  h1 += h2;
  h2 += h1;
  h1 = FinalMix(h1);
  h2 = FinalMix(h2);
  return h1 + h2;
}
} // namespace Common
