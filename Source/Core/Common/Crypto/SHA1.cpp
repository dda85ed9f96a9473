/*
 * Computes SHA-1 digests, choosing at run time between the processor's SHA instructions and
 * mbedtls. On the hardware path a buffering base class cuts the input into 64-byte blocks and adds
 * the padding, while the derived class supplies the compression step and reads out the state. A
 * context serves one message, with Update calls followed by a single Finish, because Finish does
 * not restore the initial state.
 */
#include "Common/Crypto/SHA1.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <fmt/format.h>
#include <immintrin.h>
#include <mbedtls/sha1.h>

#include "Common/Assert.h"
#include "Common/Host/CPUDetect.h"
#include "Common/Swap.h"

namespace Common::SHA1
{
namespace
{
class ContextMbed final : public Context
{
public:
  ContextMbed()
  {
    mbedtls_sha1_init(&ctx);
    ASSERT(!mbedtls_sha1_starts_ret(&ctx));
  }
  ~ContextMbed() override { mbedtls_sha1_free(&ctx); }
  ContextMbed(const ContextMbed&) = delete;
  ContextMbed& operator=(const ContextMbed&) = delete;

  using Context::Update;
  void Update(const u8* msg, size_t len) override
  {
    ASSERT(!mbedtls_sha1_update_ret(&ctx, msg, len));
  }
  Digest Finish() override
  {
    Digest digest;
    ASSERT(!mbedtls_sha1_finish_ret(&ctx, digest.data()));
    return digest;
  }
  bool IsAccelerated() const override { return false; }

private:
  mbedtls_sha1_context ctx;
};

// Collects input into 64-byte blocks; the derived class supplies the block step.
class BufferedContext : public Context
{
public:
  using Context::Update;
  void Update(const u8* msg, size_t len) override
  {
    if (len == 0)
      return;
    m_msg_len += len;
    // A partly filled block is completed first: with 60 bytes held and 10 arriving, 4 finish the
    // block and 6 stay buffered.
    if (m_block_used != 0)
    {
      const size_t take = std::min(len, BLOCK_LEN - m_block_used);
      std::memcpy(m_block.data() + m_block_used, msg, take);
      m_block_used += take;
      msg += take;
      len -= take;
      if (m_block_used < BLOCK_LEN)
        return;
      ProcessBlock(m_block.data());
      m_block_used = 0;
    }
    while (len >= BLOCK_LEN)
    {
      ProcessBlock(msg);
      msg += BLOCK_LEN;
      len -= BLOCK_LEN;
    }
    // Fewer than 64 bytes are left, so the buffer is never full between calls; Finish needs that
    // free byte for its 0x80 marker.
    std::memcpy(m_block.data(), msg, len);
    m_block_used = len;
  }

  Digest Finish() override
  {
    const u64 bit_len = m_msg_len * 8;
    m_block[m_block_used++] = 0x80;
    // The bit length takes the last 8 bytes. A tail of 55 bytes plus the marker makes 56 and still
    // fits; 56 plus the marker makes 57 and needs another block.
    if (m_block_used > LENGTH_OFFSET)
    {
      std::fill(m_block.begin() + m_block_used, m_block.end(), u8{0});
      ProcessBlock(m_block.data());
      m_block_used = 0;
    }
    std::fill(m_block.begin() + m_block_used, m_block.begin() + LENGTH_OFFSET, u8{0});
    // SHA-1 stores the length big-endian, hence the swap on this little-endian host.
    const u64 bit_len_be = Common::swap64(bit_len);
    std::memcpy(m_block.data() + LENGTH_OFFSET, &bit_len_be, sizeof(bit_len_be));
    ProcessBlock(m_block.data());
    m_block_used = 0;
    return GetDigest();
  }

protected:
  static constexpr size_t BLOCK_LEN = 64;
  static constexpr size_t LENGTH_OFFSET = BLOCK_LEN - sizeof(u64);

