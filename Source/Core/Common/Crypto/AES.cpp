/*
 * Implements AES-128 in CBC and OFB mode. For CBC, the factory functions choose at run time
 * between a context using the processor's AES instructions and one using mbedtls, each fixed to
 * one direction by its template argument. A context expands the key once, in its constructor, and
 * holds no stream position: the chaining value is local to each Crypt call, and a caller continues
 * a chain by passing iv_out back as iv. OFB is a single function that sets up its own key each
 * time.
 */
#include "Common/Crypto/AES.h"

#include <array>
#include <cstring>

#include <immintrin.h>
#include <mbedtls/aes.h>

#include "Common/Assert.h"
#include "Common/Host/CPUDetect.h"

namespace Common::AES
{
namespace
{
enum class Mode
{
  Decrypt,
  Encrypt,
};

using Block = std::array<u8, BLOCK_SIZE>;

// Returns a copy because mbedtls overwrites the array it is given with the next chaining value,
// while the caller's iv is const.
Block StartingIV(const u8* iv)
{
  Block chain{};
  if (iv)
    std::memcpy(chain.data(), iv, BLOCK_SIZE);
  return chain;
}

template <Mode AesMode> class ContextGeneric final : public CipherContext
{
public:
  explicit ContextGeneric(const u8* key)
  {
    mbedtls_aes_init(&ctx);
    if constexpr (AesMode == Mode::Encrypt)
      ASSERT(!mbedtls_aes_setkey_enc(&ctx, key, 128));
    else
      ASSERT(!mbedtls_aes_setkey_dec(&ctx, key, 128));
  }
  ~ContextGeneric() override { mbedtls_aes_free(&ctx); }
  ContextGeneric(const ContextGeneric&) = delete;
  ContextGeneric& operator=(const ContextGeneric&) = delete;

  bool Crypt(const u8* iv, u8* iv_out, const u8* buf_in, u8* buf_out, size_t len) const override
  {
    // A length of 0 passes: no output is written, and iv_out receives the starting value.
    if (len % BLOCK_SIZE != 0)
      return false;
    Block chain = StartingIV(iv);
    constexpr int mode = AesMode == Mode::Encrypt ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT;
    // The library only reads the key schedule; the chaining value lives in this call.
    if (mbedtls_aes_crypt_cbc(&ctx, mode, len, chain.data(), buf_in, buf_out) != 0)
      return false;
    if (iv_out)
      std::memcpy(iv_out, chain.data(), BLOCK_SIZE);
    return true;
  }

private:
  // Mutable because the mbedtls call takes a non-const context while Crypt is const.
  mutable mbedtls_aes_context ctx;
};

// Enables AES instructions for the marked functions alone, so they may run only after the
// processor check in CreateContext.
#define AES_TARGET __attribute__((target("aes,sse2")))

// Derives one round key from the one before. The assist instruction leaves the rotated,
// substituted last word, xored with Rcon, in its top lane, and 0xff copies that lane to all four.
// Shifting and xoring three times turns the words w0..w3 into the running xors w0, w0^w1,
// w0^w1^w2, w0^w1^w2^w3. Rcon is a template argument because the instruction needs an immediate.
template <int Rcon> AES_TARGET __m128i NextRoundKey(__m128i key)
{
  const __m128i assist = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(key, Rcon), 0xff);
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  return _mm_xor_si128(key, assist);
}

constexpr int ROUNDS = 10;
// Blocks decrypted side by side, so that the processor can overlap their independent round
// instructions.
constexpr size_t BATCH = 10;

template <Mode AesMode> class ContextHardware final : public CipherContext
{
public:
  AES_TARGET explicit ContextHardware(const u8* key)
  {
    __m128i rk[ROUNDS + 1];
    rk[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
    rk[1] = NextRoundKey<0x01>(rk[0]);
    rk[2] = NextRoundKey<0x02>(rk[1]);
    rk[3] = NextRoundKey<0x04>(rk[2]);
    rk[4] = NextRoundKey<0x08>(rk[3]);
    rk[5] = NextRoundKey<0x10>(rk[4]);
    rk[6] = NextRoundKey<0x20>(rk[5]);
    rk[7] = NextRoundKey<0x40>(rk[6]);
    rk[8] = NextRoundKey<0x80>(rk[7]);
    // Rcon doubles each round in the AES field: 0x80 doubled is 0x100, which reduces by 0x11b to
    // 0x1b, and then 0x36 follows.
    rk[9] = NextRoundKey<0x1b>(rk[8]);
    rk[10] = NextRoundKey<0x36>(rk[9]);
    if constexpr (AesMode == Mode::Encrypt)
    {
      for (int i = 0; i <= ROUNDS; ++i)
        m_round_keys[i] = rk[i];
    }
    else
    {
      // The equivalent inverse cipher: reversed schedule, inner keys through InvMixColumns.
      m_round_keys[0] = rk[ROUNDS];
      for (int i = 1; i < ROUNDS; ++i)
        m_round_keys[i] = _mm_aesimc_si128(rk[ROUNDS - i]);
      // The first and last keys are applied outside the InvMixColumns step, so they stay as
      // derived.
      m_round_keys[ROUNDS] = rk[0];
    }
  }

  AES_TARGET bool Crypt(const u8* iv, u8* iv_out, const u8* buf_in, u8* buf_out,
                        size_t len) const override
  {
    if (len % BLOCK_SIZE != 0)
      return false;
    const Block start = StartingIV(iv);
    __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start.data()));
    if constexpr (AesMode == Mode::Encrypt)
      chain = Encrypt(chain, buf_in, buf_out, len);
    else
      chain = Decrypt(chain, buf_in, buf_out, len);
    if (iv_out)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(iv_out), chain);
    return true;
  }

