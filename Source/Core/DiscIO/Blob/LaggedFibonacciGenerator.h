#pragma once

#include <array>
#include <cstddef>

#include "Common/CommonTypes.h"

namespace DiscIO
{
// Regenerates RVZ junk data: a lagged Fibonacci generator (lags 521 and 32, exclusive or)
// whose 2084-byte state is also its output block.
class LaggedFibonacciGenerator
{
public:
  static constexpr size_t SEED_SIZE = 17;
  static constexpr size_t SEED_BYTES = SEED_SIZE * sizeof(u32);
  static constexpr size_t LFG_K = 521;
  static constexpr size_t LFG_J = 32;
  static constexpr size_t BUFFER_BYTES = LFG_K * sizeof(u32);

  // 17 big-endian words.
  void Seed(const u8* seed);
  void Skip(u64 count);
  void Generate(u64 count, u8* out);

private:
  void Forward();

  // Every word is held byte-swapped, so the bytes in memory order are the output.
  std::array<u32, LFG_K> m_buffer{};
  size_t m_position = 0;
};
} // namespace DiscIO