  virtual void ProcessBlock(const u8* block) = 0;
  virtual Digest GetDigest() = 0;

private:
  std::array<u8, BLOCK_LEN> m_block{};
  size_t m_block_used = 0;
  u64 m_msg_len = 0;
};

#define SHA_TARGET __attribute__((target("sha,ssse3")))

class alignas(64) ContextHw final : public BufferedContext
{
public:
  SHA_TARGET ContextHw()
  {
    // A lives in the top lane, as the round instructions expect.
    m_abcd = _mm_set_epi32(0x67452301, int(0xEFCDAB89), int(0x98BADCFE), 0x10325476);
    m_e = 0xC3D2E1F0;
  }
  bool IsAccelerated() const override { return true; }

private:
  // Runs four of the 80 rounds. The array w is a ring of the last four message vectors: group 5
  // overwrites slot 1, which still holds W[1], and reads W[2], W[3] and W[4] from slots 2, 3 and
  // 0.
  template <int Group>
  SHA_TARGET static void RoundGroup(__m128i& abcd, __m128i& e_save, __m128i (&w)[4],
                                    const u8* block, __m128i byte_swap)
  {
    constexpr int slot = Group & 3;
    if constexpr (Group < 4)
    {
      w[slot] = _mm_shuffle_epi8(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + Group * 16)), byte_swap);
    }
    else
    {
      // W[i] = msg2(msg1(W[i-4], W[i-3]) ^ W[i-2], W[i-1]); W[i-4] sits in this slot.
      w[slot] = _mm_sha1msg2_epu32(
          _mm_xor_si128(_mm_sha1msg1_epu32(w[slot], w[(Group + 1) & 3]), w[(Group + 2) & 3]),
          w[(Group + 3) & 3]);
    }
    // Only the first group gets E as such; later ones derive it by rotating the A saved before the
    // previous four rounds.
    const __m128i e_in =
        Group == 0 ? _mm_add_epi32(e_save, w[slot]) : _mm_sha1nexte_epu32(e_save, w[slot]);
    // Must be saved before the rounds replace abcd, as the next E comes from this A.
    e_save = abcd;
    // The last argument selects the round function and constant: 0 for groups 0 to 4 (rounds 0 to
    // 19), up to 3 for rounds 60 to 79.
    abcd = _mm_sha1rnds4_epu32(abcd, e_in, Group / 5);
  }

  // The comma fold runs the groups strictly left to right, which the message ring and the saved
  // state need.
  template <int... Groups>
  SHA_TARGET static void AllRounds(__m128i& abcd, __m128i& e_save, __m128i (&w)[4], const u8* block,
                                   __m128i byte_swap, std::integer_sequence<int, Groups...>)
  {
    (RoundGroup<Groups>(abcd, e_save, w, block, byte_swap), ...);
  }

  SHA_TARGET void ProcessBlock(const u8* block) override
  {
    const __m128i byte_swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    const __m128i abcd_start = m_abcd;
    // E sits in the top lane, where the SHA instructions expect it.
    const __m128i e_start = _mm_set_epi32(int(m_e), 0, 0, 0);
    __m128i abcd = abcd_start;
    __m128i e_save = e_start;
    __m128i w[4];
    AllRounds(abcd, e_save, w, block, byte_swap, std::make_integer_sequence<int, 20>{});
    m_abcd = _mm_add_epi32(abcd, abcd_start);
    // The saved state predates the last four rounds, so rotating its A gives the final E, to which
    // the starting E is added; the shift brings the top lane down.
    m_e = u32(_mm_cvtsi128_si32(_mm_srli_si128(_mm_sha1nexte_epu32(e_save, e_start), 12)));
  }

  SHA_TARGET Digest GetDigest() override
  {
    alignas(16) u32 words[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(words), m_abcd);
    // A was in the top lane, so the stored words are taken in reverse.
    const u32 state[5] = {words[3], words[2], words[1], words[0], m_e};
    Digest digest;
    for (size_t i = 0; i < 5; ++i)
    {
      const u32 be = Common::swap32(state[i]);
      std::memcpy(digest.data() + i * 4, &be, sizeof(be));
    }
    return digest;
  }

  __m128i m_abcd;
  u32 m_e;
};

#undef SHA_TARGET
} // namespace

std::unique_ptr<Context> CreateContext()
{
  // The hardware class also uses an SSSE3 byte shuffle, so the SHA flag alone is not enough.
  if (cpu_info.bSHA1 && cpu_info.bSSSE3)
    return std::make_unique<ContextHw>();
  return std::make_unique<ContextMbed>();
}

Digest CalculateDigest(const u8* msg, size_t len)
{
  auto ctx = CreateContext();
  ctx->Update(msg, len);
  return ctx->Finish();
}

std::string DigestToString(const Digest& digest)
{
  std::string hash;
  hash.reserve(digest.size() * 2);
  // Two digits per byte keep leading zeros, so 10 becomes "0A" and the text always has 40
  // characters.
  for (const u8 byte : digest)
    hash += fmt::format("{:02X}", byte);
  return hash;
}
} // namespace Common::SHA1
