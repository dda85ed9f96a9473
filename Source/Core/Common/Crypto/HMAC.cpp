/*
 * Computes HMAC-SHA1 in one call through an mbedtls digest context; the chain of steps stops at
 * the first failure, and the context is freed either way.
 */
#include "Common/Crypto/HMAC.h"

#include <mbedtls/md.h>

namespace Common
{
bool HMACSHA1(std::span<const u8> key, std::span<const u8> msg, u8* out)
{
  mbedtls_md_context_t ctx;
  mbedtls_md_init(&ctx);
  const bool ok = mbedtls_md_setup(&ctx, mbedtls_md_info_from_type(MBEDTLS_MD_SHA1), 1) == 0 &&
                  mbedtls_md_hmac_starts(&ctx, key.data(), key.size()) == 0 &&
                  mbedtls_md_hmac_update(&ctx, msg.data(), msg.size()) == 0 &&
                  mbedtls_md_hmac_finish(&ctx, out) == 0;
  mbedtls_md_free(&ctx);
  return ok;
}
} // namespace Common