private:
  static AES_TARGET __m128i Load(const u8* p)
  {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static AES_TARGET void Store(u8* p, __m128i v)
  {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }

  // Each block is xored with the ciphertext before it, which rules out batching. The last
  // ciphertext block is returned as the next chaining value.
  AES_TARGET __m128i Encrypt(__m128i chain, const u8* in, u8* out, size_t len) const
  {
    for (size_t pos = 0; pos < len; pos += BLOCK_SIZE)
    {
      __m128i x = _mm_xor_si128(_mm_xor_si128(chain, Load(in + pos)), m_round_keys[0]);
      for (int r = 1; r < ROUNDS; ++r)
        x = _mm_aesenc_si128(x, m_round_keys[r]);
      chain = _mm_aesenclast_si128(x, m_round_keys[ROUNDS]);
      Store(out + pos, chain);
    }
    return chain;
  }

  // The chaining values are ciphertext blocks already at hand, so blocks can be decrypted in
  // parallel. For 400 bytes, two batches cover 320 and the second loop takes the other five blocks
  // singly.
  AES_TARGET __m128i Decrypt(__m128i chain, const u8* in, u8* out, size_t len) const
  {
    size_t pos = 0;
    // All ten input blocks are read before any output is written, so in-place use works.
    for (; len - pos >= BATCH * BLOCK_SIZE; pos += BATCH * BLOCK_SIZE)
    {
      __m128i c[BATCH], x[BATCH];
      for (size_t i = 0; i < BATCH; ++i)
      {
        c[i] = Load(in + pos + i * BLOCK_SIZE);
        x[i] = _mm_xor_si128(c[i], m_round_keys[0]);
      }
      for (int r = 1; r < ROUNDS; ++r)
      {
        for (size_t i = 0; i < BATCH; ++i)
          x[i] = _mm_aesdec_si128(x[i], m_round_keys[r]);
      }
      for (size_t i = 0; i < BATCH; ++i)
      {
        // The chain holds the ciphertext block before this one; for the first block of a batch
        // that is the last of the previous batch, or the IV.
        x[i] = _mm_xor_si128(_mm_aesdeclast_si128(x[i], m_round_keys[ROUNDS]), chain);
        chain = c[i];
      }
      for (size_t i = 0; i < BATCH; ++i)
        Store(out + pos + i * BLOCK_SIZE, x[i]);
    }
    for (; pos < len; pos += BLOCK_SIZE)
    {
      // Kept aside because the store below overwrites it when working in place, and it is the next
      // chaining value.
      const __m128i c = Load(in + pos);
      __m128i x = _mm_xor_si128(c, m_round_keys[0]);
      for (int r = 1; r < ROUNDS; ++r)
        x = _mm_aesdec_si128(x, m_round_keys[r]);
      Store(out + pos, _mm_xor_si128(_mm_aesdeclast_si128(x, m_round_keys[ROUNDS]), chain));
      chain = c;
    }
    return chain;
  }

  // In order of use for either direction: index 0 is xored in first, index ROUNDS belongs to the
  // last round.
  __m128i m_round_keys[ROUNDS + 1];
};

#undef AES_TARGET

template <Mode AesMode> std::unique_ptr<CipherContext> CreateContext(const u8* key)
{
  if (cpu_info.bAES)
    return std::make_unique<ContextHardware<AesMode>>(key);
  return std::make_unique<ContextGeneric<AesMode>>(key);
}
} // namespace

std::unique_ptr<CipherContext> CreateContextEncrypt(const u8* key)
{
  return CreateContext<Mode::Encrypt>(key);
}

std::unique_ptr<CipherContext> CreateContextDecrypt(const u8* key)
{
  return CreateContext<Mode::Decrypt>(key);
}

void CryptOFB(const u8* key, const u8* iv, u8* iv_out, const u8* buf_in, u8* buf_out, size_t size)
{
  mbedtls_aes_context aes_ctx;
  mbedtls_aes_init(&aes_ctx);
  // OFB only ever encrypts the chaining block to make keystream, so decryption uses the encryption
  // schedule too.
  ASSERT(!mbedtls_aes_setkey_enc(&aes_ctx, key, 128));
  Block working_iv = StartingIV(iv);
  // The offset is not handed back, so iv_out continues the stream only after a multiple of 16
  // bytes. After 20 bytes, 4 of the second keystream block are used, and a following call would
  // start with the third.
  size_t iv_offset = 0;
  mbedtls_aes_crypt_ofb(&aes_ctx, size, &iv_offset, working_iv.data(), buf_in, buf_out);
  if (iv_out)
    std::memcpy(iv_out, working_iv.data(), BLOCK_SIZE);
  mbedtls_aes_free(&aes_ctx);
}
} // namespace Common::AES
