/*
 * Computes SHA-256 over data that arrives in pieces of any length. Update hands whole 64-byte
 * blocks to Compress straight from the caller's memory and keeps the tail in m_block, so between
 * calls m_block_used stays below 64. Compress picks a block function by processor; both change the
 * eight state words in the same way. Finish pushes the padding through Update, so it must come
 * last and gives one digest per Context.
 */
#include "Common/Crypto/SHA256.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <fmt/format.h>

#include "Common/Host/CPUDetect.h"

namespace Common::SHA256
{
namespace
{
constexpr std::array<u32, 64> kRoundConstants{
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

void CompressPortable(Digest& state, const u8* block)
{
  std::array<u32, 64> w;
  for (size_t i = 0; i < 16; ++i)
  {
    // Reads each word as big-endian whatever the host's byte order. The u32 casts come first
    // because a plain u8 would promote to int, and a byte of 0x80 or more shifted by 24 would
    // reach the sign bit.
    w[i] = (u32{block[4 * i]} << 24) | (u32{block[4 * i + 1]} << 16) |
           (u32{block[4 * i + 2]} << 8) | u32{block[4 * i + 3]};
  }
  for (size_t i = 16; i < 64; ++i)
  {
    const u32 s0 = std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const u32 s1 = std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }

  u32 a = state[0], b = state[1], c = state[2], d = state[3];
  u32 e = state[4], f = state[5], g = state[6], h = state[7];
  for (size_t i = 0; i < 64; ++i)
  {
    const u32 s1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
    const u32 choose = (e & f) ^ (~e & g);
    const u32 t1 = h + s1 + choose + kRoundConstants[i] + w[i];
    const u32 s0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
    const u32 majority = (a & b) ^ (a & c) ^ (b & c);
    const u32 t2 = s0 + majority;
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Without adding the old state, the rounds could be run backwards from the result.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

#if defined(__x86_64__)
// The SHA extensions keep the state as the register pairs ABEF and CDGH and run two rounds
// per instruction; the message schedule is four words per register.
__attribute__((target("sha,sse4.1,ssse3"))) void
CompressShaExtensions(Digest& state, const u8* blocks, size_t count)
{
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  const __m128i dcba =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0])), 0xB1);
  const __m128i hgfe =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4])), 0x1B);
  // Listed from the high lane down, the loads above give CDAB and EFGH; these two steps join their
  // halves into the two layouts that the round instruction expects.
  __m128i abef = _mm_alignr_epi8(dcba, hgfe, 8);
  __m128i cdgh = _mm_blend_epi16(hgfe, dcba, 0xF0);

  for (; count != 0; --count, blocks += 64)
  {
    const __m128i abef_start = abef;
    const __m128i cdgh_start = cdgh;
    __m128i w[4];
    for (size_t group = 0; group < 16; ++group)
    {
      __m128i words;
      if (group < 4)
      {
        words = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * group)), byte_swap);
      }
      else
      {
        // w is a ring of the last 16 schedule words. For group 4, w[0] and w[1] supply words 0 to
        // 4 for s0, and the alignr picks words 9 to 12, the w[i - 7] term of the portable loop.
        const __m128i partial =
            _mm_add_epi32(_mm_sha256msg1_epu32(w[group & 3], w[(group + 1) & 3]),
                          _mm_alignr_epi8(w[(group + 3) & 3], w[(group + 2) & 3], 4));
        words = _mm_sha256msg2_epu32(partial, w[(group + 3) & 3]);
      }
      w[group & 3] = words;
      __m128i round = _mm_add_epi32(
          words, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRoundConstants[4 * group])));
      // The result is the new ABEF, while the old ABEF serves as the new CDGH. The names are
      // therefore swapped after this call and right again after the second one.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, round);
      // Moves the upper two round words down, since the instruction reads just the low two.
      round = _mm_shuffle_epi32(round, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, round);
    }
    abef = _mm_add_epi32(abef, abef_start);
    cdgh = _mm_add_epi32(cdgh, cdgh_start);
  }

  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(dchg, feba, 8));
}
#endif

constexpr Digest kInitialState{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
} // namespace

Context::Context() : m_state(kInitialState) {}

void Context::Compress(const u8* blocks, size_t count)
{
#if defined(__x86_64__)
  // These tests mirror the target attribute of CompressShaExtensions; without one of the features
  // it would hit an illegal instruction.
  if (cpu_info.bSHA2 && cpu_info.bSSE4_1 && cpu_info.bSSSE3)
  {
    CompressShaExtensions(m_state, blocks, count);
    return;
  }
#endif
  for (; count != 0; --count, blocks += 64)
    CompressPortable(m_state, blocks);
}

void Context::Update(std::span<const u8> data)
{
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (data.empty())
    return;
  m_total_bytes += data.size();
  size_t offset = 0;
  if (m_block_used != 0)
  {
    const size_t take = std::min(data.size(), m_block.size() - m_block_used);
    std::memcpy(m_block.data() + m_block_used, data.data(), take);
    m_block_used += take;
    offset = take;
    if (m_block_used < m_block.size())
      return;
    Compress(m_block.data(), 1);
    m_block_used = 0;
  }
  // With 50 bytes buffered and 200 new ones, 14 fill the block, 186 remain, two blocks are
  // compressed in place and 58 bytes are kept.
  const size_t whole_blocks = (data.size() - offset) / m_block.size();
  Compress(data.data() + offset, whole_blocks);
  offset += whole_blocks * m_block.size();
  std::memcpy(m_block.data(), data.data() + offset, data.size() - offset);
  m_block_used = data.size() - offset;
}

Digest Context::Finish()
{
  // Taken before the padding passes through Update, which adds to m_total_bytes too.
  const u64 bit_length = m_total_bytes * 8;
  std::array<u8, 72> padding{};
  padding[0] = 0x80;
  // The length must end on a block boundary. With 55 bytes buffered, one padding byte fits before
  // it; with 56 the padding grows to 64 bytes and spills into a second block, which with the
  // length fills all 72 bytes.
  const size_t pad_length = (m_block_used < 56 ? 56 - m_block_used : 120 - m_block_used);
  for (size_t i = 0; i < 8; ++i)
    padding[pad_length + i] = static_cast<u8>(bit_length >> (56 - 8 * i));
  Update(std::span(padding.data(), pad_length + 8));
  return m_state;
}

Digest CalculateDigest(std::span<const u8> data)
{
  Context context;
  context.Update(data);
  return context.Finish();
}

std::string DigestToString(const Digest& digest)
{
  std::string text;
  text.reserve(digest.size() * 8);
  for (const u32 word : digest)
    text += fmt::format("{:08x}", word);
  return text;
}
} // namespace Common::SHA256
