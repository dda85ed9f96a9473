/*
 * Expands a 68-byte seed into a 521-word state and hands that state out as a byte stream. Seed
 * must come first; Generate and Skip then share one position and step the state each time it
 * reaches the block's end.
 */
#include "DiscIO/Blob/LaggedFibonacciGenerator.h"

#include <algorithm>
#include <cstring>

#include "Common/Swap.h"

namespace DiscIO
{
void LaggedFibonacciGenerator::Seed(const u8* seed)
{
  m_position = 0;
  for (size_t i = 0; i < SEED_SIZE; ++i)
  {
    u32 word;
    std::memcpy(&word, seed + i * sizeof(u32), sizeof(u32));
    m_buffer[i] = Common::swap32(word);
  }
  for (size_t i = SEED_SIZE; i < LFG_K; ++i)
    m_buffer[i] = (m_buffer[i - 17] << 23) ^ (m_buffer[i - 16] >> 9) ^ m_buffer[i - 1];
  // One output byte takes bits 18 to 25 instead of 16 to 23; doing that and the swap here lets
  // Generate copy plain bytes.
  for (u32& word : m_buffer)
    word = Common::swap32((word & 0xFF00FFFF) | ((word >> 2) & 0x00FF0000));
  for (int i = 0; i < 4; ++i)
    Forward();
}

void LaggedFibonacciGenerator::Forward()
{
  // Exclusive or works the same on byte-swapped words; the compiler vectorises both loops.
  for (size_t i = 0; i < LFG_J; ++i)
    m_buffer[i] ^= m_buffer[i + LFG_K - LFG_J];
  for (size_t i = LFG_J; i < LFG_K; ++i)
    m_buffer[i] ^= m_buffer[i - LFG_J];
}

void LaggedFibonacciGenerator::Generate(u64 count, u8* out)
{
  const u8* bytes = reinterpret_cast<const u8*>(m_buffer.data());
  while (count > 0)
  {
    const size_t n = static_cast<size_t>(std::min<u64>(BUFFER_BYTES - m_position, count));
    std::memcpy(out, bytes + m_position, n);
    m_position += n;
    if (m_position == BUFFER_BYTES)
    {
      Forward();
      m_position = 0;
    }
    out += n;
    count -= n;
  }
}

void LaggedFibonacciGenerator::Skip(u64 count)
{
  // At position 2000, skipping 200 gives 2200: one step, then position 116.
  const u64 total = m_position + count;
  for (u64 i = 0; i < total / BUFFER_BYTES; ++i)
    Forward();
  m_position = static_cast<size_t>(total % BUFFER_BYTES);
}
} // namespace DiscIO
