#include "Common/Host/SystemEntropy.h"

#include <algorithm>

#include <windows.h>

#include <bcrypt.h>

namespace Common
{
bool ReadSystemEntropy(u8* out, std::size_t size)
{
  // One call takes at most a ULONG of bytes.
  while (size > 0)
  {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(size, 0x10000000));
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      return false;
    out += chunk;
    size -= chunk;
  }
  return true;
}
} // namespace Common
