#include "Common/Math/Random.h"

#include <mutex>

#include <mbedtls/entropy.h>
#include <mbedtls/hmac_drbg.h>
#include <mbedtls/md.h>

#include "Common/Assert.h"
#include "Common/Host/SystemEntropy.h"

namespace Common::Random
{
namespace
{
// The system's entropy, polled by the entropy context.
int GetRandomSource(void*, unsigned char* output, size_t length, size_t* produced)
{
  if (!ReadSystemEntropy(output, length))
    return MBEDTLS_ERR_ENTROPY_SOURCE_FAILED;
  *produced = length;
  return 0;
}

// HMAC-DRBG over SHA-256, seeded from the system's entropy; one per thread.
class EntropySeededPRNG
{
public:
  EntropySeededPRNG()
  {
    mbedtls_entropy_init(&m_entropy);
    mbedtls_hmac_drbg_init(&m_context);
    int ret = mbedtls_entropy_add_source(&m_entropy, GetRandomSource, nullptr, 32,
                                         MBEDTLS_ENTROPY_SOURCE_STRONG);
    if (ret == 0)
    {
      ret = mbedtls_hmac_drbg_seed(&m_context, mbedtls_md_info_from_type(MBEDTLS_MD_SHA256),
                                   mbedtls_entropy_func, &m_entropy, nullptr, 0);
    }
    ASSERT(ret == 0);
  }

  ~EntropySeededPRNG()
  {
    mbedtls_hmac_drbg_free(&m_context);
    mbedtls_entropy_free(&m_entropy);
  }

  EntropySeededPRNG(const EntropySeededPRNG&) = delete;
  EntropySeededPRNG& operator=(const EntropySeededPRNG&) = delete;

  void Generate(void* buffer, std::size_t size)
  {
    const int ret = mbedtls_hmac_drbg_random(&m_context, static_cast<unsigned char*>(buffer), size);
    ASSERT(ret == 0);
  }

private:
  mbedtls_entropy_context m_entropy;
  mbedtls_hmac_drbg_context m_context;
};
} // namespace

void Generate(void* buffer, std::size_t size)
{
#ifdef _WIN32
  // MinGW frees a thread's emulated thread-local storage before the destructors of its
  // thread_local objects run, which then free the generator's state a second time: Windows
  // threads share one generator.
  static EntropySeededPRNG prng;
  static std::mutex prng_lock;
  std::lock_guard lock(prng_lock);
#else
  thread_local EntropySeededPRNG prng;
#endif
  prng.Generate(buffer, size);
}
} // namespace Common::Random
