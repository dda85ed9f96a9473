#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace corvane::frontend
{
// SHA-256 (FIPS 180-4), fed in pieces. Uses the processor's SHA instructions when it has them.
class Sha256
{
public:
  using Digest = std::array<uint32_t, 8>;

  Sha256();
  void Update(std::span<const uint8_t> data);
  // The eight state words; the object must not be updated afterwards.
  Digest Finish();

private:
  void Compress(const uint8_t* blocks, size_t count);

  Digest m_state;
  std::array<uint8_t, 64> m_block{};
  size_t m_block_used = 0;
  uint64_t m_total_bytes = 0;
};
} // namespace corvane::frontend
