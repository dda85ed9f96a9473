#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>

#include "Common/CommonTypes.h"

namespace Common::SHA256
{
// The eight state words after the last block; the digest is their big-endian bytes.
using Digest = std::array<u32, 8>;

// SHA-256 (FIPS 180-4), fed in pieces. Uses the processor's SHA instructions when it has them.
class Context
{
public:
  Context();
  void Update(std::span<const u8> data);
  // The object must not be updated afterwards.
  Digest Finish();

private:
  void Compress(const u8* blocks, size_t count);

  Digest m_state;
  std::array<u8, 64> m_block{};
  size_t m_block_used = 0;
  u64 m_total_bytes = 0;
};

Digest CalculateDigest(std::span<const u8> data);
// The digest as sha256sum prints it: 64 lowercase hexadecimal digits.
std::string DigestToString(const Digest& digest);
} // namespace Common::SHA256
